// The interval-transform decoding loop on 32-bit keys with AVX2: a block
// of 16 keys, or the 16 block minima, is two vectors; the masked adds and
// the blend of the new key are lane compares against the lane index.
#include <immintrin.h>

#include <algorithm>
#include <climits>

#include "interval/decode_loop.h"

namespace veks::interval {
namespace {

struct Avx2 {
  using Vec = __m256i;
  static Vec load(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const Vec*>(p)); }
  static void store(int32_t* p, Vec v) { _mm256_storeu_si256(reinterpret_cast<Vec*>(p), v); }
  // The least lane, in every lane of the result.
  static __m128i least(Vec a, Vec b) {
    const Vec m = _mm256_min_epi32(a, b);
    __m128i x = _mm_min_epi32(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
    x = _mm_min_epi32(x, _mm_shuffle_epi32(x, 0x4E));
    return _mm_min_epi32(x, _mm_shuffle_epi32(x, 0xB1));
  }
  static int32_t least16(const int32_t* v) { return _mm_cvtsi128_si32(least(load(v), load(v + 8))); }

  // The new key reaches the result through two scalar minima: the least of
  // the block's other keys and the least of the other blocks are found
  // while the key is still being read.
  static int32_t step(DecodeState& s, uint32_t j, int32_t key) {
    const Vec lane_lo = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const Vec lane_hi = _mm256_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15);
    const Vec d = _mm256_set1_epi32(-256);
    const Vec none = _mm256_set1_epi32(INT32_MAX);
    const uint32_t block = j / 16;
    const int32_t add = s.add32[block];  // this step leaves it alone

    // The chosen position's block: -256 below j, the new key at j.
    int32_t* l = s.leaf32 + block * 16;
    const Vec at = _mm256_set1_epi32(static_cast<int32_t>(j % 16));
    const Vec at0 = _mm256_cmpeq_epi32(at, lane_lo), at1 = _mm256_cmpeq_epi32(at, lane_hi);
    const Vec l0 = _mm256_add_epi32(load(l), _mm256_and_si256(_mm256_cmpgt_epi32(at, lane_lo), d));
    const Vec l1 = _mm256_add_epi32(load(l + 8), _mm256_and_si256(_mm256_cmpgt_epi32(at, lane_hi), d));
    const int32_t rest_of_block =
        _mm_cvtsi128_si32(least(_mm256_blendv_epi8(l0, none, at0), _mm256_blendv_epi8(l1, none, at1)));

    // The blocks: -256 below j's block.
    const Vec bv = _mm256_set1_epi32(static_cast<int32_t>(block));
    const Vec in0 = _mm256_cmpeq_epi32(bv, lane_lo), in1 = _mm256_cmpeq_epi32(bv, lane_hi);
    const Vec below0 = _mm256_and_si256(_mm256_cmpgt_epi32(bv, lane_lo), d);
    const Vec below1 = _mm256_and_si256(_mm256_cmpgt_epi32(bv, lane_hi), d);
    store(s.add32, _mm256_add_epi32(load(s.add32), below0));
    store(s.add32 + 8, _mm256_add_epi32(load(s.add32 + 8), below1));
    const Vec m0 = _mm256_add_epi32(load(s.min32), below0);
    const Vec m1 = _mm256_add_epi32(load(s.min32 + 8), below1);
    const int32_t other_blocks =
        _mm_cvtsi128_si32(least(_mm256_blendv_epi8(m0, none, in0), _mm256_blendv_epi8(m1, none, in1)));

    const int32_t block_least = std::min(rest_of_block + add, key);
    const Vec key_leaf = _mm256_set1_epi32(key - add);
    store(l, _mm256_blendv_epi8(l0, key_leaf, at0));
    store(l + 8, _mm256_blendv_epi8(l1, key_leaf, at1));
    const Vec new_min = _mm256_set1_epi32(block_least);
    store(s.min32, _mm256_blendv_epi8(m0, new_min, in0));
    store(s.min32 + 8, _mm256_blendv_epi8(m1, new_min, in1));
    return std::min(other_blocks, block_least);
  }

  // In vectors throughout: a scalar store then a vector load of the same
  // bytes would wait for the store.
  static void set_key(DecodeState& s, uint32_t pos, int32_t key) {
    const Vec lane_lo = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const Vec lane_hi = _mm256_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15);
    const uint32_t block = pos / 16;
    const int32_t add = s.add32[block];
    int32_t* l = s.leaf32 + block * 16;
    const Vec at = _mm256_set1_epi32(static_cast<int32_t>(pos % 16));
    const Vec key_leaf = _mm256_set1_epi32(key - add);
    const Vec l0 = _mm256_blendv_epi8(load(l), key_leaf, _mm256_cmpeq_epi32(at, lane_lo));
    const Vec l1 = _mm256_blendv_epi8(load(l + 8), key_leaf, _mm256_cmpeq_epi32(at, lane_hi));
    store(l, l0);
    store(l + 8, l1);
    const Vec new_min = _mm256_add_epi32(_mm256_broadcastd_epi32(least(l0, l1)), _mm256_set1_epi32(add));
    const Vec bv = _mm256_set1_epi32(static_cast<int32_t>(block));
    store(s.min32, _mm256_blendv_epi8(load(s.min32), new_min, _mm256_cmpeq_epi32(bv, lane_lo)));
    store(s.min32 + 8, _mm256_blendv_epi8(load(s.min32 + 8), new_min, _mm256_cmpeq_epi32(bv, lane_hi)));
  }
};

}  // namespace

Status narrow_loop_avx2(DecodeState& s, const uint8_t* src, uint8_t* dst, int32_t strategy, DecodeProgress* at) {
  return NarrowDecoder<Avx2>{{s, src}}.run(dst, strategy, at);
}

}  // namespace veks::interval
