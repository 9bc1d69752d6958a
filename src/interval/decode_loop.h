// The interval-transform decoding loop, written once and instantiated in
// interval_decode.cpp (64-bit keys; 32-bit keys, portable) and in each ISA
// file under x86/ (32-bit keys). Everything here has internal linkage, so
// that no copy built with an ISA file's flags can serve generic code.
//
// Record reading: each record is read in place from the source, bounded by
// its own length; a record whose bits run out makes its byte inactive.
//
// Narrow keys: a byte that waits w >= 2^22 more right-of occurrences has its
// key clamped to kClampKey + position, the rest kept in `excess`. While the
// least narrow key is exact (no excess) it is the least key: every other
// key is at least its narrow form. When it is not, or the block adds near
// their range, the keys are made exact again and re-clamped; if the least
// still has an excess (every byte waits that long, or none is active), the
// loop hands the rest to the 64-bit loop. Narrow keys never go below -256:
// only keys above the chosen one, which is exact and so >= 0, lose 256.
#pragma once

#include <cstdint>

#include "frame/platform.h"
#include "interval/interval_internal.h"

namespace veks::interval {
namespace {

struct RecordDecoder {
  DecodeState& s;
  const uint8_t* src;

  ZR_FORCE_INLINE bool bit(int rec, uint32_t* out) {
    RecordReader& r = s.reader[rec];
    if (r.bit >= uint64_t{r.bytes} * 8) return false;
    const uint8_t byte = src[r.offset + (r.bit >> 3)];
    *out = (byte >> (7 - (r.bit & 7))) & 1;
    ++r.bit;
    return true;
  }
  // n bits as a number modulo 2^32 (n may pass 32).
  ZR_FORCE_INLINE bool bits(int rec, uint32_t n, uint32_t* out) {
    RecordReader& r = s.reader[rec];
    if (r.bit + n > uint64_t{r.bytes} * 8) return false;
    if (n > 32) {
      r.bit += n - 32;
      n = 32;
    }
    uint64_t v = 0;
    const uint64_t first = r.bit >> 3, last = (r.bit + n + 7) >> 3;
    for (uint64_t i = first; i < last; ++i) v = (v << 8) | src[r.offset + i];
    v >>= (last * 8 - (r.bit + n));
    r.bit += n;
    *out = static_cast<uint32_t>(n == 32 ? v : v & ((uint64_t{1} << n) - 1));
    return true;
  }
  ZR_FORCE_INLINE bool ones(int rec, uint32_t limit, uint32_t* q) {
    *q = 0;
    for (;;) {
      uint32_t b;
      if (!bit(rec, &b)) return false;
      if (b == 0 || ++*q == limit) return true;
    }
  }
  // The record's next value; false when its bits run out. The short-code
  // path is inlined into the loop; the rest is kept out of it.
  ZR_FORCE_INLINE bool value(int rec, uint32_t* out) {
    RiceStats& st = s.rice[rec];
    // Most values are short codes: with 8 bytes of the record ahead, one
    // big-endian load holds at least 57 bits, enough for q < 8 ones, the 0
    // and k <= 32 remainder bits.
    RecordReader& at = s.reader[rec];
    const uint64_t byte = at.bit >> 3;
    if (ZR_LIKELY(byte + 8 <= at.bytes)) {
      const uint64_t w = load_u64be(src + at.offset + byte) << (at.bit & 7);
      const uint32_t q = static_cast<uint32_t>(__builtin_clzll(~w | 1));
      if (ZR_LIKELY(q < kEscapeQuotient)) {
        st.before_value();
        const uint32_t k = st.k;  // 1..32 outside escapes
        const uint64_t rest = (w << (q + 1)) >> (64 - k);
        *out = (q << shift_of(k)) + static_cast<uint32_t>(rest);
        at.bit += q + 1 + k;
        st.after_value(*out);
        return true;
      }
    }
    return value_slow(rec, out);
  }
  // A code read from a window: w holds the record's next bits from its top,
  // `avail` of them real (the rest zeros). False when the code needs more
  // than the window holds; nothing is changed then.
  ZR_FORCE_INLINE bool window_value(int rec, uint64_t w, uint32_t avail, uint32_t* out) {
    RiceStats& st = s.rice[rec];
    RecordReader& at = s.reader[rec];
    const uint32_t q = static_cast<uint32_t>(__builtin_clzll(~w | 1));
    if (q < kEscapeQuotient) {
      const uint32_t k = st.k;  // 1..32 outside escapes
      if (q + 1 + k > avail) return false;
      st.before_value();
      *out = (q << shift_of(k)) + static_cast<uint32_t>((w << (q + 1)) >> (64 - k));
      at.bit += q + 1 + k;
      st.after_value(*out);
      return true;
    }
    // Eight 1s, then one 1 per doubling of k and a 0; the low bits of w are
    // zeros shifted in, so these counts stop inside w.
    uint64_t x = w << kEscapeQuotient;
    const uint32_t doublings = static_cast<uint32_t>(__builtin_clzll(~x));
    uint32_t used = kEscapeQuotient + doublings + 1;
    if (used > avail) return false;
    uint32_t base = 0, k = st.k;
    for (uint32_t i = 0; i <= doublings; ++i) {
      base += kEscapeQuotient << shift_of(k);
      k *= 2;
    }
    x <<= doublings + 1;
    const uint32_t tail_q = static_cast<uint32_t>(__builtin_clzll(~x));
    if (uint64_t{used} + tail_q + 1 + k > avail) return false;
    used += tail_q + 1 + k;
    x <<= tail_q + 1;
    // k <= 56 here; of a remainder wider than 32 bits only the low 32 count.
    const uint32_t r = k == 0 ? 0 : static_cast<uint32_t>(x >> (64 - k));
    *out = base + (tail_q << shift_of(k)) + r;
    at.bit += used;
    return true;
  }
  ZR_NOINLINE bool value_slow(int rec, uint32_t* out) {
    // Codes too long for the inline path, or near the record's end, from a
    // window when they fit in one; bit by bit otherwise.
    RecordReader& at = s.reader[rec];
    const uint64_t byte = at.bit >> 3;
    if (byte < at.bytes) {
      const uint8_t* p = src + at.offset + byte;
      const uint64_t left = at.bytes - byte;
      uint64_t w;
      uint32_t avail;
      if (left >= 8) {
        w = load_u64be(p);
        avail = 64;
      } else {
        w = 0;
        for (uint64_t i = 0; i < left; ++i) w |= uint64_t{p[i]} << (56 - 8 * i);
        avail = static_cast<uint32_t>(left * 8);
      }
      const uint32_t skip = static_cast<uint32_t>(at.bit & 7);
      if (window_value(rec, w << skip, avail - skip, out)) return true;
    }
    return value_bits(rec, out);
  }
  ZR_NOINLINE bool value_bits(int rec, uint32_t* out) {
    RiceStats& st = s.rice[rec];
    uint32_t q, r;
    if (!ones(rec, kEscapeQuotient, &q)) return false;
    if (q < kEscapeQuotient) {
      st.before_value();
      if (!bits(rec, st.k, &r)) return false;
      *out = (q << shift_of(st.k)) + r;
      st.after_value(*out);
      return true;
    }
    uint32_t base = 0, k = st.k, b;
    do {
      base += kEscapeQuotient << shift_of(k);
      k *= 2;
      if (!bit(rec, &b)) return false;
    } while (b);
    if (!ones(rec, 0, &q) || !bits(rec, k, &r)) return false;
    *out = base + (q << shift_of(k)) + r;
    return true;
  }

