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

void inverse(const uint8_t* last, uint8_t* dst, int32_t n, int32_t index, uint8_t* work) {
  uint32_t* vec = reinterpret_cast<uint32_t*>(align_up(work, 4));
  int32_t start[256] = {};
  for (int32_t i = 0; i < n; ++i) start[last[i]]++;
  int32_t sum = 0;
  for (int c = 0; c < 256; ++c) {
    const int32_t k = start[c];
    start[c] = sum;
    sum += k;
  }
  if (n <= kPackedMaxLen) {
    for (int32_t i = 0; i < n; ++i) vec[start[last[i]]++] = (static_cast<uint32_t>(i) << 8) | last[i];
    uint32_t p = static_cast<uint32_t>(index);
    for (int32_t i = 0; i < n; ++i) {
      const uint32_t e = vec[p];
      dst[i] = static_cast<uint8_t>(e);
      p = e >> 8;
    }
  } else {
    for (int32_t i = 0; i < n; ++i) vec[start[last[i]]++] = static_cast<uint32_t>(i);
    uint32_t p = static_cast<uint32_t>(index);
    for (int32_t i = 0; i < n; ++i) {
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

ZR_EXPORT Status veksBWTInv_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t len, int32_t index,
                               uint8_t* pBuffer) noexcept {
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
  ZR_RETURN_IF(index < 0 || index >= len, StatusBadSize);
  ZR_RETURN_IF(len > kMaxInverseLen, StatusBadSize);
  inverse(pSrc, pDst, len, index, pBuffer);
  return StatusOk;
}

ZR_EXPORT Status veksBWTInv_SmallBlock_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t len, int32_t index,
                                          uint8_t* pBuffer) noexcept {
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
  ZR_RETURN_IF(index < 0 || index >= len || len > kMaxSmallBlock, StatusBadSize);
  // The small-block buffer (4 * len + 2080 bytes) holds the 32-bit chain.
  inverse(pSrc, pDst, len, index, pBuffer);
  return StatusOk;
}
