// Induction: with the B* rotations in place, a scan of the B parts from the
// highest bucket down places the predecessor of every row it passes (B ones
// just below their bucket's B* group, A ones at the top of their A part),
// and a scan of the A parts from the lowest bucket up places the remaining
// A rotations. Where two lists meet inside a bucket, each is ordered by its
// rotations' second byte, and a stable merge joins them. The output pass
// then writes the byte before each sorted rotation.
#include <algorithm>
#include <cstring>

#include "blocksort/bwt_forward.h"
#include "frame/platform.h"

namespace veks::blocksort {
namespace {

// Stable merge of rows[lo, mid) and rows[mid, hi), both ordered by the
// second byte of their rotations. On equal keys the second run goes first
// when second_first is set. Uses up to scratch_cap scratch entries; larger
// runs are split by rotation until one side fits.
template <class E>
struct Merger {
  const uint8_t* text;
  int32_t n;
  E* scratch;
  int32_t scratch_cap;

  int key(E e) const { return text[static_cast<int32_t>(e) + 1]; }
  // True when b (second run) goes before a (first run).
  bool before(E b, E a, bool second_first) const {
    const int kb = key(b), ka = key(a);
    return kb < ka || (second_first && kb == ka);
  }

  void merge(E* rows, int32_t lo, int32_t mid, int32_t hi, bool second_first) {
    while (lo < mid && mid < hi) {
      const int32_t n1 = mid - lo, n2 = hi - mid;
      if (n1 <= scratch_cap) {
        std::memcpy(scratch, rows + lo, sizeof(E) * n1);
        int32_t i = 0, j = mid, o = lo;
        while (i < n1 && j < hi) rows[o++] = before(rows[j], scratch[i], second_first) ? rows[j++] : scratch[i++];
        while (i < n1) rows[o++] = scratch[i++];
        return;
      }
      if (n2 <= scratch_cap) {
        std::memcpy(scratch, rows + mid, sizeof(E) * n2);
        int32_t i = mid - 1, j = n2 - 1, o = hi - 1;
        while (i >= lo && j >= 0) rows[o--] = before(scratch[j], rows[i], second_first) ? rows[i--] : scratch[j--];
        while (j >= 0) rows[o--] = scratch[j--];
        return;
      }
      // Split the larger run at its middle, find the matching cut in the
      // other, rotate the middle pieces and merge each half.
      int32_t cut1, cut2;
      if (n1 >= n2) {
        cut1 = lo + n1 / 2;
        const E x = rows[cut1];
        // First row of the second run that does not go before x.
        int32_t a = mid, b = hi;
        while (a < b) {
          const int32_t c = a + (b - a) / 2;
          if (before(rows[c], x, second_first)) a = c + 1; else b = c;
        }
        cut2 = a;
      } else {
        cut2 = mid + n2 / 2;
        const E y = rows[cut2];
        // First row of the first run that y goes before.
        int32_t a = lo, b = mid;
        while (a < b) {
          const int32_t c = a + (b - a) / 2;
          if (before(y, rows[c], second_first)) b = c; else a = c + 1;
        }
        cut1 = a;
      }
      std::rotate(rows + cut1, rows + mid, rows + cut2);
      const int32_t new_mid = cut1 + (cut2 - mid);
      if (new_mid - lo < hi - new_mid) {
        merge(rows, lo, cut1, new_mid, second_first);
        lo = new_mid, mid = cut2;
      } else {
        merge(rows, new_mid, cut2, hi, second_first);
        hi = new_mid, mid = cut1;
      }
    }
  }
};

// The induction and output passes read the byte before a rotation at random;
// fetching it a few rows ahead hides most of the miss. A row not yet filled
// holds -1, so the hint is skipped unless the entry is a rotation.
constexpr int32_t kPrefetchRows = 24;
ZR_FORCE_INLINE void prefetch_text(const uint8_t* t, int32_t entry, int32_t n) {
  if (static_cast<uint32_t>(entry) < static_cast<uint32_t>(n)) __builtin_prefetch(t + entry);
}

}  // namespace

template <class E>
void induce(const uint8_t* t, int32_t n, E* rows, const Buckets& buckets, E* scratch, int32_t scratch_cap) {
  // A copy the row stores cannot alias, so the bounds stay in registers.
  const Buckets bk = buckets;
  Merger<E> merger{t, n, scratch, scratch_cap};
  int32_t right_fill[256], a_fill[256];
  std::memcpy(right_fill, bk.bstar_start, sizeof(right_fill));
  std::memcpy(a_fill, bk.a_end, sizeof(a_fill));

  // B parts, from the highest bucket down.
  for (int c = 255; c >= 0; --c) {
    if (bk.end[c] == bk.start[c]) continue;
    // B rotations induced from higher buckets sit just below the B* group.
    merger.merge(rows, right_fill[c], bk.bstar_start[c], bk.end[c], true);
    const int32_t b_first = bk.a_end[c];
    for (int32_t j = bk.end[c] - 1; j >= b_first; --j) {
      if (j - kPrefetchRows >= b_first) prefetch_text(t, rows[j - kPrefetchRows], n);
      const int32_t r = rows[j];
      const int32_t p = (r == 0) ? n - 1 : r - 1;
      const int c0 = t[p];
      // Which side the predecessor lands on is a coin flip on text.
      int32_t* fill = c0 > c ? a_fill : right_fill;
      rows[--fill[c0]] = static_cast<E>(p);
    }
  }
  // A parts, from the lowest bucket up.
  int32_t left_fill[256];
  std::memcpy(left_fill, bk.start, sizeof(left_fill));
  for (int b = 1; b < 256; ++b) {
    if (bk.a_end[b] == bk.start[b]) continue;
    // A rotations induced from lower A parts are at [start, left_fill); those
    // with B successors at [a_fill, a_end). Close the gap, then merge.
    const int32_t n2 = bk.a_end[b] - a_fill[b];
    if (n2 > 0 && a_fill[b] != left_fill[b]) {
      std::memmove(rows + left_fill[b], rows + a_fill[b], sizeof(E) * n2);
    }
    merger.merge(rows, bk.start[b], left_fill[b], left_fill[b] + n2, false);
    left_fill[b] += n2;
    for (int32_t j = bk.start[b]; j < bk.a_end[b]; ++j) {
      if (j + kPrefetchRows < bk.a_end[b]) prefetch_text(t, rows[j + kPrefetchRows], n);
      const int32_t r = rows[j];
      const int32_t p = (r == 0) ? n - 1 : r - 1;
      const int c0 = t[p];
      const int lands = c0 >= b;
      E spill;
      E* to = lands ? rows + left_fill[c0] : &spill;
      *to = static_cast<E>(p);
      left_fill[c0] += lands;
    }
  }
}

template <class E>
int32_t write_output(const uint8_t* t, int32_t n, const E* rows, uint8_t* dst) {
  int32_t row0 = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (i + kPrefetchRows < n) prefetch_text(t, rows[i + kPrefetchRows], n);
    const int32_t r = rows[i];
    if (r == 0) {
      row0 = i;
      dst[i] = t[n - 1];
    } else {
      dst[i] = t[r - 1];
    }
  }
  return row0;
}

template void induce<int32_t>(const uint8_t*, int32_t, int32_t*, const Buckets&, int32_t*, int32_t);
template void induce<int16_t>(const uint8_t*, int32_t, int16_t*, const Buckets&, int16_t*, int32_t);
template int32_t write_output<int32_t>(const uint8_t*, int32_t, const int32_t*, uint8_t*);
template int32_t write_output<int16_t>(const uint8_t*, int32_t, const int16_t*, uint8_t*);

}  // namespace veks::blocksort
