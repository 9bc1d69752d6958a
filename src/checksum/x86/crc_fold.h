// Carry-less folding for the CRC kernels, written once over a bit-order
// policy (reflected for CRC-32 and CRC-32C, normal for the bzip2 CRC).
// Included only by ISA files, and all of it has internal linkage, so no copy
// built with -mpclmul or -mvpclmulqdq can be picked by generic code at link
// time.
//
// A lane is 16 input bytes held as a 128-bit polynomial. Folding keeps a few
// lanes congruent (mod P) to everything consumed so far; each step moves a
// lane forward over the bytes that follow it with two 64x64 products and XORs
// in the next input. Shapes:
//   - 256-bit kernel: eight (or four) 32-byte accumulators, 256 (128) bytes
//     per step, enough independent multiplies to keep the unit busy; under
//     two such rounds, two 32-byte accumulators (64 bytes per step), since
//     one 256-bit multiply costs what a 128-bit one does; under 64 bytes,
//     the 128-bit kernel;
//   - 128-bit kernel: eight lanes from 256 bytes on, four lanes from 64
//     bytes, one lane from 16 bytes;
//   - then single 16-byte lanes, and a last partial lane handled by
//     re-splitting the final 16 + t bytes into two whole lanes (the lane's
//     first t bytes fold over the 16 that follow);
//   - finally one lane is reduced to the 32-bit register with two folds
//     (128 -> 96 -> 64 bits, including the x^32 of the register shift) and a
//     Barrett step (64 -> 32 bits).
// Inputs under 16 bytes go to the caller's small-input kernel. The variants
// call all this through crc_update_128/crc_update_256 (at the end), which
// keep the paths that call out in an out-of-line copy.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "checksum/checksum_internal.h"
#include "checksum/x86/crc_fold_constants.h"
#include "frame/platform.h"

namespace veks::checksum {
namespace {

#if defined(__AVX2__) && defined(__VPCLMULQDQ__)
#define ZR_CRC_FOLD_256 1
#endif

// Reflected CRC: lanes are loaded as they are (bit 0 of the first byte is the
// highest power), so stream order and lane order agree; the running register
// enters the low 32 bits of the first lane.
template <uint32_t kNormalPoly>
struct ReflectedOrder {
  static ZR_FORCE_INLINE __m128i load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static ZR_FORCE_INLINE __m128i stream_order(__m128i v) { return v; }
  static ZR_FORCE_INLINE __m128i inject(uint32_t reg) { return _mm_cvtsi32_si128(static_cast<int>(reg)); }
  template <uint32_t kDistanceBits>
  static constexpr fold::FoldPair kFold = fold::reflected_fold(kDistanceBits, kNormalPoly);
  template <uint32_t kDistanceBits>
  static ZR_FORCE_INLINE __m128i pair() {
    constexpr fold::FoldPair k = kFold<kDistanceBits>;
    return _mm_set_epi64x(static_cast<long long>(k.for_high_qword), static_cast<long long>(k.for_low_qword));
  }

