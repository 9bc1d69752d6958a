// Forward Burrows-Wheeler transform of a cyclic block by induced sorting.
//
// Every rotation r has a type from its first byte and its successor r+1:
//   A   T[r] > T[r+1], or equal and r+1 is A   (r sorts after r+1)
//   B   T[r] < T[r+1], or equal and r+1 is B   (r sorts before r+1)
//   B*  a B rotation whose successor is A (never two in a row: m <= n/2)
// Only the B* rotations are sorted by comparison; the B rotations are then
// induced from right to left and the A rotations from left to right, with
// the lists that meet inside a bucket merged on their second byte.
//
// The B* sort has two forms. The direct one is a multikey quicksort on
// 8-byte keys over the doubled block; it is the fast path, but on long
// repeats the shared prefixes make it quadratic, so it runs under a budget
// of key loads. Past the budget the block is redone by the reduced sort:
// each B* rotation is named by its B* substring T[p .. next B* + 1] (plain
// byte order, a proper prefix first: the type structure makes that order
// agree with the rotation order), and the cyclic string of names is sorted
// by prefix doubling. That form is O(n log n) whatever the block.
//
// Identical rotations (periodic blocks) may come out of either sort in any
// order; the primary index is settled afterwards from the period, so both
// forms and both entry widths give the same index: with the large-block rule
// rotation 0 is the first of its identical rows when its chain of
// successors reaches its B* rotation after the first descent, else the last;
// with the small-block rule it is always the last.
//
// Work area (aligned to 32 inside the caller's buffer):
//   rows     n entries           the rotation at each row
//   text     2n + kTextPad bytes T repeated, so reads up to 2n + 15 stay valid
//   scratch  the rest, up to kMergeScratch entries, for merges
#include <algorithm>
#include <cstring>
#include <numeric>

#include "blocksort/transform_internal.h"
#include "frame/check.h"
#include "frame/platform.h"
#include "frame/size.h"

namespace veks::blocksort {
namespace {

constexpr int64_t kTextPad = 16;
constexpr int32_t kMergeScratch = 16384;
constexpr int32_t kInsertionMax = 16;

struct Buckets {
  int32_t a_end[256];      // end of the A part; moved down as A rotations with B successors land
  int32_t end[256];        // end of the bucket
  int32_t right_fill[256]; // next B slot, moving down from the bucket end
  int32_t bstar_start[256];// start of the B* group, later the left fill position
  int32_t start[256];
};

// ---- Direct B* sort ---------------------------------------------------------

template <class E>
struct DirectSort {
  const uint8_t* text;
  int32_t n;
  int64_t budget;  // key loads left; below zero means give up

  uint64_t key(int32_t r, int32_t depth) const { return load_u64be(text + r + depth); }

  bool greater(int32_t r, int32_t s, int32_t depth) {
    for (int32_t d = depth; d < n; d += 8) {
      --budget;
      const uint64_t kr = key(r, d), ks = key(s, d);
      if (kr != ks) return kr > ks;
    }
    return false;
  }

  void insertion(E* a, int32_t count, int32_t depth) {
    for (int32_t i = 1; i < count && budget >= 0; ++i) {
      const E x = a[i];
      int32_t j = i;
      while (j > 0 && greater(a[j - 1], x, depth)) {
        a[j] = a[j - 1];
        --j;
      }
      a[j] = x;
    }
  }

  void sort(E* a, int32_t count, int32_t depth) {
    while (count > 1 && depth < n && budget >= 0) {
      if (count <= kInsertionMax) {
        insertion(a, count, depth);
        return;
      }
      budget -= count;
      const uint64_t k0 = key(a[0], depth), k1 = key(a[count / 2], depth), k2 = key(a[count - 1], depth);
      const uint64_t pivot = std::max(std::min(k0, k1), std::min(std::max(k0, k1), k2));
      int32_t lt = 0, i = 0, gt = count - 1;
      while (i <= gt) {
        const uint64_t k = key(a[i], depth);
        if (k < pivot) {
          std::swap(a[lt++], a[i++]);
        } else if (k > pivot) {
          std::swap(a[i], a[gt--]);
        } else {
          ++i;
        }
      }
      // [0, lt) smaller, [lt, gt] equal (next depth), (gt, count) larger.
      const int32_t n_lt = lt, n_eq = gt - lt + 1, n_gt = count - gt - 1;
      E* p_lt = a;
      E* p_eq = a + lt;
      E* p_gt = a + gt + 1;
      if (n_eq >= n_lt && n_eq >= n_gt) {
        sort(p_lt, n_lt, depth);
        sort(p_gt, n_gt, depth);
        a = p_eq, count = n_eq, depth += 8;
      } else if (n_lt >= n_gt) {
        sort(p_eq, n_eq, depth + 8);
        sort(p_gt, n_gt, depth);
        a = p_lt, count = n_lt;
      } else {
        sort(p_lt, n_lt, depth);
        sort(p_eq, n_eq, depth + 8);
        a = p_gt, count = n_gt;
      }
    }
  }
};

// ---- Reduced B* sort --------------------------------------------------------

// Sorts B* substrings: entry i of `order` names the i-th B* rotation in text
// order, pos[i] its start; substring i is T[pos[i] .. pos[i+1] + 1] (cyclic).
template <class E>
struct SubstringSort {
  const uint8_t* text;
  const E* pos;
  int32_t m;
  int32_t n;

