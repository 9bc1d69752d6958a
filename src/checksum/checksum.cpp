// The checksum entry points: argument checks; the value and the bytes go to
// the variant selected once for this CPU.
#include <atomic>

#include "checksum/checksum_internal.h"
#include "frame/check.h"
#include "frame/platform.h"
#include "zeroro/checksum.h"

namespace veks::checksum {
namespace {

// Each variant pointer starts at a resolver that picks the variant for this
// CPU, stores it and runs it; every later call loads the pointer and jumps
// to the variant, with no guard and no initialisation code in the entry
// point. The pointers are constant-initialised, so a call made by some other
// static initialiser finds the resolver, never a null pointer; two threads
// resolving at once store the same value.
template <UpdateFn (*Select)(const CpuFeatures&), std::atomic<UpdateFn>* Slot>
ZR_NOINLINE Status resolve(uint32_t* value, const uint8_t* src, size_t bytes) noexcept {
  const UpdateFn fn = Select(cpu_features());
  Slot->store(fn, std::memory_order_relaxed);
  return fn(value, src, bytes);
}

extern std::atomic<UpdateFn> g_adler32, g_crc32, g_crc32c, g_crc32_bz2;
std::atomic<UpdateFn> g_adler32{resolve<select_adler32, &g_adler32>};
std::atomic<UpdateFn> g_crc32{resolve<select_crc32, &g_crc32>};
std::atomic<UpdateFn> g_crc32c{resolve<select_crc32c, &g_crc32c>};
std::atomic<UpdateFn> g_crc32_bz2{resolve<select_crc32_bz2, &g_crc32_bz2>};

ZR_FORCE_INLINE UpdateFn adler32_variant() { return g_adler32.load(std::memory_order_relaxed); }
ZR_FORCE_INLINE UpdateFn crc32_variant() { return g_crc32.load(std::memory_order_relaxed); }
ZR_FORCE_INLINE UpdateFn crc32c_variant() { return g_crc32c.load(std::memory_order_relaxed); }
ZR_FORCE_INLINE UpdateFn crc32_bz2_variant() { return g_crc32_bz2.load(std::memory_order_relaxed); }

}  // namespace
}  // namespace veks::checksum

// ---------------------------------------------------------------------------
// Exported entry points
// ---------------------------------------------------------------------------

using namespace veks::checksum;

// Each ends in a tail call to the variant, which updates the value in place
// and returns StatusOk.

ZR_EXPORT Status veksAdler32_8u(const uint8_t* src, int32_t len, uint32_t* sum) noexcept {
  ZR_CHECK_NULL(sum);
  if (src == nullptr) {
    *sum = 1;
    return StatusOk;
  }
  // A length of 0 or less still reduces both halves.
  return adler32_variant()(sum, src, len > 0 ? static_cast<size_t>(len) : 0);
}

ZR_EXPORT Status veksCRC32_8u(const uint8_t* src, int32_t len, uint32_t* crc) noexcept {
  ZR_CHECK_NULL(src);
  ZR_CHECK_NULL(crc);
  ZR_RETURN_IF(len < 1, StatusBadSize);
  return crc32_variant()(crc, src, static_cast<size_t>(len));
}

ZR_EXPORT Status veksCRC32C_8u(const uint8_t* src, uint32_t len, uint32_t* crc) noexcept {
  ZR_CHECK_NULL(src);
  ZR_CHECK_NULL(crc);
  ZR_RETURN_IF(len == 0, StatusBadSize);
  return crc32c_variant()(crc, src, len);
}

ZR_EXPORT Status veksCRC32_BZ2_8u(const uint8_t* src, int32_t len, uint32_t* crc) noexcept {
  ZR_CHECK_NULL(src);
  ZR_CHECK_NULL(crc);
  ZR_RETURN_IF(len < 1, StatusBadSize);
  return crc32_bz2_variant()(crc, src, static_cast<size_t>(len));
}
