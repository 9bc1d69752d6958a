// Move-to-front over a 256-entry list.
//
// The forward table is kept as position-by-value between calls, but the
// kernel works on the value-by-position list: after a BWT most positions are
// 0 or small, so a front-to-back search that shifts as it goes touches only a
// few entries per byte, where the position table needs all 256 per byte.
// Each call converts the table in and out once.
#include <cstring>

#include "blocksort/entropy_internal.h"
#include "frame/check.h"
#include "frame/memory.h"
#include "frame/platform.h"

namespace veks::blocksort {

void mtf_forward_list(uint8_t* list, const uint8_t* src, uint8_t* dst, int64_t len_bytes) {
  uint8_t front = list[0];
  for (int64_t i = 0; i < len_bytes; ++i) {
    const uint8_t b = src[i];
    if (b == front) {
      dst[i] = 0;
      continue;
    }
    // Search and shift in one pass. The bound keeps a table that is not a
    // permutation (a caller error) inside the list: the value then replaces
    // the last entry.
    uint8_t carried = front;
    int k = 1;
    for (; k < 256; ++k) {
      const uint8_t here = list[k];
      list[k] = carried;
      if (here == b) break;
      carried = here;
    }
    if (k == 256) k = 255;
    list[0] = front = b;
    dst[i] = static_cast<uint8_t>(k);
  }
}

void mtf_inverse_list(uint8_t* list, const uint8_t* src, uint8_t* dst, int64_t len_bytes) {
  for (int64_t i = 0; i < len_bytes; ++i) {
    const int k = src[i];
    const uint8_t v = list[k];
    if (k < 16) {
      for (int j = k; j > 0; --j) list[j] = list[j - 1];
    } else {
      std::memmove(list + 1, list, static_cast<size_t>(k));
    }
    list[0] = v;
    dst[i] = v;
  }
}

namespace {

Status mtf_init(MoveToFrontTable* state) {
  ZR_CHECK_NULL(state);
  for (int i = 0; i < 256; ++i) state->entry[i] = static_cast<uint8_t>(i);
  return StatusOk;
}

void mtf_forward(const uint8_t* src, uint8_t* dst, int32_t len, MoveToFrontTable* state) {
  uint8_t list[256];
  for (int v = 0; v < 256; ++v) list[state->entry[v]] = static_cast<uint8_t>(v);
  // Positions that no value claims (not a permutation) are filled so the
  // list is fully defined.
  bool claimed[256] = {};
  for (int v = 0; v < 256; ++v) claimed[state->entry[v]] = true;
  for (int p = 0; p < 256; ++p) if (!claimed[p]) list[p] = static_cast<uint8_t>(p);
  mtf_forward_list(list, src, dst, len);
  for (int p = 0; p < 256; ++p) state->entry[list[p]] = static_cast<uint8_t>(p);
}

void mtf_inverse(const uint8_t* src, uint8_t* dst, int32_t len, MoveToFrontTable* state) {
  uint8_t list[256];
  std::memcpy(list, state->entry, 256);
  mtf_inverse_list(list, src, dst, len);
  std::memcpy(state->entry, list, 256);
}

}  // namespace

}  // namespace veks::blocksort

// ---------------------------------------------------------------------------
// Exported entry points
// ---------------------------------------------------------------------------

using namespace veks::blocksort;

ZR_EXPORT Status veksMTFGetSize_8u(int32_t* pSize) noexcept {
  ZR_CHECK_NULL(pSize);
  *pSize = kMtfTableBytes;
  return StatusOk;
}

ZR_EXPORT Status veksMTFInit_8u(MoveToFrontTable* pState) noexcept { return mtf_init(pState); }

ZR_EXPORT Status veksMTFInitAlloc_8u(MoveToFrontTable** ppState) noexcept {
  ZR_CHECK_NULL(ppState);
  return veks::init_alloc_first_form(ppState, kMtfTableBytes, [](MoveToFrontTable* s) { mtf_init(s); });
}

ZR_EXPORT Status veksMTFFwd_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t len, MoveToFrontTable* pState) noexcept {
  ZR_CHECK_NULL(pSrc);
  ZR_CHECK_NULL(pDst);
  ZR_CHECK_NULL(pState);
  ZR_RETURN_IF(len < 1, StatusBadSize);
  mtf_forward(pSrc, pDst, len, pState);
  return StatusOk;
}

ZR_EXPORT Status veksMTFInv_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t len, MoveToFrontTable* pState) noexcept {
  ZR_CHECK_NULL(pSrc);
  ZR_CHECK_NULL(pDst);
  ZR_CHECK_NULL(pState);
  ZR_RETURN_IF(len < 1, StatusBadSize);
  mtf_inverse(pSrc, pDst, len, pState);
  return StatusOk;
}