  int32_t length(int32_t i) const {
    // pos runs in text order from just after the first descent, so it
    // wraps once; a lone B* rotation reaches itself after n bytes.
    int32_t dist = static_cast<int32_t>(pos[i + 1 < m ? i + 1 : 0]) - static_cast<int32_t>(pos[i]);
    if (dist <= 0) dist += n;
    return dist + 2;
  }
  int key(int32_t i, int32_t depth) const { return depth < length(i) ? text[pos[i] + depth] : -1; }

  // <0, 0, >0 comparing substrings i and j from `depth` on.
  int compare(int32_t i, int32_t j, int32_t depth) const {
    const int32_t li = length(i), lj = length(j);
    const int32_t common = std::min(li, lj);
    if (depth < common) {
      const int c = std::memcmp(text + pos[i] + depth, text + pos[j] + depth, static_cast<size_t>(common - depth));
      if (c != 0) return c;
    }
    return (li > lj) - (li < lj);
  }

  void insertion(E* a, int32_t count, int32_t depth) const {
    for (int32_t i = 1; i < count; ++i) {
      const E x = a[i];
      int32_t j = i;
      while (j > 0 && compare(a[j - 1], x, depth) > 0) {
        a[j] = a[j - 1];
        --j;
      }
      a[j] = x;
    }
  }

  void sort(E* a, int32_t count, int32_t depth) const {
    while (count > 1) {
      if (count <= kInsertionMax) {
        insertion(a, count, depth);
        return;
      }
      const int k0 = key(a[0], depth), k1 = key(a[count / 2], depth), k2 = key(a[count - 1], depth);
      const int pivot = std::max(std::min(k0, k1), std::min(std::max(k0, k1), k2));
      int32_t lt = 0, i = 0, gt = count - 1;
      while (i <= gt) {
        const int k = key(a[i], depth);
        if (k < pivot) {
          std::swap(a[lt++], a[i++]);
        } else if (k > pivot) {
          std::swap(a[i], a[gt--]);
        } else {
          ++i;
        }
      }
      const int32_t n_lt = lt, n_eq = gt - lt + 1, n_gt = count - gt - 1;
      E* p_lt = a;
      E* p_eq = a + lt;
      E* p_gt = a + gt + 1;
      // An equal part on the end marker holds substrings that are all equal.
      const bool eq_done = pivot < 0;
      if (!eq_done && n_eq >= n_lt && n_eq >= n_gt) {
        sort(p_lt, n_lt, depth);
        sort(p_gt, n_gt, depth);
        a = p_eq, count = n_eq, depth += 1;
      } else if (n_lt >= n_gt) {
        if (!eq_done) sort(p_eq, n_eq, depth + 1);
        sort(p_gt, n_gt, depth);
        a = p_lt, count = n_lt;
      } else {
        sort(p_lt, n_lt, depth);
        if (!eq_done) sort(p_eq, n_eq, depth + 1);
        a = p_gt, count = n_gt;
      }
    }
  }

  bool equal(int32_t i, int32_t j) const { return length(i) == length(j) && compare(i, j, 0) == 0; }
};

// Prefix doubling over the cyclic string of B* names. sa holds the m
// indices ordered by name; rank[i] is the group of index i, numbered by the
// last row of the group. Groups are refined in place; a number read early is
// finer but still consistent with the order, so it only sorts further.
template <class E>
struct Doubling {
  E* sa;
  E* rank;
  int32_t m;
  int32_t h;

