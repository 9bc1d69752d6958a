// The vector Adler-32 loop, written once over a vector-width policy and
// instantiated in the SSSE3 and AVX2 files (internal linkage only).
//
// For a block of B bytes d[0..B-1], s1 grows by the byte sum and s2 by
// B·s1_before + sum (B - i)·d[i]. A block is two vectors of H = B/2 bytes that
// share the weights H..1 (the first vector's missing H·sum is added from its
// byte sum, kept in `half`), so their pmaddubsw results can be added in 16
// bits (at most 2·255·(2H-1) < 2^15) before a single pmaddwd. Byte sums come
// from psadbw, and B·s1_before is deferred: `prefix` adds up s1 at every
// block and is multiplied by B once per stretch. A stretch stays within 5,552 bytes
// after both halves are reduced, so no 32-bit sum can overflow. The loop
// takes two blocks per step to halve its bookkeeping.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "checksum/checksum_internal.h"
#include "frame/platform.h"

namespace veks::checksum {
namespace {

// Keeps a value in a register across this point. GCC 12 otherwise spills
// nothing but reloads the block's inputs and copies the accumulators every
// iteration, which costs about a sixth of the loop's throughput.
template <class T>
ZR_FORCE_INLINE void pin_one(T& v) {
  asm("" : "+x"(v));
}
template <class... T>
ZR_FORCE_INLINE void pin(T&... v) {
  (pin_one(v), ...);
}

// Far enough ahead to hide an L3 hit at this loop's rate; harmless past the end.
constexpr size_t kPrefetchBytes = 1024;

// Adds `len` bytes (a multiple of the block size, at most one stretch) to the
// unreduced halves. The caller keeps the whole run since the last reduction
// within 5,552 bytes, so every 32-bit sum here stays in range, lane by lane
// as well as in total.
template <class V>
ZR_FORCE_INLINE void add_blocks(uint32_t& s1, uint32_t& s2, const uint8_t*& p, size_t len) {
  constexpr size_t kBlock = V::kBlockBytes;
  s2 += s1 * static_cast<uint32_t>(len);
  typename V::Vec sum = V::zero(), prefix = V::zero(), weighted = V::zero(), half = V::zero();
  const uint8_t* const end = p + len;
  for (; end - p >= static_cast<ptrdiff_t>(2 * kBlock); p += 2 * kBlock) {
    _mm_prefetch(reinterpret_cast<const char*>(p) + kPrefetchBytes, _MM_HINT_T0);
    V::block(p, sum, prefix, weighted, half);
    V::block(p + kBlock, sum, prefix, weighted, half);
    pin(sum, prefix, weighted, half);
  }
  if (p != end) {
    V::block(p, sum, prefix, weighted, half);
    p += kBlock;
  }
  // One horizontal sum for each half instead of four.
  uint32_t s1_delta, s2_delta;
  V::hsum2(sum, V::s2_parts(weighted, prefix, half), s1_delta, s2_delta);
  s1 += s1_delta;
  s2 += s2_delta;
}

template <class V>
ZR_FORCE_INLINE uint32_t adler32_simd(uint32_t adler, const uint8_t* p, size_t n) {
  constexpr size_t kBlock = V::kBlockBytes;
  constexpr size_t kStretch = 5552 / kBlock * kBlock;  // whole blocks
  // Halves up to 0xFFFF are in range for a 5,552-byte run as they are.
  uint32_t s1 = adler & 0xFFFF;
  uint32_t s2 = adler >> 16;
  for (; n >= kStretch; n -= kStretch) {
    add_blocks<V>(s1, s2, p, kStretch);
    s1 %= kAdlerModulus;
    s2 %= kAdlerModulus;
  }
  // What is left is shorter than a stretch: blocks, then single bytes.
  if (n >= kBlock) {
    const size_t len = n / kBlock * kBlock;
    add_blocks<V>(s1, s2, p, len);
    n -= len;
  }
  for (; n >= 4; n -= 4, p += 4) {
    s1 += p[0]; s2 += s1; s1 += p[1]; s2 += s1;
    s1 += p[2]; s2 += s1; s1 += p[3]; s2 += s1;
  }
  for (; n; --n) {
    s1 += *p++;
    s2 += s1;
  }
  return (s2 % kAdlerModulus) << 16 | (s1 % kAdlerModulus);
}

}  // namespace
}  // namespace veks::checksum
