// Zero-run coding of move-to-front positions.
//
// A run of L zeros is written in bijective base 2, least significant digit
// first: digit d (0 or 1) at place i weighs (d + 1) * 2^i, so k digits reach
// at most 2^(k+1) - 2 zeros. A nonzero position v becomes the symbol v + 1.
//
// Run lengths are kept in 64 bits and the decoder saturates them: a stream
// may hold any number of digits in a row, and a wrapped length would pass the
// room check and write far past the destination.
#include <cstring>

#include "blocksort/entropy_internal.h"
#include "frame/check.h"
#include "frame/platform.h"

namespace veks::blocksort {
namespace {

// Longest run whose digits fit in `room` symbols.
int64_t longest_run_for_room(int64_t room) {
  return room >= 40 ? (int64_t{1} << 41) : (int64_t{1} << (room + 1)) - 2;
}

int digit_count(int64_t zeros) { return zeros == 0 ? 0 : 63 - __builtin_clzll(static_cast<uint64_t>(zeros) + 1); }

// Precondition: the digits of `zeros` fit at dst.
int64_t put_run(int64_t zeros, uint16_t* dst, uint32_t* freq) {
  int64_t n = 0;
  while (zeros > 0) {
    const uint16_t d = static_cast<uint16_t>((zeros - 1) & 1);
    dst[n++] = d;
    ++freq[d];
    zeros = (zeros - 1) >> 1;
  }
  return n;
}

Status encode_z1z2(const uint8_t** pp_src, int32_t* p_src_len, uint16_t* dst, int32_t* p_dst_len, uint32_t* freq) {
  const uint8_t* src = *pp_src;
  const int64_t src_bytes = *p_src_len;
  const int64_t room_symbols = *p_dst_len;
  int64_t i = 0, out = 0;
  while (i < src_bytes) {
    int64_t j = i;
    while (j < src_bytes && src[j] == 0) ++j;
    const int64_t zeros = j - i;
    const int64_t room = room_symbols - out;
    if (j < src_bytes && digit_count(zeros) + 1 <= room) {
      out += put_run(zeros, dst + out, freq);
      const uint16_t sym = static_cast<uint16_t>(src[j] + 1);
      dst[out++] = sym;
      ++freq[sym];
      i = j + 1;
      continue;
    }
    // The run ends the source, or the run and its value do not both fit:
    // code as many zeros as fit and stop before the rest.
    const int64_t coded = zeros < longest_run_for_room(room) ? zeros : longest_run_for_room(room);
    out += put_run(coded, dst + out, freq);
    i += coded;
    if (j < src_bytes || coded < zeros) break;
  }
  *pp_src = src + i;
  *p_src_len = static_cast<int32_t>(src_bytes - i);
  *p_dst_len = static_cast<int32_t>(out);
  return i < src_bytes ? StatusDstFull : StatusOk;
}

constexpr uint64_t kRunSaturation = uint64_t{1} << 40;  // above any int32 room

// Exactly n zero bytes. Most runs are a few bytes long, where a library call
// costs more than the stores: two overlapping stores cover 1..32 bytes.
ZR_FORCE_INLINE void zero_fill(uint8_t* p, uint64_t n) {
  const uint64_t z = 0;
  if (n <= 8) {
    if (n >= 4) {
      std::memcpy(p, &z, 4);
      std::memcpy(p + n - 4, &z, 4);
    } else if (n >= 2) {
      std::memcpy(p, &z, 2);
      std::memcpy(p + n - 2, &z, 2);
    } else if (n == 1) {
      *p = 0;
    }
  } else if (n <= 16) {
    std::memcpy(p, &z, 8);
    std::memcpy(p + n - 8, &z, 8);
  } else if (n <= 32) {
    const uint64_t z4[2] = {0, 0};
    std::memcpy(p, z4, 16);
    std::memcpy(p + n - 16, z4, 16);
  } else {
    std::memset(p, 0, n);
  }
}

Status decode_z1z2(const uint16_t** pp_src, int32_t* p_src_len, uint8_t* dst, int32_t* p_dst_len) {
  const uint16_t* src = *pp_src;
  const int64_t src_symbols = *p_src_len;
  const uint64_t room_bytes = static_cast<uint64_t>(*p_dst_len);
  int64_t i = 0;
  uint64_t out = 0;
  while (i < src_symbols) {
    // A value with no run before it: the common case after a short run.
    if (src[i] >= 2) {
      if (out == room_bytes) break;
      dst[out++] = static_cast<uint8_t>(src[i] - 1);
      ++i;
      continue;
    }
    int64_t j = i;
    uint64_t zeros = 0, weight = 1;
    while (j < src_symbols && src[j] < 2) {
      zeros += (src[j] + 1u) * weight;
      if (zeros > kRunSaturation) zeros = kRunSaturation;
      if (weight < kRunSaturation) weight <<= 1;
      ++j;
    }
    const uint64_t room = room_bytes - out;
    if (j == src_symbols) {
      if (zeros <= room) {
        zero_fill(dst + out, zeros);
        out += zeros;
        i = j;
      }
      break;
    }
    if (zeros + 1 <= room) {
      zero_fill(dst + out, zeros);
      out += zeros;
      dst[out++] = static_cast<uint8_t>(src[j] - 1);
      i = j + 1;
      continue;
    }
    if (zeros <= room) {
      zero_fill(dst + out, zeros);
      out += zeros;
      i = j;
    }
    break;
  }
  *pp_src = src + i;
  *p_src_len = static_cast<int32_t>(src_symbols - i);
  *p_dst_len = static_cast<int32_t>(out);
  return i < src_symbols ? StatusDstFull : StatusOk;
}

}  // namespace
}  // namespace veks::blocksort

// ---------------------------------------------------------------------------
// Exported entry points
// ---------------------------------------------------------------------------

ZR_EXPORT Status veksEncodeZ1Z2_BZ2_8u16u(const uint8_t** ppSrc, int32_t* pSrcLen, uint16_t* pDst, int32_t* pDstLen,
                                          uint32_t* pFreq) noexcept {
  ZR_CHECK_NULL(ppSrc);
  ZR_CHECK_NULL(pDst);
  ZR_CHECK_NULL(pSrcLen);
  ZR_CHECK_NULL(pDstLen);
  ZR_CHECK_NULL(*ppSrc);
  ZR_CHECK_NULL(pFreq);
  ZR_RETURN_IF(*pSrcLen < 1, StatusBadSize);
  ZR_RETURN_IF(*pDstLen < 1, StatusBadSize);
  return veks::blocksort::encode_z1z2(ppSrc, pSrcLen, pDst, pDstLen, pFreq);
}

ZR_EXPORT Status veksDecodeZ1Z2_BZ2_16u8u(const uint16_t** ppSrc, int32_t* pSrcLen, uint8_t* pDst,
                                          int32_t* pDstLen) noexcept {
  ZR_CHECK_NULL(ppSrc);
  ZR_CHECK_NULL(pDst);
  ZR_CHECK_NULL(pSrcLen);
  ZR_CHECK_NULL(pDstLen);
  ZR_CHECK_NULL(*ppSrc);
  ZR_RETURN_IF(*pSrcLen < 1, StatusBadSize);
  ZR_RETURN_IF(*pDstLen < 1, StatusBadSize);
  return veks::blocksort::decode_z1z2(ppSrc, pSrcLen, pDst, pDstLen);
}
