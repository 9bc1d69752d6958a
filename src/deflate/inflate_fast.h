// The fast loops of the deflate decoders over the two-level tables of
// inflate_tables.h: inflate_fast_bytes() for the decoder's one-pass path and
// the accelerator, inflate_fast_pairs() for the decoder's pair producer.
// They are written for the machine: every value a loop carries is a local
// scalar (a byte store may alias any memory, so nothing the loop reads per
// symbol lives behind a pointer it writes through), the root entry is tested
// for a literal before anything else, and the next entry is looked up before
// the refill whenever the bits left suffice, so the lookup does not wait on
// the refill's load.
//
// Contract: decode symbols of one block body while at least
// kFastMinInputBytes input bytes and kFastMinRoomBytes of room remain, stop
// at a symbol boundary, never read input past in.end or write past out_end,
// write every byte up to the returned out exactly as a symbol-at-a-time
// decoder would (bytes after it, within the room, may have been
// overwritten), and leave an invalid symbol or a distance beyond the
// history unconsumed. The caller's careful loop finishes the block.
//
// Literal/length tables: the loops take a 10- or 11-bit root (the
// accelerator gives them the 10-bit one of its public state layout, the
// decoder its 10-bit tables for a code too big for its packed tables);
// distances use the HuffTables' 10-bit tables. The decoder's usual loops,
// over its packed tables, are at the end of this file.
//
// Bits: the frame's LSB-first reader with its branch-free refill. On entry
// count <= 64 and the bits above count are zero; the same holds on return.
// Inside, the bits at and above count hold the next stream bits or zeros,
// and only count's low byte means anything (a literal's whole entry is
// subtracted from it, see take_literal).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "deflate/inflate_tables.h"
#include "deflate/match_copy.h"
#include "frame/bit_io.h"
#include "frame/platform.h"
#include "zeroro/lz77.h"

