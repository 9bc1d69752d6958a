// CRC-32C with the SSE4.2 crc32 instruction. One instruction has a latency of
// three cycles but a throughput of one, so the buffer is cut into three
// equal streams coded side by side. The first two registers are then carried
// to the end of the third by one carry-less multiply each and injected into
// its last word (the CRC is linear, so this equals coding them in sequence).
#include <immintrin.h>

#include "checksum/checksum_internal.h"
#include "checksum/x86/crc_fold_constants.h"
#include "checksum/x86/qword.h"
#include "frame/platform.h"

namespace veks::checksum {
namespace {

constexpr uint32_t kCrc32cNormal = 0x1EDC6F41u;

// Multiplier carrying a register over `bytes` zero bytes: a register R times
// this constant (as a 64x64 product), then run through one crc32 of eight
// bytes, gives R·x^(8·bytes) mod P. The product reads as R·K·x and the crc32
// step adds x^32, hence the 33 powers taken off.
template <size_t kBytes>
constexpr uint64_t kShift = fold::reverse32(fold::xpow_mod(8 * kBytes - 33, kCrc32cNormal));

ZR_FORCE_INLINE uint64_t clmul_lo(uint64_t a, uint64_t b) {
  return lane_low_qword(_mm_clmulepi64_si128(qword_lane(a), qword_lane(b), 0x00));
}

// Codes rounds of 3 x kStreamBytes while they fit; kStreamBytes is a multiple of 8.
template <size_t kStreamBytes>
uint32_t three_streams(uint32_t c, const uint8_t*& p, size_t& n) {
  constexpr size_t kWords = kStreamBytes / 8;
  for (; n >= 3 * kStreamBytes; p += 3 * kStreamBytes, n -= 3 * kStreamBytes) {
    uint32_t c1 = 0, c2 = 0;
    const uint8_t* a = p;
    const uint8_t* b = p + kStreamBytes;
    const uint8_t* d = p + 2 * kStreamBytes;
    for (size_t i = 0; i < kWords - 1; ++i) {
      c = crc32c_qword(c, load_u64le(a + 8 * i));
      c1 = crc32c_qword(c1, load_u64le(b + 8 * i));
      c2 = crc32c_qword(c2, load_u64le(d + 8 * i));
    }
    c = crc32c_qword(c, load_u64le(a + kStreamBytes - 8));
    c1 = crc32c_qword(c1, load_u64le(b + kStreamBytes - 8));
    const uint64_t carried = clmul_lo(c, kShift<2 * kStreamBytes>) ^ clmul_lo(c1, kShift<kStreamBytes>);
    c = crc32c_qword(c2, load_u64le(d + kStreamBytes - 8) ^ carried);
  }
  return c;
}

}  // namespace

uint32_t crc32c_sse42(uint32_t crc, const uint8_t* p, size_t n) {
  uint32_t c = crc;  // unaligned loads cost nothing extra here, so no alignment prologue
  c = three_streams<4096>(c, p, n);
  c = three_streams<256>(c, p, n);
  for (; n >= 8; p += 8, n -= 8) c = crc32c_qword(c, load_u64le(p));
  for (; n; --n) c = _mm_crc32_u8(c, *p++);
  return c;
}

}  // namespace veks::checksum
