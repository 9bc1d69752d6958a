// Deflate decoding tables, match copies and the fast decoding loop, shared by
// the LZ77 decoder's one-pass path and the inflate accelerator. Header-only
// (inline/constexpr), so any component can include it.
//
// Interface (namespace veks::deflate):
//
//   HuffTables            one block's literal/length and distance decoding
//                         tables, 6,912 bytes, trivially copyable.
//   build_huff_tables()   fills a HuffTables from code lengths (0..15 each);
//                         false for an over-subscribed code or a length above
//                         15. Incomplete codes are accepted: every bit pattern
//                         that no code covers decodes as an invalid entry.
//   fill_invalid_tables() every entry invalid (a state before any header).
//   kFixedHuffTables      the fixed code of deflate in the same format.
//   lookup_litlen()       literal/length entry for the next stream bits.
//   lookup_dist()         distance info (and base) for the next stream bits.
//   copy_match()          a match whose source is in the output (exact writes).
//   copy_match_with_window()  a match whose source starts in a circular
//                         history before the output.
//   copy_match_wide()     copy_match in whole words: may overwrite up to 31
//                         bytes after the match (the fast loops leave room).
//   decode_fast()         the bulk decoding loop over one block's body; stops
//                         early, at a symbol boundary, whenever input or room
//                         run low, so the caller's careful loop finishes.
//                         Bytes after the returned out (within the room) may
//                         have been overwritten.
//   decode_fast_into()    the same loop over any sink (the pair producer's).
//
// How to call:
//
//   HuffTables t;                       // or use kFixedHuffTables
//   if (!build_huff_tables(lengths, hlit + 257, hdist + 1, &t)) -> bad code
//   FastIo io{in, in_end, bits, bit_count, out, out_end,
//             out_start,   // bytes in [out_start, out) are history too
//             window, window_size, window_pos,   // circular history before out_start
//             valid};      // how many bytes back before out_start are real
//   FastStop s = decode_fast(t, io);    // io.in/bits/bit_count/out advanced
//   kLow: finish with a symbol-at-a-time loop (fewer than 8 input bytes or
//   290 bytes of room left); kBlockEnd: end-of-block consumed; kBadSymbol /
//   kBadDistance: the offending symbol is left unconsumed.
//   A careful loop decodes one symbol from `bits` holding `n` valid bits by
//   lookup_litlen / lookup_dist and waits for input whenever an entry's
//   length (plus extra bits) exceeds n (see the invariant below).
//
// Table layout. Both tables are two-level: a 1,024-entry root indexed by the
// next 10 stream bits (bit 0 = next bit), then second-level groups for codes
// longer than 10 bits. A root entry for such codes is a link: it gives where
// its group starts and how many further stream bits (taken in stream order,
// the 11th stream bit lowest) index the group. Second-level entries give the
// total bits consumed. For complete codes the literal/length groups need at
// most 310 of their 512 entries and the distance groups 50 of 256; incomplete
// codes are bounds-checked at build time.
//
//   literal/length entry (uint16): low byte = info, high byte = value
//     info bits 0..3  bits consumed (a link: index bits of its group, 1..5)
//     info bit 7 set  a length: bits 4..6 = extra bits after the code,
//                     value = length base - 3 (0..255)
//     info bit 7 clear, bits 4..7 = kind:
//        0x00 literal, value = the byte
//        0x10 link, value = (group start - 1024) / 2 (groups start even)
//        0x60 end of block
//        0x70 invalid (symbols 286/287, or no code); bits 0..3 = the bits
//             that must be present before the pattern counts as invalid
//   distance info (uint8) with base (uint16) at the same index
//     bits 0..3  bits consumed (a link: index bits of its group)
//     bits 4..7  extra bits 0..13; 14 = link (base = absolute group start);
//                15 = invalid (symbols 30/31, or no code)
//
// Invariant used by the careful decoders: looking up a table with fewer real
// bits than an entry's length (the missing bits read as zero) yields an
// entry whose length exceeds the bits present, so "length > bits present"
// always means "wait for more input", never a wrong symbol.
#pragma once

#include <cstdint>
#include <cstring>

#include "frame/bit_io.h"
#include "frame/platform.h"

