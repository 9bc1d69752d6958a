// The checksum entry points: argument checks and the conditioning of the
// running value; the bytes go to the kernel selected once for this CPU.
#include "checksum/checksum_internal.h"
#include "frame/check.h"
#include "frame/platform.h"
#include "zeroro/checksum.h"

namespace veks::checksum {
namespace {

ChecksumFn adler32_kernel() {
  static const ChecksumFn fn = select_adler32(cpu_features());
  return fn;
}
ChecksumFn crc32_kernel() {
  static const ChecksumFn fn = select_crc32(cpu_features());
  return fn;
}
ChecksumFn crc32c_kernel() {
  static const ChecksumFn fn = select_crc32c(cpu_features());
  return fn;
}
ChecksumFn crc32_bz2_kernel() {
  static const ChecksumFn fn = select_crc32_bz2(cpu_features());
  return fn;
}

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
