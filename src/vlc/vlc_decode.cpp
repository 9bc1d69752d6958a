// VLC decoders: the multi-level decode table built from (value, code,
// length) records, and the decoding of single values and of unsigned tuples
// with their sign bits.
//
// Table: E entries of 8, 16 or 32 bits, made of subtables; a subtable of
// width w is one entry holding w followed by 2^w entries. The first one
// (width w0) starts at entry 0, the others follow in creation order.
//   leaf   (value << (lengthBits + 1)) | r << 1 | 1   r = bits this level uses
//   link   2 * i                                        i = the subtable's width entry
//   empty  all ones but bit 0                           no code has these bits
// Links are created only from empty entries, one per distinct prefix, so the
// build's size count (D_j distinct S_j-bit prefixes per level) is exact and
// every link points at a width entry inside the table; every index a walk
// forms lies inside its subtable because the widths used add up to the
// longest code length M.
//
// Reading: 64-bit big-endian loads, each at the byte holding the first bit
// of a code to decode (never before the caller's pointer), so no load
// reaches more than 7 bytes past a code's first byte.
// Tuple sign bits come from a second load at the byte where they start when
// code plus signs would pass the first load's 57 sure bits.
//
// Empty entries are detected: the decoders stop there with
// StatusVLCBadTable and leave the position at the code that failed.
#include <cstring>
#include <type_traits>

#include "frame/check.h"
#include "frame/memory.h"
#include "frame/size.h"
#include "vlc/vlc_internal.h"

