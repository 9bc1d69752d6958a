// Inverse Burrows-Wheeler transform. Counting the bytes of the last column
// gives, for every row, the row of its successor rotation; following that
// chain from the primary index spells the block. For blocks below 2^24
// bytes the chain entry also carries the byte (index << 8 | byte), so each
// step costs one random access instead of two. Every entry stays in
// 0..len-1 whatever the input, so arbitrary bytes never read astray.
#include <cstring>

#include "blocksort/transform_internal.h"
#include "frame/check.h"
#include "frame/platform.h"
#include "frame/size.h"

namespace veks::blocksort {
namespace {

constexpr int32_t kPackedMaxLen = 1 << 24;

// Interleaved walk. One chain is a string of dependent cache misses, so the
// rows are cut at a few hundred evenly spaced start rows (and the primary
// index) into segments that several cursors walk side by side: a first pass
// measures every segment and finds its successor, a second writes each at
// its place. Start rows are flagged in bit 31 of the entry, free below 2^23
// rows. Inputs that are no transform of anything (the chain from the index
// is not one cycle through all rows) make this report failure; the serial
// walk then gives the output it always gives.
constexpr int32_t kMarkedMaxLen = 1 << 23;
constexpr int32_t kInterleaveMinLen = 1 << 15;
constexpr uint32_t kMark = 1u << 31;
constexpr uint32_t kRowMask = kMarkedMaxLen - 1;
constexpr int kCursors = 32;
constexpr int32_t kSegments = 1024;

struct Segments {
  int32_t stride, count, index, index_seg;
  int32_t length[kSegments + 1];
  int32_t next[kSegments + 1];
  int32_t offset[kSegments + 1];

  // Segments 0..kSegments-1 start at multiples of the stride; segment
  // kSegments, when present, at the index.
  int32_t start(int32_t s) const { return s == kSegments ? index : s * stride; }
  int32_t of_row(uint32_t row) const {
    return static_cast<int32_t>(row) == index ? index_seg : static_cast<int32_t>(row) / stride;
  }
};

// Pass 1: segment lengths and successors. false when the steps exceed n,
// which a single cycle never needs (it also ends a cycle without a start).
bool measure_segments(const uint32_t* vec, int32_t n, Segments& g) {
  uint32_t p[kCursors];
  int32_t seg[kCursors], len[kCursors];
  int32_t queued = 0, active = 0;
  for (; active < kCursors && queued < g.count; ++active, ++queued) {
    seg[active] = queued;
    p[active] = static_cast<uint32_t>(g.start(seg[active]));
    len[active] = 0;
  }
  // Each row once, plus one look at the start that ends each segment.
  const int64_t limit = int64_t{n} + 2 * (kSegments + kCursors);
  int64_t steps = 0;
  auto finish = [&](int k) {
    // Returns false when cursor k has no further segment.
    g.length[seg[k]] = len[k];
    g.next[seg[k]] = g.of_row(p[k]);
    if (queued == g.count) return false;
    seg[k] = queued;
    ++queued;
    p[k] = static_cast<uint32_t>(g.start(seg[k]));
    len[k] = 0;
    return true;
  };
  while (active > 0) {
    for (int k = 0; k < active; ++k) {
      const uint32_t e = vec[p[k]];
      if ((e & kMark) && len[k] != 0) {
        if (!finish(k)) {
          // Keep the slots dense: the last cursor takes this one.
          --active;
          p[k] = p[active], seg[k] = seg[active], len[k] = len[active];
          --k;
        }
        continue;
      }
      ++len[k];
      p[k] = (e >> 8) & kRowMask;
    }
    steps += active;
    if (steps > limit) return false;
  }
  return true;
}

// Orders the segments from the index's; false unless they form one cycle
// of n rows.
bool place_segments(int32_t n, Segments& g) {
  int64_t at = 0;
  int32_t s = g.index_seg;
  for (int32_t visited = 0; visited < g.count; ++visited) {
    g.offset[s] = static_cast<int32_t>(at);
    at += g.length[s];
    s = g.next[s];
    if (s == g.index_seg) return at == n;
  }
  return false;
}

// Pass 2: every segment's bytes at its offset.
void write_segments(const uint32_t* vec, uint8_t* dst, Segments& g) {
  uint32_t p[kCursors];
  uint8_t* out[kCursors];
  int32_t left[kCursors];
  int32_t queued = 0, active = 0;
  auto load = [&](int k) {
    const int32_t s = queued;
    ++queued;
    p[k] = static_cast<uint32_t>(g.start(s));
    out[k] = dst + g.offset[s];
    left[k] = g.length[s];
  };
  for (; active < kCursors && queued < g.count; ++active) load(active);
  while (active > 0) {
    for (int k = 0; k < active; ++k) {
      const uint32_t e = vec[p[k]];
      *out[k]++ = static_cast<uint8_t>(e);
      p[k] = (e >> 8) & kRowMask;
      if (--left[k] != 0) continue;
      if (queued < g.count) {
        load(k);
      } else {
        --active;
        p[k] = p[active], out[k] = out[active], left[k] = left[active];
        --k;
      }
    }
  }
}

// The chain entries are set; false leaves the start flags cleared.
bool interleaved_walk(uint32_t* vec, uint8_t* dst, int32_t n, int32_t index) {
  Segments g;
  g.stride = n / kSegments;
  g.index = index;
  g.count = kSegments;
  g.index_seg = index % g.stride == 0 && index / g.stride < kSegments ? index / g.stride : kSegments;
  if (g.index_seg == kSegments) ++g.count;
  for (int32_t s = 0; s < kSegments; ++s) vec[s * g.stride] |= kMark;
  vec[index] |= kMark;
  bool ok = measure_segments(vec, n, g) && place_segments(n, g);
  if (ok) write_segments(vec, dst, g);
  for (int32_t s = 0; s < kSegments; ++s) vec[s * g.stride] &= ~kMark;
  vec[index] &= ~kMark;
  return ok;
}

void inverse(const uint8_t* last, uint8_t* dst, int32_t n, int32_t index, uint8_t* work) {
  uint32_t* vec = reinterpret_cast<uint32_t*>(align_up(work, 4));
  // Four counters per byte value: a run of one value would otherwise chain
  // every increment through the same memory slot.
  int32_t hist[4][256] = {};
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    ++hist[0][last[i]];
    ++hist[1][last[i + 1]];
    ++hist[2][last[i + 2]];
    ++hist[3][last[i + 3]];
  }
  for (; i < n; ++i) ++hist[0][last[i]];
  int32_t start[256];
  int32_t sum = 0;
  for (int c = 0; c < 256; ++c) {
    start[c] = sum;
    sum += hist[0][c] + hist[1][c] + hist[2][c] + hist[3][c];
  }
  if (n <= kPackedMaxLen) {
    // Runs are common in a last column, and every byte of a run would wait
    // on its predecessor's counter update; four equal bytes take one.
    for (i = 0; i + 4 <= n; i += 4) {
      const uint32_t w = load_u32le(last + i);
      const uint32_t c = w & 0xFF;
      const uint32_t e = (static_cast<uint32_t>(i) << 8) | c;
      if (w == c * 0x01010101u) {
        uint32_t* v = vec + start[c];
        v[0] = e;
        v[1] = e + 0x100;
        v[2] = e + 0x200;
        v[3] = e + 0x300;
        start[c] += 4;
      } else {
        for (int k = 0; k < 4; ++k) vec[start[last[i + k]]++] = (static_cast<uint32_t>(i + k) << 8) | last[i + k];
      }
    }
    for (; i < n; ++i) vec[start[last[i]]++] = (static_cast<uint32_t>(i) << 8) | last[i];
    if (n >= kInterleaveMinLen && n <= kMarkedMaxLen && interleaved_walk(vec, dst, n, index)) return;
    uint32_t p = static_cast<uint32_t>(index);
    for (i = 0; i < n; ++i) {
      const uint32_t e = vec[p];
      dst[i] = static_cast<uint8_t>(e);
      p = e >> 8;
    }
  } else {
    for (i = 0; i < n; ++i) vec[start[last[i]]++] = static_cast<uint32_t>(i);
    uint32_t p = static_cast<uint32_t>(index);
    for (i = 0; i < n; ++i) {
      p = vec[p];
      dst[i] = last[p];
    }
  }
}

constexpr int32_t kMaxInverseLen = (INT32_MAX - 1024) / 4;
constexpr int32_t kMaxSmallBlock = 32768;

}  // namespace
}  // namespace veks::blocksort

