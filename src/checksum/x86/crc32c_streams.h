// CRC-32C with the crc32 instruction, shared by the SSE4.2 and VPCLMULQDQ
// kernels. One instruction has a latency of three cycles but a throughput of
// one, so the buffer is cut into three equal streams coded side by side. The
// first two registers are then carried to the end of the third by one
// carry-less multiply each and injected into its last word (the CRC is
// linear, so this equals coding them in sequence).
//
// Long inputs take rounds of fixed stream lengths (the multipliers are
// compile-time constants); an input under three 256-byte streams takes one
// round of three equal streams of whatever whole words it holds, with the
// multipliers from a table, and codes what is left (under 24 bytes) in one chain.
// Included only by ISA files built with SSE4.2 and PCLMULQDQ.
#pragma once

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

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
constexpr uint64_t carry_multiplier(size_t bytes) {
  return fold::reverse32(fold::xpow_mod(static_cast<uint32_t>(8 * bytes - 33), kCrc32cNormal));
}

template <size_t kBytes>
constexpr uint64_t kShift = carry_multiplier(kBytes);

ZR_FORCE_INLINE uint64_t clmul_lo(uint64_t a, uint64_t b) {
  return lane_low_qword(_mm_clmulepi64_si128(qword_lane(a), qword_lane(b), 0x00));
}

// Codes rounds of 3 x kStreamBytes while they fit; kStreamBytes is a multiple of 8.
template <size_t kStreamBytes>
ZR_FORCE_INLINE CrcWord three_streams(CrcWord c, const uint8_t*& p, size_t& n) {
  constexpr size_t kWords = kStreamBytes / 8;
  for (; n >= 3 * kStreamBytes; p += 3 * kStreamBytes, n -= 3 * kStreamBytes) {
    CrcWord c1 = 0, c2 = 0;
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

// Below this, one chain of crc32 steps is as quick as three streams and
// their carry.
constexpr size_t kShortStreamsMinBytes = 96;
// Inputs from here on take fixed 256-byte streams.
constexpr size_t kShortStreamsEndBytes = 3 * 256;
constexpr size_t kShortStreamWords = kShortStreamsEndBytes / 24;  // the most words one short stream holds

// Entry w: the multipliers over 2·8·w and 8·w bytes.
struct CarryPair {
  uint64_t two_streams;
  uint64_t one_stream;
};
constexpr std::array<CarryPair, kShortStreamWords> make_carry_pairs() {
  std::array<CarryPair, kShortStreamWords> t{};
  for (size_t w = kShortStreamsMinBytes / 24; w < kShortStreamWords; ++w)
    t[w] = {carry_multiplier(16 * w), carry_multiplier(8 * w)};
  return t;
}
constexpr std::array<CarryPair, kShortStreamWords> kCarryPairs = make_carry_pairs();

// The last n < 32 bytes, by the bits of n.
ZR_FORCE_INLINE uint32_t crc32c_tail(CrcWord c, const uint8_t* p, size_t n) {
  if (n & 16) {
    c = crc32c_qword(crc32c_qword(c, load_u64le(p)), load_u64le(p + 8));
    p += 16;
  }
  if (n & 8) {
    c = crc32c_qword(c, load_u64le(p));
    p += 8;
  }
  uint32_t r = static_cast<uint32_t>(c);
  if (n & 4) {
    r = _mm_crc32_u32(r, load_u32le(p));
    p += 4;
  }
  if (n & 2) {
    r = _mm_crc32_u16(r, load_u16le(p));
    p += 2;
  }
  if (n & 1) r = _mm_crc32_u8(r, *p);
  return r;
}

// Any n < kShortStreamsEndBytes.
ZR_FORCE_INLINE uint32_t crc32c_short(CrcWord c, const uint8_t* p, size_t n) {
  if (n >= kShortStreamsMinBytes) {
    const size_t words = n / 24;
    const size_t stream_bytes = 8 * words;
    const uint8_t* b = p + stream_bytes;
    const uint8_t* d = b + stream_bytes;
    CrcWord c1 = 0, c2 = 0;
    for (size_t i = 0; i + 8 < stream_bytes; i += 8) {
      c = crc32c_qword(c, load_u64le(p + i));
      c1 = crc32c_qword(c1, load_u64le(b + i));
      c2 = crc32c_qword(c2, load_u64le(d + i));
    }
    c = crc32c_qword(c, load_u64le(b - 8));
    c1 = crc32c_qword(c1, load_u64le(d - 8));
    const CarryPair k = kCarryPairs[words];
    const uint64_t carried = clmul_lo(c, k.two_streams) ^ clmul_lo(c1, k.one_stream);
    p = d + stream_bytes;
    c = crc32c_qword(c2, load_u64le(p - 8) ^ carried);
    n -= 3 * stream_bytes;
  }
  for (; n >= 32; p += 32, n -= 32) {
    c = crc32c_qword(crc32c_qword(c, load_u64le(p)), load_u64le(p + 8));
    c = crc32c_qword(crc32c_qword(c, load_u64le(p + 16)), load_u64le(p + 24));
  }
  return crc32c_tail(c, p, n);
}

}  // namespace
}  // namespace veks::checksum
