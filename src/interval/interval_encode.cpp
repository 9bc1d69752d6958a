// Interval-transform encoder.
//
// Every byte value keeps its own record and Rice coder. The interval of an
// occurrence of b is the number of occurrences, since b's previous one, of
// bytes that stood right of b when they occurred. Occurrences are counted per
// position in a complete binary tree over the 256 positions, so the right-of
// total of a position is the sum of right siblings on its leaf-to-root path
// (8 steps). Each position keeps the total seen at its byte's last occurrence;
// when two neighbours change places the leaf counts stay where they are and
// the moved byte's kept total is shifted by the leaf count it moved across,
// which keeps every pending interval intact.
//
// Record writes are bounded: each write first checks the record's capacity,
// so a long escape chain ends the call with StatusBadSize.
#include <cstring>

#include "frame/check.h"
#include "frame/memory.h"
#include "frame/platform.h"
#include "interval/interval_internal.h"
#include "zeroro/interval.h"

namespace veks::interval {
namespace {

// One record being written: whole bytes in the record buffer, the rest owed.
struct RecordWriter {
  uint64_t owed = 0;       // right-aligned; fewer than 8 bits between puts
  uint32_t owed_bits = 0;
  uint32_t bytes = 0;      // bytes written to the record buffer
};

// Block layout: [ EncodeState | 256 record buffers of S bytes ]. A record may
// hold S bytes; the reported size budgets 8⌊S/8⌋ for each, and the fixed part
// covers the up to 7·256 bytes more. The stream goes straight to the
// destination, so the D-byte share of the block is not used.
struct EncodeState {
  int32_t max_src;          // S, raised to 4096 when smaller
  int32_t max_dst;          // D (8192 when S was raised)
  uint32_t record_capacity; // S
  uint32_t tree[512];       // node 1 is the root; leaf of position j is 256 + j
  uint32_t kept[256];       // per position: right-of total at its byte's last occurrence
  uint32_t count[256];      // per byte: occurrences so far, priming included
  uint8_t byte_at[256];
  uint8_t pos_of[256];
  RiceStats rice[kRecordCount];
  RecordWriter writer[kRecordCount];
};

constexpr size_t kRecordsOffset = (sizeof(EncodeState) + 63) / 64 * 64;
static_assert(kRecordsOffset + 7 * kRecordCount <= kEncodeFixedBytes);

struct Coder {
  EncodeState& s;
  uint8_t* records;  // record i at records + i * record_capacity

  uint32_t right_of(uint32_t pos) const {
    uint32_t v = 256 + pos, total = 0;
    for (; v > 1; v >>= 1)
      if (!(v & 1)) total += s.tree[v + 1];
    return total;
  }
  void add_occurrence(uint32_t pos) {
    for (uint32_t v = 256 + pos; v >= 1; v >>= 1) ++s.tree[v];
  }

  // Bit writing with the capacity check first. Every record keeps at least
  // one bit of room for its padding.
  bool room(int rec, uint64_t bits) const {
    const RecordWriter& w = s.writer[rec];
    const uint64_t used = uint64_t{w.bytes} * 8 + w.owed_bits;
    return used + bits <= uint64_t{s.record_capacity} * 8 - 1;
  }
  void put(int rec, uint32_t value, uint32_t n) {  // n <= 32, room checked
    RecordWriter& w = s.writer[rec];
    uint8_t* out = records + size_t(rec) * s.record_capacity;
    w.owed = (w.owed << n) | value;
    w.owed_bits += n;
    while (w.owed_bits >= 8) {
      w.owed_bits -= 8;
      out[w.bytes++] = static_cast<uint8_t>(w.owed >> w.owed_bits);
    }
    w.owed &= (uint64_t{1} << w.owed_bits) - 1;
  }
  void put_ones(int rec, uint32_t q) { put(rec, (1u << q) - 1, q); }  // q < 32
  // The low k bits of v (k may pass 32: the bits above v's are zeros).
  void put_low(int rec, uint32_t v, uint32_t k) {
    for (; k > 32; k -= 32) put(rec, 0, 32);
    put(rec, k == 32 ? v : v & ((1u << k) - 1), k);
  }

