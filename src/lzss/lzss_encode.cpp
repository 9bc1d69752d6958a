// LZSS encoder: greedy parse with a 16-try hash-chain search.
//
// Each call scans its own input; positions whose three bytes all lie in the
// call's input are hashed (so the last two bytes of every call are coded as
// literals), and candidates may lie in the window of earlier input or in the
// call's input. The first 258 bytes of the input are copied behind the window
// first, so that a match starting in the window can run on into them.
//
// Output is bounded by the room given: owed bytes are drained before an item
// is coded, and an item is coded only with fewer than 8 bits owed, so the
// accumulator never holds more than 31 bits.
#include <algorithm>
#include <cstring>

#include "frame/bit_io.h"
#include "frame/check.h"
#include "frame/memory.h"
#include "frame/platform.h"
#include "frame/string_hash.h"
#include "lzss/lzss_internal.h"
#include "zeroro/lzss.h"

struct LZSSEncodeState : veks::lzss::EncodeState {};

namespace veks::lzss {
namespace {

constexpr uint32_t kEmptyEntry = 0u - kWindowBytes;

ZR_FORCE_INLINE uint32_t hash3(const uint8_t* p) { return table_hash3(p); }

// Common prefix length of a and b, at most max_len; reads only within it.
ZR_FORCE_INLINE uint32_t common_length(const uint8_t* a, const uint8_t* b, uint32_t max_len) {
  uint32_t len = 0;
  while (len + 8 <= max_len) {
    const uint64_t diff = load_u64le(a + len) ^ load_u64le(b + len);
    if (diff) return len + (__builtin_ctzll(diff) >> 3);
    len += 8;
  }
  while (len < max_len && a[len] == b[len]) ++len;
  return len;
}

// The destination and the owed bits, copied out of the state for a call.
struct Output {
  uint8_t* dst;
  int64_t room;
  MsbBitWriter bits;
};

// Writes whole owed bytes while room remains.
ZR_FORCE_INLINE void drain(Output& out) {
  const int64_t written = out.bits.flush(out.dst, out.room);
  out.dst += written;
  out.room -= written;
}

Output output_of(const EncodeState& s, uint8_t* dst, int64_t room) {
  return {dst, room, {s.bits, static_cast<uint32_t>(s.bit_count)}};
}
void keep_bits(EncodeState& s, const Output& out) {
  s.bits = out.bits.bits;
  s.bit_count = static_cast<int32_t>(out.bits.count);
}

void init_encoder(EncodeState* s) {
  s->stream_pos = 0;
  s->window_start = 0;
  s->bit_count = 0;
  s->bits = 0;
  std::fill(s->chain, s->chain + kHashSlots, kEmptyEntry);
  std::fill(s->head, s->head + kHashSlots, kEmptyEntry);
}

// Codes src[0..n-1] (n >= 1) until it is used up or the room runs out;
// returns the bytes consumed.
size_t encode(EncodeState& s, const uint8_t* src, size_t n, Output& out) {  // out.bits: < 8 bits after a drain
  const uint32_t start = s.stream_pos;
  std::memcpy(s.window + (start - s.window_start), src, std::min<size_t>(n, kMaxMatch));

  // Bytes of stream position q (q < start + i, q within reach) as a pointer.
  const auto bytes_at = [&](uint32_t q, size_t i, uint32_t distance) -> const uint8_t* {
    return distance <= i ? src + (i - distance) : s.window + (q - s.window_start);
  };
  const auto insert = [&](size_t i) {
    const uint32_t p = start + static_cast<uint32_t>(i);
    const uint32_t h = hash3(src + i);
    s.chain[p & (kHashSlots - 1)] = s.head[h];
    s.head[h] = p;
    return p;
  };

  size_t i = 0;
  drain(out);
  if (out.room == 0) return 0;
  while (i < n) {
    if (i + 2 < n) {
      const uint32_t p = start + static_cast<uint32_t>(i);
      uint32_t c = s.head[hash3(src + i)];
      insert(i);
      const uint32_t max_len = static_cast<uint32_t>(std::min<size_t>(n - 2 - i, kMaxMatch));
      uint32_t best = 2, best_distance = 0;
      if (max_len >= kMinMatch) {
        const uint8_t* here = src + i;
        for (int tries = 0; tries < kMaxChainTries; ++tries) {
          const uint32_t distance = p - c;
          if (distance >= kWindowBytes || distance == 0) break;
          const uint8_t* cand = bytes_at(c, i, distance);
          if (cand[best - 1] == here[best - 1] && cand[best] == here[best]) {
            const uint32_t len = common_length(cand, here, max_len);
            if (len > best) {
              best = len;
              best_distance = distance;
              if (best >= max_len) break;
            }
          }
          c = s.chain[c & (kHashSlots - 1)];
        }
      }
      if (best >= kMinMatch) {
        out.bits.put((best_distance << 8) | (best - kMinMatch), kMatchBits);
        for (uint32_t k = 1; k < best; ++k) insert(i + k);
        i += best;
      } else {
        out.bits.put(0x100u | src[i], kLiteralBits);
        ++i;
      }
    } else {
      out.bits.put(0x100u | src[i], kLiteralBits);
      ++i;
    }
    drain(out);
    if (out.room == 0) break;
  }
  return i;
}

// Keeps the last 32768 consumed bytes reachable for the next call.
void keep_window(EncodeState& s, const uint8_t* src, size_t consumed) {
  const uint32_t start = s.stream_pos;
  const uint32_t end = start + static_cast<uint32_t>(consumed);
  if (consumed >= kWindowBytes) {
    std::memcpy(s.window, src + consumed - kWindowBytes, kWindowBytes);
    s.window_start = end - kWindowBytes;
  } else {
    if (end - s.window_start > kWindowRoom) {
      const uint32_t keep_from = end - kWindowBytes;
      std::memmove(s.window, s.window + (keep_from - s.window_start), start - keep_from);
      s.window_start = keep_from;
    }
    std::memcpy(s.window + (start - s.window_start), src, consumed);
  }
  s.stream_pos = end;
}

}  // namespace
}  // namespace veks::lzss

