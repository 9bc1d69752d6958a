// Match copies of the deflate decoders: a match writes `len` bytes, each
// the byte `dist` positions before it, so a match longer than its distance
// repeats its first `dist` bytes. Four forms, by how much they may write:
//
//   copy_match()              exactly [dst, dst + len); the careful paths.
//   copy_match_with_window()  the same for a match whose source starts in a
//                             circular history before the output (and
//                             copy_match_with_window_fast(), its form for
//                             the fast loop, in words).
//   copy_match_wide()         whole 8- or 16-byte stores, up to 31 bytes past
//                             the match; the expansion and the accelerator.
//   copy_match_fast()         whole 8-byte stores, at least 40 bytes; the
//                             byte-producing fast loop (inflate_fast.h).
//
// The wide forms read only bytes that are final when read (no chunk's source
// lies less than its own width behind its destination), and short distances
// become a repeating word, so an overlapping copy needs no byte loop.
#pragma once

#include <cstdint>
#include <cstring>

#include "frame/platform.h"

namespace veks::deflate {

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

// copy_match_with_window() for the byte-producing fast loop: a window part
// that does not wrap is copied in whole 8-byte words (no call), so up to 7
// bytes past the match are overwritten, as by copy_match_fast(). Extra
// preconditions: that room after the match, and 7 readable bytes after the
// window's end (what they hold is never kept).
ZR_FORCE_INLINE void copy_match_with_window_fast(uint8_t* out, const uint8_t* out_start, uint32_t dist, uint32_t len,
                                                 const uint8_t* window, uint32_t window_size, uint32_t window_pos) {
  const uint32_t k = dist - static_cast<uint32_t>(out - out_start);
  uint32_t start = window_pos >= k ? window_pos - k : window_pos + window_size - k;
  if (start == window_size) start = 0;
  const uint32_t from_window = len < k ? len : k;
  if (start + from_window <= window_size) {
    // Window and output are different buffers: no overlap to respect.
    const uint8_t* src = window + start;
    for (uint32_t i = 0; i < from_window; i += 8) store_u64le(out + i, load_u64le(src + i));
  } else {
    copy_from_circular(out, window, window_size, start, from_window);
  }
  // The rest reads only this call's output; it rewrites the words' overrun
  // before reading any of it.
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

// The bytes of [dst, dst + len) as copy_match writes them, but in whole 8-
// or 16-byte stores, so up to 31 bytes after dst + len are overwritten (the
// caller has that room). Preconditions: 1 <= dist, [dst - dist, dst + len +
// 31) inside one buffer.
ZR_FORCE_INLINE void copy_match_wide(uint8_t* dst, uint32_t dist, uint32_t len) {
  const uint8_t* src = dst - dist;
  uint8_t* const end = dst + len;
  if (dist >= 16) {
    // Each 16-byte load reads only bytes that are already final. Most
    // matches are short: two chunks without a test first.
    std::memcpy(dst, src, 16);
    std::memcpy(dst + 16, src + 16, 16);
    dst += 32;
    src += 32;
    while (dst < end) {
      std::memcpy(dst, src, 16);
      dst += 16;
      src += 16;
    }
  } else if (dist >= 8) {
    store_u64le(dst, load_u64le(src));
    store_u64le(dst + 8, load_u64le(src + 8));
    dst += 16;
    src += 16;
    while (dst < end) {
      store_u64le(dst, load_u64le(src));
      dst += 8;
      src += 8;
    }
  } else {
    // The first dist bytes repeated: a word whose byte i is src[i % dist],
    // stored at steps that are multiples of dist.
    const uint64_t mask = (uint64_t{1} << (8 * dist)) - 1;
    const uint64_t pattern = (load_u64le(src) & mask) * kRepeatMul[dist];
    const uint32_t step = kRepeatStep[dist];
    do {
      store_u64le(dst, pattern);
      dst += step;
    } while (dst < end);
  }
}

// The bytes of [dst, dst + len) as copy_match() writes them, in whole 8-byte
// words: a distance of 8 or more copies five words before testing anything
// (most matches are short), so up to max(40, len rounded up to 8) bytes from
// dst are written. Preconditions: 1 <= dist, [dst - dist, dst + 264) inside
// one buffer (the fast loop's room leaves that).
ZR_FORCE_INLINE void copy_match_fast(uint8_t* dst, uint32_t dist, uint32_t len) {
  const uint8_t* src = dst - dist;
  uint8_t* const end = dst + len;
  if (ZR_LIKELY(dist >= 8)) {
    // Each word reads bytes at least 8 back, all final by then.
    store_u64le(dst, load_u64le(src));
    store_u64le(dst + 8, load_u64le(src + 8));
    store_u64le(dst + 16, load_u64le(src + 16));
    store_u64le(dst + 24, load_u64le(src + 24));
    store_u64le(dst + 32, load_u64le(src + 32));
    dst += 40;
    src += 40;
    while (dst < end) {
      store_u64le(dst, load_u64le(src));
      dst += 8;
      src += 8;
      // One word per step as written: the copy overlaps itself, so
      // wider steps would need their own test of the distance.
      __asm__("" : "+r"(dst));
    }
    return;
  }
  // The first dist bytes repeated: a word whose byte i is src[i % dist],
  // stored at steps that are multiples of dist.
  const uint64_t mask = (uint64_t{1} << (8 * dist)) - 1;
  const uint64_t pattern = (load_u64le(src) & mask) * kRepeatMul[dist];
  const uint32_t step = kRepeatStep[dist];
  do {
    store_u64le(dst, pattern);
    dst += step;
  } while (dst < end);
}

}  // namespace veks::deflate
