// Stored deflate blocks (BTYPE 00: padding, LEN, NLEN, LEN raw bytes), into
// literal pairs for the two-stage path or straight into bytes for the
// one-pass path. Data bytes that arrived inside the bit buffer (look-ahead of
// the previous block) are delivered first, one at a time; the rest is block
// copied. At the end of a final stored block the whole buffered bytes go back
// to the caller's input, as after a final Huffman block, so a trailer is
// never stranded in the bit buffer.
#include <cstring>

#include "deflate/decoder_internal.h"
#include "frame/check.h"
#include "frame/platform.h"

namespace veks::deflate {
namespace {

Status stored_block_done(LZ77DecoderState& st, BitInput& b) {
  st.phase = DecodePhaseBlockHeader;
  st.stored_remaining = 0;
  if (!st.final_block) return StatusOk;
  hand_back_all(b);
  return StatusStreamEnd;
}

// LEN and NLEN from an aligned buffer holding at least 32 bits. -6 leaves them.
Status take_lengths(LZ77DecoderState& st, BitInput& b) {
  const auto len = static_cast<uint32_t>(b.bits & 0xFFFF);
  const auto nlen = static_cast<uint32_t>((b.bits >> 16) & 0xFFFF);
  if ((len ^ nlen) != 0xFFFF) return StatusBadSize;
  b.consume(32);
  st.stored_remaining = static_cast<int32_t>(len);
  return StatusOk;
}

Status stored_to_pairs(LZ77DecoderState& st, BitInput& b, LZ77Pair*& out, LZ77Pair* out_end) {
  if (st.phase == DecodePhaseBlockHeader) {
    if (b.count < 3) {
      if (b.empty()) return StatusSrcExhausted;
      b.load_byte();
    }
    const uint32_t header = static_cast<uint32_t>(b.bits & 7);
    if ((header >> 1) != 0) return StatusError;
    st.block_type = HuffModeStored;
    if (header & 1) st.final_block = 1;
    b.consume(3);
    st.phase = DecodePhaseBlockFields;
  } else if (st.block_type != HuffModeStored) {
    return StatusError;
  } else if (st.phase == DecodePhaseStoredAlign || st.phase == DecodePhaseStoredLength) {
    // Header already read by the block-type query.
    st.phase = DecodePhaseBlockFields;
  } else if (st.phase == DecodePhaseStoredBuffered || st.phase == DecodePhaseStoredCopy) {
    st.phase = DecodePhaseBody;
  } else if (st.phase != DecodePhaseBlockFields && st.phase != DecodePhaseBody) {
    return StatusError;
  }
  if (st.phase == DecodePhaseBlockFields) {
    b.align();
    while (b.count < 32) {
      if (b.empty()) return StatusSrcExhausted;
      b.load_byte();
    }
    const Status r = take_lengths(st, b);
    if (r != StatusOk) return r;
    if (st.stored_remaining == 0) return stored_block_done(st, b);
    st.phase = DecodePhaseBody;
  }
  if (b.empty() && b.count < 8) return StatusSrcExhausted;
  if (out == out_end) return StatusDstFull;
  if (st.stored_remaining <= 0) return stored_block_done(st, b);
  for (;;) {
    if (b.count == 0) {
      // Nothing buffered: the data bytes come straight from the input.
      int64_t n = st.stored_remaining;
      if (b.end - b.next < n) n = b.end - b.next;
      if (out_end - out < n) n = out_end - out;
      for (int64_t i = 0; i < n; ++i) out[i] = LZ77Pair{b.next[i], 0};
      out += n;
      b.next += n;
      st.stored_remaining -= static_cast<int32_t>(n);
      if (st.stored_remaining == 0) return stored_block_done(st, b);
      if (b.empty()) return StatusSrcExhausted;
      return StatusDstFull;
    }
    if (b.count < 8) b.load_byte();
    out->length = static_cast<uint16_t>(b.bits & 0xFF);
    out->offset = 0;
    ++out;
    b.consume(8);
    if (--st.stored_remaining == 0) return stored_block_done(st, b);
    if (b.empty() && b.count < 8) return StatusSrcExhausted;
    if (out == out_end) return StatusDstFull;
  }
}

Status stored_to_bytes(LZ77DecoderState& st, BitInput& b, uint8_t*& out, uint8_t* out_end) {
  if (st.phase == DecodePhaseStoredAlign) {
    b.align();
    st.phase = DecodePhaseStoredLength;
  }
  if (st.phase == DecodePhaseStoredLength) {
    while (b.count < 32 && !b.empty()) b.load_byte();
    if (b.count < 32) return StatusSrcExhausted;
    const Status r = take_lengths(st, b);
    if (r != StatusOk) return r;
    if (st.stored_remaining == 0) return stored_block_done(st, b);
    st.phase = DecodePhaseStoredBuffered;
  }
  if (st.phase == DecodePhaseStoredBuffered) {
    while (b.count >= 8 && st.stored_remaining > 0 && out != out_end) {
      const auto byte = static_cast<uint8_t>(b.bits);
      *out++ = byte;
      st.window[st.window_pos] = byte;
      st.window_pos = (st.window_pos + 1) & (kHistoryBytes - 1);
      if (st.circular_valid < kHistoryBytes) ++st.circular_valid;
      b.consume(8);
      --st.stored_remaining;
    }
    if (out == out_end && b.count >= 8 && st.stored_remaining > 0) return StatusDstFull;
    st.phase = DecodePhaseStoredCopy;
  }
  // Phase 11: the rest straight from the input.
  const int64_t room = out_end - out;
  const int64_t avail = b.end - b.next;
  int64_t n = st.stored_remaining;
  if (avail < n) n = avail;
  if (room < n) n = room;
  if (n > 0) {
    std::memcpy(out, b.next, static_cast<size_t>(n));
    b.next += n;
    out += n;
    st.stored_remaining -= static_cast<int32_t>(n);
    record_circular_history(st, out, n);
  }
  if (st.stored_remaining == 0) return stored_block_done(st, b);
  return out != out_end ? StatusSrcExhausted : StatusDstFull;
}

}  // namespace
}  // namespace veks::deflate