namespace veks::vlc {
namespace {

constexpr int kMaxLevels = kMaxCodeBits;  // widths are >= 1 and add up to M <= 32

// The shape of a decode table, before anything is written.
struct DecodeLayout {
  int32_t max_code_length = 0;   // M
  int levels = 0;                // m
  int32_t widths[kMaxLevels];    // widths used, the last one cut
  int32_t starts[kMaxLevels + 1];// S_j: bits consumed before level j
  int32_t length_bits = 0;
  int64_t entries = 0;           // E
  int32_t entry_width = 0;       // 8, 16 or 32
  int32_t size = 0;              // reported size in bytes
};

enum class LayoutError { kNone, kTable, kEntryNeed };

uint32_t low_bits(uint32_t code, int len) { return len >= 32 ? code : code & ((1u << len) - 1); }

int binary_digits(uint64_t v) {
  int d = 0;
  while (v >> d) ++d;
  return d;
}

// Number of distinct `bits`-bit beginnings among the codes longer than `bits`.
// A bitmap over the beginnings' low 16 bits settles every beginning up to
// 16 bits, and for longer ones every beginning whose low bits are new; only
// the rest are compared with the earlier records, nearest first, as codes
// that share a beginning tend to stand together.
int64_t distinct_prefixes(const VLCCodeRecord* records, int32_t count, int bits) {
  auto prefix = [&](int32_t i) {
    const int len = records[i].codeLength;
    return low_bits(records[i].code, len) >> (len - bits);
  };
  uint64_t seen[(1u << 16) / 64];
  std::memset(seen, 0, sizeof seen);
  int64_t distinct = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (records[i].codeLength <= bits) continue;
    const uint32_t p = prefix(i);
    const uint32_t key = p & 0xFFFF;
    const uint64_t bit = uint64_t{1} << (key & 63);
    bool fresh = !(seen[key >> 6] & bit);
    seen[key >> 6] |= bit;
    if (!fresh && bits > 16) {
      fresh = true;
      for (int32_t k = i - 1; k >= 0 && fresh; --k) fresh = !(records[k].codeLength > bits && prefix(k) == p);
    }
    distinct += fresh;
  }
  return distinct;
}

// value_bits: the signed (plain) or unsigned (tuple) field the leaves need.
// header_bytes: fixed part of the reported size.
LayoutError decode_layout(const VLCCodeRecord* records, int32_t count, const int32_t* widths, int32_t n_widths,
                          int value_bits, int64_t header_bytes, DecodeLayout* out) {
  int32_t m_len = 0;
  for (int32_t i = 0; i < count; ++i) {
    // A length below 1 would make a leaf fill reach past its subtable.
    if (records[i].codeLength < 1 || records[i].codeLength > kMaxCodeBits) return LayoutError::kTable;
    if (records[i].codeLength > m_len) m_len = records[i].codeLength;
  }
  if (m_len < 1) return LayoutError::kTable;
  DecodeLayout& l = *out;
  l.max_code_length = m_len;
  l.levels = 0;
  l.starts[0] = 0;
  int32_t sum = 0, widest = 0;
  for (int32_t j = 0; j < n_widths && sum < m_len; ++j) {
    if (widths[j] < 1) return LayoutError::kTable;
    const int32_t w = widths[j] < m_len - sum ? widths[j] : m_len - sum;
    l.widths[l.levels++] = w;
    sum += w;
    l.starts[l.levels] = sum;
    if (w > widest) widest = w;
  }
  if (sum < m_len) return LayoutError::kTable;
  l.length_bits = binary_digits(static_cast<uint64_t>(widest));

  // Stop counting once the table is clearly too big for a 32-bit size.
  constexpr int64_t kTooMany = int64_t{1} << 32;
  int64_t e = (int64_t{1} << l.widths[0]) + 1;
  for (int j = 1; j < l.levels && e < kTooMany; ++j) {
    const int64_t subtables = distinct_prefixes(records, count, l.starts[j]);
    const int64_t per_subtable = (int64_t{1} << l.widths[j]) + 1;
    e = subtables > (kTooMany - e) / per_subtable ? kTooMany : e + subtables * per_subtable;
  }
  if (e >= kTooMany) return LayoutError::kTable;
  l.entries = e;
  int index_bits = 0;
  while ((int64_t{1} << index_bits) - 1 < e + 1) ++index_bits;
  const int need = l.length_bits + 1 + value_bits > index_bits + 1 ? l.length_bits + 1 + value_bits : index_bits + 1;
  if (need > 32) return LayoutError::kEntryNeed;
  l.entry_width = need <= 8 ? 8 : need <= 16 ? 16 : 32;
  if (!fits_i32(e * (l.entry_width / 8) + header_bytes, &l.size)) return LayoutError::kTable;
  return LayoutError::kNone;
}

// Bits of a two's-complement field that holds every record value: 2^V above
// the largest positive value and at least the magnitude of the most negative.
int signed_value_bits(const VLCCodeRecord* records, int32_t count) {
  int v = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int64_t x = records[i].value;
    while (x >= 0 ? (int64_t{1} << v) <= x : (int64_t{1} << v) < -x) ++v;
  }
  return v + 1;
}

template <class E>
Status build_table(const VLCCodeRecord* records, int32_t count, const DecodeLayout& l, E* table, bool* overlap) {
  const E empty = static_cast<E>(~E{0} - 1);
  const int64_t n = l.entries;
  for (int64_t i = 0; i < n; ++i) table[i] = empty;
  table[0] = static_cast<E>(l.widths[0]);
  int64_t next_free = (int64_t{1} << l.widths[0]) + 1;
  const int value_shift = l.length_bits + 1;
  for (int32_t i = 0; i < count; ++i) {
    const int len = records[i].codeLength;
    const uint32_t code = low_bits(records[i].code, len);
    const uint32_t value_field = static_cast<uint32_t>(records[i].value) << value_shift;
    int64_t t = 0;  // width entry of the current subtable
    for (int j = 0;; ++j) {
      const int end = l.starts[j + 1];
      if (len <= end) {
        const int r = len - l.starts[j];
        const int spread = end - len;
        const E leaf = static_cast<E>(value_field | static_cast<uint32_t>(r) << 1 | 1u);
        E* at = table + t + 1 + (int64_t{low_bits(code, r)} << spread);
        for (int64_t k = 0; k < (int64_t{1} << spread); ++k) {
          *overlap |= at[k] != empty;
          at[k] = leaf;
        }
        break;
      }
      const uint32_t index = low_bits(code >> (len - end), l.widths[j]);
      E& e = table[t + 1 + index];
      if (e == empty) {
        const int64_t width_next = l.widths[j + 1];
        if (next_free + (int64_t{1} << width_next) + 1 > n) return StatusVLCBadTable;  // cannot happen: E is exact
        e = static_cast<E>(next_free << 1);
        table[next_free] = static_cast<E>(width_next);
        t = next_free;
        next_free += (int64_t{1} << width_next) + 1;
      } else if (e & 1) {
        return StatusVLCBadTable;  // a shorter code is a beginning of this one
      } else {
        t = e >> 1;
        if (t >= n) return StatusVLCBadTable;
      }
    }
  }
  return StatusOk;
}

