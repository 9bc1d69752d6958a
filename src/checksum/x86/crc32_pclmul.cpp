// CRC-32 (reflected 0xEDB88320) by PCLMULQDQ folding.
#include "checksum/x86/crc_fold.h"

namespace veks::checksum {

uint32_t crc32_pclmul(uint32_t crc, const uint8_t* src, size_t src_bytes) {
  return crc_fold_128<ReflectedOrder<kCrc32Normal>>(crc, src, src_bytes, crc32_portable);
}

}  // namespace veks::checksum
