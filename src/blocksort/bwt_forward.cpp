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
// The B* sort is a multikey quicksort on 8-byte keys over the doubled block,
// per first byte. On long repeats the shared prefixes would make it
// quadratic, so a range stops at a fixed depth once its members also share
// their first B* substring T[p .. next B* + 1]; those ties are finished on
// the cyclic string of B* rotations in text order, first by sorting groups
// on their successors right to left, then by prefix doubling, in
// which the sorted rotations enter with their exact rows and each tie group
// with one number. Substring order (a proper prefix first) agrees with the
// rotation order, so the doubling is O(m log m) whatever the block, and the
// quicksort costs at most a few dozen key loads per rotation.
//
// Tie groups made of copies of a repeat (members p names apart) are not
// doubled pass after pass: those whose copy ends are sorted and the rest
// placed from them in one scan each way, and the quicksort hands such
// ranges over as soon as their members share their first B* substring.
//
// A block that is exactly periodic (T = R^k) is transformed through R, each
// output byte repeated k times, in linear time, so the sort never meets
// identical rotations. Their order is free; the primary index follows one
// rule on every path and both entry widths: with the large-block rule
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
// Depth at which the quicksort hands ties to the doubling step.
constexpr int32_t kDirectDepth = 48;
// Key loads past that depth, per B* rotation, before the rest goes to doubling.
constexpr int64_t kDeepBudgetPerRotation = 1;

struct Buckets {
  int32_t a_end[256];      // end of the A part; moved down as A rotations with B successors land
  int32_t end[256];        // end of the bucket
  int32_t right_fill[256]; // next B slot, moving down from the bucket end
  int32_t bstar_start[256];// start of the B* group, later the left fill position
  int32_t start[256];
};

// ---- B* sort ----------------------------------------------------------------

// Multikey quicksort of the B* rotations of one bucket on 8-byte keys over
// the doubled block. A range whose members share `depth` bytes is left as a
// tie once depth >= limit and the shared bytes also fix the members' first
// B* substring (so tied rotations have the same name, which the doubling
// step needs); its members but the last are stored complemented. With
// limit >= n the sort is complete and only identical rotations tie.
// A rotation with its key at the current depth, for the cached sort.
struct Keyed {
  uint64_t key;
  int32_t row;
};

constexpr int32_t kRadixMin = 1024;

// Sorts a short array of records on their `key` member.
template <class T>
void insertion_sort_by_key(T* a, int32_t count) {
  for (int32_t i = 1; i < count; ++i) {
    const T x = a[i];
    int32_t j = i;
    for (; j > 0 && a[j - 1].key > x.key; --j) a[j] = a[j - 1];
    a[j] = x;
  }
}

// MSD radix sort of keyed rows on the key byte at `shift` and those below
// it; small buckets finish by comparison on the whole key (their higher
// bytes are equal). With `spare` room for count rows each byte is a
// scatter there and a copy back, else the rows are permuted in place by
// swap cycles, which cost a dependent load per row.
void radix_sort(Keyed* c, int32_t count, int shift, Keyed* spare) {
  int32_t size[256] = {};
  for (int32_t i = 0; i < count; ++i) ++size[(c[i].key >> shift) & 255];
  if (size[(c[0].key >> shift) & 255] == count) {
    // One bucket: members of a repeat share most of their bytes, so one
    // pass finds the highest byte where the keys differ.
    if (shift == 0) return;
    uint64_t differ = 0;
    for (int32_t i = 1; i < count; ++i) differ |= c[i].key ^ c[0].key;
    differ &= (uint64_t{1} << shift) - 1;  // the bytes below this one
    if (differ == 0) return;
    shift = (63 - __builtin_clzll(differ)) & ~7;
    std::memset(size, 0, sizeof(size));
    for (int32_t i = 0; i < count; ++i) ++size[(c[i].key >> shift) & 255];
  }
  int32_t head[256], tail[256];
  int32_t at = 0;
  for (int b = 0; b < 256; ++b) {
    head[b] = at;
    at += size[b];
    tail[b] = at;
  }
  if (spare != nullptr) {
    for (int32_t i = 0; i < count; ++i) spare[head[(c[i].key >> shift) & 255]++] = c[i];
    std::memcpy(c, spare, sizeof(Keyed) * static_cast<size_t>(count));
  }
  for (int b = 0; spare == nullptr && b < 256; ++b) {
    while (head[b] < tail[b]) {
      Keyed x = c[head[b]];
      int d = static_cast<int>((x.key >> shift) & 255);
      while (d != b) {
        std::swap(x, c[head[d]++]);
        d = static_cast<int>((x.key >> shift) & 255);
      }
      c[head[b]++] = x;
    }
  }
  at = 0;
  for (int b = 0; b < 256; ++b) {
    const int32_t k = size[b];
    if (k > kRadixMin && shift > 0) {
      radix_sort(c + at, k, shift - 8, spare);
    } else if (k > 1 && shift > 0) {  // at the lowest byte a bucket is one key
      std::sort(c + at, c + at + k, [](const Keyed& x, const Keyed& y) { return x.key < y.key; });
    }
    at += k;
  }
}

