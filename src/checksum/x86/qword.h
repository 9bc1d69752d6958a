// 64-bit moves between general registers and SSE lanes, and the 8-byte CRC-32C
// step, in forms that also build for 32-bit x86 (where the qword instructions
// do not exist). Included only by ISA files built with SSE4.2 or more.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "frame/platform.h"

namespace veks::checksum {
namespace {

ZR_FORCE_INLINE __m128i qword_lane(uint64_t v) {
#if defined(__x86_64__)
  return _mm_cvtsi64_si128(static_cast<long long>(v));
#else
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&v));
#endif
}

ZR_FORCE_INLINE uint64_t lane_low_qword(__m128i v) {
#if defined(__x86_64__)
  return static_cast<uint64_t>(_mm_cvtsi128_si64(v));
#else
  uint64_t r;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(&r), v);
  return r;
#endif
}

ZR_FORCE_INLINE uint64_t lane_high_qword(__m128i v) {
#if defined(__x86_64__)
  return static_cast<uint64_t>(_mm_extract_epi64(v, 1));
#else
  return lane_low_qword(_mm_unpackhi_epi64(v, v));
#endif
}

// A CRC-32C register as the crc32 instruction keeps it: on x86-64 the full
// 64-bit register (the value stays below 2^32), so that a chain of steps needs
// no zero-extending moves between them.
#if defined(__x86_64__)
using CrcWord = uint64_t;
#else
using CrcWord = uint32_t;
#endif

// The crc32 instruction over eight little-endian bytes; two 4-byte steps on
// 32-bit x86 give the same register.
ZR_FORCE_INLINE CrcWord crc32c_qword(CrcWord crc, uint64_t v) {
#if defined(__x86_64__)
  return _mm_crc32_u64(crc, v);
#else
  crc = _mm_crc32_u32(crc, static_cast<uint32_t>(v));
  return _mm_crc32_u32(crc, static_cast<uint32_t>(v >> 32));
#endif
}

}  // namespace
}  // namespace veks::checksum
