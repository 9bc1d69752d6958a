// Adler-32 with AVX2: 64-byte blocks as two 32-byte vectors.
#include <immintrin.h>

#include "checksum/x86/adler32_simd.h"

namespace veks::checksum {
namespace {

// Vector policy for adler32_simd. Its stretch rounds down to whole blocks: 86 of 64 bytes, or
// 5504.
struct Avx2 {
  using Vec = __m256i;
  static constexpr size_t kBlockBytes = 64;
  static constexpr int kBlockShift = 6;  // block and half sizes as powers of two
  static constexpr int kHalfShift = 5;
  static_assert(size_t{1} << kBlockShift == kBlockBytes);
  static Vec zero() { return _mm256_setzero_si256(); }
  // weighted + 64·prefix + 32·half, lane by lane.
  static Vec s2_parts(Vec weighted, Vec prefix, Vec half) {
    return _mm256_add_epi32(_mm256_add_epi32(weighted, _mm256_slli_epi32(prefix, kBlockShift)),
                            _mm256_slli_epi32(half, kHalfShift));
  }
  // Folds the upper 128 bits of each vector onto the lower, then sums both at once; the totals end
  // up in lanes 0 and 2 of t.
  static void hsum2(Vec a, Vec b, uint32_t& sum_a, uint32_t& sum_b) {
    const __m128i x = _mm_add_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
    const __m128i y = _mm_add_epi32(_mm256_castsi256_si128(b), _mm256_extracti128_si256(b, 1));
    __m128i t = _mm_add_epi32(_mm_unpacklo_epi64(x, y), _mm_unpackhi_epi64(x, y));  // x0+x2 x1+x3 y0+y2 y1+y3
    t = _mm_add_epi32(t, _mm_shuffle_epi32(t, 0xB1));
    sum_a = static_cast<uint32_t>(_mm_cvtsi128_si32(t));
    sum_b = static_cast<uint32_t>(_mm_extract_epi32(t, 2));
  }
  static void block(const uint8_t* p, Vec& sum, Vec& prefix, Vec& weighted, Vec& half) {
    // The first byte really weighs 64; these weights supply 32 and `half` the other 32.
    const Vec w = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15,
                                   14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const Vec ones = _mm256_set1_epi16(1);
    Vec d0 = _mm256_loadu_si256(reinterpret_cast<const Vec*>(p));
    Vec d1 = _mm256_loadu_si256(reinterpret_cast<const Vec*>(p + 32));
    pin(d0, d1);
    const Vec sad0 = _mm256_sad_epu8(d0, zero());
    // Must run before sum takes this block, since prefix counts only bytes of earlier blocks. For
    // two blocks of ones, 64·64 from prefix, 2112 from weighted and 32·64 from half make 8256,
    // which is 128·129/2.
    prefix = _mm256_add_epi32(prefix, sum);
    half = _mm256_add_epi32(half, sad0);
    sum = _mm256_add_epi32(sum, _mm256_add_epi32(sad0, _mm256_sad_epu8(d1, zero())));
    // The data must be the first operand, which is read as unsigned; the weights are signed. A
    // 16-bit pair sum reaches at most 2·255·(32 + 31) = 32130.
    const Vec pairs = _mm256_add_epi16(_mm256_maddubs_epi16(d0, w), _mm256_maddubs_epi16(d1, w));
    weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(pairs, ones));
  }
};

}  // namespace

// Needs a CPU with AVX2. Inputs under 64 bytes never reach block() and go through the scalar
// loops.
Status adler32_update_avx2(uint32_t* adler, const uint8_t* src, size_t src_bytes) noexcept {
  *adler = adler32_simd<Avx2>(*adler, src, src_bytes);
  return StatusOk;
}

}  // namespace veks::checksum