template <class E>
struct BStarQuicksort {
  const uint8_t* text;
  int32_t n;
  int32_t limit;
  int32_t cache_cap;
  int64_t deep_budget;
  Keyed* spare;  // room for cache_cap rows past every range's cache, or null
  bool tied = false;

  uint64_t key(int32_t r, int32_t depth) const { return load_u64be(text + r + depth); }

  // Bytes from B* rotation p that decide where its B* substring ends: past
  // the A run after p, the B run that follows, and the descent that closes
  // it. Capped at n; reads at most text[p + n].
  int32_t name_extent(int32_t p) const {
    const uint8_t* t = text;
    const int32_t end = p + n;
    int32_t i = p + 1;
    while (i < end && t[i] >= t[i + 1]) ++i;
    while (i < end && t[i] <= t[i + 1]) ++i;
    return std::min(i + 2 - p, n);
  }

  // Past the depth limit, ranges still go deeper while the budget of key
  // loads lasts: a few long repeats are cheaper to compare than to hand to
  // the doubling step, which costs a few passes over all B* rotations.
  bool settled(const E* a, int32_t count, int32_t depth) {
    if (depth >= n) return true;
    if (depth < limit || depth < name_extent(a[0])) return false;
    if (deep_budget >= count) {
      deep_budget -= count;
      return false;
    }
    deep_budget = 0;
    return true;
  }

  void mark_tied(E* a, int32_t count) {
    for (int32_t i = 0; i + 1 < count; ++i) a[i] = static_cast<E>(~a[i]);
    tied = true;
  }

  // Compares r and s on the bytes [depth, stop) rounded up to whole keys.
  int compare(int32_t r, int32_t s, int32_t depth, int32_t stop) const {
    for (int32_t d = depth; d < stop; d += 8) {
      const uint64_t kr = key(r, d), ks = key(s, d);
      if (kr != ks) return kr < ks ? -1 : 1;
    }
    return 0;
  }

  // Insertion sort of a short range on one fixed window of bytes, so that
  // "equal" is an equivalence and ties end up adjacent.
  void leaf(E* a, int32_t count, int32_t depth) {
    int32_t stop = n;
    if (limit < n) {
      stop = limit;
      for (int32_t i = 0; i < count; ++i) stop = std::max(stop, name_extent(a[i]));
    }
    for (int32_t i = 1; i < count; ++i) {
      const E x = a[i];
      int32_t j = i;
      while (j > 0 && compare(a[j - 1], x, depth, stop) > 0) {
        a[j] = a[j - 1];
        --j;
      }
      a[j] = x;
    }
    for (int32_t i = 0; i + 1 < count; ++i) {
      if (compare(a[i], a[i + 1], depth, stop) == 0) {
        a[i] = static_cast<E>(~a[i]);
        tied = true;
      }
    }
  }

