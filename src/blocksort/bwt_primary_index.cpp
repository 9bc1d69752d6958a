// Primary index: the row of rotation 0. Only a periodic block has identical
// rotations, and their order is free, so which of its identical rows
// rotation 0 names follows one rule on every path and both entry widths:
// with the large-block rule rotation 0 is the first of its identical rows
// when its chain of successors reaches its B* rotation after the first
// descent, else the last; with the small-block rule it is always the last.
#include <cstring>

#include "blocksort/bwt_forward.h"

namespace veks::blocksort {
namespace {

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

}  // namespace

bool rotation0_takes_last(const uint8_t* t, int32_t n, int32_t descent, TieRule rule) {
  return rule == TieRule::Small || distance_to_bstar(t, n) <= descent;
}

template <class E>
int32_t settle_primary_index(const uint8_t* t, int32_t n, int32_t descent, const E* rows, int32_t row0,
                             TieRule rule) {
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
  return rotation0_takes_last(t, n, descent, rule) ? first + copies - 1 : first;
}

template int32_t settle_primary_index<int32_t>(const uint8_t*, int32_t, int32_t, const int32_t*, int32_t, TieRule);
template int32_t settle_primary_index<int16_t>(const uint8_t*, int32_t, int32_t, const int16_t*, int32_t, TieRule);

}  // namespace veks::blocksort