  ZR_FORCE_INLINE void place(uint8_t b, uint32_t pos) {
    s.byte_at[pos] = b;
    s.pos_of[b] = static_cast<uint8_t>(pos);
  }
  static bool active(int64_t key) { return key < kInactive / 2; }

  // The chosen byte's next key (kInactive when it has no more), reading the
  // value after it ahead.
  ZR_FORCE_INLINE int64_t next_key(uint8_t b, uint32_t j) {
    int64_t next = kInactive;
    if (b != 0) {
      if (s.ahead[b] != kNoValue) {
        next = s.ahead[b] * 256 + j;
        uint32_t v;
        s.ahead[b] = value(255 - b, &v) ? v : kNoValue;
      }
    } else if (--s.zeros_left != 0) {
      next = 255;
    }
    return next;
  }
};

// A policy for 16 narrow keys at a time:
//   least16(v): the least of v[0..15];
//   step(s, j, key): adds -256 to the keys of positions 0..j-1, sets the
//     key of position j to `key` (narrow), refreshes j's block minimum and
//     returns the least key.
//   set_key(s, pos, key): sets the key of `pos` (narrow) and refreshes its
//     block minimum.
template <class Isa>
struct NarrowDecoder : RecordDecoder {
  static constexpr uint32_t kBlock = 16;
  static constexpr int32_t kFoldAdd = -(int32_t{1} << 29);
  // Re-clamping more often than this (every byte waiting about 2^22) hands
  // over to the 64-bit loop for good.
  static constexpr int kMaxRenormalise = 64;

