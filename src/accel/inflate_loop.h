// The accelerator's fast loop: decodes one block body over either table
// shape of the public state (the two-level HuffTables with 10-bit roots of
// inflate_tables.h, or the one-level tables of inflate_internal.h) while
// plenty of input and room remain.
//
// Written for the machine:
//   - every value the loop carries is a local scalar, and the two-level
//     tables are reached from the one HuffTables base (fixed offsets), so
//     the loop keeps its pointers, limits and bit buffer in registers;
//   - the root entry is tested for a literal first, with one branch, and the
//     entry after a literal is looked up before the literal is stored;
//   - every pass ends with one branch-free refill (the loop-top check
//     guarantees 8 readable bytes), and a match looks up the next entry
//     (from the bits it left, refilling only in parallel) before its copy,
//     so the lookup waits neither on the refill nor on the copy's stores,
//     and is not thrown away when the copy's loop exit is mispredicted;
//   - a match is copied a word at a time, most of them with no test.
//
// Contract: decode symbols of one block body while at least
// kLoopMinInputBytes input bytes and kLoopMinRoomBytes of room remain, stop
// at a symbol boundary, never read input past in.end or write past out_end,
// write every byte up to the returned out exactly as a symbol-at-a-time
// decoder would (bytes after it, within the room, may have been
// overwritten), and leave an invalid symbol or a distance beyond the
// history unconsumed; the step loop meets it again and reports it.
//
// Bits: on entry count <= 63 and the bits above count are zero; the same
// holds on return. Inside, the bits at and above count hold the next stream
// bits or zeros, and only count's low byte means anything (a literal's whole
// entry is subtracted from it, see take_literal).
#pragma once

#include <cstdint>

#include "accel/inflate_tables.h"
#include "deflate/match_copy.h"
#include "frame/bit_io.h"
#include "frame/platform.h"

