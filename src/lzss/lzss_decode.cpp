// LZSS decoder, resumable at any byte of input and output.
//
// Input bytes move one at a time into the bit reader, and only when an
// item needs them, so the caller's source length drops only by bytes taken
// into the state. The output history is a 32 KiB ring updated once per call.
// A match at distance 0 or reaching before the first byte ever decoded is
// malformed: it is rejected rather than filled with whatever the ring held.
#include <algorithm>
#include <cstring>

#include "frame/bit_io.h"
#include "frame/check.h"
#include "frame/memory.h"
#include "frame/platform.h"
#include "lzss/lzss_internal.h"
#include "zeroro/lzss.h"

struct LZSSDecodeState : veks::lzss::DecodeState {};

namespace veks::lzss {
namespace {

constexpr uint32_t kRingMask = kWindowBytes - 1;

void init_decoder(DecodeState* s) {
  s->ring_pos = 0;
  s->history = 0;
  s->bit_count = 0;
  s->bits = 0;
  s->pending_distance = 0;
  s->pending_length = 0;
}

struct Call {
  DecodeState& s;
  uint8_t* dst;         // this call's output starts here
  size_t out;           // bytes written in this call
  size_t room;          // bytes of room left
  MsbBitReader in;  // the call's source; fewer than 32 bits held between calls

  // Copies `len` (<= room) bytes from `distance` back; the part before this
  // call's output comes from the ring. Precondition: distance <= history + out.
  void copy_match(uint32_t distance, uint32_t len) {
    uint8_t* o = dst + out;
    if (distance > out) {
      const uint32_t from_ring = std::min<uint32_t>(len, static_cast<uint32_t>(distance - out));
      uint32_t at = (s.ring_pos + static_cast<uint32_t>(out) - distance) & kRingMask;
      for (uint32_t k = 0; k < from_ring; ++k) o[k] = s.ring[(at + k) & kRingMask];
      o += from_ring;
      len -= from_ring;
      out += from_ring;
      room -= from_ring;
    }
    if (len == 0) return;
    const uint8_t* from = o - distance;
    if (distance >= len) {
      std::memcpy(o, from, len);
    } else {
      for (uint32_t k = 0; k < len; ++k) o[k] = from[k];
    }
    out += len;
    room -= len;
  }

  // Moves input bytes into the reader until it holds `bits` bits.
  bool need(uint32_t bits) {
    while (in.count < bits) {
      if (in.empty()) return false;
      in.load_byte();
    }
    return true;
  }
  uint32_t take(uint32_t bits) { return static_cast<uint32_t>(in.take(bits)); }
  uint32_t first_bit() const { return static_cast<uint32_t>(in.peek(1)); }

  Status run() {
    if (s.pending_length) {
      const uint32_t len = static_cast<uint32_t>(std::min<size_t>(s.pending_length, room));
      copy_match(s.pending_distance, len);
      s.pending_length -= len;
      if (room == 0) return StatusDstFull;
    }
    for (;;) {
      if (room == 0) return StatusDstFull;
      if (!need(1)) return StatusOk;
      if (first_bit()) {
        if (!need(kLiteralBits)) return StatusOk;
        dst[out++] = static_cast<uint8_t>(take(kLiteralBits));
        --room;
        continue;
      }
      if (!need(kMatchBits)) return StatusOk;
      const uint32_t item = take(kMatchBits);
      const uint32_t distance = item >> 8;
      const uint32_t len = (item & 0xFF) + kMinMatch;
      if (distance == 0 || distance > s.history + out) return StatusBadSize;
      const uint32_t now = static_cast<uint32_t>(std::min<size_t>(len, room));
      copy_match(distance, now);
      if (now < len) {
        s.pending_distance = distance;
        s.pending_length = len - now;
      }
    }
  }

  // Appends this call's output to the ring.
  void keep_history() {
    const size_t keep = std::min<size_t>(out, kWindowBytes);
    const uint8_t* from = dst + out - keep;
    uint32_t at = (s.ring_pos + static_cast<uint32_t>(out - keep)) & kRingMask;
    const size_t first = std::min<size_t>(keep, kWindowBytes - at);
    std::memcpy(s.ring + at, from, first);
    std::memcpy(s.ring, from + first, keep - first);
    s.ring_pos = (s.ring_pos + static_cast<uint32_t>(out)) & kRingMask;
    s.history = static_cast<uint32_t>(std::min<size_t>(s.history + out, kWindowBytes));
  }
};

}  // namespace
}  // namespace veks::lzss

// ---------------------------------------------------------------------------
// Exported entry points
// ---------------------------------------------------------------------------

using namespace veks::lzss;

ZR_EXPORT Status veksDecodeLZSSInit_8u(LZSSDecodeState* state) noexcept {
  ZR_CHECK_NULL(state);
  init_decoder(state);
  return StatusOk;
}

ZR_EXPORT Status veksDecodeLZSSInitAlloc_8u(LZSSDecodeState** state) noexcept {
  ZR_CHECK_NULL(state);
  return veks::init_alloc_first_form(state, kStateBytes, [](LZSSDecodeState* s) { init_decoder(s); });
}

ZR_EXPORT Status veksDecodeLZSS_8u(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t** ppDst,
                                   int32_t* pDstLen, LZSSDecodeState* state) noexcept {
  ZR_CHECK_NULL(ppSrc);
  ZR_CHECK_NULL(pSrcLen);
  ZR_CHECK_NULL(ppDst);
  ZR_CHECK_NULL(pDstLen);
  ZR_RETURN_IF(*pDstLen < 1, StatusBadSize);
  ZR_CHECK_NULL(state);
  ZR_RETURN_IF(*pSrcLen < 0, StatusBadSize);
  ZR_CHECK_NULL(*ppDst);
  ZR_RETURN_IF(*pSrcLen > 0 && *ppSrc == nullptr, StatusNullPtr);
  // The state keeps its bits right-aligned, the reader left-aligned.
  const uint32_t held = static_cast<uint32_t>(state->bit_count);
  const uint64_t bits = held == 0 ? 0 : uint64_t{state->bits} << (64 - held);
  Call call{*state, *ppDst, 0, static_cast<size_t>(*pDstLen), {*ppSrc, *ppSrc + *pSrcLen, bits, held}};
  const Status status = call.run();
  call.keep_history();
  state->bit_count = static_cast<int32_t>(call.in.count);
  state->bits = call.in.count == 0 ? 0 : static_cast<uint32_t>(call.in.bits >> (64 - call.in.count));
  *pSrcLen -= static_cast<int32_t>(call.in.next - *ppSrc);
  *ppSrc = call.in.next;
  *ppDst += call.out;
  *pDstLen -= static_cast<int32_t>(call.out);
  return status;
}