  int64_t exact_key(uint32_t pos) const {
    return int64_t{s.leaf32[pos] + s.add32[pos / kBlock]} + s.excess[pos];
  }
  // The narrow form of `key` at `pos`, its excess stored.
  ZR_FORCE_INLINE int32_t narrow(uint32_t pos, int64_t key) {
    const bool clamp = key >= kClampKey;
    const int32_t low = kClampKey + static_cast<int32_t>(pos);
    s.excess[pos] = clamp ? key - low : 0;
    return clamp ? low : static_cast<int32_t>(key);
  }
  void refresh(uint32_t block) {
    s.min32[block] = Isa::least16(s.leaf32 + block * kBlock) + s.add32[block];
  }
  // From the exact keys in `leaf`, adds zero.
  void load_exact(const int64_t* exact) {
    for (uint32_t b = 0; b < 256 / kBlock; ++b) s.add32[b] = 0;
    for (uint32_t pos = 0; pos < 256; ++pos) s.leaf32[pos] = narrow(pos, exact[pos]);
    for (uint32_t b = 0; b < 256 / kBlock; ++b) refresh(b);
  }
  void store_exact(int64_t* exact) const {
    for (uint32_t pos = 0; pos < 256; ++pos) exact[pos] = exact_key(pos);
  }
  void renormalise() {
    int64_t exact[256];
    store_exact(exact);
    load_exact(exact);
  }

  // Moves the byte just decoded (at j) past its neighbour at `other`; both
  // keep what they wait for, so their keys move with the position.
  void swap_with(uint32_t j, uint32_t other) {
    const int64_t kb = exact_key(j), kc = exact_key(other);
    const uint8_t b = s.byte_at[j], c = s.byte_at[other];
    const int64_t shift = int64_t{other} - int64_t{j};
    Isa::set_key(s, other, narrow(other, active(kb) ? kb + shift : kInactive));
    Isa::set_key(s, j, narrow(j, active(kc) ? kc - shift : kInactive));
    place(b, other);
    place(c, j);
  }

  // dst is restrict: its byte stores would otherwise make every state field
  // be read again after each output byte.
  Status run(uint8_t* __restrict dst, int32_t strategy, DecodeProgress* at) {
    load_exact(s.leaf);
    const Reorder reorder = reorder_of(strategy);
    const uint64_t skip = primes(strategy) ? 256 : 0;
    const uint64_t max_dst = static_cast<uint64_t>(s.max_dst);
    int renormalised = 0;
    uint64_t element = at->element;
    int32_t written = at->written;
    int32_t top = Isa::least16(s.min32);
    for (;; ++element) {
      uint32_t j = static_cast<uint32_t>(top) & 255;
      if (ZR_UNLIKELY(s.excess[j] != 0 || s.add32[0] < kFoldAdd)) {
        if (renormalised++ == kMaxRenormalise) break;
        renormalise();
        top = Isa::least16(s.min32);
        j = static_cast<uint32_t>(top) & 255;
        if (s.excess[j] != 0) break;
      }
      const uint8_t b = s.byte_at[j];
      ++s.count[b];
      top = Isa::step(s, j, narrow(j, next_key(b, j)));
      if (element < skip) continue;
      const uint64_t index = element - skip;
      if (index >= max_dst) return StatusBadSize;
      dst[index] = b;
      written = static_cast<int32_t>(index + 1);
      if (reorder == Reorder::kLeft && j >= 1 && j <= 254 && s.count[b] > s.count[s.byte_at[j - 1]]) {
        swap_with(j, j - 1);
        top = Isa::least16(s.min32);
      } else if (reorder == Reorder::kRight && j <= 253 && s.count[b] > s.count[s.byte_at[j + 1]]) {
        swap_with(j, j + 1);
        top = Isa::least16(s.min32);
      }
    }
    store_exact(s.leaf);
    for (uint32_t b = 0; b < 256 / kBlock; ++b) s.block_add[b] = 0;
    at->element = element;
    at->written = written;
    return StatusOk;
  }
};

}  // namespace
}  // namespace veks::interval
