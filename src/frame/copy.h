// Copy and fill kernels. Plain memory operations: libc's memcpy/memset are
// already vectorised, and the wider fills compile to vector stores.
#pragma once

#include <cstdint>
#include <cstring>

#include "frame/check.h"

namespace veks {

// A zero or negative length does nothing. The test has to come before the cast, since -1 as size_t
// would be a huge length. As with memcpy, the two ranges must not overlap.
inline void copy_bytes(const void* src, void* dst, int64_t bytes) {
  if (bytes > 0) std::memcpy(dst, src, static_cast<size_t>(bytes));
}
inline void zero_bytes(void* dst, int64_t bytes) {
  if (bytes > 0) std::memset(dst, 0, static_cast<size_t>(bytes));
}
inline void fill_u8(uint8_t value, uint8_t* dst, int64_t count) {
  if (count > 0) std::memset(dst, value, static_cast<size_t>(count));
}
// The count is in elements, not bytes: three uint32_t values fill 12 bytes. A count of zero or
// less never enters the loop.
template <class T>
inline void fill_elements(T value, T* dst, int64_t count) {
  for (int64_t i = 0; i < count; ++i) dst[i] = value;
}
inline void fill_u16(uint16_t value, uint16_t* dst, int64_t count) { fill_elements(value, dst, count); }
inline void fill_u32(uint32_t value, uint32_t* dst, int64_t count) { fill_elements(value, dst, count); }
inline void fill_u64(uint64_t value, uint64_t* dst, int64_t count) { fill_elements(value, dst, count); }

// Checking forms: StatusNullPtr for a null pointer, StatusBadSize for a count below 1.
inline Status copy_bytes_checked(const void* src, void* dst, int32_t bytes) {
  // Pointers are tested before the size, so a null pointer with a length of 0 reports
  // StatusNullPtr.
  ZR_RETURN_IF(src == nullptr || dst == nullptr, StatusNullPtr);
  // Zero is an error here, though copy_bytes accepts it as nothing to do; dst stays untouched.
  ZR_RETURN_IF(bytes < 1, StatusBadSize);
  copy_bytes(src, dst, bytes);
  return StatusOk;
}
inline Status zero_bytes_checked(void* dst, int32_t bytes) {
  ZR_CHECK_NULL(dst);
  ZR_RETURN_IF(bytes < 1, StatusBadSize);
  zero_bytes(dst, bytes);
  return StatusOk;
}
inline Status fill_u8_checked(uint8_t value, uint8_t* dst, int32_t count) {
  ZR_CHECK_NULL(dst);
  ZR_RETURN_IF(count < 1, StatusBadSize);
  fill_u8(value, dst, count);
  return StatusOk;
}
inline Status fill_u16_checked(uint16_t value, uint16_t* dst, int32_t count) {
  ZR_CHECK_NULL(dst);
  // Counts elements, so 1 is valid and writes two bytes.
  ZR_RETURN_IF(count < 1, StatusBadSize);
  fill_u16(value, dst, count);
  return StatusOk;
}

}  // namespace veks