  // One ternary partition on the key at `depth`, for ranges too large for
  // the key cache. Sorts the two smaller parts and narrows the range to the
  // largest, so the caller's loop keeps the recursion O(log n) deep.
  void partition(E*& a, int32_t& count, int32_t& depth, Keyed* cache) {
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
      sort(p_lt, n_lt, depth, cache);
      sort(p_gt, n_gt, depth, cache);
      a = p_eq, count = n_eq, depth += 8;
    } else if (n_lt >= n_gt) {
      sort(p_eq, n_eq, depth + 8, cache);
      sort(p_gt, n_gt, depth, cache);
      a = p_lt, count = n_lt;
    } else {
      sort(p_lt, n_lt, depth, cache);
      sort(p_eq, n_eq, depth + 8, cache);
      a = p_gt, count = n_gt;
    }
  }

  // In a long repeat all but a few members have one key at each depth (the
  // few are the copies whose repeat ends there): one pass puts those below
  // and above the first key on either side, and only they are sorted. Seven
  // samples equal to the first key come first, so other ranges pay nothing.
  // False, with nothing moved, when more than a few keys differ.
  static constexpr int32_t kFewOthers = 16;
  static constexpr int32_t kRepeatTie = 256;
  static bool split_few(Keyed* c, int32_t count) {
    const uint64_t major = c[0].key;
    for (int k = 1; k < 8; ++k) {
      if (c[static_cast<int64_t>(count) * k / 8].key != major) return false;
    }
    int32_t others = 0;
    for (int32_t i = 0; i < count; ++i) others += c[i].key != major;
    if (others > kFewOthers) return false;
    int32_t lt = 0, i = 0, gt = count - 1;
    while (i <= gt) {
      if (c[i].key < major) {
        std::swap(c[lt++], c[i++]);
      } else if (c[i].key > major) {
        std::swap(c[i], c[gt--]);
      } else {
        ++i;
      }
    }
    insertion_sort_by_key(c, lt);
    insertion_sort_by_key(c + gt + 1, count - gt - 1);
    return true;
  }

  // Sorts a[0, count) on the bytes from `depth` on. The keys of a range are
  // loaded once into `cache` (one scattered read per rotation and depth)
  // and sorted there; the runs of equal keys go one key deeper, each in the
  // cache slots of its own members, so a child never overwrites keys its
  // parent still has to scan. The largest run is taken last by the loop,
  // which keeps the recursion O(log n) deep.
  void sort(E* a, int32_t count, int32_t depth, Keyed* cache) {
    // Set once a level of this range split off only a few members: many
    // copies of a short repeat, which the doubling step orders in a pass or
    // two once they share their first B* substring, while going on here
    // costs a pass over all of them per key.
    bool repeat = false;
    while (count > 1) {
      if (settled(a, count, depth) ||
          (repeat && limit < n && count >= kRepeatTie && depth >= name_extent(a[0]))) {
        mark_tied(a, count);
        return;
      }
      if (count > cache_cap) {
        if (count <= kInsertionMax) {
          leaf(a, count, depth);
          return;
        }
        partition(a, count, depth, cache);
        continue;
      }
      constexpr int32_t kAhead = 16;
      const uint8_t* at = text + depth;
      uint64_t differ = 0;
      for (int32_t i = 0; i < count; ++i) {
        if (i + kAhead < count) __builtin_prefetch(at + static_cast<int32_t>(a[i + kAhead]));
        cache[i] = {load_u64be(at + static_cast<int32_t>(a[i])), static_cast<int32_t>(a[i])};
        differ |= cache[i].key ^ cache[0].key;
      }
      // Members of a long repeat share key after key: straight to the next.
      if (differ == 0) {
        depth += 8;
        continue;
      }
      if (count <= kInsertionMax) {
        insertion_sort_by_key(cache, count);
      } else if (split_few(cache, count)) {
        repeat = true;
      } else if (count > kRadixMin) {
        radix_sort(cache, count, 56, spare);
      } else {
        std::sort(cache, cache + count, [](const Keyed& x, const Keyed& y) { return x.key < y.key; });
      }
      for (int32_t i = 0; i < count; ++i) a[i] = static_cast<E>(cache[i].row);
      int32_t big_lo = 0, big_n = 0;
      for (int32_t i = 0; i < count;) {
        int32_t j = i + 1;
        while (j < count && cache[j].key == cache[i].key) ++j;
        const int32_t run = j - i;
        if (run > big_n) {
          if (big_n > 1) sort(a + big_lo, big_n, depth + 8, cache + big_lo);
          big_lo = i, big_n = run;
        } else if (run > 1) {
          sort(a + i, run, depth + 8, cache + i);
        }
        i = j;
      }
      a += big_lo, cache += big_lo, count = big_n, depth += 8;
    }
  }
};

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

