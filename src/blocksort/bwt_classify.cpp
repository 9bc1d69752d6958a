// Block shape for the forward transform: where the first descent is, whether
// the block is a whole number of copies of a shorter one, and how many
// rotations of each type start with each byte, which fixes every bucket's
// rows before anything is sorted.
#include <cstring>

#include "blocksort/bwt_forward.h"

namespace veks::blocksort {

int32_t first_descent(const uint8_t* t, int32_t n) {
  for (int32_t k = 0; k < n; ++k) {
    if (t[k] > t[k + 1]) return k;
  }
  return -1;
}

// On the doubled text. The periods of T that divide n are the multiples of
// the smallest that divide n, so dividing out one prime at a time while the
// quotient is still a period reaches it; text fails the first comparison
// within a few bytes.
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

Buckets classify(const uint8_t* t, int32_t n, int32_t descent) {
  int32_t counts[3][256] = {};
  counts[kTypeA][t[descent]]++;
  scan_types(t, n, descent, [&](int32_t i, int type) { counts[type][t[i]]++; });
  const int32_t* count_a = counts[kTypeA];
  const int32_t* count_bstar = counts[kTypeBStar];
  const int32_t* count_b = counts[kTypeB];
  Buckets bk;
  bk.bstar_count = 0;
  int32_t at = 0;
  for (int c = 0; c < 256; ++c) {
    bk.start[c] = at;
    bk.a_end[c] = at + count_a[c];
    at += count_a[c] + count_b[c] + count_bstar[c];
    bk.end[c] = at;
    bk.bstar_start[c] = at - count_bstar[c];
    bk.bstar_count += count_bstar[c];
  }
  return bk;
}

}  // namespace veks::blocksort
