// CRC-32C (reflected 0x82F63B78) by VPCLMULQDQ folding on 256-bit vectors.
// Folding works for any generator; on long inputs it outruns the crc32
// instruction, whose single port caps it at 8 bytes a cycle. Short inputs
// stay with the instruction, which needs no set-up.
#include "checksum/x86/crc_fold.h"

namespace veks::checksum {
namespace {

constexpr uint32_t kCrc32cNormal = 0x1EDC6F41u;
constexpr size_t kFoldMinBytes = 512;

}  // namespace

uint32_t crc32c_vpclmul(uint32_t crc, const uint8_t* src, size_t src_bytes) {
  if (src_bytes < kFoldMinBytes) return crc32c_sse42(crc, src, src_bytes);
  return crc_fold_256<ReflectedOrder<kCrc32cNormal>, 8>(crc, src, src_bytes, crc32c_sse42);
}

}  // namespace veks::checksum
