// B* sort: the B* rotations of each first byte in order, by a multikey
// quicksort on 8-byte keys over the doubled block.
//
// On long repeats the shared prefixes would make it quadratic, so a range
// stops at a fixed depth once its members also share their first B*
// substring T[p .. next B* + 1] and is left as a tie for the doubling step
// (bwt_doubling.cpp); ranges of many copies of a short repeat are handed
// over as soon as their members share that substring. The keys of a range
// are loaded once into a cache in the free rows below the B* rotations, so
// each rotation costs one scattered read per depth, and at most a few dozen
// key loads in all.
#include <algorithm>
#include <cstring>

#include "blocksort/bwt_forward.h"
#include "frame/platform.h"

namespace veks::blocksort {
namespace {

// Key loads past the depth limit, per B* rotation, before the rest goes to doubling.
constexpr int64_t kDeepBudgetPerRotation = 1;

// A rotation with its key at the current depth, for the cached sort.
struct Keyed {
  uint64_t key;
  int32_t row;
};

constexpr int32_t kRadixMin = 1024;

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

// Multikey quicksort of the B* rotations of one bucket on 8-byte keys over
// the doubled block. A range whose members share `depth` bytes is left as a
// tie once depth >= limit and the shared bytes also fix the members' first
// B* substring (so tied rotations have the same name, which the doubling
// step needs); its members but the last are stored complemented. With
// limit >= n the sort is complete and only identical rotations tie.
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

}  // namespace

// Sorts the B* rotations packed by first byte into sa = rows[n - m, n); the
// rows below are free until the induction and hold the key cache. True when
// some rotations were left tied (complemented) for resolve_ties.
template <class E>
bool sort_bstar(const uint8_t* t, int32_t n, int32_t descent, E* rows, const Buckets& bk, int32_t limit) {
  const int32_t m = bk.bstar_count;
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
void place_bstar(const uint8_t* t, int32_t n, E* rows, const Buckets& bk) {
  const int32_t m = bk.bstar_count;
  const E* sa = rows + (n - m);
  int32_t next[256];
  std::memcpy(next, bk.bstar_start, sizeof(next));
  for (int32_t k = 0; k < m; ++k) {
    const E r = sa[k];
    rows[next[t[r]]++] = r;
  }
}

template bool sort_bstar<int32_t>(const uint8_t*, int32_t, int32_t, int32_t*, const Buckets&, int32_t);
template bool sort_bstar<int16_t>(const uint8_t*, int32_t, int32_t, int16_t*, const Buckets&, int32_t);
template void place_bstar<int32_t>(const uint8_t*, int32_t, int32_t*, const Buckets&);
template void place_bstar<int16_t>(const uint8_t*, int32_t, int16_t*, const Buckets&);

}  // namespace veks::blocksort
