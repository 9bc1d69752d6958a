// First-stage run-length coding of the block-sorting chain: four equal bytes
// are followed by a count byte (0..255) of further copies, so a coded run
// covers at most 259 bytes. The encoder keeps the last byte and the length
// of the current run in its state, so a run may straddle calls; the decoder
// keeps nothing and is given a whole block at a time.
#include <cstring>

#include "blocksort/transform_internal.h"
#include "frame/check.h"
#include "frame/memory.h"
#include "frame/platform.h"

namespace veks::blocksort {
namespace {

struct Progress {
  int32_t consumed;
  int32_t written;
};

// Encoder loop. Invariant: run < 4 while literals are copied; run >= 4 means
// four copies of `last` are out and the count byte run - 4 is owed.
Progress encode_rle(const uint8_t* src, int32_t src_bytes, uint8_t* dst, int32_t dst_room_bytes,
                    uint8_t* in_use, RleFields& f) {
  int32_t last = f.last_byte;
  int32_t run = f.run_length;
  int32_t in = 0, out = 0;
  for (;;) {
    while (run < 4 && in < src_bytes && out < dst_room_bytes) {
      // Eight bytes with no two equal neighbours (nor the first equal to a
      // byte still counting) are literals that leave a run of one; else
      // the next eight go one at a time.
      if (src_bytes - in >= 8 && dst_room_bytes - out >= 8) {
        const uint64_t x = load_u64le(src + in);
        const uint64_t before = (x << 8) | static_cast<uint8_t>(last);
        const uint64_t z = (x ^ before) | (run == 0 ? 0xFF : 0);
        if (((z - 0x0101010101010101ull) & ~z & 0x8080808080808080ull) == 0) {
          store_u64le(dst + out, x);
          for (int k = 0; k < 8; ++k) in_use[src[in + k]] = 1;
          in += 8;
          out += 8;
          last = static_cast<uint8_t>(x >> 56);
          run = 1;
          continue;
        }
      }
      for (int k = 0; k < 8 && run < 4 && in < src_bytes && out < dst_room_bytes; ++k) {
        const uint8_t b = src[in++];
        run = (b == last) ? run + 1 : 1;
        dst[out++] = b;
        last = b;
        in_use[b] = 1;
      }
    }
    if (out == dst_room_bytes) break;
    if (run < 4) break;  // source exhausted with a short run pending
    // Absorb: compare only, no output.
    const uint8_t b = static_cast<uint8_t>(last);
    int32_t limit = src_bytes - in;
    if (limit > kRleMaxRun - run) limit = kRleMaxRun - run;
    int32_t k = 0;
    while (k < limit && src[in + k] == b) ++k;
    in += k;
    run += k;
    if (in == src_bytes) break;  // the run may continue in the next call
    dst[out++] = static_cast<uint8_t>(run - 4);
    in_use[run - 4] = 1;
    run = 0;
  }
  f.last_byte = last;
  f.run_length = run;
  return {in, out};
}

enum class DecodeStop { SrcEnd, DstFull };

struct DecodeResult {
  Progress p;
  DecodeStop stop;
};

DecodeResult decode_rle(const uint8_t* src, int32_t src_bytes, uint8_t* dst, int32_t dst_room_bytes) {
  int32_t in = 0, out = 0;
  int32_t last = -1;
  for (;;) {
    int32_t equal = 0;
    while (equal < 4 && in < src_bytes && out < dst_room_bytes) {
      const uint8_t b = src[in++];
      equal = (b == last) ? equal + 1 : 1;
      dst[out++] = b;
      last = b;
    }
    if (in == src_bytes) return {{in, out}, out == dst_room_bytes ? DecodeStop::DstFull : DecodeStop::SrcEnd};
    if (equal < 4) return {{in, out}, DecodeStop::DstFull};
    const int32_t count = src[in++];
    if (count > dst_room_bytes - out) return {{in, out}, DecodeStop::DstFull};
    std::memset(dst + out, last, static_cast<size_t>(count));
    out += count;
    // The next literal starts a fresh count even when it equals `last`.
    last = -1;
  }
}

}  // namespace
}  // namespace veks::blocksort

// ---------------------------------------------------------------------------
// Exported entry points
// ---------------------------------------------------------------------------

using namespace veks::blocksort;

