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

template <class V>
uint32_t adler32_simd(uint32_t adler, const uint8_t* p, size_t n) {
  constexpr size_t kBlock = V::kBlockBytes;
  constexpr size_t kStretch = 5552 / kBlock * kBlock;  // whole blocks
  uint64_t s1 = (adler & 0xFFFF) % kAdlerModulus;
  uint64_t s2 = (adler >> 16) % kAdlerModulus;
  while (n >= kBlock) {
    const size_t len = (n < kStretch ? n : kStretch) / kBlock * kBlock;
    n -= len;
    s2 += s1 * len;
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
    s1 += V::hsum(sum);
    s2 += V::hsum(weighted) + kBlock * static_cast<uint64_t>(V::hsum(prefix)) +
          V::kHalfBytes * static_cast<uint64_t>(V::hsum(half));
    s1 %= kAdlerModulus;
    s2 %= kAdlerModulus;
  }
  return adler32_portable(static_cast<uint32_t>(s2 << 16 | s1), p, n);
}

}  // namespace
}  // namespace veks::checksum