  int32_t key(E i) const {
    int32_t x = static_cast<int32_t>(i) + h;
    if (x >= m) x -= m;
    return rank[x];
  }

  // Sorts sa[lo..hi) (one group) by key and renumbers the subgroups.
  void split(int32_t lo, int32_t hi) {
    while (hi - lo > 1) {
      if (hi - lo <= kInsertionMax) {
        split_small(lo, hi);
        return;
      }
      const int32_t count = hi - lo;
      E* a = sa + lo;
      const int32_t k0 = key(a[0]), k1 = key(a[count / 2]), k2 = key(a[count - 1]);
      const int32_t pivot = std::max(std::min(k0, k1), std::min(std::max(k0, k1), k2));
      int32_t lt = 0, i = 0, gt = count - 1;
      while (i <= gt) {
        const int32_t k = key(a[i]);
        if (k < pivot) {
          std::swap(a[lt++], a[i++]);
        } else if (k > pivot) {
          std::swap(a[i], a[gt--]);
        } else {
          ++i;
        }
      }
      // Renumber the smaller and the equal part at once, so every number is
      // again the last row of an interval holding its members (the larger
      // part keeps hi - 1). Keys read later may then see finer numbers, which
      // are still consistent with the order, and either side may go first.
      const int32_t eq_last = lo + gt;
      for (int32_t k = lo; k < lo + lt; ++k) rank[sa[k]] = static_cast<E>(lo + lt - 1);
      for (int32_t k = lo + lt; k <= eq_last; ++k) rank[sa[k]] = static_cast<E>(eq_last);
      if (lt <= count - gt - 1) {
        split(lo, lo + lt);
        lo = eq_last + 1;
      } else {
        split(eq_last + 1, hi);
        hi = lo + lt;
      }
    }
    if (hi - lo == 1) rank[sa[lo]] = static_cast<E>(lo);
  }

  void split_small(int32_t lo, int32_t hi) {
    struct Item {
      int32_t key;
      E idx;
    };
    Item items[kInsertionMax];
    const int32_t count = hi - lo;
    for (int32_t i = 0; i < count; ++i) items[i] = {key(sa[lo + i]), sa[lo + i]};
    for (int32_t i = 1; i < count; ++i) {
      const Item x = items[i];
      int32_t j = i;
      while (j > 0 && items[j - 1].key > x.key) {
        items[j] = items[j - 1];
        --j;
      }
      items[j] = x;
    }
    for (int32_t i = 0; i < count; ++i) sa[lo + i] = items[i].idx;
    int32_t i = 0;
    while (i < count) {
      int32_t j = i;
      while (j + 1 < count && items[j + 1].key == items[i].key) ++j;
      for (int32_t k = i; k <= j; ++k) rank[items[k].idx] = static_cast<E>(lo + j);
      i = j + 1;
    }
  }