Status build(const VLCCodeRecord* records, int32_t count, const DecodeLayout& l, DecodeHeader* h,
             void* table, int32_t allocated) {
  h->magic = 0;  // valid only once the table is complete
  h->allocated = allocated;
  h->max_code_length = l.max_code_length;
  h->decode_table = table;
  h->entry_width = static_cast<int16_t>(l.entry_width);
  h->length_bits = l.length_bits;
  bool overlap = false;
  Status s;
  switch (l.entry_width) {
    case 8: s = build_table(records, count, l, static_cast<uint8_t*>(table), &overlap); break;
    case 16: s = build_table(records, count, l, static_cast<uint16_t*>(table), &overlap); break;
    default: s = build_table(records, count, l, static_cast<uint32_t*>(table), &overlap); break;
  }
  h->codes_overlap = overlap;
  if (s == StatusOk) h->magic = kDecodeMagic;
  return s;
}

// Walks the table over the bits at the top of `window` (at least M valid).
// Returns the bits consumed before the leaf's level and stores the leaf, or
// returns -1 at an empty entry.
template <class E>
ZR_FORCE_INLINE int walk(const E* table, uint64_t window, uint32_t* leaf) {
  const E empty = static_cast<E>(~E{0} - 1);
  uint32_t t = 0;
  int consumed = 0;
  for (;;) {
    const int width = table[t];
    const E e = table[t + 1 + ((window << consumed) >> (64 - width))];
    if (e & 1) {
      *leaf = e;
      return consumed;  // the caller adds r
    }
    if (ZR_UNLIKELY(e == empty)) return -1;
    consumed += width;
    t = e >> 1;
  }
}

// Length and value of the code at the top of `window`, or -1 at an empty entry.
template <class E>
int pair_code(const E* table, uint64_t window, int value_shift, uint16_t* value) {
  using Signed = std::make_signed_t<E>;
  uint32_t leaf;
  const int before = walk(table, window, &leaf);
  if (before < 0) return -1;
  *value = static_cast<uint16_t>(static_cast<int16_t>(static_cast<Signed>(static_cast<E>(leaf)) >> value_shift));
  return before + static_cast<int>((leaf & ((1u << value_shift) - 1)) >> 1);
}

struct Position {
  const uint8_t* base;
  uint64_t bit;
  const uint8_t* byte() const { return base + (bit >> 3); }
  uint64_t window() const { return load_u64be(byte()) << (bit & 7); }
};

// Long blocks first build, on the stack, a table of the first P = 11 bits
// giving the one or two whole codes those bits hold (values, bits used,
// count). One lookup then often yields two values from a table small
// enough to stay in the nearest cache. Bits holding no whole code (a longer
// code, a link or an empty entry) have count 0 and take the table's own
// path, so values, positions and statuses are those of the plain walk
// (for codes that are prefix-free; a table where a record wrote over another
// is decoded by the plain loop only).
constexpr int kPairMaxBits = 11;
constexpr int32_t kPairMinCount = 4 << kPairMaxBits;  // building costs 2^P steps