// ---- Block classification ---------------------------------------------------

// Visits every rotation but `descent` in backward cyclic order (descent-1
// down to 0, then n-1 down to descent+1) with its type; `descent` is type A.
enum RotationType : int { kTypeA = 0, kTypeBStar = 1, kTypeB = 2 };

template <class Visit>
void scan_types(const uint8_t* t, int32_t n, int32_t descent, Visit&& visit) {
  // Branch-free on the bytes: the comparisons are unpredictable on text.
  int succ_a = 1;
  auto step = [&](int32_t i) {
    const int c = t[i], c1 = t[i + 1];
    const int a = (c > c1) | ((c == c1) & succ_a);
    const int type = (a ^ 1) * (2 - succ_a);  // kTypeA, kTypeBStar or kTypeB without a select
    succ_a = a;
    visit(i, type);
  };
  for (int32_t i = descent - 1; i >= 0; --i) step(i);
  for (int32_t i = n - 1; i > descent; --i) step(i);
}

// Visits the B* rotations in the order of scan_types. The types of 64
// rotations go into a mask first, so the only branches are per B* rotation
// and per chunk, not per byte.
template <class Visit>
void scan_bstar(const uint8_t* t, int32_t n, int32_t descent, Visit&& visit) {
  int succ_a = 1;
  auto run = [&](int32_t top, int32_t bottom) {
    for (; top >= bottom; top -= 64) {
      const int32_t count = std::min<int32_t>(64, top - bottom + 1);
      uint64_t bits = 0;
      for (int32_t k = 0; k < count; ++k) {
        const int c = t[top - k], c1 = t[top - k + 1];
        const int a = (c > c1) | ((c == c1) & succ_a);
        bits |= static_cast<uint64_t>((a ^ 1) & succ_a) << k;
        succ_a = a;
      }
      for (; bits != 0; bits &= bits - 1) visit(top - __builtin_ctzll(bits));
    }
  };
  run(descent - 1, 0);
  run(n - 1, descent + 1);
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

// Sorts the B* rotations packed by first byte into sa = rows[n - m, n); the
// rows below are free until the induction and hold the key cache. True when
// some rotations were left tied (complemented) for resolve_ties.
template <class E>
bool sort_bstar(const uint8_t* t, int32_t n, int32_t descent, int32_t m, E* rows, const Buckets& bk,
                int32_t limit) {
  E* sa = rows + (n - m);
  int32_t next[256];
  int32_t first[257];
  first[0] = 0;
  for (int c = 0; c < 256; ++c) {
    first[c + 1] = first[c] + (bk.end[c] - bk.bstar_start[c]);
    next[c] = first[c];
  }
  scan_bstar(t, n, descent, [&](int32_t i) { sa[next[t[i]]++] = static_cast<E>(i); });
  Keyed* cache = reinterpret_cast<Keyed*>(rows);  // rows is 32-aligned
  int64_t cache_cap = static_cast<int64_t>(n - m) * static_cast<int64_t>(sizeof(E)) / sizeof(Keyed);
  // Ranges of one first byte and their parts stay within the largest
  // group's slots, so the rest of the free rows serves the radix scatter
  // when it holds as many.
  int32_t largest = 0;
  for (int c = 0; c < 256; ++c) largest = std::max(largest, first[c + 1] - first[c]);
  Keyed* spare = nullptr;
  if (2 * static_cast<int64_t>(largest) <= cache_cap) {
    spare = cache + largest;
    cache_cap = largest;
  }
  BStarQuicksort<E> qs{t, n, limit, static_cast<int32_t>(std::min<int64_t>(cache_cap, INT32_MAX)),
                       limit > 0 && limit < n ? m * kDeepBudgetPerRotation : 0, spare};
  for (int c = 0; c < 256; ++c) qs.sort(sa + first[c], first[c + 1] - first[c], 1, cache);
  return qs.tied;
}

// Moves sa = rows[n - m, n) down into the B* groups of the buckets. Each
// entry lands at or below its own slot, so a forward pass is safe.
template <class E>
void place_bstar(const uint8_t* t, int32_t n, int32_t m, E* rows, const Buckets& bk) {
  const E* sa = rows + (n - m);
  int32_t next[256];
  std::memcpy(next, bk.bstar_start, sizeof(next));
  for (int32_t k = 0; k < m; ++k) {
    const E r = sa[k];
    rows[next[t[r]]++] = r;
  }
}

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

// Smallest p dividing n with T equal to itself rotated by p (n when there
// is none), on the doubled text. The periods of T that divide n are the
// multiples of the smallest that divide n, so dividing out one prime at a
// time while the quotient is still a period reaches it; text fails the
// first comparison within a few bytes.
int32_t cyclic_period(const uint8_t* t, int32_t n) {
  int32_t p = n;
  for (bool shrunk = true; shrunk && p > 1;) {
    shrunk = false;
    int32_t rest = p;
    for (int32_t q = 2; q <= rest && !shrunk; ++q) {
      if (q > rest / q) q = rest;  // what is left is prime
      if (rest % q != 0) continue;
      while (rest % q == 0) rest /= q;
      if (std::memcmp(t + p / q, t, static_cast<size_t>(n)) == 0) {
        p /= q;
        shrunk = true;
      }
    }
  }
  return p;
}

// The induction and output passes read the byte before a rotation at random;
// fetching it a few rows ahead hides most of the miss. A row not yet filled
// holds -1, so the hint is skipped unless the entry is a rotation.
constexpr int32_t kPrefetchRows = 24;
ZR_FORCE_INLINE void prefetch_text(const uint8_t* t, int32_t entry, int32_t n) {
  if (static_cast<uint32_t>(entry) < static_cast<uint32_t>(n)) __builtin_prefetch(t + entry);
}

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

  // T = R^k sorts as R does with each row repeated k times, so its output
  // is R's with each byte repeated k times; rotation 0 is the first or last
  // of its k rows by the rule below.
  if (const int32_t period = cyclic_period(t, n); period < n) {
    const int32_t copies = n / period;
    const bool last = rule == TieRule::Small || distance_to_bstar(t, n) <= descent;
    const int32_t root_row0 = transform<E>(src, dst, period, work, work_bytes, how, rule);
    for (int32_t j = period - 1; j >= 0; --j) {
      std::memset(dst + static_cast<int64_t>(j) * copies, dst[j], static_cast<size_t>(copies));
    }
    return root_row0 * copies + (last ? copies - 1 : 0);
  }

  int32_t counts[3][256] = {};
  int32_t* count_a = counts[kTypeA];
  int32_t* count_bstar = counts[kTypeBStar];
  int32_t* count_b = counts[kTypeB];
  count_a[t[descent]]++;
  scan_types(t, n, descent, [&](int32_t i, int type) { counts[type][t[i]]++; });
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
  // Rows the sort does not write are read by the prefetch hints below before
  // induction fills them: start them as "no rotation" rather than whatever
  // the caller's work area held.
  std::fill(rows, rows + n, static_cast<E>(-1));
  // Ordinary text rarely shares more than a few dozen bytes between B*
  // rotations; deeper ties go to the doubling step, which is O(m log m)
  // whatever the block.
  const int32_t limit = how == BStarSort::Direct ? n : how == BStarSort::Reduced ? 0 : kDirectDepth;
  if (sort_bstar<E>(t, n, descent, m, rows, bk, limit)) resolve_ties<E>(t, n, descent, m, rows);
  place_bstar<E>(t, n, m, rows, bk);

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
