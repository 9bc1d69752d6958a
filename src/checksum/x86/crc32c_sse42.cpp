// CRC-32C with the SSE4.2 crc32 instruction on three streams (see
// crc32c_streams.h). Unaligned loads cost nothing extra here, so there is no
// alignment prologue.
#include "checksum/checksum_internal.h"
#include "checksum/x86/crc32c_streams.h"

namespace veks::checksum {

uint32_t crc32c_sse42(uint32_t crc, const uint8_t* p, size_t n) {
  CrcWord c = crc;
  if (n >= kShortStreamsEndBytes) {
    c = three_streams<4096>(c, p, n);
    c = three_streams<256>(c, p, n);
  }
  return crc32c_short(c, p, n);
}

}  // namespace veks::checksum
