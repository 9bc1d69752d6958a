// bzip2 CRC (0x04C11DB7, most significant bit first) by PCLMULQDQ folding on
// byte-reversed lanes.
#include "checksum/x86/crc_fold.h"

namespace veks::checksum {

Status crc32_bz2_update_pclmul(uint32_t* crc, const uint8_t* src, size_t src_bytes) noexcept {
  return crc_update_128<NormalOrder<kCrc32Normal>, true>(crc, src, src_bytes, crc32_bz2_portable);
}

}  // namespace veks::checksum