  bool code_value(int rec, uint32_t x) {
    RiceStats& r = s.rice[rec];
    uint32_t k = r.k;
    const uint32_t q = x >> shift_of(k);
    if (q < kEscapeQuotient) {
      if (!room(rec, uint64_t{q} + 1 + k)) return false;
      r.before_value();
      put_ones(rec, q);
      put(rec, 0, 1);
      put_low(rec, x - (q << shift_of(k)), k);
      r.after_value(x);
      return true;
    }
    if (!room(rec, kEscapeQuotient)) return false;
    put_ones(rec, kEscapeQuotient);
    for (;;) {
      x -= kEscapeQuotient << shift_of(k);
      k *= 2;  // wraps: unsigned
      if ((x >> shift_of(k)) < kEscapeQuotient) break;
      if (!room(rec, 1)) return false;
      put(rec, 1, 1);
    }
    const uint32_t tail_q = x >> shift_of(k);
    if (!room(rec, uint64_t{tail_q} + 2 + k)) return false;
    put(rec, 0, 1);
    put_ones(rec, tail_q);
    put(rec, 0, 1);
    // The remainder below the quotient: for k < 32 these are x's low k bits.
    put_low(rec, x - (tail_q << shift_of(k)), k);
    return true;
  }

  // One occurrence of b; reorders when `reorder` allows.
  bool occur(uint8_t b, Reorder reorder) {
    ++s.count[b];
    const uint32_t j = s.pos_of[b];
    if (j != 255) {
      const uint32_t total = right_of(j);
      const uint32_t interval = total - s.kept[j];
      s.kept[j] = total;
      if (!code_value(255 - b, interval)) return false;
    }
    add_occurrence(j);
    if (reorder == Reorder::kLeft && j >= 1 && j <= 254 && s.count[b] > s.count[s.byte_at[j - 1]]) {
      const uint8_t c = s.byte_at[j - 1];
      const uint32_t c_kept = s.kept[j - 1] - s.tree[256 + j];
      place(b, j - 1);
      place(c, j);
      s.kept[j - 1] = right_of(j - 1);
      s.kept[j] = c_kept;
    } else if (reorder == Reorder::kRight && j <= 253 && s.count[b] > s.count[s.byte_at[j + 1]]) {
      const uint8_t c = s.byte_at[j + 1];
      const uint32_t c_kept = s.kept[j + 1] + s.tree[256 + j + 1];
      place(b, j + 1);
      place(c, j);
      s.kept[j + 1] = right_of(j + 1);
      s.kept[j] = c_kept;
    }
    return true;
  }
  void place(uint8_t b, uint32_t pos) {
    s.byte_at[pos] = b;
    s.pos_of[b] = static_cast<uint8_t>(pos);
  }

  void reset() {
    std::memset(s.tree, 0, sizeof s.tree);
    std::memset(s.kept, 0, sizeof s.kept);
    std::memset(s.count, 0, sizeof s.count);
    for (int j = 0; j < 256; ++j) place(static_cast<uint8_t>(255 - j), j);
    for (int i = 0; i < kRecordCount; ++i) {
      s.rice[i] = RiceStats{};
      s.writer[i] = RecordWriter{};
    }
  }

