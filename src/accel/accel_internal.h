// What the accelerator files share: deflate's length and distance codes.
#pragma once

#include <array>
#include <cstdint>

#include "accel/inflate_tables.h"

namespace veks::accel {

constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 258;
constexpr int kLitLenSymbols = 286;
constexpr int kDistSymbols = 30;
constexpr uint32_t kMaxDistance = 32768;

// Deflate's length and distance bases and extra-bit counts are those of
// inflate_tables.h.

// Length code (0..28) of each match length - 3 (0..255); 258 is code 28.
constexpr std::array<uint8_t, 256> make_length_codes() {
  std::array<uint8_t, 256> t{};
  for (int code = 0; code < 28; ++code)
    for (int i = 0; i < (1 << kLengthExtra[code]); ++i) t[kLengthBase[code] - 3 + i] = static_cast<uint8_t>(code);
  t[255] = 28;
  return t;
}
inline constexpr std::array<uint8_t, 256> kLengthCode = make_length_codes();

// Distance code of distances 1..256 at [d - 1], and of 257..32768 at
// [256 + ((d - 1) >> 7)].
constexpr std::array<uint8_t, 512> make_dist_codes() {
  std::array<uint8_t, 512> t{};
  for (int code = 0; code < 30; ++code) {
    for (int i = 0; i < (1 << kDistExtra[code]); ++i) {
      const int d = kDistBase[code] + i;
      if (d <= 256) t[d - 1] = static_cast<uint8_t>(code);
      else t[256 + ((d - 1) >> 7)] = static_cast<uint8_t>(code);
    }
  }
  return t;
}
inline constexpr std::array<uint8_t, 512> kDistCodeTable = make_dist_codes();

// Precondition: 1 <= d <= 32768.
inline uint32_t dist_code(uint32_t d) { return d <= 256 ? kDistCodeTable[d - 1] : kDistCodeTable[256 + ((d - 1) >> 7)]; }

}  // namespace veks::accel