namespace veks::deflate {

// In/out of inflate_fast_bytes.
struct FastIo {
  LsbBitReader in;             // count <= 64 and zeros above it, on entry and return
  uint8_t* out;
  uint8_t* out_end;
  const uint8_t* out_start;    // earliest output byte a match may read
  const uint8_t* window;       // circular history before out_start
  uint32_t window_size;
  uint32_t window_pos;         // next write index of the window
  uint32_t window_valid_bytes; // how far back before out_start is real history (<= window_size)
};

enum class FastStop : int {
  kLow = 0,      // input or room ran low; at a symbol boundary
  kBlockEnd,     // the end-of-block code was consumed
  kBadSymbol,    // an invalid literal/length or distance entry; nothing consumed
  kBadDistance,  // a distance beyond the history; nothing consumed
};

// Input a loop needs left to start a symbol (one word refill), and room in
// bytes: a match of 258 plus the up to 31 bytes a wide copy may write past
// its end.
constexpr int kFastMinInputBytes = 8;
constexpr int kFastMinRoomBytes = kMaxMatchLength + 32;

// ---- the loops ---------------------------------------------------------------

// `litlen`: a literal/length table with a RootBits-bit root (the second
// level right after it); `t`: the block's distance tables.
template <int RootBits>
ZR_FORCE_INLINE FastStop inflate_fast_bytes(const uint16_t* const litlen, const HuffTables& t, FastIo& io) noexcept {
  static_assert(RootBits >= 10 && RootBits <= 11, "three literals leave at least 11 bits for the next root lookup");
  constexpr uint32_t kRootMask = (1u << RootBits) - 1;
  if (io.out_end - io.out < kFastMinRoomBytes || io.in.bytes_left() < kFastMinInputBytes) return FastStop::kLow;
  const uint16_t* const dist_base = t.dist_base;
  const uint8_t* const dist_info = t.dist_info;
  LsbBitReader in = io.in;
  const uint8_t* const in_last = in.end - kFastMinInputBytes;  // a symbol starts only while in.next <= in_last
  uint8_t* out = io.out;
  uint8_t* const out_last = io.out_end - kFastMinRoomBytes;
  const uint8_t* const out_start = io.out_start;
  const uint32_t valid_before = io.window_valid_bytes;
  FastStop stop = FastStop::kLow;

  // count < 64 at every refill (low byte); afterwards 56 <= count <= 63.
  auto refill = [&]() __attribute__((always_inline)) { in.refill_fast(); };
  auto take = [&](uint32_t n) __attribute__((always_inline)) { in.consume(n); };
  // A literal entry's low byte is its code length (its kind bits are 0),
  // so the shift and the count take the entry itself: a shift by a
  // register uses the count's low six bits, and only the low byte of
  // `count` means anything inside the loop (the entry's high byte lands in
  // bits the loop never reads; they are cleared on return).
  auto take_literal = [&](uint32_t e) __attribute__((always_inline)) {
    in.bits >>= e & 63;
    in.count -= e;
  };
  auto root = [&]() __attribute__((always_inline)) { return static_cast<uint32_t>(litlen[in.bits & kRootMask]); };
  auto go_on = [&]() __attribute__((always_inline)) { return (out <= out_last) & (in.next <= in_last); };

  if (in.count < 56) refill();
  uint32_t e = root();
  for (;;) {
    // Up to three literals per refill: three 15-bit codes fit in the 56
    // bits after it, and the entry after one or two of them is looked up
    // with at least 26 bits left, so it stays valid across the refill.
    // The root entry needs only the low RootBits bits, which a refill does
    // not change: after three literals at least 11 bits are left, so the
    // next entry is looked up before the refill too.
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
          if (ZR_UNLIKELY(!go_on())) break;
          refill();
          continue;
        }
      }
      if (ZR_UNLIKELY(!go_on())) break;
      refill();
      continue;
    }
    // Not a literal: most often a length; a link (a code longer than the
    // root) is resolved first, then the end of block or an invalid code.
    if (ZR_UNLIKELY(!entry_is_length(e))) {
      if ((e & kLitKindMask) == kLitKindLink) {
        e = litlen[(kRootMask + 1) + (entry_value(e) << 1) +
                   static_cast<uint32_t>(low_bits(in.bits >> RootBits, e & kLitBitsMask))];
        if ((e & kLitKindMask) == kLitKindLiteral) {
          *out++ = static_cast<uint8_t>(e >> 8);
          take(e & kLitBitsMask);
          if (ZR_UNLIKELY(!go_on())) break;
          refill();
          e = root();
          continue;
        }
      }
      if (!entry_is_length(e)) {
        if ((e & kLitKindMask) == kLitKindEnd) {
          take(e & kLitBitsMask);
          stop = FastStop::kBlockEnd;
        } else {
          stop = FastStop::kBadSymbol;
        }
        break;
      }
    }
    // A match: length code and extra bits, distance code and extra bits,
    // all within the 56 bits after the last refill (15 + 5 + 15 + 13).
    uint32_t used = e & kLitBitsMask;
    const uint32_t len_extra = entry_length_extra(e);
    const uint32_t length = entry_value(e) + 3 + static_cast<uint32_t>(low_bits(in.bits >> used, len_extra));
    used += len_extra;
    uint32_t di = static_cast<uint32_t>((in.bits >> used) & (kRootEntries - 1));
    uint32_t info = dist_info[di];
    if (ZR_UNLIKELY(info >= (kDistExtraLink << 4))) {
      // A link (codes longer than the root) or an invalid code.
      if ((info >> 4) != kDistExtraLink) {
        stop = FastStop::kBadSymbol;
        break;
      }
      di = dist_base[di] + static_cast<uint32_t>(low_bits(in.bits >> (used + kRootBits), info & 15));
      info = dist_info[di];
      if (ZR_UNLIKELY((info >> 4) > 13)) {
        stop = FastStop::kBadSymbol;
        break;
      }
    }
    const uint32_t dist_extra_bits = info >> 4;
    used += info & 15;
    const uint32_t dist = dist_base[di] + static_cast<uint32_t>(low_bits(in.bits >> used, dist_extra_bits));
    used += dist_extra_bits;
    const auto produced = static_cast<uint32_t>(out - out_start);
    uint8_t* const dst = out;
    if (ZR_LIKELY(dist <= produced)) {
      take(used);
      out += length;
      // The next entry is looked up before the copy: the copy's stores may
      // alias the table as far as the compiler knows, so a lookup after
      // them would wait for them instead of overlapping the copy.
      if (ZR_UNLIKELY(!go_on())) {
        copy_match_fast(dst, dist, length);
        break;
      }
      refill();
      e = root();
      copy_match_fast(dst, dist, length);
      continue;
    }
    if (ZR_UNLIKELY(dist - produced > valid_before)) {
      stop = FastStop::kBadDistance;
      break;
    }
    take(used);
    out += length;
    copy_match_with_window(dst, out_start, dist, length, io.window, io.window_size, io.window_pos);
    if (ZR_UNLIKELY(!go_on())) break;
    refill();
    e = root();
  }
  in.count &= 0xFF;
  if (in.count < 64) in.clear_above();
  io.in.sync_from(in);
  io.out = out;
  return stop;
}

