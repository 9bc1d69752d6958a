// The interval-transform decoding loop on 32-bit keys with SSE4.1: a block
// of 16 keys, or the 16 block minima, is four vectors; the masked adds and
// the blend of the new key are lane compares against the lane index.
#include <smmintrin.h>

#include <algorithm>
#include <climits>

#include "interval/decode_loop.h"

namespace veks::interval {
namespace {

struct Sse41 {
  using Vec = __m128i;
  static Vec load(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const Vec*>(p)); }
  static void store(int32_t* p, Vec v) { _mm_storeu_si128(reinterpret_cast<Vec*>(p), v); }
  static Vec lane(int i) { return _mm_setr_epi32(4 * i, 4 * i + 1, 4 * i + 2, 4 * i + 3); }
  // The least lane of v[0..3], in every lane of the result.
  static Vec least(const Vec* v) {
    Vec x = _mm_min_epi32(_mm_min_epi32(v[0], v[1]), _mm_min_epi32(v[2], v[3]));
    x = _mm_min_epi32(x, _mm_shuffle_epi32(x, 0x4E));
    return _mm_min_epi32(x, _mm_shuffle_epi32(x, 0xB1));
  }
  static int32_t least16(const int32_t* p) {
    const Vec v[4] = {load(p), load(p + 4), load(p + 8), load(p + 12)};
    return _mm_cvtsi128_si32(least(v));
  }

  // The new key reaches the result through two scalar minima: the least of
  // the block's other keys and the least of the other blocks are found
  // while the key is still being read.
  static int32_t step(DecodeState& s, uint32_t j, int32_t key) {
    const Vec d = _mm_set1_epi32(-256);
    const Vec none = _mm_set1_epi32(INT32_MAX);
    const uint32_t block = j / 16;
    const int32_t add = s.add32[block];  // this step leaves it alone

    // The chosen position's block: -256 below j, the new key at j.
    int32_t* l = s.leaf32 + block * 16;
    const Vec at = _mm_set1_epi32(static_cast<int32_t>(j % 16));
    Vec v[4], rest[4];
    for (int i = 0; i < 4; ++i) {
      v[i] = _mm_add_epi32(load(l + 4 * i), _mm_and_si128(_mm_cmpgt_epi32(at, lane(i)), d));
      rest[i] = _mm_blendv_epi8(v[i], none, _mm_cmpeq_epi32(at, lane(i)));
    }
    const int32_t rest_of_block = _mm_cvtsi128_si32(least(rest));

    // The blocks: -256 below j's block.
    const Vec bv = _mm_set1_epi32(static_cast<int32_t>(block));
    Vec m[4];
    for (int i = 0; i < 4; ++i) {
      const Vec below = _mm_and_si128(_mm_cmpgt_epi32(bv, lane(i)), d);
      store(s.add32 + 4 * i, _mm_add_epi32(load(s.add32 + 4 * i), below));
      m[i] = _mm_add_epi32(load(s.min32 + 4 * i), below);
      rest[i] = _mm_blendv_epi8(m[i], none, _mm_cmpeq_epi32(bv, lane(i)));
    }
    const int32_t other_blocks = _mm_cvtsi128_si32(least(rest));

    const int32_t block_least = std::min(rest_of_block + add, key);
    const Vec key_leaf = _mm_set1_epi32(key - add);
    const Vec new_min = _mm_set1_epi32(block_least);
    for (int i = 0; i < 4; ++i) {
      store(l + 4 * i, _mm_blendv_epi8(v[i], key_leaf, _mm_cmpeq_epi32(at, lane(i))));
      store(s.min32 + 4 * i, _mm_blendv_epi8(m[i], new_min, _mm_cmpeq_epi32(bv, lane(i))));
    }
    return std::min(other_blocks, block_least);
  }

  // In vectors throughout: a scalar store then a vector load of the same
  // bytes would wait for the store.
  static void set_key(DecodeState& s, uint32_t pos, int32_t key) {
    const uint32_t block = pos / 16;
    const int32_t add = s.add32[block];
    int32_t* l = s.leaf32 + block * 16;
    const Vec at = _mm_set1_epi32(static_cast<int32_t>(pos % 16));
    const Vec key_leaf = _mm_set1_epi32(key - add);
    Vec v[4];
    for (int i = 0; i < 4; ++i) {
      v[i] = _mm_blendv_epi8(load(l + 4 * i), key_leaf, _mm_cmpeq_epi32(at, lane(i)));
      store(l + 4 * i, v[i]);
    }
    const Vec new_min = _mm_add_epi32(least(v), _mm_set1_epi32(add));
    const Vec bv = _mm_set1_epi32(static_cast<int32_t>(block));
    for (int i = 0; i < 4; ++i)
      store(s.min32 + 4 * i, _mm_blendv_epi8(load(s.min32 + 4 * i), new_min, _mm_cmpeq_epi32(bv, lane(i))));
  }
};

}  // namespace

Status narrow_loop_sse41(DecodeState& s, const uint8_t* src, uint8_t* dst, int32_t strategy,
                         DecodeProgress* at) {
  return NarrowDecoder<Sse41>{{s, src}}.run(dst, strategy, at);
}

}  // namespace veks::interval
