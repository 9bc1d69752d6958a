// Interval-transform decoder.
//
// Every active byte waits for w more right-of occurrences before it occurs
// again; the next byte is the one with the smallest w, the lowest position
// among equals (byte 0, at position 255, counts as w = 0). The keys
// w·256 + position live in a min tree over the 256 positions with lazy adds,
// so "one more right-of occurrence for every lower position" is a prefix add
// of -256 and the choice is the root: a few 8-step walks per byte instead of
// a scan of all 256. Keys are signed 64-bit, so no value a record can hold
// (below 2^32) can overflow them.
//
// Records are read in place from the source, each bounded by its own length;
// a record whose bits run out makes its byte inactive. The output is bounded
// by D, which also bounds the number of steps.
#include <algorithm>
#include <cstring>

#include "frame/check.h"
#include "frame/memory.h"
#include "frame/platform.h"
#include "git/git_internal.h"
#include "zeroro/git.h"

namespace veks::git {
namespace {

constexpr int64_t kInactive = int64_t{1} << 62;

struct RecordReader {
  uint32_t offset;  // record data within the source
  uint32_t bytes;
  uint64_t bit;     // next bit to read, from the record's start
};

struct DecodeState {
  int32_t max_dst;
  uint32_t zeros_left;       // occurrences of byte 0 still to come
  int64_t tree_min[512];     // node 1 is the root; leaf of position j is 256 + j
  int64_t tree_add[256];     // pending add of each inner node's whole range
  uint32_t count[256];       // per byte, priming included
  uint8_t byte_at[256];
  uint8_t pos_of[256];
  RiceStats rice[kRecordCount];
  RecordReader reader[kRecordCount];
};
static_assert(sizeof(DecodeState) <= kDecodeFixedBytes);

struct Decoder {
  DecodeState& s;
  const uint8_t* src;

  // ---- min tree over positions, keys w·256 + position ----
  int64_t ancestors_add(uint32_t leaf) const {
    int64_t a = 0;
    for (uint32_t v = leaf >> 1; v >= 1; v >>= 1) a += s.tree_add[v];
    return a;
  }
  void pull_up(uint32_t v) {
    for (v >>= 1; v >= 1; v >>= 1) s.tree_min[v] = std::min(s.tree_min[2 * v], s.tree_min[2 * v + 1]) + s.tree_add[v];
  }
  int64_t key(uint32_t pos) const { return s.tree_min[256 + pos] + ancestors_add(256 + pos); }
  void set_key(uint32_t pos, int64_t key) {
    s.tree_min[256 + pos] = key - ancestors_add(256 + pos);
    pull_up(256 + pos);
  }
  void apply(uint32_t v, int64_t d) {
    s.tree_min[v] += d;
    if (v < 256) s.tree_add[v] += d;
  }
  // Adds d to the keys of positions 0..end-1.
  void add_below(uint32_t end, int64_t d) {
    if (end == 0) return;
    uint32_t l = 256, r = 256 + end;
    while (l < r) {
      if (l & 1) apply(l++, d);
      if (r & 1) apply(--r, d);
      l >>= 1;
      r >>= 1;
    }
    pull_up(256);
    pull_up(256 + end - 1);
  }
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
  // The record's next value; false when its bits run out.
  bool value(int rec, uint32_t* out) {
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
    set_key(other, active(kb) ? kb + shift : kInactive);
    set_key(j, active(kc) ? kc - shift : kInactive);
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
    std::memset(s.tree_add, 0, sizeof s.tree_add);
    for (int i = 0; i < kRecordCount; ++i) s.rice[i] = RiceStats{};
    for (uint32_t j = 0; j < 255; ++j) {
      uint32_t v;
      const uint8_t b = s.byte_at[j];
      s.tree_min[256 + j] = value(255 - b, &v) ? int64_t{v} * 256 + j : kInactive;
    }
    uint32_t zeros = 0;
    s.zeros_left = value(255, &zeros) ? zeros : 0;
    s.tree_min[256 + 255] = s.zeros_left ? 255 : kInactive;
    for (uint32_t v = 255; v >= 1; --v) s.tree_min[v] = std::min(s.tree_min[2 * v], s.tree_min[2 * v + 1]);

    const bool priming = primes(strategy);
    const Reorder reorder = reorder_of(strategy);
    const uint64_t skip = priming ? 256 : 0;
    for (uint64_t element = 0;; ++element) {
      const int64_t top = s.tree_min[1];
      if (!active(top)) break;
      const uint32_t j = static_cast<uint32_t>(top & 255);
      const uint8_t b = s.byte_at[j];
      ++s.count[b];
      add_below(j, -256);
      if (b != 0) {
        uint32_t v;
        set_key(j, value(255 - b, &v) ? int64_t{v} * 256 + j : kInactive);
      } else if (--s.zeros_left == 0) {
        set_key(255, kInactive);
      }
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
}  // namespace veks::git

struct GITDecodeState : veks::git::DecodeState {};

// ---------------------------------------------------------------------------
// Exported entry points
// ---------------------------------------------------------------------------

using namespace veks::git;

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
