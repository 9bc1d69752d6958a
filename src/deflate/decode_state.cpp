// Decoder state life cycle: size, Init/Reset, dictionary, state copy, and the
// block-type query that lets a caller dispatch each block to its decoder.
#include <cstring>

#include "deflate/decoder_internal.h"
#include "frame/check.h"
#include "frame/memory.h"
#include "frame/platform.h"

namespace veks::deflate {
namespace {

// Fields Init and Reset set alike. The window and pair buffer are not
// cleared: the valid-history counts keep their old contents unreachable.
void start_stream(LZ77DecoderState& st) {
  st.bit_buffer = 0;
  st.bit_count = 0;
  st.window_pos = 0;
  st.history_len = 0;
  st.history_start = 0;
  st.linear_valid = 0;
  st.circular_valid = 0;
  st.phase = DecodePhaseBlockHeader;
  st.stored_remaining = 0;
  st.final_block = 0;
  st.stream_ended = 0;
  // Holds no usable mode until a header is read: enter_block compares block_type only once phase
  // has left DecodePhaseBlockHeader, and the header reader sets both.
  st.block_type = -1;
  st.cl_count = 0;
  st.litlen_count = 0;
  st.dist_count = 0;
  st.lengths_read = 0;
  st.pending_length = 0;
  st.pending_distance = 0;
  // These three pointers refer to buffers inside this same object, so a raw byte copy of the state
  // would leave them aimed at the source. veksDecodeLZ77CopyState_8u copies the contents behind
  // them instead.
  st.window = st.window_buf;
  st.code_lengths = st.code_lengths_buf;
  st.tables = &st.tables_buf;
}

// A dynamic block's tables are only valid after its header; until then every
// entry is invalid, so a wrong-order call can never decode a 0-bit symbol.
void clear_codes(LZ77DecoderState& st) {
  std::memset(st.code_lengths_buf, 0, sizeof(st.code_lengths_buf));
  std::memset(st.cl_codes, 0, sizeof(st.cl_codes));
  std::memset(st.cl_lengths, 0, sizeof(st.cl_lengths));
  std::memset(st.cl_symbols, kNoClSymbol, sizeof(st.cl_symbols));
  std::memset(st.cl_bits, 0, sizeof(st.cl_bits));
  fill_invalid_tables(&st.tables_buf);
  // With usable at 0, packed_tables returns null for a dynamic block and the fast loops fall back
  // to the 10-bit tables, filled with invalid entries just above.
  st.fast_tables.usable = 0;
  // A stale flag left at 1 would make tables_for rebuild the tables from the zeroed code lengths
  // and lose the invalid fill.
  st.tables_stale = 0;
}

// The checksum mode is set here and not in start_stream, so a Reset keeps the one chosen at Init.
void init_state(LZ77Checksum checksum, LZ77DecoderState& st) {
  init_header(&st.header, st.pairs_buf, kDecoderPairCapacity);
  st.checksum_mode = checksum;
  start_stream(st);
  clear_codes(st);
}

}  // namespace

// Appends the tail of this call's output to the circular history, so that matches in the next call
// can reach back past its output start. `out_end` is one past the last byte written, and
// window_pos is where the next byte goes, just after the newest one.
void record_circular_history(LZ77DecoderState& st, const uint8_t* out_end, int64_t produced) {
  if (produced <= 0) return;
  if (produced >= kHistoryBytes) {
    // The output alone fills the history, so older bytes are dropped and the oldest kept byte
    // lands at index 0, which is also the next write position.
    std::memcpy(st.window, out_end - kHistoryBytes, kHistoryBytes);
    st.window_pos = 0;
  } else {
    const auto n = static_cast<uint32_t>(produced);
    const auto pos = static_cast<uint32_t>(st.window_pos);
    // The copy splits where the ring wraps. With pos = kHistoryBytes - 10 and n = 30, first is 10,
    // the other 20 bytes go to the start of the window, and window_pos becomes 20.
    const uint32_t first = kHistoryBytes - pos < n ? kHistoryBytes - pos : n;
    std::memcpy(st.window + pos, out_end - n, first);
    if (n > first) std::memcpy(st.window, out_end - n + first, n - first);
    // The mask works as a modulo only while kHistoryBytes is a power of two.
    st.window_pos = static_cast<int32_t>((pos + n) & (kHistoryBytes - 1));
  }
  // The count saturates at kHistoryBytes; body_to_bytes rejects distances that reach further back
  // than this.
  const int64_t valid = st.circular_valid + produced;
  st.circular_valid = valid > kHistoryBytes ? kHistoryBytes : static_cast<int32_t>(valid);
}

}  // namespace veks::deflate

