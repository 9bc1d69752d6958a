// Forward Burrows-Wheeler transform of a cyclic block by induced sorting.
//
// Every rotation is of type A, B or B* (bwt_forward.h). Only the B*
// rotations are sorted by comparison; the B rotations are then induced from
// right to left and the A rotations from left to right, with the lists that
// meet inside a bucket merged on their second byte. transform() below runs
// the phases in order, each in a file of its own:
//   bwt_classify.cpp       first descent, period, bucket bounds
//   bwt_bstar_sort.cpp     B* rotations by multikey quicksort to a fixed depth
//   bwt_doubling.cpp       the ties it leaves, by prefix doubling on B* names
//   bwt_induce.cpp         B and A rotations by induction; the output bytes
//   bwt_primary_index.cpp  the row of rotation 0
//
// A block that is exactly periodic (T = R^k) is transformed through R, each
// output byte repeated k times, in linear time, so the sort never meets
// identical rotations; the primary index then follows the rule in
// bwt_primary_index.cpp.
//
// Work area, the caller's 6n + 70145 bytes (int32_t rows) or 4n + 2080
// bytes (int16_t rows), both fixed by the ABI, at any alignment:
//   align    0..31 bytes          so the rows start on a 32-byte boundary
//   rows     n entries            the rotation at each row (4n or 2n bytes)
//   text     2n + 16 bytes        T repeated, so reads up to 2n + 15 stay valid
//   align    0..2 bytes           so the scratch starts on an entry (0 for int16_t)
//   scratch  the rest             merge scratch: 70,096..70,129 bytes = 17,524..17,532
//                                 int32_t entries; 2,033..2,064 bytes = 1,016..1,032
//                                 int16_t entries
// so 70145 = 16 + 33 (alignment at worst) + 70,096 and 2080 = 16 + 31 + 2,033.
// The rows below the sorted B* rotations also serve the B* sort as its key
// cache and the doubling step as its rank array before induction fills them.
#include <algorithm>
#include <cstring>

#include "blocksort/bwt_forward.h"
#include "frame/check.h"
#include "frame/platform.h"
#include "frame/size.h"

namespace veks::blocksort {
namespace {

// Depth at which the quicksort hands ties to the doubling step: ordinary
// text rarely shares more than a few dozen bytes between B* rotations.
constexpr int32_t kDirectDepth = 48;

template <class E>
struct Layout {
  E* rows;
  uint8_t* text;
  E* scratch;
  int32_t scratch_cap;  // entries
};

// The recursion for a periodic block passes the whole area on, so the
// scratch there may be larger than the picture above; it is capped to what
// an entry count holds.
template <class E>
Layout<E> carve(uint8_t* work, int32_t n, int64_t work_bytes) {
  Layout<E> l;
  uint8_t* base = align_up(work, 32);
  l.rows = reinterpret_cast<E*>(base);
  l.text = base + sizeof(E) * static_cast<int64_t>(n);
  uint8_t* s = align_up(l.text + 2 * static_cast<int64_t>(n) + kTextPad, alignof(E));
  l.scratch = reinterpret_cast<E*>(s);
  const int64_t left = (work + work_bytes - s) / static_cast<int64_t>(sizeof(E));
  l.scratch_cap = static_cast<int32_t>(std::clamp<int64_t>(left, 0, INT32_MAX));
  return l;
}

// T twice and kTextPad bytes more, so any rotation reads straight on.
const uint8_t* copy_doubled(const uint8_t* src, int32_t n, uint8_t* t) {
  std::memcpy(t, src, static_cast<size_t>(n));
  std::memcpy(t + n, t, static_cast<size_t>(n));
  for (int64_t i = 2 * static_cast<int64_t>(n); i < 2 * static_cast<int64_t>(n) + kTextPad; ++i) t[i] = t[i % n];
  return t;
}

int32_t depth_limit(BStarSort how, int32_t n) {
  return how == BStarSort::Direct ? n : how == BStarSort::Reduced ? 0 : kDirectDepth;
}

template <class E>
int32_t transform(const uint8_t* src, uint8_t* dst, int32_t n, uint8_t* work, int64_t work_bytes, BStarSort how,
                  TieRule rule);

// T = R^k sorts as R does with each row repeated k times, so its output is
// R's with each byte repeated k times; rotation 0 is the first or last of
// its k rows by the tie rule, read off T's doubled text t before R's
// transform reuses the work area.
template <class E>
int32_t transform_periodic(const uint8_t* src, const uint8_t* t, uint8_t* dst, int32_t n, int32_t period,
                           int32_t descent, uint8_t* work, int64_t work_bytes, BStarSort how, TieRule rule) {
  const int32_t copies = n / period;
  const bool last = rotation0_takes_last(t, n, descent, rule);
  const int32_t root_row0 = transform<E>(src, dst, period, work, work_bytes, how, rule);
  for (int32_t j = period - 1; j >= 0; --j) {
    std::memset(dst + static_cast<int64_t>(j) * copies, dst[j], static_cast<size_t>(copies));
  }
  return root_row0 * copies + (last ? copies - 1 : 0);
}

template <class E>
int32_t transform(const uint8_t* src, uint8_t* dst, int32_t n, uint8_t* work, int64_t work_bytes, BStarSort how,
                  TieRule rule) {
  const Layout<E> l = carve<E>(work, n, work_bytes);
  const uint8_t* t = copy_doubled(src, n, l.text);
  const int32_t descent = first_descent(t, n);
  if (descent < 0) {
    // All bytes equal: every rotation is the block itself.
    std::memcpy(dst, t, static_cast<size_t>(n));
    return rule == TieRule::Large ? 0 : n - 1;
  }
  if (const int32_t period = cyclic_period(t, n); period < n) {
    return transform_periodic<E>(src, t, dst, n, period, descent, work, work_bytes, how, rule);
  }

  const Buckets bk = classify(t, n, descent);
  E* rows = l.rows;
  // Rows the sort does not write are read by the prefetch hints of the
  // induction before it fills them: start them as "no rotation" rather
  // than whatever the caller's work area held.
  std::fill(rows, rows + n, static_cast<E>(-1));
  if (sort_bstar<E>(t, n, descent, rows, bk, depth_limit(how, n))) {
    resolve_ties<E>(t, n, descent, bk.bstar_count, rows);
  }
  place_bstar<E>(t, n, rows, bk);
  induce<E>(t, n, rows, bk, l.scratch, l.scratch_cap);
  const int32_t row0 = write_output<E>(t, n, rows, dst);
  return settle_primary_index<E>(t, n, descent, rows, row0, rule);
}

}  // namespace

int32_t bwt_forward_large(const uint8_t* src, uint8_t* dst, int32_t n, uint8_t* work, BStarSort how) {
  return transform<int32_t>(src, dst, n, work, bwt_large_work_bytes(n), how, TieRule::Large);
}

int32_t bwt_forward_small(const uint8_t* src, uint8_t* dst, int32_t n, uint8_t* work, BStarSort how) {
  return transform<int16_t>(src, dst, n, work, bwt_small_work_bytes(n), how, TieRule::Small);
}

}  // namespace veks::blocksort

