// CRC-32C (reflected 0x82F63B78) by VPCLMULQDQ folding on 256-bit vectors.
// Folding works for any generator, and on long inputs it outruns the crc32
// instruction, which one port caps at 8 bytes a cycle. The instruction still
// does the final 128 -> 32 bit reduction (two steps instead of four
// multiplies) and takes inputs too short to fold.
#include "checksum/x86/crc_fold.h"
#include "checksum/x86/qword.h"

namespace veks::checksum {
namespace {

constexpr uint32_t kCrc32cNormal = 0x1EDC6F41u;
constexpr size_t kFoldMinBytes = 64;

struct Crc32cOrder : ReflectedOrder<kCrc32cNormal> {
  // The register after the 16 lane bytes from a zero register.
  static ZR_FORCE_INLINE uint32_t reduce(__m128i lane) {
    return crc32c_qword(crc32c_qword(0, lane_low_qword(lane)), lane_high_qword(lane));
  }
};

}  // namespace

uint32_t crc32c_vpclmul(uint32_t crc, const uint8_t* src, size_t src_bytes) {
  if (src_bytes < kFoldMinBytes) return crc32c_sse42(crc, src, src_bytes);
  return crc_fold_256<Crc32cOrder, 8>(crc, src, src_bytes, crc32c_sse42);
}

}  // namespace veks::checksum