using namespace veks::deflate;

// ---- exported entry points -------------------------------------------------

ZR_EXPORT Status veksDecodeLZ77StoredHuff_8u(const uint8_t** src, int32_t* srcLen, LZ77Pair** pairs, int32_t* room,
                                             LZ77DecodeState* state) noexcept {
  ZR_CHECK_NULL(src);
  ZR_CHECK_NULL(pairs);
  ZR_CHECK_NULL(srcLen);
  ZR_CHECK_NULL(room);
  ZR_CHECK_NULL(*src);
  ZR_CHECK_NULL(*pairs);
  ZR_CHECK_NULL(state);
  ZR_RETURN_IF(*srcLen < 0 || *room < 0, StatusBadSize);
  LZ77DecoderState& st = *decoder_of(state);
  BitInput b = begin_input(st, *src, *srcLen);
  LZ77Pair* out = *pairs;
  const Status r = stored_to_pairs(st, b, out, out + *room);
  end_input(st, b, src, srcLen);
  *room -= static_cast<int32_t>(out - *pairs);
  *pairs = out;
  return r;
}

ZR_EXPORT Status veksDecodeLZ77StoredBlock_8u(const uint8_t** src, int32_t* srcLen, uint8_t** dst, int32_t* room,
                                              LZ77DecodeState* state) noexcept {
  ZR_CHECK_NULL(src);
  ZR_CHECK_NULL(dst);
  ZR_CHECK_NULL(srcLen);
  ZR_CHECK_NULL(room);
  ZR_CHECK_NULL(*src);
  ZR_CHECK_NULL(*dst);
  ZR_CHECK_NULL(state);
  ZR_RETURN_IF(*srcLen < 0 || *room < 0, StatusBadSize);
  LZ77DecoderState& st = *decoder_of(state);
  const bool stored_phase = st.phase >= DecodePhaseStoredAlign && st.phase <= DecodePhaseStoredCopy;
  if (!stored_phase) return *room == 0 ? StatusDstFull : StatusError;
  BitInput b = begin_input(st, *src, *srcLen);
  uint8_t* out = *dst;
  // With no room a block of LEN 0 still ends (a flush marker after output
  // that filled the buffer exactly); one with bytes to deliver takes nothing.
  const DecodePhase phase = st.phase;
  const int32_t remaining = st.stored_remaining;
  const Status r = stored_to_bytes(st, b, out, out + *room);
  if (*room == 0 && r == StatusDstFull) {
    st.phase = phase;
    st.stored_remaining = remaining;
    return r;
  }
  end_input(st, b, src, srcLen);
  *room -= static_cast<int32_t>(out - *dst);
  *dst = out;
  return r;
}
