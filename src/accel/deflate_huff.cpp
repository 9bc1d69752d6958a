// Huffman output for a caller-side deflate: codes recorded symbols with the
// caller's trees and continues the caller's 16-bit bit buffer.
//
// Both paths produce the same bit string and flush it the same way at the
// end (whole bytes out, fewer than 8 bits back to the caller), so they give
// identical bytes. Long runs pay for combined tables (a length's code with
// its extra bits, a near distance's code with its extra bits) and a 64-bit
// accumulator; short runs code piece by piece.
#include "accel/accel_internal.h"
#include "frame/check.h"
#include "frame/platform.h"
#include "zeroro/accel.h"

namespace veks::accel {
namespace {

constexpr uint32_t kCombinedThreshold = 2048;

ZR_FORCE_INLINE uint32_t code_of(const DeflateTreeEntry& t) {
  return t.freqCode & ((1u << t.len) - 1);
}

// Pending bits: fewer than 32 between symbols in the 32-bit path.
struct Writer32 {
  uint64_t acc;
  uint32_t n;
  uint8_t* out;
  ZR_FORCE_INLINE void put(uint32_t v, uint32_t len) {
    acc |= static_cast<uint64_t>(v) << n;
    n += len;
    if (n >= 32) {
      store_u32le(out, static_cast<uint32_t>(acc));
      out += 4;
      acc >>= 32;
      n -= 32;
    }
  }
};

void code_32(const uint8_t* lit, const uint16_t* dist, uint32_t count, const DeflateTreeEntry* lt,
             const DeflateTreeEntry* dt, Writer32& w) {
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t l = lit[k];
    const uint32_t d = dist[k];
    if (d == 0) {
      w.put(code_of(lt[l]), lt[l].len);
      continue;
    }
    const uint32_t lc = kLengthCode[l];
    w.put(code_of(lt[257 + lc]), lt[257 + lc].len);
    if (kLengthExtra[lc]) w.put(l + kMinMatch - kLengthBase[lc], kLengthExtra[lc]);
    const uint32_t dc = dist_code(d);
    w.put(code_of(dt[dc]), dt[dc].len);
    if (kDistExtra[dc]) w.put(d - kDistBase[dc], kDistExtra[dc]);
  }
}

struct Combined {
  uint32_t code;
  uint32_t bits;
};

// 64-bit accumulator; 8 bytes go out whenever it fills. Every piece is at
// most 29 bits, so n + len never exceeds 64 + 29.
struct Writer64 {
  uint64_t acc;
  uint32_t n;  // < 64 between puts
  uint8_t* out;
  ZR_FORCE_INLINE void put(uint64_t v, uint32_t len) {
    acc |= v << n;
    if (n + len >= 64) {
      store_u64le(out, acc);
      out += 8;
      acc = n ? v >> (64 - n) : 0;
      n = n + len - 64;
    } else {
      n += len;
    }
  }
};

void code_64(const uint8_t* lit, const uint16_t* dist, uint32_t count, const DeflateTreeEntry* lt,
             const DeflateTreeEntry* dt, Writer64& w) {
  Combined lengths[256], near[256], lits[256], dists[30];
  for (uint32_t i = 0; i < 256; ++i) lits[i] = {code_of(lt[i]), lt[i].len};
  for (uint32_t c = 0; c < 30; ++c) dists[c] = {code_of(dt[c]), dt[c].len};
  for (uint32_t l = 0; l < 256; ++l) {
    const uint32_t lc = kLengthCode[l];
    const DeflateTreeEntry& e = lt[257 + lc];
    lengths[l] = {code_of(e) | ((l + kMinMatch - kLengthBase[lc]) << e.len),
                  static_cast<uint32_t>(e.len) + kLengthExtra[lc]};
  }
  for (uint32_t d = 1; d <= 256; ++d) {
    const uint32_t dc = dist_code(d);
    near[d - 1] = {dists[dc].code | ((d - kDistBase[dc]) << dists[dc].bits), dists[dc].bits + kDistExtra[dc]};
  }
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t l = lit[k];
    const uint32_t d = dist[k];
    if (d == 0) {
      w.put(lits[l].code, lits[l].bits);
      continue;
    }
    w.put(lengths[l].code, lengths[l].bits);
    if (d <= 256) {
      w.put(near[d - 1].code, near[d - 1].bits);
    } else {
      const uint32_t dc = dist_code(d);
      w.put(dists[dc].code | (static_cast<uint64_t>(d - kDistBase[dc]) << dists[dc].bits),
            dists[dc].bits + kDistExtra[dc]);
    }
  }
}

// Values the caller controls that would index past a table or shift out
// of range.
bool inputs_valid(const uint16_t* dist, uint32_t count, const DeflateTreeEntry* lt, const DeflateTreeEntry* dt) {
  for (int i = 0; i < kLitLenSymbols; ++i)
    if (lt[i].len > 16) return false;
  for (int i = 0; i < kDistSymbols; ++i)
    if (dt[i].len > 16) return false;
  uint32_t worst = 0;
  for (uint32_t k = 0; k < count; ++k) worst = dist[k] > worst ? dist[k] : worst;
  return worst <= kMaxDistance;
}

}  // namespace
}  // namespace veks::accel

// ---- exported entry points --------------------------------------------------

using namespace veks;
using namespace veks::accel;

ZR_EXPORT Status veksDeflateHuff_8u(const uint8_t* litLenBuf, const uint16_t* distBuf, uint32_t symbolCount,
                                    uint16_t* bitBuffer, uint32_t* bitCount, const DeflateTreeEntry* litLenTree,
                                    const DeflateTreeEntry* distTree, uint8_t* dst, int32_t* dstIndex) noexcept {
  ZR_RETURN_IF(litLenBuf == nullptr || distBuf == nullptr || bitBuffer == nullptr || bitCount == nullptr,
               StatusNullPtr);
  ZR_RETURN_IF(litLenTree == nullptr || distTree == nullptr || dst == nullptr || dstIndex == nullptr, StatusNullPtr);
  ZR_RETURN_IF(*bitCount > 16, StatusBadSize);
  ZR_RETURN_IF(!inputs_valid(distBuf, symbolCount, litLenTree, distTree), StatusBadSize);

  uint64_t acc = *bitBuffer & ((1u << *bitCount) - 1);
  uint32_t n = *bitCount;
  uint8_t* out = dst + *dstIndex;
  if (symbolCount >= kCombinedThreshold) {
    Writer64 w{acc, n, out};
    code_64(litLenBuf, distBuf, symbolCount, litLenTree, distTree, w);
    acc = w.acc;
    n = w.n;
    out = w.out;
    if (n >= 32) {
      store_u32le(out, static_cast<uint32_t>(acc));
      out += 4;
      acc >>= 32;
      n -= 32;
    }
  } else {
    Writer32 w{acc, n, out};
    code_32(litLenBuf, distBuf, symbolCount, litLenTree, distTree, w);
    acc = w.acc;
    n = w.n;
    out = w.out;
  }
  while (n >= 8) {
    *out++ = static_cast<uint8_t>(acc);
    acc >>= 8;
    n -= 8;
  }
  *bitBuffer = static_cast<uint16_t>(acc);
  *bitCount = n;
  *dstIndex = static_cast<int32_t>(out - dst);
  return StatusOk;
}