namespace veks::deflate {

constexpr int kRootBits = 10;
constexpr int kRootEntries = 1 << kRootBits;
constexpr int kLitLenSubEntries = 512;
constexpr int kDistSubEntries = 256;
constexpr int kMaxCodeBits = 15;
constexpr int kMaxLitLenSymbols = 288;
constexpr int kMaxDistSymbols = 32;
constexpr int kMaxMatchLength = 258;

struct HuffTables {
  uint16_t litlen[kRootEntries + kLitLenSubEntries];
  uint16_t dist_base[kRootEntries + kDistSubEntries];
  uint8_t dist_info[kRootEntries + kDistSubEntries];
};
static_assert(sizeof(HuffTables) == 6912, "two-level tables occupy 6,912 bytes");

// Literal/length info byte.
constexpr uint32_t kLitBitsMask = 0x0F;
constexpr uint32_t kLitLengthFlag = 0x80;
constexpr uint32_t kLitKindMask = 0xF0;
constexpr uint32_t kLitKindLiteral = 0x00;
constexpr uint32_t kLitKindLink = 0x10;
constexpr uint32_t kLitKindEnd = 0x60;
constexpr uint32_t kLitKindInvalid = 0x70;
// Distance info byte: the extra-bit field's special values.
constexpr uint32_t kDistExtraLink = 14;
constexpr uint32_t kDistExtraInvalid = 15;

ZR_FORCE_INLINE constexpr uint32_t entry_bits(uint32_t e) { return e & kLitBitsMask; }
ZR_FORCE_INLINE constexpr uint32_t entry_value(uint32_t e) { return e >> 8; }
ZR_FORCE_INLINE constexpr bool entry_is_literal(uint32_t e) { return (e & kLitKindMask) == kLitKindLiteral; }
ZR_FORCE_INLINE constexpr bool entry_is_length(uint32_t e) { return (e & kLitLengthFlag) != 0; }
ZR_FORCE_INLINE constexpr uint32_t entry_length_extra(uint32_t e) { return (e >> 4) & 7; }
ZR_FORCE_INLINE constexpr uint32_t dist_extra(uint32_t info) { return info >> 4; }

ZR_FORCE_INLINE constexpr uint64_t low_bits(uint64_t bits, uint32_t n) {
  return bits & ((uint64_t{1} << n) - 1);
}

// The entry for the next stream bits (second level resolved). Reads at most
// 15 bits of `bits`.
ZR_FORCE_INLINE uint32_t lookup_litlen(const HuffTables& t, uint64_t bits) {
  uint32_t e = t.litlen[bits & (kRootEntries - 1)];
  if ((e & kLitKindMask) == kLitKindLink) {
    const uint32_t group = kRootEntries + (entry_value(e) << 1);
    e = t.litlen[group + static_cast<uint32_t>(low_bits(bits >> kRootBits, entry_bits(e)))];
  }
  return e;
}

// Distance info for the next stream bits; *base receives the distance base.
ZR_FORCE_INLINE uint32_t lookup_dist(const HuffTables& t, uint64_t bits, uint32_t* base) {
  uint32_t i = static_cast<uint32_t>(bits & (kRootEntries - 1));
  uint32_t info = t.dist_info[i];
  if (dist_extra(info) == kDistExtraLink) {
    i = t.dist_base[i] + static_cast<uint32_t>(low_bits(bits >> kRootBits, info & 15));
    info = t.dist_info[i];
  }
  *base = t.dist_base[i];
  return info;
}

// ---- table construction ----------------------------------------------------

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                    33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                    1025, 1537, 2049, 3073, 4097, 6145,  8193,  12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

constexpr uint32_t reverse_bits(uint32_t code, int n) {
  uint32_t r = 0;
  for (int i = 0; i < n; ++i) r |= ((code >> i) & 1u) << (n - 1 - i);
  return r;
}

constexpr uint8_t reverse_byte(uint32_t b) { return static_cast<uint8_t>(reverse_bits(b, 8)); }
struct ByteReversal {
  uint8_t r[256];
};
constexpr ByteReversal make_byte_reversal() {
  ByteReversal t{};
  for (uint32_t b = 0; b < 256; ++b) t.r[b] = reverse_byte(b);
  return t;
}
inline constexpr ByteReversal kByteReversal = make_byte_reversal();

// reverse_bits for codes of up to 16 bits, by table.
constexpr uint32_t reverse_code(uint32_t code, int n) {
  const uint32_t r16 = (static_cast<uint32_t>(kByteReversal.r[code & 0xFF]) << 8) | kByteReversal.r[(code >> 8) & 0xFF];
  return r16 >> (16 - n);
}

// Canonical two-level construction over a writer with
//   entry(index, symbol, bits), link(root_index, group_start, index_bits),
//   invalid(index, bits).
// False for a length above 15, an over-subscribed code, or groups that would
// not fit in `sub_capacity` entries. A complete code covers every entry it
// reaches, so only incomplete codes pay for filling with invalid entries.
template <class Writer>
constexpr bool build_two_level(const uint16_t* lengths, int symbol_count, int sub_capacity, Writer& w) {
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
  // Symbols in canonical order (length, then symbol) by counting sort.
  int offset[kMaxCodeBits + 2] = {};
  for (int len = 1; len <= kMaxCodeBits; ++len) offset[len + 1] = offset[len] + len_count[len];
  const int coded = offset[kMaxCodeBits + 1];
  uint16_t sorted[kMaxLitLenSymbols] = {};
  for (int s = 0; s < symbol_count; ++s) {
    if (lengths[s] != 0) sorted[offset[lengths[s]]++] = static_cast<uint16_t>(s);
  }
  if (!complete) {
    for (int i = 0; i < kRootEntries; ++i) w.invalid(i, kRootBits);
  }
  // Short codes straight into the root; codes are consecutive per length.
  uint32_t code = 0;
  int len = 1;
  int k = 0;
  for (; k < coded; ++k) {
    const int s = sorted[k];
    while (lengths[s] != len) {
      ++len;
      code <<= 1;
    }
    if (len > kRootBits) break;
    const uint32_t rev = reverse_code(code++, len);
    for (uint32_t j = rev; j < static_cast<uint32_t>(kRootEntries); j += 1u << len) w.entry(j, s, len);
  }
  // Long codes: those sharing a root are consecutive, the last the longest.
  int next_sub = 0;
  // A prefix-free code has at most 32 codes of 11..15 bits under one root.
  uint32_t codes[1 << (kMaxCodeBits - kRootBits)] = {};
  int lens[1 << (kMaxCodeBits - kRootBits)] = {};
  while (k < coded) {
    // Collect one root's group: codes whose first kRootBits bits agree.
    int n = 0;
    uint32_t root = 0;
    for (; k < coded; ++k) {
      const int s = sorted[k];
      while (lengths[s] != len) {
        ++len;
        code <<= 1;
      }
      const uint32_t rev = reverse_code(code, len);
      if (n > 0 && (rev & (kRootEntries - 1)) != root) break;
      root = rev & (kRootEntries - 1);
      codes[n] = rev;
      lens[n] = len;
      ++n;
      ++code;
    }
    const int index_bits = lens[n - 1] - kRootBits;
    const int size = 1 << index_bits;
    if (next_sub + size > sub_capacity) return false;
    const int start = kRootEntries + next_sub;
    if (!complete) {
      for (int j = 0; j < size; ++j) w.invalid(start + j, kRootBits + index_bits);
    }
    w.link(root, start, index_bits);
    for (int m = 0; m < n; ++m) {
      const uint32_t step = 1u << (lens[m] - kRootBits);
      const int s = sorted[k - n + m];
      for (uint32_t j = codes[m] >> kRootBits; j < static_cast<uint32_t>(size); j += step) w.entry(start + j, s, lens[m]);
    }
    next_sub += size;
  }
  return true;
}

struct LitLenWriter {
  uint16_t* t;
  constexpr void entry(uint32_t i, int sym, int bits) {
    uint32_t e;
    if (sym < 256) e = (static_cast<uint32_t>(sym) << 8) | kLitKindLiteral | bits;
    else if (sym == 256) e = kLitKindEnd | bits;
    else if (sym <= 285) {
      const int k = sym - 257;
      e = (static_cast<uint32_t>(kLengthBase[k] - 3) << 8) | kLitLengthFlag |
          (static_cast<uint32_t>(kLengthExtra[k]) << 4) | bits;
    } else {
      e = kLitKindInvalid | bits;
    }
    t[i] = static_cast<uint16_t>(e);
  }
  constexpr void link(uint32_t root, int start, int index_bits) {
    t[root] = static_cast<uint16_t>((static_cast<uint32_t>((start - kRootEntries) >> 1) << 8) | kLitKindLink |
                                    static_cast<uint32_t>(index_bits));
  }
  constexpr void invalid(uint32_t i, int bits) { t[i] = static_cast<uint16_t>(kLitKindInvalid | bits); }
};

struct DistWriter {
  uint16_t* base;
  uint8_t* info;
  constexpr void entry(uint32_t i, int sym, int bits) {
    if (sym < 30) {
      base[i] = kDistBase[sym];
      info[i] = static_cast<uint8_t>((kDistExtra[sym] << 4) | bits);
    } else {
      invalid(i, bits);
    }
  }
  constexpr void link(uint32_t root, int start, int index_bits) {
    base[root] = static_cast<uint16_t>(start);
    info[root] = static_cast<uint8_t>((kDistExtraLink << 4) | static_cast<uint32_t>(index_bits));
  }
  constexpr void invalid(uint32_t i, int bits) {
    base[i] = 0;
    info[i] = static_cast<uint8_t>((kDistExtraInvalid << 4) | static_cast<uint32_t>(bits));
  }
};

// Builds both tables from `litlen_count` (<= 288) literal/length lengths
// followed directly by `dist_count` (<= 32) distance lengths. Symbols 286/287
// and distances 30/31 take code space but decode as invalid entries.
constexpr bool build_huff_tables(const uint16_t* lengths, int litlen_count, int dist_count, HuffTables* out) {
  if (litlen_count < 0 || litlen_count > kMaxLitLenSymbols || dist_count < 0 || dist_count > kMaxDistSymbols)
    return false;
  LitLenWriter lw{out->litlen};
  if (!build_two_level(lengths, litlen_count, kLitLenSubEntries, lw)) return false;
  DistWriter dw{out->dist_base, out->dist_info};
  return build_two_level(lengths + litlen_count, dist_count, kDistSubEntries, dw);
}

// Every entry invalid: what a state holds before its first dynamic header.
constexpr void fill_invalid_tables(HuffTables* t) {
  LitLenWriter lw{t->litlen};
  DistWriter dw{t->dist_base, t->dist_info};
  for (int i = 0; i < kRootEntries + kLitLenSubEntries; ++i) lw.invalid(i, kRootBits);
  for (int i = 0; i < kRootEntries + kDistSubEntries; ++i) dw.invalid(i, kRootBits);
}

constexpr HuffTables make_fixed_tables() {
  uint16_t lengths[kMaxLitLenSymbols + kMaxDistSymbols] = {};
  for (int s = 0; s < 144; ++s) lengths[s] = 8;
  for (int s = 144; s < 256; ++s) lengths[s] = 9;
  for (int s = 256; s < 280; ++s) lengths[s] = 7;
  for (int s = 280; s < 288; ++s) lengths[s] = 8;
  for (int s = 0; s < kMaxDistSymbols; ++s) lengths[kMaxLitLenSymbols + s] = 5;
  HuffTables t{};
  build_huff_tables(lengths, kMaxLitLenSymbols, kMaxDistSymbols, &t);
  return t;
}

// The fixed code (RFC 1951 3.2.6); distance symbols 30/31 are invalid.
inline constexpr HuffTables kFixedHuffTables = make_fixed_tables();

// ---- match copies ----------------------------------------------------------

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

// ---- the fast loop ---------------------------------------------------------

// In/out of decode_fast. On entry bit_count <= 64 and bits above bit_count
// are zero; the same holds on return.
struct FastIo {
  LsbBitReader in;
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

// Input the loop needs left to start a symbol, and room in bytes: a match
// of 258 plus the up to 31 bytes a wide copy may write past its end.
constexpr int kFastMinInputBytes = 8;
constexpr int kFastMinRoomBytes = kMaxMatchLength + 32;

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

// Match copy of the fast loop: the bytes of [dst, dst + len) as copy_match
// writes them, but in whole 8- or 16-byte stores, so up to 31 bytes after
// dst + len are overwritten (the caller has that room). Preconditions:
// 1 <= dist, [dst - dist, dst + len + 31) inside one buffer.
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

}  // namespace veks::deflate
