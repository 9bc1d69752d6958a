// The LZ77 decoder state and what its source files share.
//
// Layout: the shared pair-buffer header comes first, so the accessors of
// lz77_common serve this state too; the embedded buffers (window, pairs,
// code lengths, tables) follow the scalar fields and are reached through
// pointers set by Init. The object points into itself, so it is only used at
// the address where Init built it.
//
// Invariants between calls:
//   bit_count <= 64 and bits at positions >= bit_count are zero;
//   window_pos < 32768; history_len <= 32768;
//   history_start + history_len <= 65536;
//   linear_valid <= history_len and circular_valid <= 32768: how many bytes
//   back from the next output byte each path's history holds real bytes
//   (dictionary plus output since Init/Reset). A distance beyond them is
//   malformed input, never a read of stale or uninitialised window bytes.
#pragma once

#include <cstdint>

#include "deflate/inflate_fast.h"
#include "deflate/inflate_tables.h"
#include "deflate/lz77_common.h"
#include "frame/bit_io.h"
#include "zeroro/deflate_decode.h"

namespace veks::deflate {

constexpr int32_t kDecodeStateBytes = 112896;
constexpr int32_t kWindowBytes = 65536;
constexpr int32_t kHistoryBytes = 32768;
constexpr int kMaxCodeLengths = 320;

struct LZ77DecoderState {
  LZ77StateHeader header;
  LZ77Checksum checksum_mode;
  int32_t bit_count;
  uint64_t bit_buffer;
  uint8_t* window;
  int32_t window_pos;       // one-pass: next write index of the circular history
  int32_t history_len;      // two-stage: bytes of linear history at window[history_start..)
  int32_t history_start;    // two-stage: where it starts; it drifts up the 64 KiB window so
                            // that a call appends without moving the 32 KiB before it
  int32_t linear_valid;     // two-stage: real history bytes (<= history_len)
  int32_t circular_valid;   // one-pass: real history bytes (<= 32768)
  DecodePhase phase;
  int32_t stored_remaining;
  int32_t final_block;
  int32_t stream_ended;
  LZ77HuffMode block_type;
  int32_t cl_count;
  int32_t litlen_count;
  int32_t dist_count;
  int32_t lengths_read;
  int32_t pending_length;
  int32_t pending_distance;
  uint16_t* code_lengths;
  HuffTables* tables;
  uint32_t cl_codes[19];
  uint32_t cl_lengths[19];
  uint8_t cl_symbols[128];  // 7-bit lookup: symbol, or kNoClSymbol
  uint8_t cl_bits[128];
  // The dynamic block's code once more, in the fast loops' packed layout
  // (built with tables, in what was the state's spare room).
  PackedTables fast_tables;
  // 1: `tables` are not built yet for the dynamic block under way (its code
  // lengths are kept); the careful paths build them on first use.
  int32_t tables_stale;
  uint16_t code_lengths_buf[kMaxCodeLengths];
  HuffTables tables_buf;
  alignas(16) uint8_t window_buf[kWindowBytes];
  LZ77Pair pairs_buf[kDecoderPairCapacity];
};
static_assert(sizeof(LZ77DecoderState) <= kDecodeStateBytes, "decoder state fits its reported size");

constexpr uint8_t kNoClSymbol = 32;

inline LZ77DecoderState* decoder_of(LZ77DecodeState* s) { return reinterpret_cast<LZ77DecoderState*>(s); }
inline const LZ77DecoderState* decoder_of(const LZ77DecodeState* s) {
  return reinterpret_cast<const LZ77DecoderState*>(s);
}

// Local copy of the caller's input and the state's bit buffer for one call.
// `loaded_this_call` counts bytes appended by this call, so a hand-back never
// moves the caller's pointer before what it passed in this call.
struct BitInput : LsbBitReader {
  int32_t loaded_this_call;

  ZR_FORCE_INLINE void load_byte() {
    LsbBitReader::load_byte();
    ++loaded_this_call;
  }
  // Greedy refill: whole bytes while they fit in 64 bits and input remains.
  ZR_FORCE_INLINE void refill() {
    const uint8_t* const before = next;
    LsbBitReader::refill();
    loaded_this_call += static_cast<int32_t>(next - before);
  }
};

inline BitInput begin_input(const LZ77DecoderState& st, const uint8_t* in, int32_t in_len) {
  return BitInput{{in, in + in_len, st.bit_buffer, static_cast<uint32_t>(st.bit_count)}, 0};
}

// Writes the bit buffer back to the state and the consumed input to the caller.
inline void end_input(LZ77DecoderState& st, const BitInput& b, const uint8_t** in, int32_t* in_len) {
  st.bit_buffer = b.bits;
  st.bit_count = static_cast<int32_t>(b.count);
  *in_len -= static_cast<int32_t>(b.next - *in);
  *in = b.next;
}

// End of a final block: drop the padding and give the whole buffered bytes
// back to the caller's input, so a trailer behind the deflate data can be read.
inline void hand_back_all(BitInput& b) {
  b.align();
  b.hand_back();
}

enum class LoopVariant : int;
// Makes the decoder run the given build of its fast loops (tests compare
// them); false, with nothing changed, when it is not usable here.
bool use_decoder_loops(LoopVariant v);
LoopVariant decoder_loops();

// Circular history update of the one-pass path with the `produced` bytes that
// end at `out_end`.
void record_circular_history(LZ77DecoderState& st, const uint8_t* out_end, int64_t produced);

}  // namespace veks::deflate
