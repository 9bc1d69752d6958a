// VLC encoder: the code table built from (value, code, length) records, and the
// writers of codes into an MSB-first bit stream at any bit position.
//
// The table indexes two arrays by value - smallest: code lengths (2^k entries)
// and codes (R + 1 entries, pre-masked to their length). Values no record
// names keep length 0, so the coders can refuse them instead of emitting
// garbage.
//
// Writes are byte-granular: the bits of the start byte before the offset are
// kept, whole bytes are stored as they fill, and the rest of the last code's
// final byte is set to 1 bits. No byte outside [start byte, last code byte]
// is read or written, so buffers that end right after the stream are safe.
#include <cstring>

#include "frame/bit_io.h"
#include "frame/check.h"
#include "frame/memory.h"
#include "frame/size.h"
#include "vlc/vlc_internal.h"

namespace veks::vlc {
namespace {

struct Range {
  int64_t smallest;
  int64_t largest;
};

// Size and range of a record table; StatusVLCBadArg for lengths outside
// 1..32 or a size that does not fit int32.
Status encode_layout(const VLCCodeRecord* records, int32_t count, Range* range, int32_t* bits_k,
                     int32_t* size) {
  int64_t lo = records[0].value, hi = records[0].value;
  for (int32_t i = 0; i < count; ++i) {
    ZR_RETURN_IF(records[i].codeLength < 1 || records[i].codeLength > kMaxCodeBits, StatusVLCBadArg);
    lo = records[i].value < lo ? records[i].value : lo;
    hi = records[i].value > hi ? records[i].value : hi;
  }
  const int64_t r = hi - lo;
  int32_t k = 0;
  while ((int64_t{1} << k) <= r + 1) ++k;  // binary digits of R + 1
  const int64_t bytes = 4 * (r + (int64_t{1} << k)) + 68;
  ZR_RETURN_IF(!fits_i32(bytes, size), StatusVLCBadArg);
  *range = {lo, hi};
  *bits_k = k;
  return StatusOk;
}

Status build_encode_spec(const VLCCodeRecord* records, int32_t count, void* block, int32_t allocated) {
  Range range;
  int32_t k = 0, size = 0;
  ZR_RETURN_IF_ERROR(encode_layout(records, count, &range, &k, &size));
  EncodeHeader* h = header_of<EncodeHeader>(block);
  uint32_t* lengths = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(h) + 32);
  const uint64_t entries = uint64_t{1} << k;
  const uint64_t range_entries = static_cast<uint64_t>(range.largest - range.smallest) + 1;
  uint32_t* codes = lengths + entries;
  std::memset(lengths, 0, entries * 4);
  std::memset(codes, 0, range_entries * 4);
  for (int32_t i = count - 1; i >= 0; --i) {  // last to first: the first record wins
    const uint64_t idx = static_cast<uint64_t>(records[i].value - range.smallest);
    const int32_t len = records[i].codeLength;
    lengths[idx] = static_cast<uint32_t>(len);
    codes[idx] = len == 32 ? records[i].code : (records[i].code & ((1u << len) - 1));
  }
  h->length_table = lengths;
  h->value_offset = static_cast<int32_t>(static_cast<uint32_t>(-range.smallest));
  h->length_table_bits = k;
  h->allocated = allocated;
  h->magic = kEncodeMagic;
  h->value_range = static_cast<uint32_t>(range.largest - range.smallest);
  return StatusOk;
}

const EncodeHeader* valid_header(const VLCEncodeSpec* spec) {
  const EncodeHeader* h = header_of<EncodeHeader>(spec);
  return h->magic == kEncodeMagic ? h : nullptr;
}

// Table index of a value, or -1 when no record names it.
ZR_FORCE_INLINE int64_t index_of(const EncodeHeader* h, int16_t value) {
  const uint32_t idx = static_cast<uint32_t>(static_cast<int32_t>(value)) +
                       static_cast<uint32_t>(h->value_offset);
  if (idx > h->value_range || h->length_table[idx] == 0) return -1;
  return idx;
}

// The stream at `out`, written in 32-bit big-endian words; fewer than 32
// bits owed between codes. Between puts the writer may hold old bits above
// its count: only the low `count` bits are ever stored.
struct ByteWriter {
  uint8_t* out;
  MsbBitWriter bits;

  ZR_FORCE_INLINE void put(uint32_t code, int len) {
    bits.put(code, static_cast<uint32_t>(len));
    if (bits.count >= 32) {
      bits.count -= 32;
      store_u32be(out, static_cast<uint32_t>(bits.bits >> bits.count));
      out += 4;
    }
  }
  // Stores whole bytes, then the partial byte filled with 1 bits; returns
  // the offset in the byte at `out`.
  int finish() {
    bits.bits &= low_mask64(bits.count);
    const int offset = static_cast<int>(bits.count & 7);
    bits.align(1);
    out += bits.flush(out, bits.count / 8);
    if (offset > 0) --out;
    return offset;
  }
};

ZR_FORCE_INLINE ByteWriter start_writer(uint8_t* p, int offset) {
  // Only the start byte's bits before the offset are read back.
  return ByteWriter{p, {offset ? static_cast<uint64_t>(*p >> (8 - offset)) : 0u, static_cast<uint32_t>(offset)}};
}

}  // namespace
}  // namespace veks::vlc

