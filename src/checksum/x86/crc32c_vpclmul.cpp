// CRC-32C (reflected 0x82F63B78) by VPCLMULQDQ folding on 256-bit vectors.
// Folding works for any generator, and on long inputs it outruns the crc32
// instruction, which one port caps at 8 bytes a cycle. The instruction still
// does the final 128 -> 32 bit reduction (two steps instead of four
// multiplies) and takes inputs too short for folding to pay.
#include "checksum/x86/crc32c_streams.h"
#include "checksum/x86/crc_fold.h"

namespace veks::checksum {
namespace {

constexpr size_t kFoldMinBytes = 64;
static_assert(kFoldMinBytes <= kShortStreamsEndBytes);

struct Crc32cOrder : ReflectedOrder<kCrc32cNormal> {
  // The register after the 16 lane bytes from a zero register.
  static ZR_FORCE_INLINE uint32_t reduce(__m128i lane) {
    return static_cast<uint32_t>(crc32c_qword(crc32c_qword(0, lane_low_qword(lane)), lane_high_qword(lane)));
  }
};

}  // namespace

Status crc32c_update_vpclmul(uint32_t* crc, const uint8_t* src, size_t src_bytes) noexcept {
  // The folds never see an input under kFoldMinBytes, so their fallback for
  // short inputs is never taken. Long inputs go out of line, so that the
  // short paths need no stack frame.
  if (src_bytes >= 2 * 256) return update_256_out_of_line<Crc32cOrder, 8, false>(crc, src, src_bytes, crc32c_portable);
  *crc = src_bytes < kFoldMinBytes ? crc32c_short(*crc, src, src_bytes)
                                   : crc_fold_256<Crc32cOrder, 8>(*crc, src, src_bytes, crc32c_portable);
  return StatusOk;
}

}  // namespace veks::checksum
