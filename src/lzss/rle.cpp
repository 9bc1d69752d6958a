// Generic run-length coder: x alone is a literal; x, x, c stands for c + 2
// copies of x, and the byte after c starts a new group. Both directions stop
// before a group that does not fit the destination whole, so the bytes
// reported consumed always decode to exactly the bytes written.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "frame/check.h"
#include "frame/platform.h"
#include "zeroro/lzss.h"

namespace veks::lzss {
namespace {

constexpr size_t kMaxGroupRun = 257;  // x, x, 255

struct Progress {
  size_t consumed = 0;
  size_t written = 0;
  bool complete = false;
};

// Length of the run of src[0] at src[0..n-1] (n >= 1), eight bytes at a time.
size_t run_length(const uint8_t* src, size_t n) {
  const uint64_t pattern = 0x0101010101010101ull * src[0];
  size_t len = 1;
  while (len + 8 <= n) {
    const uint64_t diff = load_u64le(src + len) ^ pattern;
    if (diff) return len + (__builtin_ctzll(diff) >> 3);
    len += 8;
  }
  while (len < n && src[len] == src[0]) ++len;
  return len;
}

Progress encode_rle(const uint8_t* src, size_t n, uint8_t* dst, size_t cap) {
  size_t i = 0, o = 0;
  while (i < n) {
    const uint8_t x = src[i];
    size_t run = run_length(src + i, n - i);
    // Groups of up to 257, then a lone remainder as a literal.
    while (run >= 2) {
      const size_t m = run < kMaxGroupRun ? run : kMaxGroupRun;
      if (cap - o < 3) return {i, o, false};
      dst[o] = x;
      dst[o + 1] = x;
      dst[o + 2] = static_cast<uint8_t>(m - 2);
      o += 3;
      i += m;
      run -= m;
    }
    if (run == 1) {
      if (cap - o < 1) return {i, o, false};
      dst[o++] = x;
      ++i;
    }
  }
  return {i, o, true};
}

// Writes `copies` bytes x at dst: always 64 bytes first (most runs end
// there, and a fixed-size store pattern keeps the branch predictable), then
// 16-byte steps, so up to 63 bytes past the run are written too.
// Precondition: max(copies + 15, 64) bytes of room.
ZR_FORCE_INLINE void fill_run(uint8_t* dst, uint8_t x, size_t copies) {
#if defined(__SSE2__)
  const __m128i v = _mm_set1_epi8(static_cast<char>(x));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), v);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), v);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 48), v);
  for (size_t k = 64; k < copies; k += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), v);
#else
  const uint64_t pattern = 0x0101010101010101ull * x;
  for (size_t k = 0; k < 64; k += 8) store_u64le(dst + k, pattern);
  for (size_t k = 64; k < copies; k += 16) {
    store_u64le(dst + k, pattern);
    store_u64le(dst + k + 8, pattern);
  }
#endif
}

Progress decode_rle(const uint8_t* src, size_t n, uint8_t* dst, size_t cap) {
  size_t i = 0, o = 0;
  // While a whole group plus the fill overshoot fits, bytes past the output
  // so far may be written early (they lie within the capacity and are
  // overwritten by the groups that follow, or lie past the stored length).
  constexpr size_t kFastRoom = 257 + 16;
  while (i + 2 < n && cap - o >= kFastRoom) {
    const uint8_t x = src[i];
    if (src[i + 1] == x) {
      const size_t copies = size_t{src[i + 2]} + 2;
      fill_run(dst + o, x, copies);
      o += copies;
      i += 3;
    } else {
      dst[o++] = x;
      ++i;
    }
  }
  while (i < n) {
    const uint8_t x = src[i];
    if (i + 1 < n && src[i + 1] == x) {
      // A pair with its count byte missing at the very end stands for the pair.
      const size_t copies = i + 2 < n ? size_t{src[i + 2]} + 2 : 2;
      if (cap - o < copies) return {i, o, false};
      std::memset(dst + o, x, copies);
      o += copies;
      i += i + 2 < n ? 3 : 2;
    } else {
      if (cap - o < 1) return {i, o, false};
      dst[o++] = x;
      ++i;
    }
  }
  return {i, o, true};
}

using Coder = Progress (*)(const uint8_t*, size_t, uint8_t*, size_t);

Status run_rle(Coder coder, const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t* pDst, int32_t* pDstLen) {
  ZR_CHECK_NULL(ppSrc);
  ZR_CHECK_NULL(pDst);
  ZR_CHECK_NULL(pSrcLen);
  ZR_CHECK_NULL(pDstLen);
  ZR_CHECK_NULL(*ppSrc);
  ZR_RETURN_IF(*pSrcLen < 1 || *pDstLen < 1, StatusBadSize);
  const Progress r = coder(*ppSrc, static_cast<size_t>(*pSrcLen), pDst, static_cast<size_t>(*pDstLen));
  *ppSrc += r.consumed;
  *pSrcLen -= static_cast<int32_t>(r.consumed);
  *pDstLen = static_cast<int32_t>(r.written);
  return r.complete ? StatusOk : StatusDstFull;
}

}  // namespace
}  // namespace veks::lzss

// ---------------------------------------------------------------------------
// Exported entry points
// ---------------------------------------------------------------------------

ZR_EXPORT Status veksEncodeRLE_8u(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t* pDst,
                                  int32_t* pDstLen) noexcept {
  return veks::lzss::run_rle(veks::lzss::encode_rle, ppSrc, pSrcLen, pDst, pDstLen);
}

ZR_EXPORT Status veksDecodeRLE_8u(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t* pDst,
                                  int32_t* pDstLen) noexcept {
  return veks::lzss::run_rle(veks::lzss::decode_rle, ppSrc, pSrcLen, pDst, pDstLen);
}