ZR_EXPORT Status veksRLEGetSize_BZ2_8u(int32_t* pSize) noexcept {
  ZR_CHECK_NULL(pSize);
  *pSize = kRleStateBytes;
  return StatusOk;
}

ZR_EXPORT Status veksEncodeRLEInit_BZ2_8u(FirstStageRLEState* pState) noexcept {
  ZR_CHECK_NULL(pState);
  std::memset(rle_in_use(pState), 0, 256);
  rle_store(pState, {-1, 0});
  return StatusOk;
}

ZR_EXPORT Status veksEncodeRLEInitAlloc_BZ2_8u(FirstStageRLEState** ppState) noexcept {
  ZR_CHECK_NULL(ppState);
  return veks::init_alloc_second_form(ppState, kRleStateBytes,
                                      [](FirstStageRLEState* s) { return veksEncodeRLEInit_BZ2_8u(s); });
}

ZR_EXPORT Status veksEncodeRLE_BZ2_8u(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t* pDst, int32_t* pDstLen,
                                      FirstStageRLEState* pState) noexcept {
  ZR_CHECK_NULL(ppSrc);
  ZR_CHECK_NULL(pDst);
  ZR_CHECK_NULL(pSrcLen);
  ZR_CHECK_NULL(pDstLen);
  ZR_CHECK_NULL(*ppSrc);
  ZR_CHECK_NULL(pState);
  ZR_RETURN_IF(*pSrcLen < 1, StatusBadSize);
  ZR_RETURN_IF(*pDstLen < 1, StatusBadSize);
  RleFields f = rle_load(pState);
  // A state written by someone else must not steer the loop out of range.
  if (f.run_length < 0 || f.run_length > kRleMaxRun || f.last_byte < -1 || f.last_byte > 255) f = {-1, 0};
  const Progress p = encode_rle(*ppSrc, *pSrcLen, pDst, *pDstLen, rle_in_use(pState), f);
  rle_store(pState, f);
  *ppSrc += p.consumed;
  *pSrcLen -= p.consumed;
  *pDstLen = p.written;
  return *pSrcLen > 0 ? StatusDstFull : StatusOk;
}

ZR_EXPORT Status veksEncodeRLEFlush_BZ2_8u(uint8_t* pDst, int32_t* pDstLen, FirstStageRLEState* pState) noexcept {
  ZR_CHECK_NULL(pDst);
  ZR_CHECK_NULL(pDstLen);
  ZR_CHECK_NULL(pState);
  ZR_RETURN_IF(*pDstLen < 1, StatusBadSize);
  *pDstLen = 0;
  RleFields f = rle_load(pState);
  if (f.run_length >= 4 && f.run_length <= kRleMaxRun) {
    const uint8_t count = static_cast<uint8_t>(f.run_length - 4);
    pDst[0] = count;
    rle_in_use(pState)[count] = 1;
    f.run_length = 0;
    rle_store(pState, f);
    *pDstLen = 1;
  }
  return StatusOk;
}

ZR_EXPORT Status veksRLEGetInUseTable_8u(uint8_t inUse[256], const FirstStageRLEState* pState) noexcept {
  ZR_CHECK_NULL(inUse);
  ZR_CHECK_NULL(pState);
  std::memmove(inUse, rle_in_use(pState), 256);
  return StatusOk;
}

ZR_EXPORT Status veksDecodeRLE_BZ2_8u(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t* pDst,
                                      int32_t* pDstLen) noexcept {
  ZR_CHECK_NULL(ppSrc);
  ZR_CHECK_NULL(pDst);
  ZR_CHECK_NULL(pSrcLen);
  ZR_CHECK_NULL(pDstLen);
  ZR_CHECK_NULL(*ppSrc);
  ZR_RETURN_IF(*pDstLen < 1, StatusBadSize);
  ZR_RETURN_IF(*pSrcLen < 0, StatusBadSize);
  if (*pSrcLen == 0) {
    *pDstLen = 0;
    return StatusOk;
  }
  const DecodeResult r = decode_rle(*ppSrc, *pSrcLen, pDst, *pDstLen);
  *ppSrc += r.p.consumed;
  *pSrcLen -= r.p.consumed;
  *pDstLen = r.p.written;
  return r.stop == DecodeStop::DstFull ? StatusDstFull : StatusOk;
}
