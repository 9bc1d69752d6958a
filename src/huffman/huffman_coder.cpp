// Byte Huffman encoding and decoding, most significant bit first.
//
// The encoder moves whole 32-bit big-endian words: fewer than 32 bits stay
// pending in the state between calls and Final writes them out padded.
//
// The decoder keeps up to 64 pending bits left-aligned in the state. A
// window of 32 bits is always available while at least 32 bits are pending,
// so every code of up to 32 bits decodes from any bit position. Calls with
// room for many values build a lookup table of the codes of up to 11 bits
// on the stack; longer codes (and small calls) walk the per-length first
// codes. Both give the same values. An all-zero window is the code of the
// highest value among the longest codes, so runs of it come out of the same
// loop without special casing.
#include <cstring>

#include "frame/bit_io.h"
#include "frame/check.h"
#include "frame/platform.h"
#include "huffman/huffman_internal.h"

namespace veks::huffman {

namespace {

constexpr int kTableBits = 11;
// A call that decodes few values does not pay for building the table.
constexpr int32_t kTableMinValues = 512;
constexpr int32_t kTableMinBytes = 128;

// The encoder's unit is a 32-bit big-endian word: fewer than 32 bits stay
// owed between calls. Precondition: 32 <= w.count < 64.
ZR_FORCE_INLINE void flush_word(MsbBitWriter& w, uint8_t*& out) {
  w.count -= 32;
  store_u32be(out, static_cast<uint32_t>(w.bits >> w.count));
  out += 4;
}

Status encode(const uint8_t* src, int32_t src_bytes, uint8_t* dst, int32_t* dst_bytes, ByteHuffmanState* s) {
  const int32_t* lengths = s->code_lengths;
  const uint32_t* codes = s->codes;
  bool all_coded = true;
  for (int v = 0; v < 256; ++v) all_coded &= lengths[v] != 0;
  if (!all_coded) {
    // A byte without a code would be lost: refuse before writing anything.
    int missing = 0;
    for (int32_t i = 0; i < src_bytes; ++i) missing |= lengths[src[i]] == 0;
    ZR_RETURN_IF(missing, StatusBadLength);
  }
  // Between puts the writer may hold old bits above its count: only the
  // low `count` bits are ever stored, and they are masked before the state.
  MsbBitWriter w{load_bits(*s), static_cast<uint32_t>(s->bit_count)};  // count < 32
  uint8_t* out = dst;
  for (int32_t i = 0; i < src_bytes; ++i) {
    const uint8_t b = src[i];
    w.put(codes[b], static_cast<uint32_t>(lengths[b]));
    if (w.count >= 32) flush_word(w, out);
  }
  w.bits &= low_mask64(w.count);
  store_bits(*s, w.bits);
  s->bit_count = static_cast<int32_t>(w.count);
  *dst_bytes = static_cast<int32_t>(out - dst);
  return StatusOk;
}

Status encode_final(uint8_t* dst, int32_t* dst_bytes, const ByteHuffmanState& s) {
  MsbBitWriter w{load_bits(s), static_cast<uint32_t>(s.bit_count)};
  w.align(0);
  *dst_bytes = static_cast<int32_t>(w.flush(dst, w.count / 8));
  return StatusOk;
}

Status encode_one(uint8_t value, uint8_t* dst, int offset_bits, const ByteHuffmanState& s) {
  const int len = s.code_lengths[value];
  ZR_RETURN_IF(len == 0, StatusBadLength);
  // Bits before the offset are kept; the code follows; the rest of its last byte is 0.
  const uint64_t keep = static_cast<uint64_t>(dst[0] & (0xFF00u >> offset_bits) & 0xFF) << 56;
  const uint64_t bits = keep | (static_cast<uint64_t>(s.codes[value]) << (64 - offset_bits - len));
  const int bytes = (offset_bits + len + 7) / 8;
  for (int i = 0; i < bytes; ++i) dst[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  return StatusOk;
}

// Lookup table over the next kTableBits bits. An entry holds one or two
// whole codes that start there:
//   bits 0-7 first value, 8-15 second value, 16-21 bits of both codes,
//   22-23 number of values (1 or 2), 24-29 bits of the first code;
// 0 when the first code is longer than the table (or no code starts there).
constexpr uint32_t make_entry(int v1, int len1, int v2, int len2, int n) {
  return static_cast<uint32_t>(v1) | static_cast<uint32_t>(v2) << 8 | static_cast<uint32_t>(len1 + len2) << 16 |
         static_cast<uint32_t>(n) << 22 | static_cast<uint32_t>(len1) << 24;
}
ZR_FORCE_INLINE int entry_bits(uint32_t e) { return (e >> 16) & 63; }
ZR_FORCE_INLINE int entry_values(uint32_t e) { return (e >> 22) & 3; }
ZR_FORCE_INLINE int entry_first_bits(uint32_t e) { return e >> 24; }

void build_table(const ByteHuffmanState& s, uint32_t* table) {
  constexpr int kBits = kTableBits;
  std::memset(table, 0, sizeof(uint32_t) << kBits);
  // Values with a code that fits, shortest first, so the inner loop can stop early.
  uint8_t short_values[256];
  int n = 0;
  for (int len = s.min_length; len <= kBits && len <= s.max_length; ++len)
    for (int v = 0; v < 256; ++v)
      if (s.code_lengths[v] == len) short_values[n++] = static_cast<uint8_t>(v);
  for (int i = 0; i < n; ++i) {
    const int v1 = short_values[i], len1 = s.code_lengths[v1];
    const uint32_t base = s.codes[v1] << (kBits - len1);
    const uint32_t span = 1u << (kBits - len1);
    const uint32_t single = make_entry(v1, len1, 0, 0, 1);
    for (uint32_t k = 0; k < span; ++k) table[base + k] = single;
    for (int j = 0; j < n; ++j) {
      const int v2 = short_values[j], len2 = s.code_lengths[v2];
      if (len1 + len2 > kBits) break;
      const uint32_t at = base | s.codes[v2] << (kBits - len1 - len2);
      const uint32_t span2 = 1u << (kBits - len1 - len2);
      const uint32_t pair = make_entry(v1, len1, v2, len2, 2);
      for (uint32_t k = 0; k < span2; ++k) table[at + k] = pair;
    }
  }
}

template <bool kUseTable>
Status decode(const uint8_t* src, int32_t src_bytes, uint8_t* dst, int32_t* dst_values, ByteHuffmanState* s) {
  uint32_t table[kUseTable ? 1 << kTableBits : 1];
  if (kUseTable) build_table(*s, table);

  // Bits below the count are zero between calls; the fast refills leave
  // stream bits there, which clear_above() removes before the bytewise tail.
  MsbBitReader r{src, src + src_bytes, load_bits(*s), static_cast<uint32_t>(s->bit_count)};
  uint8_t* out = dst;
  uint8_t* const out_end = dst + *dst_values;
  Status status = StatusOk;

  auto decode_one = [&](uint8_t* value) -> int {
    if (kUseTable) {
      const uint32_t e = table[r.peek(kTableBits)];
      if (e != 0) {
        *value = static_cast<uint8_t>(e);
        return entry_first_bits(e);
      }
    }
    return decode_window(*s, static_cast<uint32_t>(r.peek(32)), value, kUseTable ? kTableBits + 1 : 0);
  };

  // Fast loop: 8 source bytes readable, so a refill is one load, and room
  // for eight values (an entry always stores two bytes). A refill leaves at
  // least 56 bits, enough for four table entries; a code longer than the
  // table (or none) takes the search with a 32-bit window. A full word left
  // by a failed call (64 bits) skips it: the refill needs count <= 63.
  static_assert(4 * kTableBits <= 56, "four table entries per refill");
  if (kUseTable && r.count < 64) {
    while (r.bytes_left() >= 8 && out_end - out >= 8) {
      r.refill_fast();
      int k = 0;
#pragma GCC unroll 4
      for (; k < 4; ++k) {
        const uint32_t e = table[r.peek(kTableBits)];
        if (ZR_UNLIKELY(e == 0)) break;
        store_u16le(out, static_cast<uint16_t>(e));
        out += entry_values(e);
        r.consume(entry_bits(e));
      }
      if (ZR_LIKELY(k == 4)) continue;
      if (r.count < 32) {
        if (r.bytes_left() < 8) break;
        r.refill_fast();
      }
      uint8_t value;
      const int len = decode_window(*s, static_cast<uint32_t>(r.peek(32)), &value, kTableBits + 1);
      if (ZR_UNLIKELY(len == 0)) {
        status = StatusBadLength;
        goto done;
      }
      *out++ = value;
      r.consume(len);
    }
  }
  while (r.bytes_left() >= 8 && out < out_end) {
    if (r.count < 32) r.refill_fast();
    do {
      uint8_t value;
      const int len = decode_one(&value);
      if (ZR_UNLIKELY(len == 0)) {
        status = StatusBadLength;
        goto done;
      }
      *out++ = value;
      r.consume(len);
    } while (r.count >= 32 && out < out_end);
  }
  // Padding with zeros gives the smallest possible continuation, so an
  // unassigned pattern stays unassigned whatever bits follow.
  if (r.count < 64) r.clear_above();
  while (out < out_end) {
    r.refill();
    uint8_t value;
    const int len = decode_one(&value);
    if (len == 0) {
      status = StatusBadLength;
      break;
    }
    if (static_cast<uint32_t>(len) > r.count) break;  // the source ran out inside this code
    *out++ = value;
    r.consume(len);
  }
done:
  if (r.count < 64) r.clear_above();
  store_bits(*s, r.bits);
  s->bit_count = static_cast<int32_t>(r.count);
  *dst_values = static_cast<int32_t>(out - dst);
  return status;
}

Status decode_one_at(const uint8_t* src, int offset_bits, uint8_t* dst, const ByteHuffmanState& s) {
  const int bytes = (offset_bits + s.max_length + 7) / 8;
  uint64_t w = 0;
  for (int i = 0; i < bytes; ++i) w |= static_cast<uint64_t>(src[i]) << (56 - 8 * i);
  w <<= offset_bits;
  uint8_t value;
  ZR_RETURN_IF(decode_window(s, static_cast<uint32_t>(w >> 32), &value) == 0, StatusBadLength);
  *dst = value;
  return StatusOk;
}

}  // namespace

}  // namespace veks::huffman

// ---------------------------------------------------------------------------
// Exported entry points
// ---------------------------------------------------------------------------

using namespace veks::huffman;

ZR_EXPORT Status veksEncodeHuff_8u(const uint8_t* pSrc, int32_t srcLen, uint8_t* pDst, int32_t* pDstLen,
                                   ByteHuffmanState* pState) noexcept {
  ZR_CHECK_NULL(pSrc);
  ZR_CHECK_NULL(pDst);
  ZR_CHECK_NULL(pDstLen);
  ZR_CHECK_NULL(pState);
  ZR_RETURN_IF(srcLen < 1, StatusBadSize);
  return encode(pSrc, srcLen, pDst, pDstLen, pState);
}

ZR_EXPORT Status veksEncodeHuffOne_8u(uint8_t src, uint8_t* pDst, int32_t dstBitOffset,
                                      const ByteHuffmanState* pState) noexcept {
  ZR_CHECK_NULL(pDst);
  ZR_CHECK_NULL(pState);
  ZR_RETURN_IF(dstBitOffset < 0 || dstBitOffset > 7, StatusBadSize);
  return encode_one(src, pDst, dstBitOffset, *pState);
}

ZR_EXPORT Status veksEncodeHuffFinal_8u(uint8_t* pDst, int32_t* pDstLen, const ByteHuffmanState* pState) noexcept {
  ZR_CHECK_NULL(pDst);
  ZR_CHECK_NULL(pDstLen);
  ZR_CHECK_NULL(pState);
  return encode_final(pDst, pDstLen, *pState);
}

ZR_EXPORT Status veksDecodeHuff_8u(const uint8_t* pSrc, int32_t srcLen, uint8_t* pDst, int32_t* pDstLen,
                                   ByteHuffmanState* pState) noexcept {
  ZR_CHECK_NULL(pSrc);
  ZR_CHECK_NULL(pDst);
  ZR_CHECK_NULL(pDstLen);
  ZR_CHECK_NULL(pState);
  ZR_RETURN_IF(srcLen < 1 || *pDstLen < 1, StatusBadSize);
  ZR_RETURN_IF(pState->decoder_ready != kDecoderReady, StatusNullPtr);
  if (*pDstLen >= kTableMinValues && srcLen >= kTableMinBytes) return decode<true>(pSrc, srcLen, pDst, pDstLen, pState);
  return decode<false>(pSrc, srcLen, pDst, pDstLen, pState);
}

ZR_EXPORT Status veksDecodeHuffOne_8u(const uint8_t* pSrc, int32_t srcBitOffset, uint8_t* pDst,
                                      const ByteHuffmanState* pState) noexcept {
  ZR_CHECK_NULL(pSrc);
  ZR_CHECK_NULL(pDst);
  ZR_CHECK_NULL(pState);
  ZR_RETURN_IF(srcBitOffset < 0 || srcBitOffset > 7 || pState->max_length <= 0, StatusBadSize);
  ZR_RETURN_IF(pState->decoder_ready != kDecoderReady, StatusNullPtr);
  return decode_one_at(pSrc, srcBitOffset, pDst, *pState);
}
