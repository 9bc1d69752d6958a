// The inflate accelerator's view of the table area of InflateState.
//
// One-level layout (widths L = litLenBits <= 11, D = distBits <= 10):
//   uint16 lit[1 << L]        at byte 0
//   uint8  dist_info[1 << D]  at byte 2 << L
//   uint16 dist_base[1 << D]  at byte (2 << L) + 1024
// lit entry: bits 0..3 code length; bits 4..7 kind: 0 literal, 0xF end of
// block, 8 + extra bits for a length, anything else invalid; bits 8..15 the
// literal or the length base - 3. dist_info: bits 0..3 code length, bits
// 4..7 extra bits (above 13: invalid).
// Two-level layout: HuffTables (inflate_tables.h) at byte 0.
#pragma once

#include <cstdint>

#include "accel/inflate_tables.h"
#include "deflate/loop_variants.h"
#include "zeroro/accel.h"

namespace veks::accel {

constexpr int kOneLevelMaxLitBits = 11;
constexpr int kOneLevelMaxDistBits = 10;
constexpr uint32_t kOneLitEnd = 0xF0;
constexpr uint32_t kOneLitInvalid = 0x70;
constexpr uint32_t kOneDistInvalid = 0xF0;

struct OneLevelTables {
  uint16_t* lit;
  uint8_t* dist_info;
  uint16_t* dist_base;
};

inline OneLevelTables one_level_tables(InflateState* st) {
  uint8_t* base = st->tables;
  const uint32_t lit_bytes = 2u << st->litLenBits;
  return {reinterpret_cast<uint16_t*>(base), base + lit_bytes, reinterpret_cast<uint16_t*>(base + lit_bytes + 1024)};
}

// Makes veksInflate_8u run the given build of its two-level fast loop (tests
// compare them); false, with nothing changed, when it is not usable here.
bool use_inflate_loops(deflate::LoopVariant v);
deflate::LoopVariant current_inflate_loops();

inline HuffTables* two_level_tables(InflateState* st) {
  return reinterpret_cast<HuffTables*>(st->tables);
}

}  // namespace veks::accel