  // The register after the 16 lane bytes from a zero register, i.e.
  // L·x^32 mod P. A reflected 64x64 product read back as a 128-bit value is
  // the true product times x, which the exponents below absorb. Lane bit k
  // holds x^(127-k): the low qword is the high-degree half H.
  static ZR_FORCE_INLINE uint32_t reduce(__m128i lane) {
    constexpr uint64_t kX95 = fold::reverse64(fold::xpow_mod(95, kNormalPoly));
    constexpr uint64_t kX63 = fold::reverse64(fold::xpow_mod(63, kNormalPoly));
    constexpr uint64_t kMu = fold::reflect33(fold::barrett_quotient(kNormalPoly));
    constexpr uint64_t kPoly = fold::reflect33((uint64_t{1} << 32) | kNormalPoly);
    const __m128i k = _mm_set_epi64x(static_cast<long long>(kX63), static_cast<long long>(kX95));
    const __m128i b = _mm_set_epi64x(static_cast<long long>(kPoly), static_cast<long long>(kMu));
    // H·x^96 + Lo·x^32: below x^96, so bits 0..31 are clear.
    __m128i t = _mm_clmulepi64_si128(lane, k, 0x00);
    t = _mm_xor_si128(t, _mm_and_si128(_mm_srli_si128(lane, 4), _mm_set_epi32(-1, -1, -1, 0)));
    // The top 32 coefficients (low qword) times x^64: the high qword is now
    // a 64-bit value u congruent to L·x^32.
    const __m128i v = _mm_xor_si128(_mm_clmulepi64_si128(t, k, 0x10), t);
    // Barrett: q = floor(u / P) lands in bits 0..31; u - q·P leaves the
    // remainder in bits 32..63.
    const __m128i q = _mm_and_si128(_mm_clmulepi64_si128(v, b, 0x01), _mm_cvtsi32_si128(-1));
    const __m128i r = _mm_xor_si128(_mm_clmulepi64_si128(q, b, 0x10), _mm_srli_si128(v, 8));
    return static_cast<uint32_t>(_mm_extract_epi32(r, 1));
  }

#if defined(ZR_CRC_FOLD_256)
  static ZR_FORCE_INLINE __m256i load256(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  // inject() in the low half of a zero vector (GCC 12 spends a move on
  // _mm256_zextsi128_si256 here).
  static ZR_FORCE_INLINE __m256i inject256(uint32_t reg) { return _mm256_setr_epi32(static_cast<int>(reg), 0, 0, 0, 0, 0, 0, 0); }
#endif
};

// Normal CRC (bzip2): lanes are byte-reversed so that bit k is x^k; the
// register enters the top 32 bits of the first lane.
template <uint32_t kNormalPoly>
struct NormalOrder {
  static ZR_FORCE_INLINE __m128i reverse_mask() {
    return _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  }
  static ZR_FORCE_INLINE __m128i load(const uint8_t* p) {
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse_mask());
  }
  // Lane order <-> stream order (the same byte reversal both ways).
  static ZR_FORCE_INLINE __m128i stream_order(__m128i v) { return _mm_shuffle_epi8(v, reverse_mask()); }
  static ZR_FORCE_INLINE __m128i inject(uint32_t reg) { return _mm_set_epi32(static_cast<int>(reg), 0, 0, 0); }
  template <uint32_t kDistanceBits>
  static constexpr fold::FoldPair kFold = fold::normal_fold(kDistanceBits, kNormalPoly);
  template <uint32_t kDistanceBits>
  static ZR_FORCE_INLINE __m128i pair() {
    constexpr fold::FoldPair k = kFold<kDistanceBits>;
    return _mm_set_epi64x(static_cast<long long>(k.for_high_qword), static_cast<long long>(k.for_low_qword));
  }

  // L·x^32 mod P, as in the reflected form but with no bit-order corrections:
  // the high qword is H.
  static ZR_FORCE_INLINE uint32_t reduce(__m128i lane) {
    constexpr uint64_t kX96 = fold::xpow_mod(96, kNormalPoly);
    constexpr uint64_t kX64 = fold::xpow_mod(64, kNormalPoly);
    constexpr uint64_t kMu = fold::barrett_quotient(kNormalPoly);
    constexpr uint64_t kPoly = (uint64_t{1} << 32) | kNormalPoly;
    const __m128i k = _mm_set_epi64x(static_cast<long long>(kX64), static_cast<long long>(kX96));
    const __m128i b = _mm_set_epi64x(static_cast<long long>(kPoly), static_cast<long long>(kMu));
    __m128i t = _mm_clmulepi64_si128(lane, k, 0x01);
    t = _mm_xor_si128(t, _mm_and_si128(_mm_slli_si128(lane, 4), _mm_set_epi32(0, -1, -1, -1)));
    const __m128i v = _mm_xor_si128(_mm_clmulepi64_si128(t, k, 0x11), t);  // u in the low qword
    const __m128i q = _mm_clmulepi64_si128(v, b, 0x00);                    // q in bits 64..95
    const __m128i r = _mm_xor_si128(_mm_clmulepi64_si128(q, b, 0x11), v);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(r));
  }

#if defined(ZR_CRC_FOLD_256)
  static ZR_FORCE_INLINE __m256i load256(const uint8_t* p) {
    const __m256i rev = _mm256_broadcastsi128_si256(reverse_mask());
    return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), rev);
  }
  static ZR_FORCE_INLINE __m256i inject256(uint32_t reg) { return _mm256_setr_epi32(0, 0, 0, static_cast<int>(reg), 0, 0, 0, 0); }