template <class E>
void build_pairs(const E* table, int value_shift, uint64_t* pairs) {
  const uint32_t p_mask = (1u << kPairMaxBits) - 1;
  for (uint32_t p = 0; p <= p_mask; ++p) {
    uint16_t va, vb;
    const int len_a = pair_code(table, uint64_t{p} << (64 - kPairMaxBits), value_shift, &va);
    if (len_a < 0 || len_a > kPairMaxBits) {
      pairs[p] = 0;
      continue;
    }
    // Bits past the first code that P does not cover are zero here, so the
    // second code counts only if it ends within the known bits.
    const int len_b = pair_code(table, uint64_t{(p << len_a) & p_mask} << (64 - kPairMaxBits), value_shift, &vb);
    const bool two = len_b >= 0 && len_b <= kPairMaxBits - len_a;
    const uint64_t len = two ? len_a + len_b : len_a;
    pairs[p] = uint64_t{va} | uint64_t{two ? vb : 0u} << 16 | len << 32 | uint64_t{two ? 2u : 1u} << 40;
  }
}

// One 8-byte load at the byte holding the next code gives at least 57 sure
// bits; as many codes as surely fit in them are decoded before the next
// load, so the loop's dependency chain is shift, table load, shift. Codes
// that end in the first level take the short path.
template <class E>
Status decode_plain(const uint8_t** src, int32_t* offset, int16_t* dst, int32_t count, const DecodeHeader* h) {
  using Signed = std::make_signed_t<E>;
  const E* table = static_cast<const E*>(h->decode_table);
  const E* first = table + 1;
  const int first_shift = 64 - static_cast<int>(table[0]);
  const int value_shift = h->length_bits + 1;
  const uint32_t r_mask = (1u << value_shift) - 1;
  const int last_start = 57 - h->max_code_length;  // a code starting at or before this bit fits
  const uint8_t* base = *src;
  uint64_t bit = static_cast<uint64_t>(*offset);
  Status status = StatusOk;
  int32_t i = 0;
  // The two-code table assumes a code's entries do not depend on the bits
  // after it, which only prefix-free codes guarantee.
  if (count >= kPairMinCount && !h->codes_overlap) {
    constexpr int pair_shift = 64 - kPairMaxBits;
    uint64_t pairs[size_t{1} << kPairMaxBits];
    build_pairs(table, value_shift, pairs);
    // A lookup reads P bits even where the codes are shorter.
    const int pair_last_start = 57 - (h->max_code_length > kPairMaxBits ? h->max_code_length : kPairMaxBits);
    // Each step stores two values; the slot after a single one keeps what
    // it held, so nothing past the values decoded changes.
    while (i + 2 <= count) {
      uint64_t w = load_u64be(base + (bit >> 3)) << (bit & 7);
      int used = 0;
      do {
        const uint64_t pe = pairs[w >> pair_shift];
        int len;
        if (ZR_LIKELY(pe >> 40)) {
          len = static_cast<int>((pe >> 32) & 0xFF);
          const uint16_t next = load_native<uint16_t>(dst + i + 1);
          uint32_t both = (pe >> 41) ? static_cast<uint32_t>(pe)
                                     : (static_cast<uint32_t>(pe) & 0xFFFF) | uint32_t{next} << 16;
          // Two int16 outputs in one store: the first value is the low half
          // in memory order, so a big-endian host puts it in the high half.
          if constexpr (kBigEndianHost) both = both << 16 | both >> 16;
          store_native(dst + i, both);
          i += static_cast<int32_t>(pe >> 40);
        } else {
          uint32_t leaf;
          const int before = walk(table, w, &leaf);
          if (ZR_UNLIKELY(before < 0)) {
            status = StatusVLCBadTable;
            break;
          }
          len = before + static_cast<int>((leaf & r_mask) >> 1);
          dst[i++] = static_cast<int16_t>(static_cast<Signed>(static_cast<E>(leaf)) >> value_shift);
        }
        w <<= len;
        used += len;
      } while (used <= pair_last_start && i + 2 <= count);
      bit += used;
      if (status != StatusOk) break;
    }
  }
  while (i < count && status == StatusOk) {
    uint64_t w = load_u64be(base + (bit >> 3)) << (bit & 7);
    int used = 0;
    do {
      uint32_t leaf = first[w >> first_shift];
      int len;
      if (ZR_LIKELY(leaf & 1)) {
        len = static_cast<int>((leaf & r_mask) >> 1);
      } else {
        const int before = walk(table, w, &leaf);
        if (ZR_UNLIKELY(before < 0)) {
          status = StatusVLCBadTable;
          break;
        }
        len = before + static_cast<int>((leaf & r_mask) >> 1);
      }
      dst[i++] = static_cast<int16_t>(static_cast<Signed>(static_cast<E>(leaf)) >> value_shift);
      w <<= len;
      used += len;
    } while (used <= last_start && i < count);
    bit += used;
    if (status != StatusOk) break;
  }
  *src = base + (bit >> 3);
  *offset = static_cast<int32_t>(bit & 7);
  return status;
}