namespace veks::accel {

using deflate::copy_match;
using deflate::copy_match_with_window;
using deflate::kRepeatMul;
using deflate::kRepeatStep;

struct LoopIo {
  LsbBitReader in;
  uint8_t* out;
  uint8_t* out_end;
  const uint8_t* out_start;  // earliest output byte a match may read
  const uint8_t* window;     // circular history before out_start
  uint32_t window_size;      // 0: no history before out_start
  uint32_t window_pos;       // next write index of the window
};

enum class LoopStop : int {
  kLow = 0,  // input or room ran low, or a symbol the loop leaves to the step loop
  kBlockEnd, // the end-of-block code was consumed
};

// Input the loop needs at its top: the word a refill loads. Room: a match of
// 258 plus what the word copies may write past it.
constexpr int kLoopMinInputBytes = 8;
constexpr int kLoopMinRoomBytes = kMaxMatchLength + 32;

// Eight-byte-word copy of a match for the fast loop: a distance of 8 or
// more copies five words before testing anything (most matches are short),
// then four words per step; shorter distances store a repeating pattern,
// two words per step. Writes at most 264 bytes from dst for a match of 258.
// Preconditions: 1 <= dist <= dst - (start of the buffer), and
// kLoopMinRoomBytes of room at dst.
ZR_FORCE_INLINE void copy_match_loop(uint8_t* dst, uint32_t dist, uint32_t len) {
  const uint8_t* src = dst - dist;
  uint8_t* const end = dst + len;
  if (ZR_LIKELY(dist >= 8)) {
    // Each word reads bytes at least 8 back, all final by then.
    store_u64le(dst, load_u64le(src));
    store_u64le(dst + 8, load_u64le(src + 8));
    store_u64le(dst + 16, load_u64le(src + 16));
    dst += 24;
    src += 24;
    while (dst < end) {
      store_u64le(dst, load_u64le(src));
      store_u64le(dst + 8, load_u64le(src + 8));
      store_u64le(dst + 16, load_u64le(src + 16));
      store_u64le(dst + 24, load_u64le(src + 24));
      dst += 32;
      src += 32;
      // Kept as word steps: the copy overlaps itself, so the compiler must
      // not widen it into vectors behind a run-time overlap test.
      __asm__("" : "+r"(dst));
    }
    return;
  }
  const uint64_t mask = (uint64_t{1} << (8 * dist)) - 1;
  const uint64_t pattern = (load_u64le(src) & mask) * kRepeatMul[dist];
  const uint32_t step = kRepeatStep[dist];
  do {
    store_u64le(dst, pattern);
    store_u64le(dst + step, pattern);
    dst += 2 * step;
  } while (dst < end);
}

// The two table shapes the loop runs on. Both keep a literal's code length
// in an entry's low byte with zero kind bits, a length's base - 3 in the
// high byte, its code length in bits 0..3 and its extra bits in bits 4..6,
// and distance info bytes of code length | extra bits << 4 beside a base.
//
// Two-level (inflate_tables.h): 10-bit roots at fixed offsets from one
// base, links to second-level groups, end of block kind 0x60.
struct TwoLevelShape {
  static constexpr bool kHasLinks = true;
  const HuffTables& t;
  ZR_FORCE_INLINE uint32_t root(uint64_t bits) const { return t.litlen[bits & (kRootEntries - 1)]; }
  ZR_FORCE_INLINE static bool is_length(uint32_t e) { return entry_is_length(e); }
  ZR_FORCE_INLINE static bool is_end(uint32_t e) { return (e & kLitKindMask) == kLitKindEnd; }
  ZR_FORCE_INLINE uint32_t dist_index(uint64_t bits) const { return static_cast<uint32_t>(bits & (kRootEntries - 1)); }
  ZR_FORCE_INLINE uint32_t dist_info(uint32_t i) const { return t.dist_info[i]; }
  ZR_FORCE_INLINE uint32_t dist_base(uint32_t i) const { return t.dist_base[i]; }
};

// One-level (inflate_internal.h): tables as wide as the longest code, kind
// 8 + extra bits for a length, 0xF for the end of block, and no links.
struct OneLevelShape {
  static constexpr bool kHasLinks = false;
  const uint16_t* lit;
  const uint8_t* dinfo;
  const uint16_t* dbase;
  uint32_t lmask, dmask;
  ZR_FORCE_INLINE uint32_t root(uint64_t bits) const { return lit[bits & lmask]; }
  ZR_FORCE_INLINE static bool is_length(uint32_t e) { return (e & 0xF0) - 0x80u < 0x70u; }
  ZR_FORCE_INLINE static bool is_end(uint32_t e) { return (e & 0xF0) == 0xF0; }
  ZR_FORCE_INLINE uint32_t dist_index(uint64_t bits) const { return static_cast<uint32_t>(bits & dmask); }
  ZR_FORCE_INLINE uint32_t dist_info(uint32_t i) const { return dinfo[i]; }
  ZR_FORCE_INLINE uint32_t dist_base(uint32_t i) const { return dbase[i]; }
};

template <class Shape>
ZR_FORCE_INLINE LoopStop inflate_loop(const Shape& t, LoopIo& io) noexcept {
  // The entry check leaves 8 bytes after the first refill too.
  if (io.out_end - io.out < kLoopMinRoomBytes || io.in.bytes_left() < 2 * kLoopMinInputBytes) return LoopStop::kLow;
  LsbBitReader in = io.in;
  const uint8_t* const in_last = in.end - kLoopMinInputBytes;  // a pass starts only while in.next <= in_last
  uint8_t* out = io.out;
  uint8_t* const out_last = io.out_end - kLoopMinRoomBytes;
  const uint8_t* const out_start = io.out_start;
  const uint32_t window_size = io.window_size;
  LoopStop stop = LoopStop::kLow;

  // count < 64 (low byte) at every refill; afterwards 56 <= count <= 63.
  auto refill = [&]() __attribute__((always_inline)) { in.refill_fast(); };
  auto take = [&](uint32_t n) __attribute__((always_inline)) { in.consume(n); };
  // A literal entry's low byte is its code length (its kind bits are 0), so
  // the shift and the count take the entry itself: a shift by a register
  // uses the count's low six bits, and the entry's high byte lands in bits
  // of `count` the loop never reads (cleared on return).
  auto take_literal = [&](uint32_t e) __attribute__((always_inline)) {
    in.bits >>= e & 63;
    in.count -= e;
  };
  auto root = [&]() __attribute__((always_inline)) { return t.root(in.bits); };
  auto go_on = [&]() __attribute__((always_inline)) { return (out <= out_last) & (in.next <= in_last); };

  // Always refill here too, so that all 64 bits are stream bits (above a
  // count of 56..63 the caller's word holds zeros).
  if (in.count < 64) refill();
  uint32_t e = root();
  // At the top of each pass: 56 or more bits counted, all 64 of the word
  // real stream bits (each refill loads a whole word), e the root entry of
  // the next symbol, in.next <= in_last and out <= out_last.
  if (go_on()) {
    for (;;) {
      // Up to three literals per refill: three 15-bit codes fit in the 56
      // bits, and the entry after one or two of them is looked up with at
      // least 26 bits left. After three at least 11 bits are left, enough
      // for the root entry, which a refill does not change.
      if (ZR_LIKELY((e & kLitKindMask) == kLitKindLiteral)) {
        take_literal(e);
        const uint32_t e1 = root();
        *out++ = static_cast<uint8_t>(e >> 8);
        e = e1;
        if ((e & kLitKindMask) == kLitKindLiteral) {
          take_literal(e);
          const uint32_t e2 = root();
          *out++ = static_cast<uint8_t>(e >> 8);
          e = e2;
          if ((e & kLitKindMask) == kLitKindLiteral) {
            take_literal(e);
            const uint32_t e3 = root();
            *out++ = static_cast<uint8_t>(e >> 8);
            e = e3;
          }
        }
        refill();
        if (ZR_UNLIKELY(!go_on())) break;
        continue;
      }
      // Not a literal: most often a length; a link (a code longer than the
      // root) is resolved first, then the end of block or an invalid code.
      if (ZR_UNLIKELY(!Shape::is_length(e))) {
        if constexpr (Shape::kHasLinks) {
          if ((e & kLitKindMask) == kLitKindLink) {
            e = t.t.litlen[kRootEntries + (entry_value(e) << 1) +
                           static_cast<uint32_t>(low_bits(in.bits >> kRootBits, e & kLitBitsMask))];
            if ((e & kLitKindMask) == kLitKindLiteral) {
              *out++ = static_cast<uint8_t>(e >> 8);
              take(e & kLitBitsMask);
              refill();
              e = root();
              if (ZR_UNLIKELY(!go_on())) break;
              continue;
            }
          }
        }
        if (!Shape::is_length(e)) {
          if (Shape::is_end(e)) {
            take(e & kLitBitsMask);
            stop = LoopStop::kBlockEnd;
          }
          break;
        }
      }
      // A match: length code and extra bits, distance code and extra bits,
      // all within the 56 bits (15 + 5 + 15 + 13). The fields are taken
      // off a working copy of the bits one shift at a time: each shift
      // waits only on its own field's width, while a running total of the
      // widths would add its additions to the path from one table load to
      // the next.
      const uint32_t len_code_bits = e & kLitBitsMask;
      const uint32_t len_extra = entry_length_extra(e);
      uint64_t b = in.bits >> len_code_bits;
      const uint32_t length = entry_value(e) + 3 + static_cast<uint32_t>(low_bits(b, len_extra));
      b >>= len_extra;
      uint32_t di = t.dist_index(b);
      uint32_t info = t.dist_info(di);
      if (ZR_UNLIKELY(info >= (kDistExtraLink << 4))) {
        // A link (codes longer than the root) or an invalid code.
        if constexpr (Shape::kHasLinks) {
          if ((info >> 4) != kDistExtraLink) break;
          di = t.dist_base(di) + static_cast<uint32_t>(low_bits(b >> kRootBits, info & 15));
          info = t.dist_info(di);
          if (ZR_UNLIKELY((info >> 4) > 13)) break;
        } else {
          break;
        }
      }
      const uint32_t dist_code_bits = info & 15;
      const uint32_t dist_extra_bits = info >> 4;
      b >>= dist_code_bits;
      const uint32_t dist = t.dist_base(di) + static_cast<uint32_t>(low_bits(b, dist_extra_bits));
      b >>= dist_extra_bits;
      const uint32_t used = len_code_bits + len_extra + dist_code_bits + dist_extra_bits;
      auto take_match = [&]() __attribute__((always_inline)) {
        in.bits = b;
        in.count -= used;
      };
      const auto produced = static_cast<uint32_t>(out - out_start);
      if (ZR_UNLIKELY(dist > produced)) {
        if (dist - produced > window_size) break;  // beyond the history
        take_match();
        copy_match_with_window(out, out_start, dist, length, io.window, io.window_size, io.window_pos);
        out += length;
        refill();
        e = root();
        if (ZR_UNLIKELY(!go_on())) break;
        continue;
      }
      take_match();
      // The next entry from the bits left, before the refill: the refill's
      // shift waits on the sum of the four widths, the bits do not. The
      // last refill loaded a whole word, so at least 64 - 48 real stream
      // bits are left even where `count` says fewer than a root reads
      // (10 bits, or up to 11 one-level).
      e = root();
      refill();
      uint8_t* const dst = out;
      out += length;
      copy_match_loop(dst, dist, length);
      if (ZR_UNLIKELY(!go_on())) break;
    }
  }
  in.count &= 0xFF;
  if (in.count < 64) in.clear_above();
  io.in.sync_from(in);
  io.out = out;
  return stop;
}

}  // namespace veks::accel
