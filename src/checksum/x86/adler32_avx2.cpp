// Adler-32 with AVX2: 64-byte blocks as two 32-byte vectors.
#include <immintrin.h>

#include "checksum/x86/adler32_simd.h"

namespace veks::checksum {
namespace {

struct Avx2 {
  using Vec = __m256i;
  static constexpr size_t kBlockBytes = 64;
  static constexpr size_t kHalfBytes = 32;
  static Vec zero() { return _mm256_setzero_si256(); }
  static uint32_t hsum(Vec v) {
    __m128i x = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0x4E));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(x));
  }
  static void block(const uint8_t* p, Vec& sum, Vec& prefix, Vec& weighted, Vec& half) {
    const Vec w = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15,
                                   14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const Vec ones = _mm256_set1_epi16(1);
    Vec d0 = _mm256_loadu_si256(reinterpret_cast<const Vec*>(p));
    Vec d1 = _mm256_loadu_si256(reinterpret_cast<const Vec*>(p + 32));
    pin(d0, d1);
    const Vec sad0 = _mm256_sad_epu8(d0, zero());
    prefix = _mm256_add_epi32(prefix, sum);
    half = _mm256_add_epi32(half, sad0);
    sum = _mm256_add_epi32(sum, _mm256_add_epi32(sad0, _mm256_sad_epu8(d1, zero())));
    const Vec pairs = _mm256_add_epi16(_mm256_maddubs_epi16(d0, w), _mm256_maddubs_epi16(d1, w));
    weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(pairs, ones));
  }
};

}  // namespace

uint32_t adler32_avx2(uint32_t adler, const uint8_t* src, size_t src_bytes) {
  return adler32_simd<Avx2>(adler, src, src_bytes);
}

}  // namespace veks::checksum
