// Adler-32 with SSSE3: 32-byte blocks as two 16-byte vectors.
#include <immintrin.h>

#include "checksum/x86/adler32_simd.h"

namespace veks::checksum {
namespace {

// Same scheme as the AVX2 policy at half the width, so a stretch is 173 blocks of 32 bytes, or
// 5536.
struct Ssse3 {
  using Vec = __m128i;
  static constexpr size_t kBlockBytes = 32;
  static constexpr int kBlockShift = 5;  // block and half sizes as powers of two
  static constexpr int kHalfShift = 4;
  static_assert(size_t{1} << kBlockShift == kBlockBytes);
  static Vec zero() { return _mm_setzero_si128(); }
  // weighted + 32·prefix + 16·half, lane by lane.
  static Vec s2_parts(Vec weighted, Vec prefix, Vec half) {
    // A byte of value 1 at the start of a block adds 16 to weighted and 1 to half, so it counts 16
    // + 16·1 = 32, its full weight.
    return _mm_add_epi32(_mm_add_epi32(weighted, _mm_slli_epi32(prefix, kBlockShift)), _mm_slli_epi32(half, kHalfShift));
  }
  static void hsum2(Vec x, Vec y, uint32_t& sum_x, uint32_t& sum_y) {
    __m128i t = _mm_add_epi32(_mm_unpacklo_epi64(x, y), _mm_unpackhi_epi64(x, y));  // x0+x2 x1+x3 y0+y2 y1+y3
    t = _mm_add_epi32(t, _mm_shuffle_epi32(t, 0xB1));
    sum_x = static_cast<uint32_t>(_mm_cvtsi128_si32(t));
    // Moves the upper qword down instead of extracting lane 2 directly, because that extract is an
    // SSE4.1 instruction and this variant is chosen on SSSE3 alone.
    sum_y = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(t, t)));
  }
  static void block(const uint8_t* p, Vec& sum, Vec& prefix, Vec& weighted, Vec& half) {
    const Vec w = _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const Vec ones = _mm_set1_epi16(1);
    Vec d0 = _mm_loadu_si128(reinterpret_cast<const Vec*>(p));
    Vec d1 = _mm_loadu_si128(reinterpret_cast<const Vec*>(p + 16));
    pin(d0, d1);
    // Each byte sum sits in the low bits of a 64-bit lane with zeros above, so the 32-bit
    // additions below can take it as it is.
    const Vec sad0 = _mm_sad_epu8(d0, zero());
    prefix = _mm_add_epi32(prefix, sum);
    half = _mm_add_epi32(half, sad0);
    sum = _mm_add_epi32(sum, _mm_add_epi32(sad0, _mm_sad_epu8(d1, zero())));
    const Vec pairs = _mm_add_epi16(_mm_maddubs_epi16(d0, w), _mm_maddubs_epi16(d1, w));
    // Multiplying by ones adds neighbouring 16-bit sums into 32-bit lanes, which have room for a
    // whole stretch.
    weighted = _mm_add_epi32(weighted, _mm_madd_epi16(pairs, ones));
  }
};

}  // namespace

Status adler32_update_ssse3(uint32_t* adler, const uint8_t* src, size_t src_bytes) noexcept {
  *adler = adler32_simd<Ssse3>(*adler, src, src_bytes);
  return StatusOk;
}

}  // namespace veks::checksum