// The pair producer's loop over the same tables: each symbol becomes one
// pair (a literal with offset 0, or a match's length and distance, which the
// expansion checks against the history). Stops at a symbol boundary while
// at least kFastMinInputBytes input bytes remain and `pairs_last` is not
// passed (three pairs may be written per step); leaves an invalid symbol
// unconsumed. `in_ref` and `pairs` are advanced; the bit
// invariants are those of inflate_fast_bytes.
template <int RootBits>
ZR_FORCE_INLINE FastStop inflate_fast_pairs(const uint16_t* const litlen, const HuffTables& t, LsbBitReader& in_ref,
                                            LZ77Pair*& pairs_ref, LZ77Pair* const pairs_last) noexcept {
  static_assert(RootBits >= 10 && RootBits <= 11, "three literals leave at least 11 bits for the next root lookup");
  constexpr uint32_t kRootMask = (1u << RootBits) - 1;
  if (in_ref.bytes_left() < kFastMinInputBytes || pairs_ref > pairs_last) return FastStop::kLow;
  const uint16_t* const dist_base = t.dist_base;
  const uint8_t* const dist_info = t.dist_info;
  LsbBitReader in = in_ref;
  const uint8_t* const in_last = in.end - kFastMinInputBytes;
  LZ77Pair* out = pairs_ref;
  FastStop stop = FastStop::kLow;

  auto refill = [&]() __attribute__((always_inline)) { in.refill_fast(); };
  auto take = [&](uint32_t n) __attribute__((always_inline)) { in.consume(n); };
  auto take_literal = [&](uint32_t e) __attribute__((always_inline)) {
    in.bits >>= e & 63;
    in.count -= e;
  };
  auto root = [&]() __attribute__((always_inline)) { return static_cast<uint32_t>(litlen[in.bits & kRootMask]); };
  auto go_on = [&]() __attribute__((always_inline)) { return (out <= pairs_last) & (in.next <= in_last); };
  auto literal = [&](uint32_t e) __attribute__((always_inline)) {
    *out++ = LZ77Pair{static_cast<uint16_t>(e >> 8), 0};
  };

  if (in.count < 56) refill();
  uint32_t e = root();
  for (;;) {
    if (ZR_LIKELY((e & kLitKindMask) == kLitKindLiteral)) {
      take_literal(e);
      const uint32_t e1 = root();
      literal(e);
      e = e1;
      if ((e & kLitKindMask) == kLitKindLiteral) {
        take_literal(e);
        const uint32_t e2 = root();
        literal(e);
        e = e2;
        if ((e & kLitKindMask) == kLitKindLiteral) {
          take_literal(e);
          const uint32_t e3 = root();
          literal(e);
          e = e3;
          if (ZR_UNLIKELY(!go_on())) break;
          refill();
          continue;
        }
      }
      if (ZR_UNLIKELY(!go_on())) break;
      refill();
      continue;
    }
    // Not a literal: most often a length; a link (a code longer than the
    // root) is resolved first, then the end of block or an invalid code.
    if (ZR_UNLIKELY(!entry_is_length(e))) {
      if ((e & kLitKindMask) == kLitKindLink) {
        e = litlen[(kRootMask + 1) + (entry_value(e) << 1) +
                   static_cast<uint32_t>(low_bits(in.bits >> RootBits, e & kLitBitsMask))];
        if ((e & kLitKindMask) == kLitKindLiteral) {
          take(e & kLitBitsMask);
          literal(e);
          if (ZR_UNLIKELY(!go_on())) break;
          refill();
          e = root();
          continue;
        }
      }
      if (!entry_is_length(e)) {
        if ((e & kLitKindMask) == kLitKindEnd) {
          take(e & kLitBitsMask);
          stop = FastStop::kBlockEnd;
        } else {
          stop = FastStop::kBadSymbol;
        }
        break;
      }
    }
    uint32_t used = e & kLitBitsMask;
    const uint32_t len_extra = entry_length_extra(e);
    const uint32_t length = entry_value(e) + 3 + static_cast<uint32_t>(low_bits(in.bits >> used, len_extra));
    used += len_extra;
    uint32_t di = static_cast<uint32_t>((in.bits >> used) & (kRootEntries - 1));
    uint32_t info = dist_info[di];
    if (ZR_UNLIKELY(info >= (kDistExtraLink << 4))) {
      if ((info >> 4) != kDistExtraLink) {
        stop = FastStop::kBadSymbol;
        break;
      }
      di = dist_base[di] + static_cast<uint32_t>(low_bits(in.bits >> (used + kRootBits), info & 15));
      info = dist_info[di];
      if (ZR_UNLIKELY((info >> 4) > 13)) {
        stop = FastStop::kBadSymbol;
        break;
      }
    }
    const uint32_t dist_extra_bits = info >> 4;
    used += info & 15;
    const uint32_t dist = dist_base[di] + static_cast<uint32_t>(low_bits(in.bits >> used, dist_extra_bits));
    take(used + dist_extra_bits);
    *out++ = LZ77Pair{static_cast<uint16_t>(length), static_cast<uint16_t>(dist)};
    if (ZR_UNLIKELY(!go_on())) break;
    refill();
    e = root();
  }
  in.count &= 0xFF;
  if (in.count < 64) in.clear_above();
  in_ref.sync_from(in);
  pairs_ref = out;
  return stop;
}