#endif
};

// lane·x^distance, reduced below 96 bits; k holds the {low-qword,
// high-qword} multipliers.
ZR_FORCE_INLINE __m128i fold_lane(__m128i lane, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11));
}
ZR_FORCE_INLINE __m128i fold_into(__m128i lane, __m128i k, __m128i next) {
  return _mm_xor_si128(fold_lane(lane, k), next);
}

// Byte shuffles for the last partial lane: 16 bytes read at offset t pick
// the lane's first t bytes into its last t places (the rest zero); read at
// 16 + t they move bytes t..15 to the front and mark the last t places.
constexpr uint8_t kSplitShuffle[48] = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

// Folds the last n < 16 bytes at p into acc and reduces. The 16 bytes before
// p + n must be readable (acc covers at least the 16 before p).
template <class Order>
ZR_FORCE_INLINE uint32_t finish_lane(__m128i acc, const uint8_t* p, size_t n) {
  if (n) {
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
    const __m128i lane = Order::stream_order(acc);
    const __m128i head_idx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSplitShuffle + n));
    const __m128i rest_idx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSplitShuffle + 16 + n));
    const __m128i head = _mm_shuffle_epi8(lane, head_idx);
    const __m128i rest = _mm_blendv_epi8(_mm_shuffle_epi8(lane, rest_idx), raw, rest_idx);
    acc = fold_into(Order::stream_order(head), Order::template pair<128>(), Order::stream_order(rest));
  }
  return Order::reduce(acc);
}

// Folds 16-byte lanes while they last, then finishes.
template <class Order>
ZR_FORCE_INLINE uint32_t fold_singles(__m128i acc, const uint8_t* p, size_t n) {
  const __m128i k128 = Order::template pair<128>();
  for (; n >= 16; p += 16, n -= 16) acc = fold_into(acc, k128, Order::load(p));
  return finish_lane<Order>(acc, p, n);
}

// Four lanes that cover the bytes before p, folded over the n bytes that
// follow and reduced.
template <class Order>
ZR_FORCE_INLINE uint32_t fold_four_lanes(__m128i l0, __m128i l1, __m128i l2, __m128i l3, const uint8_t* p,
                                         size_t n) {
  const __m128i k512 = Order::template pair<512>();
  for (; n >= 64; p += 64, n -= 64) {
    l0 = fold_into(l0, k512, Order::load(p));
    l1 = fold_into(l1, k512, Order::load(p + 16));
    l2 = fold_into(l2, k512, Order::load(p + 32));
    l3 = fold_into(l3, k512, Order::load(p + 48));
  }
  // The three folds are independent, so this costs one fold of latency.
  const __m128i acc = _mm_xor_si128(
      _mm_xor_si128(fold_lane(l0, Order::template pair<384>()), fold_lane(l1, Order::template pair<256>())),
      fold_into(l2, Order::template pair<128>(), l3));
  return fold_singles<Order>(acc, p, n);
}

// n >= 256: eight lanes from 128 bytes, then four. Inlined: with 16-byte
// lanes nothing needs an aligned frame, and what spills goes below the
// stack pointer on this path alone.
template <class Order>
ZR_FORCE_INLINE uint32_t fold_eight_lanes(uint32_t reg, const uint8_t* p, size_t n) {
  __m128i lane[8];
  for (int i = 0; i < 8; ++i) lane[i] = Order::load(p + 16 * i);
  lane[0] = _mm_xor_si128(lane[0], Order::inject(reg));
  p += 128;
  n -= 128;
  const __m128i k1024 = Order::template pair<1024>();
  for (; n >= 128; p += 128, n -= 128)
    for (int i = 0; i < 8; ++i) lane[i] = fold_into(lane[i], k1024, Order::load(p + 16 * i));
  const __m128i k512 = Order::template pair<512>();
  return fold_four_lanes<Order>(fold_into(lane[0], k512, lane[4]), fold_into(lane[1], k512, lane[5]),
                                fold_into(lane[2], k512, lane[6]), fold_into(lane[3], k512, lane[7]), p, n);
}