// ---------------------------------------------------------------------------
// Exported entry points
// ---------------------------------------------------------------------------
using namespace veks::vlc;

ZR_EXPORT Status veksVLCEncodeGetSize_32s(const VLCCodeRecord* records, int32_t count,
                                          int32_t* size) noexcept {
  ZR_CHECK_NULL(records);
  ZR_CHECK_NULL(size);
  ZR_RETURN_IF(count < 1, StatusVLCBadArg);
  Range range;
  int32_t k = 0;
  return encode_layout(records, count, &range, &k, size);
}

ZR_EXPORT Status veksVLCEncodeInit_32s(const VLCCodeRecord* records, int32_t count,
                                       VLCEncodeSpec* spec) noexcept {
  ZR_CHECK_NULL(records);
  ZR_CHECK_NULL(spec);
  ZR_RETURN_IF(count < 1, StatusVLCBadArg);
  return build_encode_spec(records, count, spec, 0);
}

ZR_EXPORT Status veksVLCEncodeInitAlloc_32s(const VLCCodeRecord* records, int32_t count,
                                            VLCEncodeSpec** spec) noexcept {
  ZR_CHECK_NULL(records);
  ZR_CHECK_NULL(spec);
  ZR_RETURN_IF(count < 1, StatusVLCBadArg);
  Range range;
  int32_t k = 0, size = 0;
  ZR_RETURN_IF_ERROR(encode_layout(records, count, &range, &k, &size));
  void* block = veks::allocate_bytes(size);
  ZR_RETURN_IF(block == nullptr, StatusNoMemory);
  build_encode_spec(records, count, block, 1);  // cannot fail: the layout was checked
  *spec = static_cast<VLCEncodeSpec*>(block);
  return StatusOk;
}

ZR_EXPORT void veksVLCEncodeFree_32s(VLCEncodeSpec* spec) noexcept {
  if (spec == nullptr) return;
  EncodeHeader* h = header_of<EncodeHeader>(spec);
  h->magic = 0;
  if (h->allocated == 1) vekFree(spec);
}

ZR_EXPORT Status veksVLCEncodeOne_16s1u(int16_t value, uint8_t** dst, int32_t* bitOffset,
                                        const VLCEncodeSpec* spec) noexcept {
  ZR_CHECK_NULL(spec);
  ZR_CHECK_NULL(dst);
  ZR_CHECK_NULL(bitOffset);
  ZR_CHECK_NULL(*dst);
  const EncodeHeader* h = valid_header(spec);
  ZR_RETURN_IF(h == nullptr || *bitOffset < 0 || *bitOffset > 7, StatusVLCBadArg);
  const int64_t idx = index_of(h, value);
  ZR_RETURN_IF(idx < 0, StatusVLCBadArg);
  const uint32_t* codes = h->length_table + (uint64_t{1} << h->length_table_bits);
  const int len = static_cast<int>(h->length_table[idx]);
  ByteWriter w = start_writer(*dst, *bitOffset);
  w.put(codes[idx], len);
  *bitOffset = w.finish();
  *dst = w.out;
  return StatusOk;
}

ZR_EXPORT Status veksVLCEncodeBlock_16s1u(const int16_t* src, int32_t count, uint8_t** dst,
                                          int32_t* bitOffset, const VLCEncodeSpec* spec) noexcept {
  ZR_CHECK_NULL(src);
  ZR_CHECK_NULL(spec);
  ZR_CHECK_NULL(dst);
  ZR_CHECK_NULL(bitOffset);
  ZR_CHECK_NULL(*dst);
  ZR_RETURN_IF(count < 1, StatusVLCBadArg);
  const EncodeHeader* h = valid_header(spec);
  ZR_RETURN_IF(*bitOffset < 0 || *bitOffset > 7 || h == nullptr, StatusVLCBadArg);
  for (int32_t i = 0; i < count; ++i) ZR_RETURN_IF(index_of(h, src[i]) < 0, StatusVLCBadArg);
  const uint32_t* lengths = h->length_table;
  const uint32_t* codes = lengths + (uint64_t{1} << h->length_table_bits);
  const uint32_t offset = static_cast<uint32_t>(h->value_offset);
  ByteWriter w = start_writer(*dst, *bitOffset);
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t idx = static_cast<uint32_t>(static_cast<int32_t>(src[i])) + offset;
    w.put(codes[idx], static_cast<int>(lengths[idx]));
  }
  *bitOffset = w.finish();
  *dst = w.out;
  return StatusOk;
}

ZR_EXPORT Status veksVLCCountBits_16s32s(const int16_t* src, int32_t count, int32_t* bits,
                                         const VLCEncodeSpec* spec) noexcept {
  ZR_CHECK_NULL(src);
  ZR_CHECK_NULL(bits);
  ZR_CHECK_NULL(spec);
  ZR_RETURN_IF(count < 1, StatusVLCBadArg);
  const EncodeHeader* h = valid_header(spec);
  ZR_RETURN_IF(h == nullptr, StatusVLCBadArg);
  int64_t total = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int64_t idx = index_of(h, src[i]);
    ZR_RETURN_IF(idx < 0, StatusVLCBadArg);
    total += h->length_table[idx];
  }
  ZR_RETURN_IF(!veks::fits_i32(total, bits), StatusVLCBadArg);
  return StatusOk;
}
