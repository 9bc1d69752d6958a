// Encoder set-up: size, Init/Reset, the preset dictionary and the stage word.
#include <cstring>

#include "deflate/encoder_internal.h"
#include "frame/check.h"
#include "frame/memory.h"
#include "frame/platform.h"
#include "frame/string_hash.h"

namespace veks::deflate {

namespace {

uint32_t initial_checksum(LZ77Checksum mode) { return mode == LZ77ChecksumAdler32 ? 1u : 0u; }

void fill_positions(int32_t* table, int32_t value) {
  for (int32_t i = 0; i < kHashSize; ++i) table[i] = value;
}

// Fields both Init and Reset start afresh.
void clear_stream(EncoderState* st) {
  EncoderBody& b = st->b;
  b.src_remaining = 0;
  b.dst_cursor = 0;
  b.dst_room = 0;
  b.checksum = initial_checksum(b.checksum_mode);
  b.position = 0;
  b.window_start = 0;
  b.input_bytes = 0;
  b.bit_buffer = 0;
  b.bit_count = 0;
  // An open block and owed bytes belong to the old stream. Whether that
  // stream had ended stays, as does a request for a new block.
  if (b.block_stage != BlockStage::kIdle && b.block_stage != BlockStage::kStreamEnded)
    b.block_stage = BlockStage::kBlockEnded;
  b.block_final = 0;
  b.final_started = 0;
  b.trailer_pos = 0;
  b.trailer_len = 0;
  b.selected_mode = HuffModeFixed;
  // A prepared code or header belongs to the old stream's pending bits:
  // dropping it keeps the new stream's first block from reusing it.
  b.choice = Choice::kNone;
  b.prepared_pairs = 0;
  b.prepared_count = 0;
  b.saved_bits = 0;
  b.saved_bit_count = 0;
  b.dyn.header_len = 0;
  b.header_pos = 0;
  b.last_flush = FlushNone;
  b.stored_remaining = 0;
  b.owed_len = 0;
  fill_positions(b.head, kEmptyPos);
  reset_header(&st->common, kEncoderPairCapacity);
}

void insert_dictionary(EncoderState* st, const uint8_t* dict, int32_t n) {
  EncoderBody& b = st->b;
  // Back in the Init stage after input (SetStatus), the tables still hold
  // positions of the old history, ahead of the dictionary's: the dictionary
  // replaces that history, so they go first.
  if (b.position != 0) {
    fill_positions(b.head, kEmptyPos);
    for (uint16_t& v : b.prev) v = kNoLink;
  }
  std::memcpy(b.window, dict, static_cast<size_t>(n));
  b.window_start = 0;
  b.position = n;
  const uint8_t* w = b.window;
  if (b.level == LZ77LevelFast) {
    for (int32_t p = 0; p + 2 < n; ++p)
      b.head[((w[p] << 10) ^ (w[p + 1] << 5) ^ w[p + 2]) & kHashMask] = p;
  } else {
    for (int32_t p = 0; p + 2 < n; ++p) {
      const uint32_t h = table_hash3(w + p);
      b.prev[p & kHashMask] = chain_link(p, b.head[h]);
      b.head[h] = p;
    }
  }
}

void init_state(LZ77Level level, LZ77Checksum checksum, EncoderState* st) {
  EncoderBody& b = st->b;
  init_header(&st->common, b.pair_buffer, kEncoderPairCapacity);
  b.checksum_mode = checksum;
  b.level = (level == LZ77LevelFast || level == LZ77LevelBest) ? level : LZ77LevelDefault;
  b.block_stage = BlockStage::kIdle;
  b.header_pending = 0;
  clear_stream(st);
  for (uint16_t& v : b.prev) v = kNoLink;
}

}  // namespace

void renumber_positions(EncoderState* st, int32_t d) {
  EncoderBody& b = st->b;
  for (int32_t& e : b.head) {
    // Entries already at or near the marker stay at it rather than run
    // below INT32_MIN after many renumberings.
    const int64_t v = static_cast<int64_t>(e) - d;
    e = v < kEmptyPos ? kEmptyPos : static_cast<int32_t>(v);
  }
  b.window_start -= d;
}

void discard_prepared_header(EncoderState* st) {
  EncoderBody& b = st->b;
  if (b.choice != Choice::kModeAndHeader) return;
  b.bit_buffer = b.saved_bits;
  b.bit_count = b.saved_bit_count;
  b.dyn.header_len = 0;
  b.header_pos = 0;
  b.choice = Choice::kMode;
}

}  // namespace veks::deflate

using namespace veks::deflate;

// ---- exported entry points -------------------------------------------------

ZR_EXPORT Status veksEncodeLZ77GetSize_8u(int32_t* size) noexcept {
  ZR_CHECK_NULL(size);
  *size = kEncodeStateBytes;
  return StatusOk;
}

ZR_EXPORT Status veksEncodeLZ77Init_8u(LZ77Level level, LZ77Checksum checksum, LZ77EncodeState* state) noexcept {
  ZR_CHECK_NULL(state);
  init_state(level, checksum, state_of(state));
  return StatusOk;
}

ZR_EXPORT Status veksEncodeLZ77InitAlloc_8u(LZ77Level level, LZ77Checksum checksum,
                                            LZ77EncodeState** state) noexcept {
  ZR_CHECK_NULL(state);
  return veks::init_alloc_first_form(state, kEncodeStateBytes, [&](LZ77EncodeState* s) {
    init_state(level, checksum, state_of(s));
  });
}

ZR_EXPORT Status veksEncodeLZ77Reset_8u(LZ77EncodeState* state) noexcept {
  ZR_CHECK_NULL(state);
  clear_stream(state_of(state));
  return StatusOk;
}

ZR_EXPORT Status veksEncodeLZ77SetDictionary_8u(const uint8_t* dict, int32_t len, LZ77EncodeState* state) noexcept {
  ZR_CHECK_NULL(dict);
  ZR_CHECK_NULL(state);
  ZR_RETURN_IF(len < 0, StatusBadSize);
  if (len < kMinMatch) return StatusOk;
  EncoderState* st = state_of(state);
  ZR_RETURN_IF(st->common.status != DeflateStatusInit, StatusError);
  const int32_t n = len < kHistoryBytes ? len : kHistoryBytes;
  insert_dictionary(st, dict + (len - n), n);
  return StatusOk;
}

ZR_EXPORT Status veksEncodeLZ77SetStatus_8u(DeflateStatus status, LZ77EncodeState* state) noexcept {
  ZR_CHECK_NULL(state);
  EncoderState* st = state_of(state);
  st->common.status = status;
  if (status == DeflateStatusHuffman) {
    st->common.pairLen = st->common.pairPos;
    st->common.pairPos = 0;
    st->b.header_pending = 1;
  } else if (status == DeflateStatusLZ77) {
    st->common.pairPos = 0;
    st->common.pairLen = kEncoderPairCapacity;
  }
  return StatusOk;
}
