// Multipliers for carry-less CRC folding, computed at compile time from the
// generator polynomial so that no magic constant has to be trusted.
//
// Folding rests on one identity: a block A(x) that sits F bits before the
// point being reduced contributes A(x)·x^F, and x^F may be replaced by
// x^F mod P without changing the CRC. Splitting A into 64-bit halves gives two
// 64x64 carry-less products of degree < 96 that can be XORed into a block F
// bits later.
#pragma once

#include <cstdint>

namespace veks::checksum::fold {

// x^n mod P in the normal (bit k = coefficient of x^k) form; P is the 32-bit
// polynomial without its x^32 term.
constexpr uint32_t xpow_mod(uint32_t n, uint32_t poly) {
  uint64_t r = 1;
  for (uint32_t i = 0; i < n; ++i) {
    r <<= 1;
    if (r & (uint64_t{1} << 32)) r ^= (uint64_t{1} << 32) | poly;
  }
  return static_cast<uint32_t>(r);
}

constexpr uint64_t reverse64(uint64_t v) {
  uint64_t r = 0;
  for (int i = 0; i < 64; ++i) r |= ((v >> i) & 1) << (63 - i);
  return r;
}

constexpr uint32_t reverse32(uint32_t v) { return static_cast<uint32_t>(reverse64(v) >> 32); }

// Multipliers for folding a 128-bit lane forward by `distance_bits`.
struct FoldPair {
  uint64_t for_low_qword;
  uint64_t for_high_qword;
};

// Reflected CRCs (bit 0 of a loaded byte is the highest power). The low
// qword of a lane holds the high-degree half. A 64x64 product of reflected
// operands read back as a reflected 128-bit value is the true product times
// x, which the exponent compensates with one less power.
constexpr FoldPair reflected_fold(uint32_t distance_bits, uint32_t normal_poly) {
  return {reverse64(xpow_mod(distance_bits + 63, normal_poly)),
          reverse64(xpow_mod(distance_bits - 1, normal_poly))};
}

// Normal CRCs on byte-reversed lanes (bit k = coefficient of x^k): the high
// qword is the high-degree half and products need no correction.
constexpr FoldPair normal_fold(uint32_t distance_bits, uint32_t normal_poly) {
  return {xpow_mod(distance_bits, normal_poly), xpow_mod(distance_bits + 64, normal_poly)};
}

// floor(x^64 / P) for Barrett reduction; P is given without its x^32 term, so
// the quotient has 33 bits. Long division keeps a 33-bit window of the
// remainder (the bits that the next step can touch), so 64-bit arithmetic
// suffices on every target.
constexpr uint64_t barrett_quotient(uint32_t normal_poly) {
  const uint64_t full = (uint64_t{1} << 32) | normal_poly;
  uint64_t window = uint64_t{1} << 32;  // x^64 seen from its top coefficient
  uint64_t q = 0;
  for (int i = 64; i >= 32; --i) {
    if (window >> 32 & 1) {
      window ^= full;
      q |= uint64_t{1} << (i - 32);
    }
    window <<= 1;  // the next lower coefficient of x^64 is zero
  }
  return q;
}

// A 33-bit polynomial placed for a reflected 64x64 product whose result is
// read with the x^32 coefficient at bit 0 (see the reduction in crc_fold.h).
constexpr uint64_t reflect33(uint64_t v) { return reverse64(v) >> 31; }

}  // namespace veks::checksum::fold
