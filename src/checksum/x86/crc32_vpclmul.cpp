// CRC-32 (reflected 0xEDB88320) by VPCLMULQDQ folding on 256-bit vectors.
#include "checksum/x86/crc_fold.h"

namespace veks::checksum {

Status crc32_update_vpclmul(uint32_t* crc, const uint8_t* src, size_t src_bytes) noexcept {
  return crc_update_256<ReflectedOrder<kCrc32Normal>, 8, true>(crc, src, src_bytes, crc32_portable);
}

}  // namespace veks::checksum
