// Tie resolution for the B* sort: the B* rotations it left tied are
// finished on the cyclic string of B* names (B* rotations in text order),
// first by sorting groups on their successors right to left, then by prefix
// doubling, in which the sorted rotations enter with their exact rows and
// each tie group with one number. Substring order (a proper prefix first)
// agrees with the rotation order, so the doubling is O(m log m) whatever
// the block.
//
// Tie groups made of copies of a repeat (members p names apart) are not
// doubled pass after pass: those whose copy ends are sorted and the rest
// placed from them in one scan each way.
#include <algorithm>

#include "blocksort/bwt_forward.h"

namespace veks::blocksort {
namespace {

// Prefix doubling over the cyclic string of B* names. sa holds the m
// indices ordered by name; rank[i] is the group of index i, numbered by the
// last row of the group. A row alone in its group is finished: its rank is
// its row, so sa can forget it. A run of finished rows holds minus its
// length in its first entry, and a pass steps over it at once; finish()
// rebuilds sa from rank at the end. Groups are
// refined in place; a number read early is finer but still consistent with
// the order, so it only sorts further. Start: tied indices share at least
// their first name, and every number is consistent with the rotation order.
template <class E>
struct Doubling {
  E* sa;
  E* rank;
  int32_t m;
  int32_t h;
  bool keep_finished = false;  // leave finished rows in sa (the repeat step still reads them)
  int32_t repeat_distance = 0;  // of the last group split as copies of a repeat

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
      if (lt == 0 && gt == count - 1) return;  // one key: the group stays as it is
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
    if (hi - lo == 1) {
      rank[sa[lo]] = static_cast<E>(lo);
      if (!keep_finished) sa[lo] = -1;
    }
  }

  void split_small(int32_t lo, int32_t hi) {
    struct Item {
      int32_t key;
      E idx;
    };
    Item items[kInsertionMax];
    const int32_t count = hi - lo;
    for (int32_t i = 0; i < count; ++i) items[i] = {key(sa[lo + i]), sa[lo + i]};
    insertion_sort_by_key(items, count);
    for (int32_t i = 0; i < count; ++i) sa[lo + i] = items[i].idx;
    int32_t i = 0;
    while (i < count) {
      int32_t j = i;
      while (j + 1 < count && items[j + 1].key == items[i].key) ++j;
      for (int32_t k = i; k <= j; ++k) rank[items[k].idx] = static_cast<E>(lo + j);
      if (i == j && !keep_finished) sa[lo + i] = -1;
      i = j + 1;
    }
  }

  // Tied indices in copies of a repeat first differ where the copies part,
  // often tens of thousands of indices on, which costs doubling as many
  // passes as that distance has bits. Equal names leave the order to the
  // successors, so a group sorted on its members' successor numbers splits
  // where they differ. Groups are taken by their largest member, right to
  // left, so the split of a group reaches the group just before it in every
  // copy within the same pass; the largest member is kept in the group's
  // last row to find them (the caller starts each group so). Groups too
  // large for the stack buffer are left to doubling, as are groups on a
  // cycle (identical rotations), which never split. Returns zero once every
  // index has a row of its own.
  int32_t split_by_successor() {
    constexpr int32_t kMaxGroup = 1024;
    struct Item {
      int32_t key;
      E idx;
    };
    Item items[kMaxGroup];
    int32_t left = m;
    bool split = true;
    for (int pass = 0; pass < 3 && left > 0 && split; ++pass) {
      split = false;
      left = 0;
      for (int32_t i = m - 1; i >= 0; --i) {
        const int32_t last = rank[i];
        if (sa[last] != static_cast<E>(i)) continue;  // finished, or not the group's largest member
        int32_t first = last;
        while (first > 0 && last - first < kMaxGroup && sa[first - 1] >= 0 && rank[sa[first - 1]] == last) --first;
        const int32_t count = last - first + 1;
        if (count > kMaxGroup) {
          left += count;
          continue;
        }
        for (int32_t k = 0; k < count; ++k) {
          const E e = sa[first + k];
          const int32_t s = static_cast<int32_t>(e) + 1 == m ? 0 : static_cast<int32_t>(e) + 1;
          items[k] = {rank[s], e};
        }
        if (count <= kInsertionMax) {
          insertion_sort_by_key(items, count);
        } else {
          std::sort(items, items + count, [](const Item& x, const Item& y) { return x.key < y.key; });
        }
        // Renumber each run of equal keys by its last row, its largest
        // member there; a run of one is finished.
        for (int32_t k = 0; k < count;) {
          int32_t j = k, top = k;
          while (j + 1 < count && items[j + 1].key == items[k].key) {
            ++j;
            top = items[j].idx > items[top].idx ? j : top;
          }
          std::swap(items[top], items[j]);
          split |= j + 1 < count;
          for (int32_t q = k; q <= j; ++q) {
            sa[first + q] = items[q].idx;
            rank[items[q].idx] = static_cast<E>(first + j);
          }
          if (j == k) {
            sa[first + k] = -1;
          } else {
            left += j - k + 1;
          }
          k = j + 1;
        }
      }
    }
    return left;
  }

