// What the phases of the forward Burrows-Wheeler transform share: the
// rotation types and the scans that find them, the bucket bounds, and one
// declaration per phase. bwt_forward.cpp runs the phases in order; each
// phase lives in a file of its own and is instantiated there for both row
// widths (int32_t rows for the large-block transform, int16_t for the
// small-block one).
//
// Every phase reads the block as `t`, the doubled text of n bytes plus
// kTextPad: t[i] == t[i % n] for i < 2n + kTextPad, so a rotation's bytes
// can be read straight on up to 2n + 15.
#pragma once

#include <algorithm>
#include <cstdint>

#include "blocksort/transform_internal.h"

namespace veks::blocksort {

constexpr int64_t kTextPad = 16;
// Ranges up to this many entries are sorted by insertion.
constexpr int32_t kInsertionMax = 16;

// ---- Rotation types ---------------------------------------------------------

// Every rotation r has a type from its first byte and its successor r+1:
//   A   T[r] > T[r+1], or equal and r+1 is A   (r sorts after r+1)
//   B   T[r] < T[r+1], or equal and r+1 is B   (r sorts before r+1)
//   B*  a B rotation whose successor is A (never two in a row: m <= n/2)
// `descent` is the first r with T[r] > T[r+1]; it is type A whatever
// follows, which starts the scans below on a known type.
enum RotationType : int { kTypeA = 0, kTypeBStar = 1, kTypeB = 2 };

// Visits every rotation but `descent` in backward cyclic order (descent-1
// down to 0, then n-1 down to descent+1) with its type.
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

// Row bounds of each first byte's bucket: [start, a_end) holds the A
// rotations, [a_end, bstar_start) the B ones and [bstar_start, end) the B*.
struct Buckets {
  int32_t start[256];
  int32_t a_end[256];
  int32_t bstar_start[256];
  int32_t end[256];
  int32_t bstar_count;  // m, the number of B* rotations (m <= n / 2)
};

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

// ---- Phases, in the order bwt_forward.cpp runs them -------------------------

// Block shape (bwt_classify.cpp). first_descent: the first r with
// T[r] > T[r+1], or -1 when all bytes are equal. cyclic_period: the
// smallest p dividing n with T equal to itself rotated by p (n when there
// is none). classify: the bucket bounds of a block with a descent.
int32_t first_descent(const uint8_t* t, int32_t n);
int32_t cyclic_period(const uint8_t* t, int32_t n);
Buckets classify(const uint8_t* t, int32_t n, int32_t descent);

// B* sort (bwt_bstar_sort.cpp). sort_bstar orders the B* rotations into
// rows[n - m, n), to depth `limit` (n: completely); true when some are left
// tied for resolve_ties. place_bstar then moves them into the buckets' B*
// groups.
template <class E>
bool sort_bstar(const uint8_t* t, int32_t n, int32_t descent, E* rows, const Buckets& bk, int32_t limit);
template <class E>
void place_bstar(const uint8_t* t, int32_t n, E* rows, const Buckets& bk);

// Tie resolution by prefix doubling (bwt_doubling.cpp), on rows[n - m, n).
template <class E>
void resolve_ties(const uint8_t* t, int32_t n, int32_t descent, int32_t m, E* rows);

// Induction and output (bwt_induce.cpp). induce fills every row from the
// placed B* rotations, merging with up to scratch_cap entries of scratch.
// write_output stores the byte before each row's rotation in dst and
// returns the row of rotation 0.
template <class E>
void induce(const uint8_t* t, int32_t n, E* rows, const Buckets& bk, E* scratch, int32_t scratch_cap);
template <class E>
int32_t write_output(const uint8_t* t, int32_t n, const E* rows, uint8_t* dst);

// Primary index (bwt_primary_index.cpp). Which of a group of identical rows
// rotation 0 takes: true for the last of them, false for the first.
enum class TieRule { Large, Small };
bool rotation0_takes_last(const uint8_t* t, int32_t n, int32_t descent, TieRule rule);
// The primary index of a sorted block whose rotation 0 landed in row0.
template <class E>
int32_t settle_primary_index(const uint8_t* t, int32_t n, int32_t descent, const E* rows, int32_t row0,
                             TieRule rule);

}  // namespace veks::blocksort