// ---- the decoder's loops over the packed tables -----------------------------
//
// The contract of inflate_fast_bytes / inflate_fast_pairs over the packed
// tables of inflate_tables.h. The entry after a literal is looked up before
// the literal is stored, and the entry after a match before its copy.

// Both loops in one. The sink stores a literal (literal(e)) or a match:
// near_match() for a distance within this call's output (near(dist)),
// far_match() for one reaching into the history before it, once far_ok()
// has found it within the real history. room() says whether a symbol may
// start with the room left now, room_after() after a match of `length`.
template <class Sink>
ZR_FORCE_INLINE FastStop inflate_packed_loop(const PackedTables& t, LsbBitReader& in, Sink& sink) noexcept {
  constexpr uint32_t kRootMask = (1u << kPackedLitLenRootBits) - 1;
  constexpr uint32_t kDistMask = (1u << kPackedDistRootBits) - 1;
  // Both tables through `t`: one base register, the distance table at a
  // constant displacement (a pointer of its own would be one more register).
  const uint32_t* const litlen = t.litlen;
  const uint8_t* const in_last = in.end - kFastMinInputBytes;
  FastStop stop = FastStop::kLow;

  auto refill = [&]() __attribute__((always_inline)) { in.refill_fast(); };
  // Only the low byte of `count` means anything inside the loop (an entry's
  // higher bits land above it; they are cleared on return), and a shift by
  // a register uses its low six bits, so the entry itself is the amount.
  auto take = [&](uint32_t e) __attribute__((always_inline)) {
    in.bits >>= e & 63;
    in.count -= e;
  };
  auto root = [&]() __attribute__((always_inline)) { return litlen[in.bits & kRootMask]; };
  auto go_on = [&]() __attribute__((always_inline)) { return sink.room() & (in.next <= in_last); };

  // Real bits: a refill leaves all 64 bits of the buffer real stream bits
  // (those above `count` are the next bytes' start), and consuming shifts
  // zeros in at the top only. Each step below starts right after a refill
  // (here: with count 64 or after one) and takes at most 48 bits, so the 10
  // bits of the next root lookup are real before the following refill.
  if (in.count < 64) refill();
  uint32_t e = root();
  for (;;) {
    // Up to three literals per refill (3 x 15 bits of the 56 after it); the
    // next entry is looked up before the refill.
    if (ZR_LIKELY(e & kPackedLiteral)) {
      take(e);
      uint32_t n = root();
      sink.literal(e);
      e = n;
      if (e & kPackedLiteral) {
        take(e);
        n = root();
        sink.literal(e);
        e = n;
        if (e & kPackedLiteral) {
          take(e);
          n = root();
          sink.literal(e);
          e = n;
          if (ZR_UNLIKELY(!go_on())) break;
          refill();
          continue;
        }
      }
      // Not a literal: straight on to the code below, not through the test
      // at the top, whose branch then predicts the other cases better.
      if (ZR_UNLIKELY(!go_on())) break;
      refill();
    }
    if (ZR_UNLIKELY(e & kPackedExceptional)) {
      if (e & kPackedLink) {
        const auto index = static_cast<uint32_t>(low_bits(in.bits >> kPackedLitLenRootBits, (e >> 8) & 15));
        e = litlen[((e >> 16) & 0xFFF) + index];
        if (e & kPackedLiteral) {
          take(e);
          sink.literal(e);
          if (ZR_UNLIKELY(!go_on())) break;
          refill();
          e = root();
          continue;
        }
      }
      if (e & kPackedExceptional) {
        if (e & kPackedEnd) {
          take(e);
          stop = FastStop::kBlockEnd;
        } else {
          stop = FastStop::kBadSymbol;
        }
        break;
      }
    }
    // A match: length code and extra bits, distance code and extra bits,
    // all within the 56 bits after the last refill (15 + 5 + 15 + 13).
    const uint32_t length = packed_value(e, in.bits);
    const uint32_t used = e & 0xFF;
    const uint64_t after = in.bits >> used;
    uint32_t d = t.dist[after & kDistMask];
    if (ZR_UNLIKELY(d & kPackedDistExceptional)) {
      if (!(d & kPackedDistLink)) {
        stop = FastStop::kBadSymbol;
        break;
      }
      d = t.dist[(d >> 16) + static_cast<uint32_t>(low_bits(after >> kPackedDistRootBits, (d >> 8) & 15))];
      if (ZR_UNLIKELY(d & kPackedDistExceptional)) {
        stop = FastStop::kBadSymbol;
        break;
      }
    }
    const uint32_t dist = packed_value(d, after);
    if (ZR_UNLIKELY(!sink.near(dist))) {
      // The source starts in the history before this call's output.
      if (!sink.far_ok(dist)) {
        stop = FastStop::kBadDistance;
        break;
      }
      in.bits = after >> (d & 63);
      in.count -= used + (d & 0xFF);
      sink.far_match(length, dist);
      if (ZR_UNLIKELY(!go_on())) break;
      refill();
      e = root();
      continue;
    }
    in.bits = after >> (d & 63);
    in.count -= used + (d & 0xFF);
    // The next entry before the refill (see the note on real bits above)
    // and before the copy, whose stores the compiler would make it wait for.
    e = root();
    if (ZR_UNLIKELY(!(sink.room_after(length) & (in.next <= in_last)))) {
      sink.near_match(length, dist);
      break;
    }
    refill();
    sink.near_match(length, dist);
  }
  in.count &= 0xFF;
  if (in.count < 64) in.clear_above();
  return stop;
}