// The 128-bit kernel; `small` takes inputs under 16 bytes.
template <class Order>
ZR_FORCE_INLINE uint32_t crc_fold_128(uint32_t reg, const uint8_t* p, size_t n, ChecksumFn small) {
  if (n < 16) return small(reg, p, n);
  if (n < 64) return fold_singles<Order>(_mm_xor_si128(Order::load(p), Order::inject(reg)), p + 16, n - 16);
  if (n >= 256) return fold_eight_lanes<Order>(reg, p, n);
  return fold_four_lanes<Order>(_mm_xor_si128(Order::load(p), Order::inject(reg)), Order::load(p + 16),
                                Order::load(p + 32), Order::load(p + 48), p + 64, n - 64);
}

#if defined(ZR_CRC_FOLD_256)
template <class Order, uint32_t kDistanceBits>
ZR_FORCE_INLINE __m256i pair256() {
  // Spelled out rather than broadcast, so that it loads as one constant.
  constexpr fold::FoldPair k = Order::template kFold<kDistanceBits>;
  const auto lo = static_cast<long long>(k.for_low_qword), hi = static_cast<long long>(k.for_high_qword);
  return _mm256_set_epi64x(hi, lo, hi, lo);
}

// Both 128-bit halves folded by the same distance.
ZR_FORCE_INLINE __m256i fold_lane256(__m256i v, __m256i k) {
  return _mm256_xor_si256(_mm256_clmulepi64_epi128(v, k, 0x00), _mm256_clmulepi64_epi128(v, k, 0x11));
}
ZR_FORCE_INLINE __m256i fold_into256(__m256i v, __m256i k, __m256i next) {
  return _mm256_xor_si256(fold_lane256(v, k), next);
}

// Inputs beyond the caches arrive faster with this much read ahead of the
// hardware prefetcher; a prefetch past the end is harmless.
constexpr size_t kPrefetchBytes = 1024;

// n >= 2 rounds of kAccs 32-byte accumulators (see crc_fold_256). Reached
// only from the variants' out-of-line copy (crc_update_256), so the short
// paths need no stack frame.
template <class Order, int kAccs>
ZR_FORCE_INLINE uint32_t fold_wide(uint32_t reg, const uint8_t* p, size_t n) {
  constexpr size_t kRound = 32 * kAccs;
  __m256i a[kAccs];
  for (int i = 0; i < kAccs; ++i) a[i] = Order::load256(p + 32 * i);
  a[0] = _mm256_xor_si256(a[0], Order::inject256(reg));
  p += kRound;
  n -= kRound;
  const __m256i k_round = pair256<Order, 8 * kRound>();
  for (; n >= kRound; p += kRound, n -= kRound) {
    for (size_t line = 0; line < kRound; line += 64)
      _mm_prefetch(reinterpret_cast<const char*>(p) + kPrefetchBytes + line, _MM_HINT_T0);
    for (int i = 0; i < kAccs; ++i) a[i] = fold_into256(a[i], k_round, Order::load256(p + 32 * i));
  }
  if constexpr (kAccs == 8) {
    const __m256i k1024 = pair256<Order, 1024>();
    for (int i = 0; i < 4; ++i) a[i] = fold_into256(a[i], k1024, a[i + 4]);
  }
  __m256i y = _mm256_xor_si256(
      _mm256_xor_si256(fold_lane256(a[0], pair256<Order, 768>()), fold_lane256(a[1], pair256<Order, 512>())),
      fold_into256(a[2], pair256<Order, 256>(), a[3]));
  const __m256i k256 = pair256<Order, 256>();
  for (; n >= 32; p += 32, n -= 32) y = fold_into256(y, k256, Order::load256(p));
  // The low half holds the earlier 16 bytes.
  const __m128i acc =
      fold_into(_mm256_castsi256_si128(y), Order::template pair<128>(), _mm256_extracti128_si256(y, 1));
  return fold_singles<Order>(acc, p, n);
}

