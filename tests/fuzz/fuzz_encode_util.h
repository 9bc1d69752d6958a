// Helpers of the encoder round-trip targets: a check that traps, piece sizes
// drawn from a selector, and output slots that end at a guard page, so a
// write one byte past the room given to a call faults at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "support/guarded.h"
#include "support/test_data.h"

// Names the failed check before trapping, so a finding says which it broke.
#define FUZZ_CHECK(c)                                                   \
  do {                                                                  \
    if (!(c)) {                                                         \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #c); \
      __builtin_trap();                                                 \
    }                                                                   \
  } while (0)

namespace zrfuzz {

// Piece sizes: one byte at a time up to everything at once.
inline int32_t piece_limit(uint8_t sel) {
  static const int32_t kLimits[8] = {1, 3, 16, 100, 1000, 9000, 70000, 1 << 30};
  return kLimits[sel & 7];
}

struct Pieces {
  zrtest::Rng rng;
  int32_t limit;
  Pieces(uint8_t sel, uint64_t seed) : rng(seed), limit(piece_limit(sel)) {}
  int32_t next() { return 1 + static_cast<int32_t>(rng.below(static_cast<uint32_t>(limit))); }
  int32_t next(int32_t at_most) { const int32_t n = next(); return n < at_most ? n : at_most; }
};

// room bytes that end right at an inaccessible page (one mapping reused).
class Slot {
 public:
  explicit Slot(size_t capacity) : buf_(capacity) {}
  uint8_t* room(size_t bytes) {
    if (bytes > buf_.size()) __builtin_trap();
    return buf_.data() + buf_.size() - bytes;
  }
  size_t capacity() const { return buf_.size(); }

 private:
  zrtest::GuardedBuffer buf_;
};

}  // namespace zrfuzz
