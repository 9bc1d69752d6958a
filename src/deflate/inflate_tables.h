// Deflate decoding tables: the entry format, lookups, and one canonical
// two-level builder for every root width, shared by the LZ77 decoder and the
// inflate accelerator. Header-only (inline/constexpr), so any component can
// include it.
//
//   HuffTables            one block's literal/length and distance tables with
//                         a 10-bit root, 6,912 bytes, trivially copyable (the
//                         accelerator's public state holds one).
//   build_huff_tables()   fills a HuffTables from code lengths (0..15 each);
//                         false for an over-subscribed code or a length above
//                         15. Incomplete codes are accepted: every bit pattern
//                         that no code covers decodes as an invalid entry.
//   build_packed_tables() the same code once more in 32-bit entries for the
//                         decoder's fast loops (see the end of this file).
//   fill_invalid_tables() every entry invalid (a state before any header).
//   kFixedHuffTables, kFixedPackedTables the fixed code in both layouts.
//   lookup_litlen(), lookup_dist()       the entry for the next stream bits.
//
// Table layout. Both tables are two-level: a root indexed by the next
// RootBits stream bits (bit 0 = next bit; 10 bits, 1,024 entries), then
// second-level groups for codes longer than the root.
// A root entry for such codes is a link: it gives where its group starts and
// how many further stream bits (taken in stream order, the first after the
// root lowest) index the group. Second-level entries give the total bits
// consumed. For complete codes the 10-bit literal/length groups need at most
// 310 of their 512 entries and the distance groups 50 of 256; incomplete
// codes are bounds-checked at build time.
//
//   literal/length entry (uint16): low byte = info, high byte = value
//     info bits 0..3  bits consumed (a link: index bits of its group, 1..5)
//     info bit 7 set  a length: bits 4..6 = extra bits after the code,
//                     value = length base - 3 (0..255)
//     info bit 7 clear, bits 4..7 = kind:
//        0x00 literal, value = the byte
//        0x10 link, value = (group start - root entries) / 2 (groups start even)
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

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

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