// Bytes with the circular history (the one-pass path). The history's
// fields stay in `io`, read only by far matches, so the loop keeps its
// registers for the common case.
struct PackedByteSink {
  uint8_t* out;
  uint8_t* const out_last;
  const uint8_t* const out_start;
  const FastIo& io;

  ZR_FORCE_INLINE bool room() const { return out <= out_last; }
  ZR_FORCE_INLINE bool room_after(uint32_t length) const { return out + length <= out_last; }
  ZR_FORCE_INLINE void literal(uint32_t e) { *out++ = static_cast<uint8_t>(e >> 8); }
  ZR_FORCE_INLINE bool near(uint32_t dist) const { return dist <= static_cast<uint32_t>(out - out_start); }
  ZR_FORCE_INLINE bool far_ok(uint32_t dist) const {
    return dist - static_cast<uint32_t>(out - out_start) <= io.window_valid_bytes;
  }
  ZR_FORCE_INLINE void near_match(uint32_t length, uint32_t dist) {
    copy_match_fast(out, dist, length);
    out += length;
  }
  ZR_FORCE_INLINE void far_match(uint32_t length, uint32_t dist) {
    copy_match_with_window_fast(out, out_start, dist, length, io.window, io.window_size, io.window_pos);
    out += length;
  }
};