  // Pads every record with 1 bits (a whole 0xFF on a byte boundary); the
  // room check kept one bit for this.
  void finish_records() {
    for (int i = 0; i < kRecordCount; ++i) {
      const uint32_t pad = 8 - s.writer[i].owed_bits;
      put_ones(i, pad);
    }
  }
};

Status size_for(int32_t max_src, int32_t max_dst, int32_t* size, int32_t* raised_src, int32_t* raised_dst) {
  ZR_RETURN_IF(max_src < 1 || max_dst < 1, StatusBadSize);
  Status status = StatusOk;
  if (max_src < kMinSrcBytes) {
    max_src = kMinSrcBytes;
    max_dst = kRaisedDstBytes;
    status = StatusDstFull;
  }
  const int64_t bytes = 256 * record_budget_bytes(max_src) + int64_t{max_dst} / 8 * 8 + kEncodeFixedBytes;
  ZR_RETURN_IF(!fits_i32(bytes, size), StatusBadSize);
  *raised_src = max_src;
  *raised_dst = max_dst;
  return status;
}

Status init_encoder(int32_t max_src, int32_t max_dst, EncodeState* s) {
  int32_t size, src, dst;
  const Status status = size_for(max_src, max_dst, &size, &src, &dst);
  if (status < 0) return status;
  s->max_src = src;
  s->max_dst = dst;
  s->record_capacity = static_cast<uint32_t>(src);
  return status;
}

Status encode(const uint8_t* src, int32_t src_len, uint8_t* dst, int32_t* dst_len, int32_t strategy,
              EncodeState& s) {
  Coder coder{s, reinterpret_cast<uint8_t*>(&s) + kRecordsOffset};
  coder.reset();
  if (primes(strategy))
    for (int b = 0; b < 256; ++b)
      if (!coder.occur(static_cast<uint8_t>(b), Reorder::kNone)) return StatusBadSize;
  const Reorder reorder = reorder_of(strategy);
  for (int32_t i = 0; i < src_len; ++i)
    if (!coder.occur(src[i], reorder)) return StatusBadSize;
  if (!coder.code_value(255, s.count[0])) return StatusBadSize;
  coder.finish_records();

  int64_t total = int64_t{kRecordCount} * kLengthBytes;
  for (int i = 0; i < kRecordCount; ++i) total += s.writer[i].bytes;
  ZR_RETURN_IF(total > s.max_dst, StatusBadSize);
  uint8_t* out = dst;
  for (int i = 0; i < kRecordCount; ++i) {
    const uint32_t len = s.writer[i].bytes;
    store_u32be(out, len);
    std::memcpy(out + kLengthBytes, coder.records + size_t(i) * s.record_capacity, len);
    out += kLengthBytes + len;
  }
  *dst_len = static_cast<int32_t>(total);
  return StatusOk;
}

}  // namespace
}  // namespace veks::interval

struct GITEncodeState : veks::interval::EncodeState {};

// ---------------------------------------------------------------------------
// Exported entry points
// ---------------------------------------------------------------------------

using namespace veks::interval;

ZR_EXPORT Status veksEncodeGITGetSize_8u(int32_t maxSrcLen, int32_t maxDstLen, int32_t* size) noexcept {
  ZR_CHECK_NULL(size);
  int32_t bytes, src, dst;
  const Status status = size_for(maxSrcLen, maxDstLen, &bytes, &src, &dst);
  if (status >= 0) *size = bytes;
  return status;
}

ZR_EXPORT Status veksEncodeGITInit_8u(int32_t maxSrcLen, int32_t maxDstLen, GITEncodeState* state) noexcept {
  ZR_CHECK_NULL(state);
  return init_encoder(maxSrcLen, maxDstLen, state);
}

ZR_EXPORT Status veksEncodeGITInitAlloc_8u(int32_t maxSrcLen, int32_t maxDstLen,
                                           GITEncodeState** state) noexcept {
  int32_t bytes, src, dst;
  const Status sized = size_for(maxSrcLen, maxDstLen, &bytes, &src, &dst);
  if (sized < 0) return sized;
  ZR_CHECK_NULL(state);
  Status status = StatusOk;
  const Status alloc = veks::init_alloc_first_form(
      state, bytes, [&](GITEncodeState* s) { status = init_encoder(maxSrcLen, maxDstLen, s); });
  return alloc < 0 ? alloc : status;
}

ZR_EXPORT Status veksEncodeGIT_8u(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t* dstLen,
                                  GITStrategy strategy, GITEncodeState* state) noexcept {
  ZR_CHECK_NULL(src);
  ZR_CHECK_NULL(dst);
  ZR_CHECK_NULL(dstLen);
  ZR_CHECK_NULL(state);
  ZR_RETURN_IF(srcLen < 0 || srcLen > state->max_src, StatusBadSize);
  return encode(src, srcLen, dst, dstLen, strategy, *state);
}