// Canonical two-level construction with a RootBits-bit root (10 for the
// HuffTables, 10 and 8 for the packed tables) over a writer with
//   entry(index, symbol, bits), link(root_index, group_start, index_bits),
//   invalid(index, bits), copy(from, to, count) (disjoint entry ranges).
// False for a length above 15, an over-subscribed code, or groups that would
// not fit in `sub_capacity` entries. A complete code covers every entry it
// reaches, so only incomplete codes' groups are filled with invalid entries
// first.
template <int RootBits, class Writer>
constexpr bool build_two_level(const uint16_t* lengths, int symbol_count, int sub_capacity, Writer& w) {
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
  // Symbols in canonical order (length, then symbol) by counting sort.
  int offset[kMaxCodeBits + 2] = {};
  for (int len = 1; len <= kMaxCodeBits; ++len) offset[len + 1] = offset[len] + len_count[len];
  const int coded = offset[kMaxCodeBits + 1];
  uint16_t sorted[kMaxLitLenSymbols] = {};
  for (int s = 0; s < symbol_count; ++s) {
    if (lengths[s] != 0) sorted[offset[lengths[s]]++] = static_cast<uint16_t>(s);
  }
  // Short codes straight into the root, placed length by length into a root
  // that doubles before each longer length: the copy replicates every
  // shorter code (and invalid entry) into the new half, so each entry is
  // made once and most are written by a plain copy. Going one length longer
  // appends a zero bit to the canonical code, which leaves its reversal
  // unchanged. Entries no code covers stay invalid; a long code's root
  // becomes a link below.
  w.invalid(0, RootBits);
  w.invalid(1, RootBits);
  uint32_t code = 0;
  int k = 0;
  for (int len = 1, size = 2; len <= RootBits; ++len) {
    if (len > 1) {
      w.copy(0, size, size);
      size *= 2;
      code <<= 1;
    }
    for (int c = 0; c < len_count[len]; ++c) {
      const int s = sorted[k++];
      w.entry(reverse_code(code++, len), s, len);
    }
  }
  int len = RootBits;
  // Long codes: those sharing a root are consecutive, the last the longest.
  int next_sub = 0;
  // A prefix-free code has at most 2^(15 - RootBits) longer codes under one root.
  uint32_t codes[1 << (kMaxCodeBits - RootBits)] = {};
  int lens[1 << (kMaxCodeBits - RootBits)] = {};
  while (k < coded) {
    // Collect one root's group: codes whose first RootBits bits agree.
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

// t[to, to + n) = t[from, from + n), disjoint: a loop when the fixed
// tables are built at compile time, else memcpy (a loop through a member
// pointer is reloaded after every store, as the store may alias it).
template <class T>
constexpr void copy_entries(T* t, int from, int to, int n) {
  if (std::is_constant_evaluated()) {
    for (int i = 0; i < n; ++i) t[to + i] = t[from + i];
  } else {
    std::memcpy(t + to, t + from, static_cast<size_t>(n) * sizeof(T));
  }
}

// Links count their group from the end of the root.
template <int RootBits>
struct LitLenWriter {
  static constexpr int kRoot = 1 << RootBits;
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
    t[root] = static_cast<uint16_t>((static_cast<uint32_t>((start - kRoot) >> 1) << 8) | kLitKindLink |
                                    static_cast<uint32_t>(index_bits));
  }
  constexpr void invalid(uint32_t i, int bits) { t[i] = static_cast<uint16_t>(kLitKindInvalid | bits); }
  constexpr void copy(int from, int to, int n) { copy_entries(t, from, to, n); }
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
  constexpr void copy(int from, int to, int n) {
    copy_entries(base, from, to, n);
    copy_entries(info, from, to, n);
  }
};

// Builds both tables from `litlen_count` (<= 288) literal/length lengths
// followed directly by `dist_count` (<= 32) distance lengths. Symbols 286/287
// and distances 30/31 take code space but decode as invalid entries.
constexpr bool build_huff_tables(const uint16_t* lengths, int litlen_count, int dist_count, HuffTables* out) {
  if (litlen_count < 0 || litlen_count > kMaxLitLenSymbols || dist_count < 0 || dist_count > kMaxDistSymbols)
    return false;
  LitLenWriter<kRootBits> lw{out->litlen};
  if (!build_two_level<kRootBits>(lengths, litlen_count, kLitLenSubEntries, lw)) return false;
  DistWriter dw{out->dist_base, out->dist_info};
  return build_two_level<kRootBits>(lengths + litlen_count, dist_count, kDistSubEntries, dw);
}

// Whether build_huff_tables() accepts these lengths, without building.
struct NoWriter {
  constexpr void entry(uint32_t, int, int) {}
  constexpr void link(uint32_t, int, int) {}
  constexpr void invalid(uint32_t, int) {}
  constexpr void copy(int, int, int) {}
};
constexpr bool huff_tables_accept(const uint16_t* lengths, int litlen_count, int dist_count) {
  if (litlen_count < 0 || litlen_count > kMaxLitLenSymbols || dist_count < 0 || dist_count > kMaxDistSymbols)
    return false;
  NoWriter w;
  return build_two_level<kRootBits>(lengths, litlen_count, kLitLenSubEntries, w) &&
         build_two_level<kRootBits>(lengths + litlen_count, dist_count, kDistSubEntries, w);
}

// Every entry invalid: what a state holds before its first dynamic header.
constexpr void fill_invalid_tables(HuffTables* t) {
  LitLenWriter<kRootBits> lw{t->litlen};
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

// ---- the decoder's packed tables ------------------------------------------
//
// 32-bit entries for the decoder's fast loops, so that one shift and one
// mask yield a value: a 10-bit literal/length root and an 8-bit distance
// root (both two-level, like the tables above).
//
//   bits 0..7    stream bits the entry takes in all (code length plus extra
//                bits; for a second-level entry counted from the root)
//   bits 8..15   a literal: its byte (stored straight from the entry's
//                second byte); otherwise the code length, the shift that
//                leaves the extra bits (a link: the index bits of its group)
//   bits 16..    the length or distance base, or a link's group start (an
//                absolute index): 12 bits in literal/length entries, 16 in
//                distance entries
//   flags        literal/length: bit 31 a literal (the sign, one test);
//                bit 30 exceptional (a link, the end of block or an invalid
//                code, kept off the literal and match paths by one test),
//                with bit 29 a link or bit 28 the end of block.
//                distance: bit 15 exceptional (a link, with bit 13, or an
//                invalid code)
//
// value = (e >> 16) + (low_bits(bits, e & 0x1F) >> ((e >> 8) & 63)).
// Room: every complete literal/length code fits its 310 second-level
// entries; the distance groups get the 32 entries left in the state's spare
// room, which the codes of ordinary streams need at most. A block whose
// groups do not fit runs the loops over the 10-bit tables instead, which
// accept the same codes.
constexpr int kPackedLitLenRootBits = 10;
constexpr int kPackedDistRootBits = 8;
constexpr int kPackedLitLenEntries = (1 << kPackedLitLenRootBits) + 310;
constexpr int kPackedDistEntries = 288;

constexpr uint32_t kPackedLiteral = 1u << 31;
constexpr uint32_t kPackedExceptional = 1u << 30;
constexpr uint32_t kPackedLink = 1u << 29;
constexpr uint32_t kPackedEnd = 1u << 28;
constexpr uint32_t kPackedDistExceptional = 1u << 15;
constexpr uint32_t kPackedDistLink = 1u << 13;

struct PackedTables {
  uint32_t litlen[kPackedLitLenEntries];
  uint32_t dist[kPackedDistEntries];
  uint32_t usable;  // 0: the code's groups did not fit; use the 10-bit tables
};
static_assert(sizeof(PackedTables) == 6492, "packed tables fill the state's spare room (with one flag)");

// The base plus the extra bits of a length or distance entry. The shift's
// mask leaves it a single instruction where shifts mask anyway.
ZR_FORCE_INLINE constexpr uint32_t packed_value(uint32_t e, uint64_t bits) {
  return (e >> 16) + static_cast<uint32_t>(low_bits(bits, e & 0x1F) >> ((e >> 8) & 63));
}

template <int RootBits, bool Dist>
struct PackedWriter {
  static constexpr uint32_t kInvalid = Dist ? kPackedDistExceptional : kPackedExceptional;
  uint32_t* t;
  constexpr void entry(uint32_t i, int sym, int bits) {
    const auto len = static_cast<uint32_t>(bits);
    uint32_t e;
    if (Dist) {
      e = sym < 30 ? (static_cast<uint32_t>(kDistBase[sym]) << 16) | (len << 8) | (len + kDistExtra[sym])
                   : kInvalid | len;
    } else if (sym < 256) {
      e = kPackedLiteral | (static_cast<uint32_t>(sym) << 8) | len;
    } else if (sym == 256) {
      e = kPackedExceptional | kPackedEnd | (len << 8) | len;
    } else if (sym <= 285) {
      const int k = sym - 257;
      e = (static_cast<uint32_t>(kLengthBase[k]) << 16) | (len << 8) | (len + kLengthExtra[k]);
    } else {
      e = kInvalid | len;
    }
    t[i] = e;
  }
  constexpr void link(uint32_t root, int start, int index_bits) {
    t[root] = (static_cast<uint32_t>(start) << 16) | (Dist ? kPackedDistExceptional | kPackedDistLink
                                                           : kPackedExceptional | kPackedLink) |
              (static_cast<uint32_t>(index_bits) << 8) | RootBits;
  }
  constexpr void invalid(uint32_t i, int bits) { t[i] = kInvalid | static_cast<uint32_t>(bits); }
  constexpr void copy(int from, int to, int n) { copy_entries(t, from, to, n); }
};

// Both packed tables from the same lengths as build_huff_tables(); the
// result is whether they fit (set in `usable` too). Call it only for codes
// that build_huff_tables() accepted.
constexpr bool build_packed_tables(const uint16_t* lengths, int litlen_count, int dist_count, PackedTables* out) {
  PackedWriter<kPackedLitLenRootBits, false> lw{out->litlen};
  PackedWriter<kPackedDistRootBits, true> dw{out->dist};
  const bool ok = build_two_level<kPackedLitLenRootBits>(lengths, litlen_count,
                                                         kPackedLitLenEntries - (1 << kPackedLitLenRootBits), lw) &&
                  build_two_level<kPackedDistRootBits>(lengths + litlen_count, dist_count,
                                                       kPackedDistEntries - (1 << kPackedDistRootBits), dw);
  out->usable = ok ? 1 : 0;
  return ok;
}

constexpr PackedTables make_fixed_packed() {
  uint16_t lengths[kMaxLitLenSymbols + kMaxDistSymbols] = {};
  for (int s = 0; s < 144; ++s) lengths[s] = 8;
  for (int s = 144; s < 256; ++s) lengths[s] = 9;
  for (int s = 256; s < 280; ++s) lengths[s] = 7;
  for (int s = 280; s < 288; ++s) lengths[s] = 8;
  for (int s = 0; s < kMaxDistSymbols; ++s) lengths[kMaxLitLenSymbols + s] = 5;
  PackedTables t{};
  build_packed_tables(lengths, kMaxLitLenSymbols, kMaxDistSymbols, &t);
  return t;
}
// The fixed code in the packed layout.
inline constexpr PackedTables kFixedPackedTables = make_fixed_packed();
static_assert(kFixedPackedTables.usable == 1, "the fixed code fits the packed tables");

}  // namespace veks::deflate