using namespace veks::deflate;

// ---- exported entry points -------------------------------------------------

ZR_EXPORT Status veksDecodeLZ77GetSize_8u(int32_t* size) noexcept {
  ZR_CHECK_NULL(size);
  *size = kDecodeStateBytes;
  return StatusOk;
}

ZR_EXPORT Status veksDecodeLZ77Init_8u(LZ77Checksum checksum, LZ77DecodeState* state) noexcept {
  ZR_CHECK_NULL(state);
  init_state(checksum, *decoder_of(state));
  return StatusOk;
}

ZR_EXPORT Status veksDecodeLZ77InitAlloc_8u(LZ77Checksum checksum, LZ77DecodeState** state) noexcept {
  ZR_CHECK_NULL(state);
  return veks::init_alloc_first_form(state, kDecodeStateBytes,
                                     [&](LZ77DecodeState* s) { init_state(checksum, *decoder_of(s)); });
}

ZR_EXPORT Status veksDecodeLZ77Reset_8u(LZ77DecodeState* state) noexcept {
  ZR_CHECK_NULL(state);
  LZ77DecoderState& st = *decoder_of(state);
  reset_header(&st.header, kDecoderPairCapacity);
  start_stream(st);
  clear_codes(st);
  // The status is set last, on a state that is already reset, and its result is the result of the
  // whole call.
  return veksDecodeLZ77SetStatus_8u(DeflateStatusInit, state);
}

ZR_EXPORT Status veksDecodeLZ77SetDictionary_8u(const uint8_t* dict, int32_t len, LZ77DecodeState* state) noexcept {
  ZR_CHECK_NULL(dict);
  ZR_CHECK_NULL(state);
  ZR_RETURN_IF(len < 1, StatusBadSize);
  LZ77DecoderState& st = *decoder_of(state);
  const int32_t n = len < kHistoryBytes ? len : kHistoryBytes;
  // Only the last kHistoryBytes of a longer dictionary are kept. A shorter one sits at the end of
  // the history, directly behind index 0 in ring order, which relies on window_pos being 0 as
  // start_stream leaves it.
  std::memcpy(st.window + kHistoryBytes - n, dict + (len - n), static_cast<size_t>(n));
  // The placement puts the last byte at distance 1 on both paths; only the
  // n real bytes may be reached.
  st.history_len = kHistoryBytes;
  st.history_start = 0;
  st.linear_valid = n;
  st.circular_valid = n;
  return StatusOk;
}

