// Symbol-set reduction: renumber the byte values in use to 0, 1, 2, ... in
// ascending order before move-to-front, and back after decoding. Both
// directions build a 256-entry map in the calling thread and apply it in
// place; buffers of 2,048 bytes or more are split across a thread team.
//
// Robustness: any non-zero in-use entry counts as one (a rank never passes
// 255, so the expansion map cannot be written out of range), and the
// expansion map starts as the identity, so a byte at or above the
// dictionary size comes back unchanged instead of picking up junk.
#ifdef _OPENMP
#include <omp.h>
#endif

#include <cstring>

#include "blocksort/transform_internal.h"
#include "frame/check.h"
#include "frame/core.h"
#include "frame/platform.h"

namespace veks::blocksort {
namespace {

constexpr int32_t kParallelMinBytes = 2048;

int32_t count_in_use(const uint8_t* in_use) {
  int32_t n = 0;
  for (int v = 0; v < 256; ++v) n += in_use[v] != 0;
  return n;
}

void apply_map_serial(const uint8_t* map, uint8_t* buf, int64_t begin, int64_t end) {
  int64_t i = begin;
  for (; i + 8 <= end; i += 8) {
    buf[i + 0] = map[buf[i + 0]];
    buf[i + 1] = map[buf[i + 1]];
    buf[i + 2] = map[buf[i + 2]];
    buf[i + 3] = map[buf[i + 3]];
    buf[i + 4] = map[buf[i + 4]];
    buf[i + 5] = map[buf[i + 5]];
    buf[i + 6] = map[buf[i + 6]];
    buf[i + 7] = map[buf[i + 7]];
  }
  for (; i < end; ++i) buf[i] = map[buf[i]];
}

void apply_map(const uint8_t* map, uint8_t* buf, int32_t len) {
  if (len < kParallelMinBytes) {
    apply_map_serial(map, buf, 0, len);
    return;
  }
#ifndef _OPENMP
  // (Each byte is mapped on its own, so one range gives the same bytes.)
  apply_map_serial(map, buf, 0, len);
#else
  const int32_t threads = ownGetNumThreads();
  if (threads <= 1) {
    apply_map_serial(map, buf, 0, len);
    return;
  }
  // Static schedule by hand: one contiguous range per thread, as
  // schedule(static) would give, but with the unrolled inner loop.
#pragma omp parallel num_threads(threads)
  {
    const int64_t team = omp_get_num_threads();
    const int64_t t = omp_get_thread_num();
    const int64_t begin = len * t / team;
    const int64_t end = len * (t + 1) / team;
    apply_map_serial(map, buf, begin, end);
  }
#endif
}

}  // namespace
}  // namespace veks::blocksort

// ---------------------------------------------------------------------------
// Exported entry points
// ---------------------------------------------------------------------------

using namespace veks::blocksort;

ZR_EXPORT Status veksReduceDictionary_8u_I(const uint8_t* pInUse, uint8_t* pSrcDst, int32_t len,
                                           int32_t* pSizeDictionary) noexcept {
  ZR_CHECK_NULL(pInUse);
  ZR_CHECK_NULL(pSrcDst);
  ZR_CHECK_NULL(pSizeDictionary);
  ZR_RETURN_IF(len < 1, StatusBadSize);
  uint8_t map[256];
  int32_t rank = 0;
  for (int v = 0; v < 256; ++v) {
    map[v] = static_cast<uint8_t>(rank);
    rank += pInUse[v] != 0;
  }
  *pSizeDictionary = rank;
  apply_map(map, pSrcDst, len);
  return StatusOk;
}

ZR_EXPORT Status veksExpandDictionary_8u_I(const uint8_t* pInUse, uint8_t* pSrcDst, int32_t len,
                                           int32_t sizeDictionary) noexcept {
  ZR_CHECK_NULL(pInUse);
  ZR_CHECK_NULL(pSrcDst);
  ZR_RETURN_IF(len < 1, StatusBadSize);
  ZR_RETURN_IF(sizeDictionary < 1, StatusBadSize);
  ZR_RETURN_IF(sizeDictionary != count_in_use(pInUse), StatusError);
  uint8_t map[256];
  for (int v = 0; v < 256; ++v) map[v] = static_cast<uint8_t>(v);
  int32_t rank = 0;
  for (int v = 0; v < 256; ++v) {
    if (pInUse[v] != 0) map[rank++] = static_cast<uint8_t>(v);
  }
  apply_map(map, pSrcDst, len);
  return StatusOk;
}
