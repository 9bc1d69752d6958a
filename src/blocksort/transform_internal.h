// What the transform stages share: the first-stage RLE state layout and the
// internals of the Burrows-Wheeler sort that tests reach directly.
#pragma once

#include <cstdint>
#include <cstring>

#include "zeroro/blocksort_transform.h"

namespace veks::blocksort {

// FirstStageRLEState: 264 bytes of caller memory with no alignment promise,
// so the two integers are read and written through memcpy.
//   [0, 256)   inUse flags, 0/1
//   [256, 260) lastByte, -1 or 0..255
//   [260, 264) runLength, 0..3 while copying literals, 4..259 while a run's
//              count byte is owed (four copies of lastByte already written)
constexpr int32_t kRleStateBytes = 264;
constexpr int32_t kRleMaxRun = 259;

struct RleFields {
  int32_t last_byte;
  int32_t run_length;
};

inline uint8_t* rle_in_use(FirstStageRLEState* s) { return reinterpret_cast<uint8_t*>(s); }
inline const uint8_t* rle_in_use(const FirstStageRLEState* s) { return reinterpret_cast<const uint8_t*>(s); }
inline RleFields rle_load(const FirstStageRLEState* s) {
  RleFields f;
  std::memcpy(&f.last_byte, rle_in_use(s) + 256, 4);
  std::memcpy(&f.run_length, rle_in_use(s) + 260, 4);
  return f;
}
inline void rle_store(FirstStageRLEState* s, RleFields f) {
  std::memcpy(rle_in_use(s) + 256, &f.last_byte, 4);
  std::memcpy(rle_in_use(s) + 260, &f.run_length, 4);
}

// ---- Burrows-Wheeler sort ---------------------------------------------------

// How the type-B* rotations are put in order. Auto sorts by comparison to a
// fixed depth and finishes the ties by prefix doubling; Direct compares to
// the full length (no doubling but for identical rotations); Reduced leaves
// every group of equal B* substrings to the doubling. Tests force each path.
enum class BStarSort { Auto, Direct, Reduced };

// Work bytes of the two forward variants (int32_t rows / int16_t rows),
// fixed by the ABI: rows 4n or 2n, doubled text 2n + 16, alignment up to
// 33 or 31 bytes, and the rest (at least 70,096 or 2,033 bytes) merge
// scratch; bwt_forward.cpp draws the layout.
constexpr int64_t kLargeWorkFixedBytes = 70145;
constexpr int64_t kSmallWorkFixedBytes = 2080;
inline int64_t bwt_large_work_bytes(int32_t n) { return 6 * static_cast<int64_t>(n) + kLargeWorkFixedBytes; }
inline int64_t bwt_small_work_bytes(int32_t n) { return 4 * static_cast<int64_t>(n) + kSmallWorkFixedBytes; }

// Forward transforms of n >= 1 bytes into dst (may equal src), using only
// `work` (bwt_*_work_bytes(n) bytes, any alignment). Return the primary
// index: for identical rotations, the large-block rule or the small-block
// rule (the last of the identical rows; a block of equal bytes gets n - 1).
int32_t bwt_forward_large(const uint8_t* src, uint8_t* dst, int32_t n, uint8_t* work, BStarSort how);
int32_t bwt_forward_small(const uint8_t* src, uint8_t* dst, int32_t n, uint8_t* work, BStarSort how);

}  // namespace veks::blocksort
