// The byte-producing fast loop over the two-level tables of inflate_tables.h,
// written for the machine: every value the loop carries is a local scalar
// (a byte store may alias any memory, so nothing the loop reads per symbol
// lives behind a pointer it writes through), the root entry is tested for a
// literal before anything else, and the next entry is looked up before the
// refill whenever the bits left suffice, so the lookup does not wait on the
// refill's load.
//
// Contract: the one of decode_fast() in inflate_tables.h, which it replaces
// on the decoder's and the accelerator's byte paths: it decodes symbols of
// one block body while at least kFastMinInputBytes input bytes and
// kFastMinRoomBytes of room remain, stops at a symbol boundary, never reads
// input past in_end or writes past out_end, writes every byte up to the
// returned out exactly as a symbol-at-a-time decoder would (bytes after it,
// within the room, may have been overwritten), and leaves an invalid symbol
// or a distance beyond the history unconsumed.
//
// Literal/length tables: the loop takes any root width. The decoder gives it
// a table of its own with an 11-bit root (build_wide_litlen below: fewer
// codes of text need the second level), the accelerator the 10-bit one of
// the public InflateState layout. Both have the entry format of
// inflate_tables.h; distances always use the HuffTables' 10-bit tables.
//
// Bits: on entry bit_count <= 64 and the bits above bit_count are zero; the
// same holds on return. Inside, the bits at and above bit_count hold the next
// stream bits or zeros (the refill may OR the same byte in twice).
#pragma once

#include <cstdint>

#include "deflate/inflate_tables.h"
#include "frame/bit_io.h"
#include "frame/platform.h"
#include "zeroro/lz77.h"