template <class E>
Status decode_tuples(const uint8_t** src, int32_t* offset, int16_t* dst, int32_t tuples, const TupleHeader* th) {
  const DecodeHeader* h = &th->base;
  const E* table = static_cast<const E*>(h->decode_table);
  const int value_shift = h->length_bits + 1;
  const uint32_t r_mask = (1u << value_shift) - 1;
  const int g = th->g, b = th->b;
  const uint32_t magnitude_mask = (1u << b) - 1;
  const uint32_t packed_mask = (1u << th->t) - 1;
  Position pos{*src, static_cast<uint64_t>(*offset)};
  Status status = StatusOk;
  for (int32_t n = 0; n < tuples; ++n) {
    uint64_t w = pos.window();
    uint32_t leaf;
    const int consumed = walk(table, w, &leaf);
    if (ZR_UNLIKELY(consumed < 0)) {
      status = StatusVLCBadTable;
      break;
    }
    const int len = consumed + static_cast<int>((leaf & r_mask) >> 1);
    const uint32_t packed = (leaf >> value_shift) & packed_mask;
    // 57 bits of the load are sure (offset <= 7); refetch for signs past them.
    int used = len;
    if (len + g > 57) {
      pos.bit += len;
      w = pos.window();
      used = 0;
    }
    int16_t* out = dst + static_cast<int64_t>(n) * g;
    for (int i = 0; i < g; ++i) {
      const int32_t m = static_cast<int32_t>((packed >> (b * (g - 1 - i))) & magnitude_mask);
      if (m == 0) {
        out[i] = 0;
        continue;
      }
      const bool negative = (w << used) >> 63;
      ++used;
      out[i] = static_cast<int16_t>(negative ? -m : m);
    }
    pos.bit += used;
  }
  *src = pos.byte();
  *offset = static_cast<int32_t>(pos.bit & 7);
  return status;
}

constexpr int64_t kPlainSizeExtra = 88;
constexpr int64_t kTupleSizeExtra = 100;

// The tuple shape, or none for the plain decoder.
struct Shape {
  bool tuple;
  int32_t g, b;
};
constexpr Shape kPlain = {false, 0, 0};

// Argument and table checks common to the size query and the builds, in
// their order: null pointers, the tuple shape, the table.
Status checked_layout(const VLCCodeRecord* records, int32_t count, const int32_t* widths, int32_t n_widths,
                      const void* out, const Shape& shape, DecodeLayout* l) {
  ZR_CHECK_NULL(records);
  ZR_CHECK_NULL(widths);
  ZR_CHECK_NULL(out);
  if (!shape.tuple) {
    const int value_bits = count > 0 ? signed_value_bits(records, count) : 1;
    return decode_layout(records, count, widths, n_widths, value_bits, kPlainSizeExtra, l) == LayoutError::kNone
               ? StatusOk
               : StatusVLCBadTable;
  }
  ZR_RETURN_IF(shape.g < 1 || shape.b < 1 || int64_t{shape.g} * shape.b > 31, StatusBadArg);
  switch (decode_layout(records, count, widths, n_widths, shape.g * shape.b, kTupleSizeExtra, l)) {
    case LayoutError::kNone: return StatusOk;
    case LayoutError::kEntryNeed: return StatusBadArg;
    default: return StatusVLCBadTable;
  }
}

