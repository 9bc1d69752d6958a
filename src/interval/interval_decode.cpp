// Interval-transform decoder.
//
// Every active byte waits for w more right-of occurrences before it occurs
// again; the next byte is the one with the smallest w, the lowest position
// among equals (byte 0, at position 255, counts as w = 0). The keys
// w·256 + position are kept in 16 blocks of 16 positions, each with an add
// that applies to its whole block and its minimum (add included): "one more
// right-of occurrence for every lower position" adds -256 to the blocks
// below and to the few keys of the chosen position's own block, and the
// choice is the least of 16 block minima. The loops are short and flat, so
// they vectorise and carry no long dependency chain. Keys are signed 64-bit:
// no value a record can hold (below 2^32) can overflow them, and they never
// go negative (a byte is chosen only when no lower one waits for less).
//
// Records are read in place from the source, each bounded by its own length;
// a record whose bits run out makes its byte inactive. The output is bounded
// by D, which also bounds the number of steps.
#include <algorithm>
#include <cstring>

#include "frame/check.h"
#include "frame/memory.h"
#include "frame/platform.h"
#include "interval/interval_internal.h"
#include "zeroro/interval.h"

namespace veks::interval {
namespace {

constexpr int64_t kInactive = int64_t{1} << 62;
constexpr int64_t kNoValue = -1;

struct RecordReader {
  uint32_t offset;  // record data within the source
  uint32_t bytes;
  uint64_t bit;     // next bit to read, from the record's start
};

struct DecodeState {
  int32_t max_dst;
  uint32_t zeros_left;       // occurrences of byte 0 still to come
  int64_t leaf[256];         // key of each position, less its block's add
  int64_t block_add[16];
  int64_t block_min[16];     // least key of the block, its add included
  uint32_t count[256];       // per byte, priming included
  uint8_t byte_at[256];
  uint8_t pos_of[256];
  RiceStats rice[kRecordCount];
  RecordReader reader[kRecordCount];
  // Per byte, its value after the pending one, read ahead so that reading
  // it is off the path from one choice to the next; kNoValue when its record
  // has no more.
  int64_t ahead[256];
};
static_assert(sizeof(DecodeState) <= kDecodeFixedBytes);

struct Decoder {
  DecodeState& s;
  const uint8_t* src;

  // ---- keys in blocks of 16 positions ----
  static constexpr uint32_t kBlock = 16;
  // Least of 16 keys by halving, for a short dependency chain.
  static int64_t least16(const int64_t* v) {
    int64_t m[8];
    for (int i = 0; i < 8; ++i) m[i] = std::min(v[i], v[i + 8]);
    for (int i = 0; i < 4; ++i) m[i] = std::min(m[i], m[i + 4]);
    return std::min(std::min(m[0], m[2]), std::min(m[1], m[3]));
  }
  void refresh(uint32_t block) { s.block_min[block] = least16(s.leaf + block * kBlock) + s.block_add[block]; }
  int64_t key(uint32_t pos) const { return s.leaf[pos] + s.block_add[pos / kBlock]; }
  void set_key(uint32_t pos, int64_t key) {
    s.leaf[pos] = key - s.block_add[pos / kBlock];
    refresh(pos / kBlock);
  }
  // Adds d to the keys of positions 0..end-1 and sets the key of position
  // end, refreshing its block once.
  void add_below_and_set(uint32_t end, int64_t d, int64_t key) {
    // Fixed trip counts with masks: the bounds change with every byte and
    // would be mispredicted as loop exits.
    const uint32_t block = end / kBlock;
    for (uint32_t b = 0; b < 256 / kBlock; ++b) {
      const int64_t add = b < block ? d : 0;
      s.block_add[b] += add;
      s.block_min[b] += add;
    }
    int64_t* l = s.leaf + block * kBlock;
    for (uint32_t i = 0; i < kBlock; ++i) l[i] += i < end % kBlock ? d : 0;
    s.leaf[end] = key - s.block_add[block];
    refresh(block);
  }
  int64_t least_key() const { return least16(s.block_min); }
  static_assert(256 / kBlock == 16);
  static bool active(int64_t key) { return key < kInactive / 2; }

