// CRC-32C with the SSE4.2 crc32 instruction on three streams (see
// crc32c_streams.h). Unaligned loads cost nothing extra here, so there is no
// alignment prologue.
#include "checksum/checksum_internal.h"
#include "checksum/x86/crc32c_streams.h"

namespace veks::checksum {

namespace {

// Out of line, so that short inputs need no register saves.
ZR_NOINLINE Status update_long(uint32_t* crc, const uint8_t* p, size_t n) noexcept {
  CrcWord c = *crc;
  c = three_streams<4096>(c, p, n);
  c = three_streams<256>(c, p, n);
  *crc = crc32c_short(c, p, n);
  return StatusOk;
}

}  // namespace

Status crc32c_update_sse42(uint32_t* crc, const uint8_t* p, size_t n) noexcept {
  if (n >= kShortStreamsEndBytes) return update_long(crc, p, n);
  *crc = crc32c_short(*crc, p, n);
  return StatusOk;
}

}  // namespace veks::checksum