Status build_spec(const VLCCodeRecord* records, int32_t count, const DecodeLayout& l, const Shape& shape,
                  void* block, int32_t allocated) {
  if (!shape.tuple) {
    DecodeHeader* h = header_of<DecodeHeader>(block);
    return build(records, count, l, h, reinterpret_cast<uint8_t*>(h) + kPlainTableOffset, allocated);
  }
  TupleHeader* h = header_of<TupleHeader>(block);
  h->g = shape.g;
  h->b = shape.b;
  h->t = shape.g * shape.b;
  return build(records, count, l, &h->base, reinterpret_cast<uint8_t*>(h) + kTupleTableOffset, allocated);
}

Status size_entry(const VLCCodeRecord* records, int32_t count, const int32_t* widths, int32_t n_widths,
                  const Shape& shape, int32_t* size) {
  DecodeLayout l;
  ZR_RETURN_IF_ERROR(checked_layout(records, count, widths, n_widths, size, shape, &l));
  *size = l.size;
  return StatusOk;
}

Status init_entry(const VLCCodeRecord* records, int32_t count, const int32_t* widths, int32_t n_widths,
                  const Shape& shape, VLCDecodeSpec* spec) {
  DecodeLayout l;
  ZR_RETURN_IF_ERROR(checked_layout(records, count, widths, n_widths, spec, shape, &l));
  return build_spec(records, count, l, shape, spec, 0);
}

// A build conflict still hands the block over, for the caller to release.
Status alloc_entry(const VLCCodeRecord* records, int32_t count, const int32_t* widths, int32_t n_widths,
                   const Shape& shape, VLCDecodeSpec** spec) {
  DecodeLayout l;
  ZR_RETURN_IF_ERROR(checked_layout(records, count, widths, n_widths, spec, shape, &l));
  void* block = veks::allocate_bytes(l.size);
  ZR_RETURN_IF(block == nullptr, StatusNoMemory);
  *spec = static_cast<VLCDecodeSpec*>(block);
  return build_spec(records, count, l, shape, block, 1);
}

// A header is valid for the plain functions when its table follows at the
// plain offset, and for the tuple functions at the tuple offset.
const DecodeHeader* valid_header(const VLCDecodeSpec* spec, bool tuple) {
  const DecodeHeader* h = header_of<DecodeHeader>(spec);
  if (h->magic != kDecodeMagic) return nullptr;
  const size_t table_offset = tuple ? kTupleTableOffset : kPlainTableOffset;
  if (h->decode_table != reinterpret_cast<const uint8_t*>(h) + table_offset) return nullptr;
  return h;
}

// Checks and entry-width dispatch of the four decoding functions. `n` is a
// value count (plain) or an output count of which whole tuples are decoded;
// `single` asks for exactly one value or tuple.
template <bool kTuple>
Status decode_entry(const uint8_t** src, int32_t* offset, int16_t* dst, int32_t n, bool single,
                    const VLCDecodeSpec* spec) {
  ZR_CHECK_NULL(src);
  ZR_CHECK_NULL(offset);
  ZR_CHECK_NULL(dst);
  ZR_CHECK_NULL(spec);
  ZR_CHECK_NULL(*src);
  const DecodeHeader* h = valid_header(spec, kTuple);
  ZR_RETURN_IF(*offset < 0 || *offset > 7 || h == nullptr, StatusVLCBadArg);
  if constexpr (kTuple) {
    const TupleHeader* th = reinterpret_cast<const TupleHeader*>(h);
    const int32_t tuples = single ? 1 : n / th->g;
    if (tuples < 1) return StatusOk;
    switch (h->entry_width) {
      case 8: return decode_tuples<uint8_t>(src, offset, dst, tuples, th);
      case 16: return decode_tuples<uint16_t>(src, offset, dst, tuples, th);
      default: return decode_tuples<uint32_t>(src, offset, dst, tuples, th);
    }
  } else {
    if (single) n = 1;
    if (n < 1) return StatusOk;
    switch (h->entry_width) {
      case 8: return decode_plain<uint8_t>(src, offset, dst, n, h);
      case 16: return decode_plain<uint16_t>(src, offset, dst, n, h);
      default: return decode_plain<uint32_t>(src, offset, dst, n, h);
    }
  }
}

}  // namespace
}  // namespace veks::vlc

