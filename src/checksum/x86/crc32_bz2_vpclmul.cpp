// bzip2 CRC (0x04C11DB7, most significant bit first) by VPCLMULQDQ folding
// on byte-reversed 256-bit vectors.
#include "checksum/x86/crc_fold.h"

namespace veks::checksum {

Status crc32_bz2_update_vpclmul(uint32_t* crc, const uint8_t* src, size_t src_bytes) noexcept {
  return crc_update_256<NormalOrder<kCrc32Normal>, 8, true>(crc, src, src_bytes, crc32_bz2_portable);
}

}  // namespace veks::checksum