  // ---- records ----
  bool bit(int rec, uint32_t* out) {
    RecordReader& r = s.reader[rec];
    if (r.bit >= uint64_t{r.bytes} * 8) return false;
    const uint8_t byte = src[r.offset + (r.bit >> 3)];
    *out = (byte >> (7 - (r.bit & 7))) & 1;
    ++r.bit;
    return true;
  }
  // n bits as a number modulo 2^32 (n may pass 32).
  bool bits(int rec, uint32_t n, uint32_t* out) {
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
  bool ones(int rec, uint32_t limit, uint32_t* q) {
    *q = 0;
    for (;;) {
      uint32_t b;
      if (!bit(rec, &b)) return false;
      if (b == 0 || ++*q == limit) return true;
    }
  }
  // The record's next value; false when its bits run out. The short-code
  // path is inlined into the loop; the rest is kept out of it.
  __attribute__((always_inline)) bool value(int rec, uint32_t* out) {
    RiceStats& st = s.rice[rec];
    // Most values are short codes: with 8 bytes of the record ahead, one
    // big-endian load holds at least 57 bits, enough for q < 8 ones, the 0
    // and k <= 32 remainder bits.
    RecordReader& at = s.reader[rec];
    const uint64_t byte = at.bit >> 3;
    if (byte + 8 <= at.bytes) {
      const uint64_t w = load_u64be(src + at.offset + byte) << (at.bit & 7);
      const uint32_t q = static_cast<uint32_t>(__builtin_clzll(~w | 1));
      if (q < kEscapeQuotient) {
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
  __attribute__((noinline)) bool value_slow(int rec, uint32_t* out) {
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

  void place(uint8_t b, uint32_t pos) {
    s.byte_at[pos] = b;
    s.pos_of[b] = static_cast<uint8_t>(pos);
  }
  // Moves the byte just decoded (at j) past its neighbour at `other`; both
  // keep what they wait for, so their keys move with the position.
  void swap_with(uint32_t j, uint32_t other) {
    const int64_t kb = key(j), kc = key(other);
    const uint8_t b = s.byte_at[j], c = s.byte_at[other];
    const int64_t shift = int64_t{other} - int64_t{j};
    s.leaf[other] = (active(kb) ? kb + shift : kInactive) - s.block_add[other / kBlock];
    s.leaf[j] = (active(kc) ? kc - shift : kInactive) - s.block_add[j / kBlock];
    refresh(j / kBlock);
    if (other / kBlock != j / kBlock) refresh(other / kBlock);
    place(b, other);
    place(c, j);
  }

  // Parses the 256 records in place; false when one passes the source's end.
  bool read_records(uint32_t src_len) {
    uint64_t at = 0;
    for (int i = 0; i < kRecordCount; ++i) {
      if (at + kLengthBytes > src_len) return false;
      const uint32_t len = load_u32be(src + at);
      at += kLengthBytes;
      if (len > src_len - at) return false;
      s.reader[i] = {static_cast<uint32_t>(at), len, 0};
      at += len;
    }
    return true;
  }

  Status run(uint8_t* dst, int32_t* dst_len, int32_t strategy) {
    for (int j = 0; j < 256; ++j) place(static_cast<uint8_t>(255 - j), j);
    std::memset(s.count, 0, sizeof s.count);
    std::memset(s.block_add, 0, sizeof s.block_add);
    for (int i = 0; i < kRecordCount; ++i) s.rice[i] = RiceStats{};
    for (uint32_t j = 0; j < 255; ++j) {
      uint32_t v;
      const uint8_t b = s.byte_at[j];
      s.leaf[j] = value(255 - b, &v) ? int64_t{v} * 256 + j : kInactive;
      s.ahead[b] = s.leaf[j] != kInactive && value(255 - b, &v) ? v : kNoValue;
    }
    uint32_t zeros = 0;
    s.zeros_left = value(255, &zeros) ? zeros : 0;
    s.leaf[255] = s.zeros_left ? 255 : kInactive;
    for (uint32_t b = 0; b < 256 / kBlock; ++b) refresh(b);

    const bool priming = primes(strategy);
    const Reorder reorder = reorder_of(strategy);
    const uint64_t skip = priming ? 256 : 0;
    for (uint64_t element = 0;; ++element) {
      const int64_t top = least_key();
      if (!active(top)) break;
      const uint32_t j = static_cast<uint32_t>(top & 255);
      const uint8_t b = s.byte_at[j];
      ++s.count[b];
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
      add_below_and_set(j, -256, next);
      if (element < skip) continue;
      const uint64_t index = element - skip;
      ZR_RETURN_IF(index >= static_cast<uint64_t>(s.max_dst), StatusBadSize);
      dst[index] = b;
      *dst_len = static_cast<int32_t>(index + 1);
      if (reorder == Reorder::kLeft && j >= 1 && j <= 254 && s.count[b] > s.count[s.byte_at[j - 1]])
        swap_with(j, j - 1);
      else if (reorder == Reorder::kRight && j <= 253 && s.count[b] > s.count[s.byte_at[j + 1]])
        swap_with(j, j + 1);
    }
    return StatusOk;
  }
};

}  // namespace
}  // namespace veks::interval

struct GITDecodeState : veks::interval::DecodeState {};

// ---------------------------------------------------------------------------
// Exported entry points
// ---------------------------------------------------------------------------

using namespace veks::interval;

namespace {

Status decode_size(int32_t max_src, int32_t* size) {
  ZR_RETURN_IF(max_src < 1, StatusBadSize);
  ZR_RETURN_IF(!veks::fits_i32(256 * record_budget_bytes(max_src) + kDecodeFixedBytes, size), StatusBadSize);
  return StatusOk;
}

Status init_decoder(int32_t max_dst, GITDecodeState* state) {
  ZR_CHECK_NULL(state);
  ZR_RETURN_IF(max_dst < 1, StatusBadSize);
  state->max_dst = max_dst;
  return StatusOk;
}

}  // namespace

ZR_EXPORT Status veksDecodeGITGetSize_8u(int32_t maxSrcLen, int32_t* size) noexcept {
  ZR_CHECK_NULL(size);
  return decode_size(maxSrcLen, size);
}

ZR_EXPORT Status veksDecodeGITInit_8u(int32_t maxDstLen, GITDecodeState* state) noexcept {
  return init_decoder(maxDstLen, state);
}

ZR_EXPORT Status veksDecodeGITInitAlloc_8u(int32_t maxSrcLen, int32_t maxDstLen,
                                           GITDecodeState** state) noexcept {
  ZR_CHECK_NULL(state);
  ZR_RETURN_IF(maxSrcLen < 1 || maxDstLen < 1, StatusBadSize);
  int32_t bytes;
  ZR_RETURN_IF_ERROR(decode_size(maxSrcLen, &bytes));
  return veks::init_alloc_second_form(state, bytes,
                                      [&](GITDecodeState* s) { return init_decoder(maxDstLen, s); });
}

ZR_EXPORT Status veksDecodeGIT_8u(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t* dstLen,
                                  GITStrategy strategy, GITDecodeState* state) noexcept {
  ZR_CHECK_NULL(src);
  ZR_CHECK_NULL(dst);
  ZR_CHECK_NULL(dstLen);
  ZR_CHECK_NULL(state);
  ZR_RETURN_IF(srcLen < 0, StatusBadSize);
  Decoder decoder{*state, src};
  ZR_RETURN_IF(!decoder.read_records(static_cast<uint32_t>(srcLen)), StatusBadSize);
  int32_t written = 0;
  const Status status = decoder.run(dst, &written, strategy);
  if (status < 0) return status;
  *dstLen = written;
  return StatusOk;
}