  // A group of copies of a repeat, say x, x + p, x + 2p, ... (p <= h, so
  // all members share their first p names), is ordered exactly as the
  // rotations p names on. Those whose rotation p on lies outside the group
  // (L below it, U above) are sorted on that key; every other member x has
  // x + p inside the group and takes the place x + p has, so one scan up
  // from L and one down from U place them all, a run of members induced from
  // one tied run staying tied. Doubling would need a pass per bit of the
  // repeat's length instead. False when the group does not look like that
  // (then it is split as usual).
  bool split_repeat(int32_t lo, int32_t hi) {
    constexpr int32_t kRepeatMin = 32;
    const int32_t count = hi - lo;
    if (count < kRepeatMin) return false;
    int32_t low = m, high = -1;
    for (int32_t k = lo; k < hi; ++k) {
      low = std::min<int32_t>(low, sa[k]);
      high = std::max<int32_t>(high, sa[k]);
    }
    // Evenly spread members give the distance; failing that, the last
    // distance found (the groups of one repeat share it), or the nearest
    // member after the first within a few names.
    const E self = static_cast<E>(hi - 1);
    const int32_t spread = (high - low) % (count - 1) == 0 ? (high - low) / (count - 1) : 0;
    int32_t p = 0;
    auto ahead = [&](E x) {
      const int32_t y = static_cast<int32_t>(x) + p;
      return y >= m ? y - m : y;
    };
    auto behind = [&](E y) {
      const int32_t x = static_cast<int32_t>(y) - p;
      return x < 0 ? x + m : x;
    };
    // L to the front, U to the back, the members with successors inside in
    // between (a tie group's rows may be permuted freely, so a distance that
    // does not fit leaves nothing to undo).
    int32_t lt = lo, gt = hi - 1;
    auto fits = [&](int32_t d) {
      if (d < 1 || d > h) return false;
      p = d;
      int32_t i = lo;
      lt = lo, gt = hi - 1;
      while (i <= gt) {
        const int32_t k = rank[ahead(sa[i])];
        if (k < lo) {
          std::swap(sa[lt++], sa[i++]);
        } else if (k >= hi) {
          std::swap(sa[i], sa[gt--]);
        } else {
          ++i;
        }
      }
      return 2 * (gt + 1 - lt) >= count;
    };
    int32_t near = 0;
    for (int32_t d = 1; d <= std::min<int32_t>(h, 16) && near == 0; ++d) {
      const int32_t y = static_cast<int32_t>(sa[lo]) + d;
      if (rank[y >= m ? y - m : y] == self) near = d;
    }
    const int32_t tries[3] = {spread, repeat_distance, near};
    bool found = false;
    for (int t = 0; t < 3 && !found; ++t) {
      if (t > 0 && (tries[t] == tries[0] || tries[t] == tries[t - 1])) continue;
      found = fits(tries[t]);
    }
    if (!found) return false;
    repeat_distance = p;

    // The members in between are marked, then L and U are sorted on the
    // pass's own offset, not p: any offset up to the shared length orders
    // them, and h keeps every group that comes out sharing 2h names, which
    // the next pass relies on.
    constexpr E kUnplaced = -2, kPlaced = -1;
    for (int32_t k = lt; k <= gt; ++k) rank[sa[k]] = kUnplaced;
    keep_finished = true;
    // split() expects a group numbered by its last row.
    for (int32_t k = lo; k < lt; ++k) rank[sa[k]] = static_cast<E>(lt - 1);
    if (lt > lo) split(lo, lt);
    if (gt + 1 < hi) split(gt + 1, hi);
    keep_finished = false;

    // Upwards from L: the rows [j, last] of one group induce one run.
    int32_t fill = lt;
    for (int32_t j = lo; j < fill;) {
      const int32_t last = rank[sa[j]];
      if (last == j) {
        // A row of its own (the usual case) induces at most one, which
        // takes its row as its number at once.
        const int32_t x = behind(sa[j++]);
        if (rank[x] == kUnplaced) {
          rank[x] = static_cast<E>(fill);
          sa[fill++] = static_cast<E>(x);
        }
        continue;
      }
      const int32_t start = fill;
      for (; j <= last; ++j) {
        const int32_t x = behind(sa[j]);
        if (rank[x] == kUnplaced) {
          sa[fill++] = static_cast<E>(x);
          rank[x] = kPlaced;
        }
      }
      for (int32_t q = start; q < fill; ++q) rank[sa[q]] = static_cast<E>(fill - 1);
    }
    // Downwards from U, for the members whose chain ends there.
    int32_t rfill = gt;
    for (int32_t j = hi - 1; j > rfill;) {
      const E group = rank[sa[j]];
      if (j - 1 == rfill || rank[sa[j - 1]] != group) {
        const int32_t x = behind(sa[j--]);
        if (rank[x] == kUnplaced) {
          rank[x] = static_cast<E>(rfill);
          sa[rfill--] = static_cast<E>(x);
        }
        continue;
      }
      const int32_t top = rfill;
      for (; j > rfill && rank[sa[j]] == group; --j) {
        const int32_t x = behind(sa[j]);
        if (rank[x] == kUnplaced) {
          sa[rfill--] = static_cast<E>(x);
          rank[x] = kPlaced;
        }
      }
      for (int32_t q = rfill + 1; q <= top; ++q) rank[sa[q]] = static_cast<E>(top);
    }
    if (fill <= rfill) {
      // A chain that closes on itself: identical rotations, which only a
      // periodic string has. They stay one group.
      const int32_t from = fill;
      for (int32_t x = 0; x < m; ++x) {
        if (rank[x] == kUnplaced) sa[fill++] = static_cast<E>(x);
      }
      for (int32_t q = from; q < fill; ++q) rank[sa[q]] = static_cast<E>(rfill);
    }
    return true;
  }