// ---------------------------------------------------------------------------
// Exported entry points
// ---------------------------------------------------------------------------

using namespace veks::lzss;

ZR_EXPORT Status veksLZSSGetSize_8u(int32_t* size) noexcept {
  ZR_CHECK_NULL(size);
  *size = kStateBytes;
  return StatusOk;
}

ZR_EXPORT Status veksEncodeLZSSInit_8u(LZSSEncodeState* state) noexcept {
  ZR_CHECK_NULL(state);
  init_encoder(state);
  return StatusOk;
}

ZR_EXPORT Status veksEncodeLZSSInitAlloc_8u(LZSSEncodeState** state) noexcept {
  ZR_CHECK_NULL(state);
  return veks::init_alloc_first_form(state, kStateBytes, [](LZSSEncodeState* s) { init_encoder(s); });
}

ZR_EXPORT Status veksEncodeLZSS_8u(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t** ppDst,
                                   int32_t* pDstLen, LZSSEncodeState* state) noexcept {
  ZR_CHECK_NULL(ppSrc);
  ZR_CHECK_NULL(ppDst);
  ZR_CHECK_NULL(state);
  ZR_CHECK_NULL(pSrcLen);
  ZR_CHECK_NULL(pDstLen);
  ZR_RETURN_IF(*pSrcLen < 0 || *pDstLen < 0, StatusBadSize);
  ZR_RETURN_IF(*pDstLen == 0, StatusDstFull);
  if (*pSrcLen == 0) return StatusOk;
  ZR_CHECK_NULL(*ppSrc);
  ZR_CHECK_NULL(*ppDst);
  Output out = output_of(*state, *ppDst, *pDstLen);
  const size_t consumed = encode(*state, *ppSrc, static_cast<size_t>(*pSrcLen), out);
  keep_bits(*state, out);
  keep_window(*state, *ppSrc, consumed);
  *ppSrc += consumed;
  *pSrcLen -= static_cast<int32_t>(consumed);
  *pDstLen -= static_cast<int32_t>(out.dst - *ppDst);
  *ppDst = out.dst;
  return out.room == 0 ? StatusDstFull : StatusOk;
}

ZR_EXPORT Status veksEncodeLZSSFlush_8u(uint8_t** ppDst, int32_t* pDstLen, LZSSEncodeState* state) noexcept {
  ZR_CHECK_NULL(ppDst);
  ZR_CHECK_NULL(pDstLen);
  ZR_CHECK_NULL(state);
  ZR_RETURN_IF(*pDstLen < 1, StatusBadSize);
  ZR_CHECK_NULL(*ppDst);
  // Pad the last partial byte; once everything is written the accumulator is
  // empty, so a second Flush or more coding cannot repeat these bits.
  Output out = output_of(*state, *ppDst, *pDstLen);
  out.bits.align(0);
  drain(out);
  keep_bits(*state, out);
  *pDstLen -= static_cast<int32_t>(out.dst - *ppDst);
  *ppDst = out.dst;
  return out.room == 0 ? StatusDstFull : StatusOk;
}
