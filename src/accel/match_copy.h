// Match copies of the inflate accelerator's step loop and of the fast
// loop's window matches: a match writes `len` bytes, each the byte `dist`
// positions before it, so a match longer than its distance repeats its
// first `dist` bytes. Both write exactly [dst, dst + len):
//
//   copy_match()              from the output itself.
//   copy_match_with_window()  for a match whose source starts in a circular
//                             history before the output.
//
// The fast loop copies whole words instead (copy_match_loop in
// inflate_loop.h), with the repeat patterns below for short distances.
#pragma once

#include <cstdint>
#include <cstring>

#include "frame/platform.h"

namespace veks::accel {

// Writes exactly `len` bytes at dst, each equal to the byte `dist` positions
// before it (so a match shorter than its distance is a plain copy and a
// longer one repeats its first `dist` bytes). Preconditions: dist >= 1,
// [dst - dist, dst) readable. Touches nothing outside [dst - dist, dst + len).
ZR_FORCE_INLINE void copy_match(uint8_t* dst, uint32_t dist, uint32_t len) {
  const uint8_t* src = dst - dist;
  if (dist >= 16 || dist >= len) {
    if (len <= 16) {
      if (len >= 8) {
        const uint64_t a = load_u64le(src), b = load_u64le(src + len - 8);
        store_u64le(dst, a);
        store_u64le(dst + len - 8, b);
      } else if (len >= 4) {
        const uint32_t a = load_u32le(src), b = load_u32le(src + len - 4);
        store_u32le(dst, a);
        store_u32le(dst + len - 4, b);
      } else {
        for (uint32_t i = 0; i < len; ++i) dst[i] = src[i];
      }
      return;
    }
    if (dist >= len) {
      std::memcpy(dst, src, len);
      return;
    }
    // dist >= 16: each 16-byte chunk reads only bytes already written.
    uint32_t i = 0;
    for (; i + 16 <= len; i += 16) std::memcpy(dst + i, src + i, 16);
    if (i < len) std::memcpy(dst + len - 16, src + len - 16, 16);
    return;
  }
  if (dist == 1) {
    std::memset(dst, src[0], len);
    return;
  }
  if (dist < 8) {
    // An 8-byte pattern stepped by the largest multiple of dist <= 8.
    uint8_t pat[8];
    for (uint32_t i = 0; i < 8; ++i) pat[i] = src[i % dist];
    const uint64_t p = load_u64le(pat);
    const uint32_t step = 8 - 8 % dist;
    uint32_t i = 0;
    for (; i + 8 <= len; i += step) store_u64le(dst + i, p);
    for (; i < len; ++i) dst[i] = src[i];
    return;
  }
  // 8 <= dist < 16, overlapping: 8-byte chunks, the last one ending at len.
  uint32_t i = 0;
  for (; i + 8 <= len; i += 8) store_u64le(dst + i, load_u64le(src + i));
  if (i < len) store_u64le(dst + len - 8, load_u64le(src + len - 8));
}

// Copies `count` bytes (<= window_size) of a circular window starting at
// index `start` (< window_size), wrapping at window_size.
ZR_FORCE_INLINE void copy_from_circular(uint8_t* dst, const uint8_t* window, uint32_t window_size, uint32_t start,
                                        uint32_t count) {
  const uint32_t first = window_size - start < count ? window_size - start : count;
  std::memcpy(dst, window + start, first);
  if (count > first) std::memcpy(dst + first, window, count - first);
}

// A match at `out` whose source starts before the output: out - out_start
// bytes of output precede it and `dist` reaches k = dist - (out - out_start)
// bytes further back, into a circular window whose next write index is
// window_pos (window byte (window_pos - k) mod window_size). A linear
// history is the case window_pos == window_size.
// Preconditions: out - out_start < dist, k <= window_size, window_pos <= window_size.
ZR_FORCE_INLINE void copy_match_with_window(uint8_t* out, const uint8_t* out_start, uint32_t dist, uint32_t len,
                                            const uint8_t* window, uint32_t window_size, uint32_t window_pos) {
  const uint32_t k = dist - static_cast<uint32_t>(out - out_start);
  uint32_t start = window_pos >= k ? window_pos - k : window_pos + window_size - k;
  if (start == window_size) start = 0;
  const uint32_t from_window = len < k ? len : k;
  copy_from_circular(out, window, window_size, start, from_window);
  if (len > from_window) copy_match(out + from_window, dist, len - from_window);
}

// Multipliers that repeat the low `dist` bytes of a word across 8 bytes, and
// the largest multiple of dist <= 8, for distances 1..7.
inline constexpr uint64_t kRepeatMul[8] = {0,
                                           0x0101010101010101ull,
                                           0x0001000100010001ull,
                                           0x0001000001000001ull,
                                           0x0000000100000001ull,
                                           0x0000010000000001ull,
                                           0x0001000000000001ull,
                                           0x0100000000000001ull};
inline constexpr uint8_t kRepeatStep[8] = {0, 8, 8, 6, 8, 5, 6, 7};

}  // namespace veks::accel