namespace veks::deflate {

// ---- the decoder's 11-bit literal/length table ---------------------------

constexpr int kWideRootBits = 11;
constexpr int kWideRootEntries = 1 << kWideRootBits;
// For any code the 10-bit tables accept, the 11-bit groups need no more
// entries than the 10-bit ones (each 10-bit group splits into at most two
// groups of half its size), so the same 512 suffice and a code builds here
// exactly when it builds there.
constexpr int kWideSubEntries = kLitLenSubEntries;
constexpr int kWideLitLenEntries = kWideRootEntries + kWideSubEntries;

// Canonical two-level construction with a root of RootBits bits, over a
// writer as for build_two_level (inflate_tables.h), whose rules it follows.
template <int RootBits, class Writer>
constexpr bool build_two_level_root(const uint16_t* lengths, int symbol_count, int sub_capacity, Writer& w) {
  constexpr int kRoot = 1 << RootBits;
  int len_count[kMaxCodeBits + 1] = {};
  for (int s = 0; s < symbol_count; ++s) {
    if (lengths[s] > kMaxCodeBits) return false;
    ++len_count[lengths[s]];
  }
  len_count[0] = 0;
  int64_t left = 1;
  for (int len = 1; len <= kMaxCodeBits; ++len) {
    left = 2 * left - len_count[len];
    if (left < 0) return false;
  }
  const bool complete = left == 0;
  int offset[kMaxCodeBits + 2] = {};
  for (int len = 1; len <= kMaxCodeBits; ++len) offset[len + 1] = offset[len] + len_count[len];
  const int coded = offset[kMaxCodeBits + 1];
  uint16_t sorted[kMaxLitLenSymbols] = {};
  for (int s = 0; s < symbol_count; ++s) {
    if (lengths[s] != 0) sorted[offset[lengths[s]]++] = static_cast<uint16_t>(s);
  }
  if (!complete) {
    for (int i = 0; i < kRoot; ++i) w.invalid(i, RootBits);
  }
  uint32_t code = 0;
  int len = 1;
  int k = 0;
  for (; k < coded; ++k) {
    const int s = sorted[k];
    while (lengths[s] != len) {
      ++len;
      code <<= 1;
    }
    if (len > RootBits) break;
    const uint32_t rev = reverse_code(code++, len);
    for (uint32_t j = rev; j < static_cast<uint32_t>(kRoot); j += 1u << len) w.entry(j, s, len);
  }
  int next_sub = 0;
  uint32_t codes[1 << (kMaxCodeBits - RootBits)] = {};
  int lens[1 << (kMaxCodeBits - RootBits)] = {};
  while (k < coded) {
    int n = 0;
    uint32_t root = 0;
    for (; k < coded; ++k) {
      const int s = sorted[k];
      while (lengths[s] != len) {
        ++len;
        code <<= 1;
      }
      const uint32_t rev = reverse_code(code, len);
      if (n > 0 && (rev & (kRoot - 1)) != root) break;
      root = rev & (kRoot - 1);
      codes[n] = rev;
      lens[n] = len;
      ++n;
      ++code;
    }
    const int index_bits = lens[n - 1] - RootBits;
    const int size = 1 << index_bits;
    if (next_sub + size > sub_capacity) return false;
    const int start = kRoot + next_sub;
    if (!complete) {
      for (int j = 0; j < size; ++j) w.invalid(start + j, RootBits + index_bits);
    }
    w.link(root, start, index_bits);
    for (int m = 0; m < n; ++m) {
      const uint32_t step = 1u << (lens[m] - RootBits);
      const int s = sorted[k - n + m];
      for (uint32_t j = codes[m] >> RootBits; j < static_cast<uint32_t>(size); j += step) w.entry(start + j, s, lens[m]);
    }
    next_sub += size;
  }
  return true;
}

// LitLenWriter's entries, with links counted from the 11-bit root's end.
struct WideLitLenWriter {
  uint16_t* t;
  constexpr void entry(uint32_t i, int sym, int bits) { LitLenWriter{t}.entry(i, sym, bits); }
  constexpr void link(uint32_t root, int start, int index_bits) {
    t[root] = static_cast<uint16_t>((static_cast<uint32_t>((start - kWideRootEntries) >> 1) << 8) | kLitKindLink |
                                    static_cast<uint32_t>(index_bits));
  }
  constexpr void invalid(uint32_t i, int bits) { LitLenWriter{t}.invalid(i, bits); }
};

// The 11-bit table of `litlen_count` code lengths into t[0..2559]; false
// exactly when build_huff_tables() refuses the same lengths' literal/length
// code.
constexpr bool build_wide_litlen(const uint16_t* lengths, int litlen_count, uint16_t* t) {
  WideLitLenWriter w{t};
  return build_two_level_root<kWideRootBits>(lengths, litlen_count, kWideSubEntries, w);
}

constexpr void fill_invalid_wide_litlen(uint16_t* t) {
  for (int i = 0; i < kWideLitLenEntries; ++i) LitLenWriter{t}.invalid(i, kWideRootBits);
}

struct WideLitLenTable {
  uint16_t t[kWideLitLenEntries];
};
constexpr WideLitLenTable make_fixed_wide_litlen() {
  uint16_t lengths[kMaxLitLenSymbols] = {};
  for (int s = 0; s < 144; ++s) lengths[s] = 8;
  for (int s = 144; s < 256; ++s) lengths[s] = 9;
  for (int s = 256; s < 280; ++s) lengths[s] = 7;
  for (int s = 280; s < 288; ++s) lengths[s] = 8;
  WideLitLenTable w{};
  build_wide_litlen(lengths, kMaxLitLenSymbols, w.t);
  return w;
}
// The fixed literal/length code in the 11-bit layout.
inline constexpr WideLitLenTable kFixedWideLitLen = make_fixed_wide_litlen();

// ---- the match copy --------------------------------------------------------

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

// ---- the loop ----------------------------------------------------------------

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
    if (ZR_LIKELY(dist <= produced)) {
      take(used);
      copy_match_fast(out, dist, length);
    } else {
      if (ZR_UNLIKELY(dist - produced > valid_before)) {
        stop = FastStop::kBadDistance;
        break;
      }
      take(used);
      copy_match_with_window(out, out_start, dist, length, io.window, io.window_size, io.window_pos);
    }
    out += length;
    if (ZR_UNLIKELY(!go_on())) break;
    refill();
    e = root();
  }
  in.count &= 0xFF;
  if (in.count < 64) in.clear_above();
  io.in = in;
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
  in_ref = in;
  pairs_ref = out;
  return stop;
}

}  // namespace veks::deflate