// ---------------------------------------------------------------------------
// Exported entry points
// ---------------------------------------------------------------------------

using namespace veks::blocksort;

namespace {
// Largest block whose work size still fits the 32-bit size query.
constexpr int32_t kMaxLargeBlock = (INT32_MAX - kLargeWorkFixedBytes) / 6;
constexpr int32_t kMaxSmallBlock = 32768;
}  // namespace

ZR_EXPORT Status veksBWTFwdGetSize_8u(int32_t len, int32_t* pSize) noexcept {
  ZR_CHECK_NULL(pSize);
  ZR_RETURN_IF(len < 1, StatusBadSize);
  ZR_RETURN_IF(!veks::fits_i32(bwt_large_work_bytes(len), pSize), StatusBadSize);
  return StatusOk;
}

ZR_EXPORT Status veksBWTFwd_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t len, int32_t* pIndex,
                               uint8_t* pBuffer) noexcept {
  ZR_CHECK_NULL(pSrc);
  ZR_CHECK_NULL(pDst);
  ZR_CHECK_NULL(pIndex);
  ZR_CHECK_NULL(pBuffer);
  ZR_RETURN_IF(len < 1 || len > kMaxLargeBlock, StatusBadSize);
  *pIndex = bwt_forward_large(pSrc, pDst, len, pBuffer, BStarSort::Auto);
  return StatusOk;
}

ZR_EXPORT Status veksBWTGetSize_SmallBlock_8u(int32_t len, int32_t* pSize) noexcept {
  ZR_CHECK_NULL(pSize);
  ZR_RETURN_IF(len < 1 || len > kMaxSmallBlock, StatusBadSize);
  *pSize = static_cast<int32_t>(bwt_small_work_bytes(len));
  return StatusOk;
}

ZR_EXPORT Status veksBWTFwd_SmallBlock_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t len, int32_t* pIndex,
                                          uint8_t* pBuffer) noexcept {
  ZR_CHECK_NULL(pSrc);
  ZR_CHECK_NULL(pDst);
  ZR_CHECK_NULL(pIndex);
  ZR_CHECK_NULL(pBuffer);
  ZR_RETURN_IF(len < 1 || len > kMaxSmallBlock, StatusBadSize);
  *pIndex = bwt_forward_small(pSrc, pDst, len, pBuffer, BStarSort::Auto);
  return StatusOk;
}
