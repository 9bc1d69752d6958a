// Size arithmetic for the size queries: computed in 64 bits, so a result that
// does not fit the 32-bit output is reported instead of wrapping into a small
// (under-allocating) value.
#pragma once

#include <cstdint>
#include <limits>

namespace veks {

// Stores v in *out and returns true when 0 <= v <= INT32_MAX.
inline bool fits_i32(int64_t v, int32_t* out) {
  if (v < 0 || v > std::numeric_limits<int32_t>::max()) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

constexpr int64_t round_up(int64_t v, int64_t multiple) { return (v + multiple - 1) / multiple * multiple; }

}  // namespace veks