  void run() {
    for (h = 1; h < m; h *= 2) {
      bool unsorted = false;
      for (int32_t k = 0; k < m;) {
        const int32_t last = rank[sa[k]];
        if (last > k) {
          split(k, last + 1);
          unsorted = true;
        }
        k = last + 1;
      }
      if (!unsorted) return;
      if (h > m / 2) return;
    }
  }
};

// ---- Block classification ---------------------------------------------------

// Visits every rotation but `descent` in backward cyclic order (descent-1
// down to 0, then n-1 down to descent+1) with its type; `descent` is type A.
template <class Visit>
void scan_types(const uint8_t* t, int32_t n, int32_t descent, Visit&& visit) {
  enum { kA, kB };
  int succ = kA;
  int32_t i = descent;
  for (int32_t step = 1; step < n; ++step) {
    i = (i == 0) ? n - 1 : i - 1;
    const uint8_t c = t[i], c1 = t[i + 1];
    if (c > c1 || (c == c1 && succ == kA)) {
      visit(i, 'A');
      succ = kA;
    } else {
      visit(i, succ == kA ? '*' : 'B');
      succ = kB;
    }
  }
}

// ---- Merging two adjacent sorted runs ---------------------------------------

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

// ---- The transform ----------------------------------------------------------

template <class E>
struct Layout {
  E* rows;
  uint8_t* text;
  E* scratch;
  int32_t scratch_cap;
};

template <class E>
Layout<E> carve(uint8_t* work, int32_t n, int64_t work_bytes) {
  Layout<E> l;
  uint8_t* base = align_up(work, 32);
  l.rows = reinterpret_cast<E*>(base);
  l.text = base + sizeof(E) * static_cast<int64_t>(n);
  uint8_t* s = align_up(l.text + 2 * static_cast<int64_t>(n) + kTextPad, alignof(E));
  l.scratch = reinterpret_cast<E*>(s);
  const int64_t left = (work + work_bytes - s) / static_cast<int64_t>(sizeof(E));
  l.scratch_cap = static_cast<int32_t>(std::clamp<int64_t>(left, 0, kMergeScratch));
  return l;
}

// Sorts the B* rotations into the top of each bucket's B part by the reduced
// method (see the file comment). pos and order live in the row array.
template <class E>
void reduced_bstar_sort(const uint8_t* t, int32_t n, int32_t descent, int32_t m, E* rows, const Buckets& bk,
                        const int32_t* bstar_count) {
  E* pos = rows;           // rows[0, m): B* positions in text order from descent + 1
  E* order = rows + n - m; // rows[n - m, n): indices into pos, to be sorted
  int32_t fill = m;
  scan_types(t, n, descent, [&](int32_t i, char type) {
    if (type == '*') pos[--fill] = static_cast<E>(i);
  });
  // Group by first byte, then sort each group from depth 1.
  int32_t group[257];
  group[0] = 0;
  for (int c = 0; c < 256; ++c) group[c + 1] = group[c] + bstar_count[c];
  {
    int32_t next[256];
    std::memcpy(next, group, sizeof(next));
    for (int32_t i = 0; i < m; ++i) order[next[t[pos[i]]]++] = static_cast<E>(i);
  }
  SubstringSort<E> ss{t, pos, m, n};
  for (int c = 0; c < 256; ++c) ss.sort(order + group[c], group[c + 1] - group[c], 1);

  // Name the substrings: mark group starts in `order` (as ~index), then
  // write each index's group number over pos (pos is rebuilt afterwards).
  for (int32_t k = m - 1; k > 0; --k) {
    if (!ss.equal(order[k - 1], order[k])) order[k] = static_cast<E>(~order[k]);
  }
  order[0] = static_cast<E>(~order[0]);
  E* rank = pos;
  int32_t last = m - 1;
  for (int32_t k = m - 1; k >= 0; --k) {
    const bool starts = order[k] < 0;
    if (starts) order[k] = static_cast<E>(~order[k]);
    rank[order[k]] = static_cast<E>(last);
    if (starts) last = k - 1;
  }
  Doubling<E> dbl{order, rank, m, 1};
  dbl.run();

  // Back from indices to positions, then into the buckets (ascending order
  // never overwrites an entry not yet moved: each lands at or below its slot).
  fill = m;
  scan_types(t, n, descent, [&](int32_t i, char type) {
    if (type == '*') pos[--fill] = static_cast<E>(i);
  });
  for (int32_t k = 0; k < m; ++k) order[k] = pos[order[k]];
  int32_t next[256];
  std::memcpy(next, bk.bstar_start, sizeof(next));
  for (int32_t k = 0; k < m; ++k) {
    const E r = order[k];
    rows[next[t[r]]++] = r;
  }
}

// Direct B* sort in place; false when the budget ran out.
template <class E>
bool direct_bstar_sort(const uint8_t* t, int32_t n, int32_t descent, E* rows, const Buckets& bk, int64_t budget) {
  int32_t next[256];
  std::memcpy(next, bk.bstar_start, sizeof(next));
  scan_types(t, n, descent, [&](int32_t i, char type) {
    if (type == '*') rows[next[t[i]]++] = static_cast<E>(i);
  });
  DirectSort<E> ds{t, n, budget};
  for (int c = 0; c < 256; ++c) {
    ds.sort(rows + bk.bstar_start[c], bk.end[c] - bk.bstar_start[c], 1);
    if (ds.budget < 0) return false;
  }
  return true;
}

int32_t gcd32(int32_t a, int32_t b) {
  while (b != 0) {
    const int32_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

// Distance from rotation 0 to the first B* rotation at or after it.
int32_t distance_to_bstar(const uint8_t* t, int32_t n) {
  // Types are constant over a run of equal bytes: B when the next different
  // byte is larger. The last rotation of a B run is B* when the next run is A.
  int32_t i = 0;
  for (;;) {
    int32_t r = i;
    while (t[r] == t[i]) ++r;
    if (t[r] > t[i]) {
      int32_t s = r;
      while (t[s] == t[r]) ++s;
      if (t[s] < t[r]) return r - 1;
    }
    i = r;
    if (i >= n) return 0;  // unreachable for a block with a descent
  }
}

enum class TieRule { Large, Small };

template <class E>
int32_t transform(const uint8_t* src, uint8_t* dst, int32_t n, uint8_t* work, int64_t work_bytes, BStarSort how,
                  TieRule rule) {
  const Layout<E> l = carve<E>(work, n, work_bytes);
  uint8_t* t = l.text;
  std::memcpy(t, src, static_cast<size_t>(n));
  std::memcpy(t + n, t, static_cast<size_t>(n));
  for (int64_t i = 2 * static_cast<int64_t>(n); i < 2 * static_cast<int64_t>(n) + kTextPad; ++i) t[i] = t[i % n];

  int32_t descent = -1;
  for (int32_t k = 0; k < n; ++k) {
    if (t[k] > t[k + 1]) {
      descent = k;
      break;
    }
  }
  if (descent < 0) {
    // All bytes equal: every rotation is the block itself.
    std::memcpy(dst, t, static_cast<size_t>(n));
    return rule == TieRule::Large ? 0 : n - 1;
  }

  int32_t count_a[256] = {}, count_b[256] = {}, count_bstar[256] = {};
  count_a[t[descent]]++;
  scan_types(t, n, descent, [&](int32_t i, char type) {
    if (type == 'A') count_a[t[i]]++;
    else if (type == '*') count_bstar[t[i]]++;
    else count_b[t[i]]++;
  });
  Buckets bk;
  int32_t m = 0;
  {
    int32_t at = 0;
    for (int c = 0; c < 256; ++c) {
      bk.start[c] = at;
      bk.a_end[c] = at + count_a[c];
      at += count_a[c] + count_b[c] + count_bstar[c];
      bk.end[c] = at;
      bk.bstar_start[c] = at - count_bstar[c];
      m += count_bstar[c];
    }
  }

  E* rows = l.rows;
  bool sorted = false;
  if (how != BStarSort::Reduced) {
    // Generous for ordinary data (a few dozen loads per rotation), small
    // enough that a repetitive block switches early.
    const int64_t budget = (how == BStarSort::Direct) ? INT64_MAX : 24 * static_cast<int64_t>(n) + (1 << 16);
    sorted = direct_bstar_sort<E>(t, n, descent, rows, bk, budget);
  }
  if (!sorted) reduced_bstar_sort<E>(t, n, descent, m, rows, bk, count_bstar);

  Merger<E> merger{t, n, l.scratch, l.scratch_cap};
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
      const int32_t r = rows[j];
      const int32_t p = (r == 0) ? n - 1 : r - 1;
      const int c0 = t[p];
      if (c0 > c) {
        rows[--a_fill[c0]] = static_cast<E>(p);
      } else {
        rows[--right_fill[c0]] = static_cast<E>(p);
      }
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
      const int32_t r = rows[j];
      const int32_t p = (r == 0) ? n - 1 : r - 1;
      const int c0 = t[p];
      if (c0 >= b) rows[left_fill[c0]++] = static_cast<E>(p);
    }
  }

  int32_t row0 = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t r = rows[i];
    if (r == 0) {
      row0 = i;
      dst[i] = t[n - 1];
    } else {
      dst[i] = t[r - 1];
    }
  }

  // Identical rotations sit in adjacent rows; settle where rotation 0 goes.
  int32_t twin = -1;
  if (row0 > 0 && std::memcmp(t + static_cast<int32_t>(rows[row0 - 1]), t, static_cast<size_t>(n)) == 0) {
    twin = rows[row0 - 1];
  } else if (row0 + 1 < n && std::memcmp(t + static_cast<int32_t>(rows[row0 + 1]), t, static_cast<size_t>(n)) == 0) {
    twin = rows[row0 + 1];
  }
  if (twin < 0) return row0;
  const int32_t g = gcd32(twin, n);
  int32_t period = g;
  for (int32_t d = 1; d < g; ++d) {
    if (g % d == 0 && std::memcmp(t + d, t, static_cast<size_t>(n)) == 0) {
      period = d;
      break;
    }
  }
  int32_t first = row0;
  while (first > 0 && static_cast<int32_t>(rows[first - 1]) % period == 0) --first;
  const int32_t copies = n / period;
  if (rule == TieRule::Small) return first + copies - 1;
  return distance_to_bstar(t, n) <= descent ? first + copies - 1 : first;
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
constexpr int32_t kMaxLargeBlock = (INT32_MAX - 70145) / 6;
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