// ---------------------------------------------------------------------------
// Exported entry points
// ---------------------------------------------------------------------------
using namespace veks::vlc;

ZR_EXPORT Status veksVLCDecodeGetSize_32s(const VLCCodeRecord* records, int32_t count, const int32_t* widths,
                                          int32_t nWidths, int32_t* size) noexcept {
  return size_entry(records, count, widths, nWidths, kPlain, size);
}

ZR_EXPORT Status veksVLCDecodeInit_32s(const VLCCodeRecord* records, int32_t count, const int32_t* widths,
                                       int32_t nWidths, VLCDecodeSpec* spec) noexcept {
  return init_entry(records, count, widths, nWidths, kPlain, spec);
}

ZR_EXPORT Status veksVLCDecodeInitAlloc_32s(const VLCCodeRecord* records, int32_t count, const int32_t* widths,
                                            int32_t nWidths, VLCDecodeSpec** spec) noexcept {
  return alloc_entry(records, count, widths, nWidths, kPlain, spec);
}

ZR_EXPORT void veksVLCDecodeFree_32s(VLCDecodeSpec* spec) noexcept {
  if (spec == nullptr) return;
  DecodeHeader* h = header_of<DecodeHeader>(spec);
  h->magic = 0;
  if (h->allocated == 1) vekFree(spec);
}

ZR_EXPORT void veksVLCDecodeUTupleFree_32s(VLCDecodeSpec* spec) noexcept
    __attribute__((alias("veksVLCDecodeFree_32s")));

ZR_EXPORT Status veksVLCDecodeOne_1u16s(const uint8_t** src, int32_t* bitOffset, int16_t* dst,
                                        const VLCDecodeSpec* spec) noexcept {
  return decode_entry<false>(src, bitOffset, dst, 1, true, spec);
}

ZR_EXPORT Status veksVLCDecodeBlock_1u16s(const uint8_t** src, int32_t* bitOffset, int16_t* dst, int32_t count,
                                          const VLCDecodeSpec* spec) noexcept {
  return decode_entry<false>(src, bitOffset, dst, count, false, spec);
}

ZR_EXPORT Status veksVLCDecodeUTupleGetSize_32s(const VLCCodeRecord* records, int32_t count, const int32_t* widths,
                                                int32_t nWidths, int32_t G, int32_t B, int32_t* size) noexcept {
  return size_entry(records, count, widths, nWidths, Shape{true, G, B}, size);
}

ZR_EXPORT Status veksVLCDecodeUTupleInit_32s(const VLCCodeRecord* records, int32_t count, const int32_t* widths,
                                             int32_t nWidths, int32_t G, int32_t B, VLCDecodeSpec* spec) noexcept {
  return init_entry(records, count, widths, nWidths, Shape{true, G, B}, spec);
}

ZR_EXPORT Status veksVLCDecodeUTupleInitAlloc_32s(const VLCCodeRecord* records, int32_t count,
                                                  const int32_t* widths, int32_t nWidths, int32_t G, int32_t B,
                                                  VLCDecodeSpec** spec) noexcept {
  return alloc_entry(records, count, widths, nWidths, Shape{true, G, B}, spec);
}

ZR_EXPORT Status veksVLCDecodeUTupleOne_1u16s(const uint8_t** src, int32_t* bitOffset, int16_t* dst,
                                              const VLCDecodeSpec* spec) noexcept {
  return decode_entry<true>(src, bitOffset, dst, 0, true, spec);
}

ZR_EXPORT Status veksVLCDecodeUTupleBlock_1u16s(const uint8_t** src, int32_t* bitOffset, int16_t* dst, int32_t n,
                                                const VLCDecodeSpec* spec) noexcept {
  return decode_entry<true>(src, bitOffset, dst, n, false, spec);
}
