// The PCLMULQDQ folding loop shared by the CRC-32 and bzip2 CRC kernels,
// written once over a bit-order policy. Included only by ISA files, and all
// of it has internal linkage, so no copy built with -mpclmul can be picked by
// generic code at link time.
//
// Shape: eight 128-bit lanes fold 128 bytes per step (enough independent
// multiplies to hide their latency), then 8 -> 4 -> 2 -> 1 lanes, then single
// 16-byte blocks. The last lane is stored back in stream order and finished,
// with the tail, by the portable kernel from a zero register: the lane is
// congruent to everything consumed so far, so that yields the same register.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "checksum/checksum_internal.h"
#include "checksum/x86/crc_fold_constants.h"

namespace veks::checksum {
namespace {

// Reflected CRC (CRC-32): lanes are loaded as they are; the running register
// enters the low 32 bits of the first lane.
template <uint32_t kNormalPoly>
struct ReflectedOrder {
  static __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static __m128i inject(uint32_t reg) { return _mm_cvtsi32_si128(static_cast<int>(reg)); }
  template <uint32_t kDistanceBits>
  static __m128i pair() {
    constexpr fold::FoldPair k = fold::reflected_fold(kDistanceBits, kNormalPoly);
    return _mm_set_epi64x(static_cast<long long>(k.for_high_qword), static_cast<long long>(k.for_low_qword));
  }
};

// Normal CRC (bzip2): lanes are byte-reversed so that bit k is x^k; the
// register enters the top 32 bits of the first lane.
template <uint32_t kNormalPoly>
struct NormalOrder {
  static __m128i reverse(__m128i v) {
    return _mm_shuffle_epi8(v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  }
  static __m128i load(const uint8_t* p) {
    return reverse(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  static void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), reverse(v)); }
  static __m128i inject(uint32_t reg) { return _mm_set_epi32(static_cast<int>(reg), 0, 0, 0); }
  template <uint32_t kDistanceBits>
  static __m128i pair() {
    constexpr fold::FoldPair k = fold::normal_fold(kDistanceBits, kNormalPoly);
    return _mm_set_epi64x(static_cast<long long>(k.for_high_qword), static_cast<long long>(k.for_low_qword));
  }
};

// lane·x^distance, reduced to < 96 bits; k holds {low-qword, high-qword}
// multipliers.
inline __m128i fold_lane(__m128i lane, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11));
}

// Below this many bytes the set-up costs more than slicing.
constexpr size_t kFoldMinBytes = 256;

template <class Order>
uint32_t crc_fold_pclmul(uint32_t reg, const uint8_t* p, size_t n, ChecksumFn finish) {
  if (n < kFoldMinBytes) return finish(reg, p, n);
  const __m128i k1024 = Order::template pair<1024>(), k512 = Order::template pair<512>(),
                k256 = Order::template pair<256>(), k128 = Order::template pair<128>();
  __m128i lane[8];
  for (int i = 0; i < 8; ++i) lane[i] = Order::load(p + 16 * i);
  lane[0] = _mm_xor_si128(lane[0], Order::inject(reg));
  p += 128;
  n -= 128;
  for (; n >= 128; p += 128, n -= 128)
    for (int i = 0; i < 8; ++i) lane[i] = _mm_xor_si128(fold_lane(lane[i], k1024), Order::load(p + 16 * i));
  for (int i = 0; i < 4; ++i) lane[i] = _mm_xor_si128(fold_lane(lane[i], k512), lane[i + 4]);
  for (int i = 0; i < 2; ++i) lane[i] = _mm_xor_si128(fold_lane(lane[i], k256), lane[i + 2]);
  __m128i acc = _mm_xor_si128(fold_lane(lane[0], k128), lane[1]);
  for (; n >= 16; p += 16, n -= 16) acc = _mm_xor_si128(fold_lane(acc, k128), Order::load(p));
  alignas(16) uint8_t last[16];
  Order::store(last, acc);
  return finish(finish(0, last, 16), p, n);
}

}  // namespace
}  // namespace veks::checksum