// `dst` must already be initialised: its own window, code_lengths, tables and pair pointers are
// kept and written through.
ZR_EXPORT Status veksDecodeLZ77CopyState_8u(const LZ77DecodeState* src, LZ77DecodeState* dst) noexcept {
  ZR_CHECK_NULL(src);
  ZR_CHECK_NULL(dst);
  const LZ77DecoderState& s = *decoder_of(src);
  LZ77DecoderState& d = *decoder_of(dst);
  if (&s == &d) return StatusOk;
  // Either pair pointer may point anywhere, even into the other object.
  std::memmove(d.header.pairs, s.header.pairs, sizeof(LZ77Pair) * kDecoderPairCapacity);
  d.header.pairPos = s.header.pairPos;
  d.header.pairLen = s.header.pairLen;
  d.header.status = s.header.status;
  d.checksum_mode = s.checksum_mode;
  d.bit_buffer = s.bit_buffer;
  d.bit_count = s.bit_count;
  d.window_pos = s.window_pos;
  d.history_len = s.history_len;
  d.history_start = s.history_start;
  d.linear_valid = s.linear_valid;
  d.circular_valid = s.circular_valid;
  d.phase = s.phase;
  d.stored_remaining = s.stored_remaining;
  d.final_block = s.final_block;
  d.stream_ended = s.stream_ended;
  d.block_type = s.block_type;
  d.cl_count = s.cl_count;
  d.litlen_count = s.litlen_count;
  d.dist_count = s.dist_count;
  d.lengths_read = s.lengths_read;
  d.pending_length = s.pending_length;
  d.pending_distance = s.pending_distance;
  std::memcpy(d.window, s.window, kWindowBytes);
  std::memcpy(d.code_lengths, s.code_lengths, sizeof(uint16_t) * kMaxCodeLengths);
  std::memcpy(d.cl_codes, s.cl_codes, sizeof(s.cl_codes));
  std::memcpy(d.cl_lengths, s.cl_lengths, sizeof(s.cl_lengths));
  std::memcpy(d.cl_symbols, s.cl_symbols, sizeof(s.cl_symbols));
  std::memcpy(d.cl_bits, s.cl_bits, sizeof(s.cl_bits));
  std::memcpy(d.tables, s.tables, sizeof(HuffTables));
  std::memcpy(&d.fast_tables, &s.fast_tables, sizeof(s.fast_tables));
  // Has to travel with the tables and code lengths: when it is 1 the copied 10-bit tables are out
  // of date, and tables_for rebuilds them from the copied lengths.
  d.tables_stale = s.tables_stale;
  return StatusOk;
}

// Consumes the 3 header bits and advances phase, so the decoder called next skips its own header
// read. Asked again inside the same block, it returns the stored type and takes no input.
ZR_EXPORT Status veksDecodeLZ77GetBlockType_8u(const uint8_t** src, int32_t* srcLen, LZ77HuffMode* type,
                                               LZ77DecodeState* state) noexcept {
  ZR_CHECK_NULL(src);
  ZR_CHECK_NULL(srcLen);
  ZR_CHECK_NULL(type);
  ZR_CHECK_NULL(state);
  ZR_CHECK_NULL(*src);
  ZR_RETURN_IF(*srcLen < 0, StatusBadSize);
  LZ77DecoderState& st = *decoder_of(state);
  if (st.phase != DecodePhaseBlockHeader) {
    *type = st.block_type;
    return StatusOk;
  }
  // One byte is enough, since even an empty bit buffer then holds 8 bits. With 2 bits left over,
  // the new byte lands at bits 2 to 9.
  if (st.bit_count < 3) {
    if (*srcLen == 0) return StatusSrcExhausted;
    st.bit_buffer |= static_cast<uint64_t>(**src) << st.bit_count;
    st.bit_count += 8;
    ++*src;
    --*srcLen;
  }
  // Bit 0 is the final-block flag and the two bits above it are the type: 5 (binary 101) is a
  // final block of type 2, dynamic.
  const uint32_t header = static_cast<uint32_t>(st.bit_buffer & 7);
  switch (header >> 1) {
    case 0:
      st.block_type = HuffModeStored;
      st.phase = DecodePhaseStoredAlign;
      break;
    case 1:
      st.block_type = HuffModeFixed;
      st.phase = DecodePhaseBody;
      break;
    case 2:
      st.block_type = HuffModeDynamic;
      st.phase = DecodePhaseBlockFields;
      break;
    default:
      return StatusError;  // reserved type: its bits stay for a repeat to see
  }
  st.final_block = static_cast<int32_t>(header & 1);
  st.bit_buffer >>= 3;
  st.bit_count -= 3;
  *type = st.block_type;
  return StatusOk;
}