// n >= 64 with two 32-byte accumulators. The multiplier, not the
// dependency chain, is what limits short inputs: a 256-bit multiply costs
// what a 128-bit one does and folds twice the bytes.
template <class Order>
ZR_FORCE_INLINE uint32_t fold_two_wide(uint32_t reg, const uint8_t* p, size_t n) {
  __m256i y0 = _mm256_xor_si256(Order::load256(p), Order::inject256(reg));
  __m256i y1 = Order::load256(p + 32);
  p += 64;
  n -= 64;
  const __m256i k512 = pair256<Order, 512>();
  for (; n >= 64; p += 64, n -= 64) {
    y0 = fold_into256(y0, k512, Order::load256(p));
    y1 = fold_into256(y1, k512, Order::load256(p + 32));
  }
  if (n >= 32) {
    y0 = fold_into256(y0, pair256<Order, 256>(), y1);
    y1 = Order::load256(p);
    p += 32;
    n -= 32;
  }
  // The four lanes straight onto the last one: the first two by 384 and 256
  // bits in one multiply, the third by 128, all independent.
  constexpr fold::FoldPair k384 = Order::template kFold<384>, k256 = Order::template kFold<256>;
  const __m256i k_first = _mm256_set_epi64x(
      static_cast<long long>(k256.for_high_qword), static_cast<long long>(k256.for_low_qword),
      static_cast<long long>(k384.for_high_qword), static_cast<long long>(k384.for_low_qword));
  const __m256i t = fold_lane256(y0, k_first);
  const __m128i acc = _mm_xor_si128(
      _mm_xor_si128(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1)),
      fold_into(_mm256_castsi256_si128(y1), Order::template pair<128>(), _mm256_extracti128_si256(y1, 1)));
  return fold_singles<Order>(acc, p, n);
}

// The 256-bit kernel with kAccs (4 or 8) accumulators of 32 bytes; inputs
// shorter than two rounds of them take two accumulators, and those under 64
// bytes the 128-bit kernel.
template <class Order, int kAccs>
ZR_FORCE_INLINE uint32_t crc_fold_256(uint32_t reg, const uint8_t* p, size_t n, ChecksumFn small) {
  static_assert(kAccs == 4 || kAccs == 8);
  if (n < 64) return crc_fold_128<Order>(reg, p, n, small);
  if (n < 2 * 32 * kAccs) return fold_two_wide<Order>(reg, p, n);
  return fold_wide<Order, kAccs>(reg, p, n);
}
#endif

// The variants' form of the kernels: read the value, fold, write it back.
// With kFinished the value is the finished CRC, whose inverse is the
// register. The paths that call out (short inputs to `small`, the long
// 256-bit folds with their aligned frame) are tail calls to an out-of-line
// copy, so the common lengths need no stack frame and no register saves.
template <bool kFinished>
constexpr uint32_t kFlip = kFinished ? ~0u : 0u;

template <class Order, bool kFinished>
ZR_NOINLINE Status update_128_out_of_line(uint32_t* value, const uint8_t* p, size_t n, ChecksumFn small) noexcept {
  *value = crc_fold_128<Order>(*value ^ kFlip<kFinished>, p, n, small) ^ kFlip<kFinished>;
  return StatusOk;
}

template <class Order, bool kFinished>
ZR_FORCE_INLINE Status crc_update_128(uint32_t* value, const uint8_t* p, size_t n, ChecksumFn small) noexcept {
  if (n < 16) return update_128_out_of_line<Order, kFinished>(value, p, n, small);
  *value = crc_fold_128<Order>(*value ^ kFlip<kFinished>, p, n, small) ^ kFlip<kFinished>;
  return StatusOk;
}

#if defined(ZR_CRC_FOLD_256)
template <class Order, int kAccs, bool kFinished>
ZR_NOINLINE Status update_256_out_of_line(uint32_t* value, const uint8_t* p, size_t n, ChecksumFn small) noexcept {
  *value = crc_fold_256<Order, kAccs>(*value ^ kFlip<kFinished>, p, n, small) ^ kFlip<kFinished>;
  return StatusOk;
}

template <class Order, int kAccs, bool kFinished>
ZR_FORCE_INLINE Status crc_update_256(uint32_t* value, const uint8_t* p, size_t n, ChecksumFn small) noexcept {
  if (n < 16 || n >= 2 * 32 * kAccs) return update_256_out_of_line<Order, kAccs, kFinished>(value, p, n, small);
  *value = crc_fold_256<Order, kAccs>(*value ^ kFlip<kFinished>, p, n, small) ^ kFlip<kFinished>;
  return StatusOk;
}
#endif

}  // namespace
}  // namespace veks::checksum