// io.window needs 7 readable bytes past window_size (far matches copy in
// words; see copy_match_with_window_fast).
ZR_FORCE_INLINE FastStop inflate_packed_bytes(const PackedTables& t, FastIo& io) noexcept {
  if (io.out_end - io.out < kFastMinRoomBytes || io.in.bytes_left() < kFastMinInputBytes) return FastStop::kLow;
  LsbBitReader in = io.in;
  PackedByteSink sink{io.out, io.out_end - kFastMinRoomBytes, io.out_start, io};
  const FastStop stop = inflate_packed_loop(t, in, sink);
  io.in.sync_from(in);
  io.out = sink.out;
  return stop;
}

// Pairs (the two-stage path's first stage): a literal has offset 0; a
// match's distance is checked by the expansion.
static_assert(sizeof(LZ77Pair) == 4 && offsetof(LZ77Pair, length) == 0 && offsetof(LZ77Pair, offset) == 2,
              "a pair is two 16-bit halves, length first");
struct PackedPairSink {
  LZ77Pair* out;
  LZ77Pair* const pairs_last;

  ZR_FORCE_INLINE bool room() const { return out <= pairs_last; }
  // A pair as one 32-bit store (the compiler makes two of the fields'):
  // `length` is the first half of the pair in memory.
  ZR_FORCE_INLINE void store(uint32_t length, uint32_t offset) {
    const uint32_t word =
        std::endian::native == std::endian::little ? length | (offset << 16) : (length << 16) | offset;
    std::memcpy(out++, &word, sizeof(word));
  }
  ZR_FORCE_INLINE void literal(uint32_t e) { store((e >> 8) & 0xFF, 0); }
  ZR_FORCE_INLINE bool room_after(uint32_t) const { return out + 1 <= pairs_last; }
  ZR_FORCE_INLINE bool near(uint32_t) const { return true; }
  ZR_FORCE_INLINE bool far_ok(uint32_t) const { return true; }
  ZR_FORCE_INLINE void near_match(uint32_t length, uint32_t dist) { store(length, dist); }
  ZR_FORCE_INLINE void far_match(uint32_t length, uint32_t dist) { near_match(length, dist); }
};

// Stops while `pairs_last` is not passed (three pairs may be written per step).
ZR_FORCE_INLINE FastStop inflate_packed_pairs(const PackedTables& t, LsbBitReader& in_ref, LZ77Pair*& pairs_ref,
                                              LZ77Pair* const pairs_last) noexcept {
  if (in_ref.bytes_left() < kFastMinInputBytes || pairs_ref > pairs_last) return FastStop::kLow;
  LsbBitReader in = in_ref;
  PackedPairSink sink{pairs_ref, pairs_last};
  const FastStop stop = inflate_packed_loop(t, in, sink);
  in_ref.sync_from(in);
  pairs_ref = sink.out;
  return stop;
}

}  // namespace veks::deflate
