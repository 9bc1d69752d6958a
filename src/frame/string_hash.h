// The three constant tables behind the three-byte table hash
//   h(p) = T0[b[p]] ^ T1[b[p+1]] ^ T2[b[p+2]]   (every entry < 32768)
// shared by the deflate-compatible encoder, the deflate match-search
// accelerator and the LZSS coder (which reads them as one 768-entry table).
//
// The first four entries of each table are fixed; the rest come from a
// xorshift-multiply mixer, then T0 is made fully distinct and two entries of
// T1 and one of T2 repeat earlier ones (T0: 256, T1: 254, T2: 255 distinct
// values). Any well-mixed 15-bit values give valid streams; these fix which
// positions share a chain, so they must never change.
#pragma once

#include <array>
#include <cstdint>

namespace veks {

namespace string_hash_detail {

constexpr uint32_t mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

constexpr bool seen_before(const std::array<uint16_t, 768>& t, int base, int i, uint16_t v) {
  for (int j = base; j < i; ++j)
    if (t[j] == v) return true;
  return false;
}

constexpr std::array<uint16_t, 768> build() {
  std::array<uint16_t, 768> t{};
  constexpr uint16_t first[3][4] = {{0x499D, 0x3DC2, 0x2D07, 0x705B},
                                    {0x5B6B, 0x656C, 0x1CA2, 0x167C},
                                    {0x5C40, 0x1DD8, 0x7164, 0x77CC}};
  uint32_t seed = 0x9E3779B9u;
  for (int k = 0; k < 3; ++k) {
    const int base = 256 * k;
    for (int i = 0; i < 4; ++i) t[base + i] = first[k][i];
    for (int i = 4; i < 256; ++i) {
      uint16_t v;
      do {
        seed = mix(seed + 0x632BE5ABu);
        v = static_cast<uint16_t>(seed & 0x7FFF);
      } while (seen_before(t, base, base + i, v));
      t[base + i] = v;
    }
  }
  t[256 + 200] = t[256 + 17];  // T1: 254 distinct
  t[256 + 201] = t[256 + 99];
  t[512 + 255] = t[512 + 128];  // T2: 255 distinct
  return t;
}

}  // namespace string_hash_detail

// T0 = kStringHashTables[0..255], T1 = [256..511], T2 = [512..767].
inline constexpr std::array<uint16_t, 768> kStringHashTables = string_hash_detail::build();

constexpr uint32_t table_hash3(const uint8_t* p) {
  return kStringHashTables[p[0]] ^ kStringHashTables[256 + p[1]] ^ kStringHashTables[512 + p[2]];
}

}  // namespace veks
