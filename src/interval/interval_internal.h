// What the interval-transform encoder and decoder share: the adaptive
// Golomb-Rice statistics, the reordering rule and the size formulas.
//
// Rice code of x with parameter k: q = x >> k ones (q < 8), a 0, the low k
// bits. q >= 8 escapes: eight 1s, then x -= 8·2^k and k doubles while x >> k
// stays >= 8 (a 1 bit each time), a 0, then (x >> k) ones, a 0 and the low k
// bits, with the record's statistics left alone. Shift amounts are taken
// modulo 32 and k is unsigned 32-bit, wrapping, on both sides: these rules
// define stored streams.
#pragma once

#include <cstdint>

#include "frame/size.h"

namespace veks::interval {

constexpr int32_t kMinSrcBytes = 4096;
constexpr int32_t kRaisedDstBytes = 8192;
constexpr int64_t kEncodeFixedBytes = 33912;
constexpr int64_t kDecodeFixedBytes = 28824;
constexpr uint32_t kInitialK = 10;
constexpr uint32_t kEscapeQuotient = 8;
constexpr int kRecordCount = 256;
constexpr int kLengthBytes = 4;

// Hints: 0 and 1 move a byte toward position 0, 2 toward 254, 3 neither and
// skips priming; every other value primes and never reorders.
enum class Reorder { kLeft, kRight, kNone };
constexpr Reorder reorder_of(int32_t strategy) {
  return strategy == 0 || strategy == 1 ? Reorder::kLeft : strategy == 2 ? Reorder::kRight : Reorder::kNone;
}
constexpr bool primes(int32_t strategy) { return strategy != 3; }

constexpr uint32_t shift_of(uint32_t k) { return k & 31; }

struct RiceStats {
  uint32_t sum = 0, cnt = 0, n = 0, k = kInitialK;

  void before_value() {
    if (n >= 8) {
      sum >>= 1;
      cnt >>= 1;
      n = 0;
    }
  }
  // k becomes the smallest j >= 1 with cnt·2^j >= sum.
  void after_value(uint32_t x) {
    ++n;
    sum += x;
    ++cnt;
    // With a, b the top bit indices of sum and cnt, the answer is a - b or
    // a - b + 1 (at least 1): one comparison settles it, no loop.
    const int diff = (31 - __builtin_clz(sum | 1)) - (31 - __builtin_clz(cnt));
    uint32_t j = diff < 1 ? 1 : static_cast<uint32_t>(diff);
    j += (static_cast<uint64_t>(cnt) << j) < sum;
    k = j;
  }
};

// The reported sizes budget 8⌊S/8⌋ bytes for each of the 256 records.
inline int64_t record_budget_bytes(int32_t max_src) { return int64_t{max_src} / 8 * 8; }

}  // namespace veks::interval