  void run() {
    for (h = 1; h < m; h *= 2) {
      bool unsorted = false;
      int32_t done = -1;  // first row of the current run of finished rows
      for (int32_t k = 0; k < m;) {
        const int32_t e = sa[k];
        if (e < 0) {
          if (done < 0) done = k;
          k -= e;
          continue;
        }
        const int32_t last = rank[e];
        if (last == k) {
          if (done < 0) done = k;
          ++k;
          continue;
        }
        if (done >= 0) sa[done] = static_cast<E>(done - k);
        done = -1;
        if (!split_repeat(k, last + 1)) split(k, last + 1);
        unsorted = true;
        k = last + 1;
      }
      if (done >= 0) sa[done] = static_cast<E>(done - m);
      if (!unsorted || h > m / 2) break;
    }
    finish();
  }

  // Groups still tied are identical rotations and keep their entries.
  void finish() {
    for (int32_t k = 0; k < m;) {
      const int32_t e = sa[k];
      if (e >= 0) {
        k = rank[e] + 1;
        continue;
      }
      const int32_t end = k - e;
      for (; k < end; ++k) sa[k] = -1;
    }
    for (int32_t i = 0; i < m; ++i) {
      const int32_t r = rank[i];
      if (sa[r] < 0) sa[r] = static_cast<E>(i);
    }
  }
};

}  // namespace

// Finishes the order of tied B* rotations in sa = rows[n - m, n) by prefix
// doubling on the string of B* names (B* rotations in text order). Sorted
// rotations keep their rows as exact ranks. Everything happens inside the
// row array:
//   1. rows[0, (n + 1) / 2) maps position / 2 to the B* index (no two B*
//      rotations are adjacent, and m <= n / 2 keeps it clear of sa);
//   2. sa turns into indices, rows[0, m) into their ranks, and doubling runs;
//   3. rows[0, m) maps indices back to positions.
template <class E>
void resolve_ties(const uint8_t* t, int32_t n, int32_t descent, int32_t m, E* rows) {
  E* sa = rows + (n - m);
  E* index_of_half = rows;
  int32_t index = m;
  scan_bstar(t, n, descent, [&](int32_t i) { index_of_half[i >> 1] = static_cast<E>(--index); });
  for (int32_t k = 0; k < m; ++k) {
    const E e = sa[k];
    sa[k] = e < 0 ? static_cast<E>(~index_of_half[(~e) >> 1]) : index_of_half[e >> 1];
  }

  // A tie group is sa[first..last] with all but the last complemented.
  E* rank = rows;
  for (int32_t last = m - 1; last >= 0;) {
    int32_t first = last;
    while (first > 0 && sa[first - 1] < 0) --first;
    int32_t top = last;
    for (int32_t k = first; k <= last; ++k) {
      if (sa[k] < 0) sa[k] = static_cast<E>(~sa[k]);
      rank[sa[k]] = static_cast<E>(last);
      top = sa[k] > sa[top] ? k : top;
    }
    std::swap(sa[top], sa[last]);  // the doubling step finds groups by their largest member
    if (first == last) sa[last] = -1;
    last = first - 1;
  }
  Doubling<E> dbl{sa, rank, m, 1};
  if (dbl.split_by_successor() == 0) {
    // Every index has a row of its own: positions go straight to their rows.
    index = m;
    scan_bstar(t, n, descent, [&](int32_t i) { sa[rank[--index]] = static_cast<E>(i); });
    return;
  }
  dbl.run();

  E* pos = rows;
  index = m;
  scan_bstar(t, n, descent, [&](int32_t i) { pos[--index] = static_cast<E>(i); });
  for (int32_t k = 0; k < m; ++k) sa[k] = pos[sa[k]];
}

template void resolve_ties<int32_t>(const uint8_t*, int32_t, int32_t, int32_t, int32_t*);
template void resolve_ties<int16_t>(const uint8_t*, int32_t, int32_t, int32_t, int16_t*);

}  // namespace veks::blocksort
