// The checksum entry points: argument checks and the conditioning of the
// running value; the bytes go to the kernel selected once for this CPU.
#include <atomic>

#include "checksum/checksum_internal.h"
#include "frame/check.h"
#include "frame/platform.h"
#include "zeroro/checksum.h"

namespace veks::checksum {
namespace {

// Each kernel pointer starts at a resolver that picks the kernel for this
// CPU, stores it and runs it; every later call loads the pointer and calls
// the kernel, with no guard and no initialisation code in the entry point.
// The pointers are constant-initialised, so a call made by some other
// static initialiser finds the resolver, never a null pointer; two threads
// resolving at once store the same value.
template <ChecksumFn (*Select)(const CpuFeatures&), std::atomic<ChecksumFn>* Slot>
ZR_NOINLINE uint32_t resolve(uint32_t state, const uint8_t* src, size_t bytes) {
  const ChecksumFn fn = Select(cpu_features());
  Slot->store(fn, std::memory_order_relaxed);
  return fn(state, src, bytes);
}

extern std::atomic<ChecksumFn> g_adler32, g_crc32, g_crc32c, g_crc32_bz2;
std::atomic<ChecksumFn> g_adler32{resolve<select_adler32, &g_adler32>};
std::atomic<ChecksumFn> g_crc32{resolve<select_crc32, &g_crc32>};
std::atomic<ChecksumFn> g_crc32c{resolve<select_crc32c, &g_crc32c>};
std::atomic<ChecksumFn> g_crc32_bz2{resolve<select_crc32_bz2, &g_crc32_bz2>};

ZR_FORCE_INLINE ChecksumFn adler32_kernel() { return g_adler32.load(std::memory_order_relaxed); }
ZR_FORCE_INLINE ChecksumFn crc32_kernel() { return g_crc32.load(std::memory_order_relaxed); }
ZR_FORCE_INLINE ChecksumFn crc32c_kernel() { return g_crc32c.load(std::memory_order_relaxed); }
ZR_FORCE_INLINE ChecksumFn crc32_bz2_kernel() { return g_crc32_bz2.load(std::memory_order_relaxed); }

}  // namespace
}  // namespace veks::checksum

// ---------------------------------------------------------------------------
// Exported entry points
// ---------------------------------------------------------------------------

using namespace veks::checksum;

ZR_EXPORT Status veksAdler32_8u(const uint8_t* src, int32_t len, uint32_t* sum) noexcept {
  ZR_CHECK_NULL(sum);
  if (src == nullptr) {
    *sum = 1;
    return StatusOk;
  }
  // A length of 0 or less still reduces both halves.
  *sum = adler32_kernel()(*sum, src, len > 0 ? static_cast<size_t>(len) : 0);
  return StatusOk;
}

ZR_EXPORT Status veksCRC32_8u(const uint8_t* src, int32_t len, uint32_t* crc) noexcept {
  ZR_CHECK_NULL(src);
  ZR_CHECK_NULL(crc);
  ZR_RETURN_IF(len < 1, StatusBadSize);
  *crc = ~crc32_kernel()(~*crc, src, static_cast<size_t>(len));
  return StatusOk;
}

ZR_EXPORT Status veksCRC32C_8u(const uint8_t* src, uint32_t len, uint32_t* crc) noexcept {
  ZR_CHECK_NULL(src);
  ZR_CHECK_NULL(crc);
  ZR_RETURN_IF(len == 0, StatusBadSize);
  *crc = crc32c_kernel()(*crc, src, len);
  return StatusOk;
}

ZR_EXPORT Status veksCRC32_BZ2_8u(const uint8_t* src, int32_t len, uint32_t* crc) noexcept {
  ZR_CHECK_NULL(src);
  ZR_CHECK_NULL(crc);
  ZR_RETURN_IF(len < 1, StatusBadSize);
  *crc = ~crc32_bz2_kernel()(~*crc, src, static_cast<size_t>(len));
  return StatusOk;
}
