// CRC-32 (reflected 0xEDB88320) by VPCLMULQDQ folding on 256-bit vectors.
#include "checksum/x86/crc_fold.h"

namespace veks::checksum {

uint32_t crc32_vpclmul(uint32_t crc, const uint8_t* src, size_t src_bytes) {
  return crc_fold_256<ReflectedOrder<kCrc32Normal>, 8>(crc, src, src_bytes, crc32_portable);
}

}  // namespace veks::checksum