// ---------------------------------------------------------------------------
// Exported entry points
// ---------------------------------------------------------------------------

using namespace veks::blocksort;

ZR_EXPORT Status veksBWTInvGetSize_8u(int32_t len, int32_t* pSize) noexcept {
  ZR_CHECK_NULL(pSize);
  ZR_RETURN_IF(!veks::fits_i32(4 * static_cast<int64_t>(len) + 1024, pSize), StatusBadSize);
  return StatusOk;
}

namespace {
// Both inverses share their checks; they differ in the longest block their
// work buffer is sized for (the small-block buffer, 4 * len + 2080 bytes,
// also holds the 32-bit chain).
Status checked_inverse(const uint8_t* pSrc, uint8_t* pDst, int32_t len, int32_t index, uint8_t* pBuffer,
                       int32_t max_len) {
  if (len < 2) {
    ZR_CHECK_NULL(pSrc);
    ZR_CHECK_NULL(pDst);
    ZR_RETURN_IF(len < 1, StatusBadSize);
    pDst[0] = pSrc[0];
    return StatusOk;
  }
  ZR_CHECK_NULL(pSrc);
  ZR_CHECK_NULL(pDst);
  ZR_CHECK_NULL(pBuffer);
  ZR_RETURN_IF(index < 0 || index >= len || len > max_len, StatusBadSize);
  inverse(pSrc, pDst, len, index, pBuffer);
  return StatusOk;
}
}  // namespace

ZR_EXPORT Status veksBWTInv_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t len, int32_t index,
                               uint8_t* pBuffer) noexcept {
  return checked_inverse(pSrc, pDst, len, index, pBuffer, kMaxInverseLen);
}

ZR_EXPORT Status veksBWTInv_SmallBlock_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t len, int32_t index,
                                          uint8_t* pBuffer) noexcept {
  return checked_inverse(pSrc, pDst, len, index, pBuffer, kMaxSmallBlock);
}
