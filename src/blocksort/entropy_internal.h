// What the entropy stages of the block-sorting chain share: the
// move-to-front kernels, the state layouts of the multi-table Huffman
// encoder and decoder, and their size constants.
//
// Both Huffman states live in caller memory and must stay usable when the
// block is copied by the caller's allocator at any address, so they hold no
// pointers: fixed arrays sit in the struct and the variable selector area
// follows it at a fixed byte offset.
#pragma once

#include <cstdint>

#include "zeroro/blocksort_entropy.h"

struct MoveToFrontTable {
  // Forward direction: entry v = list position of byte value v.
  // Inverse direction: entry i = byte value at list position i.
  uint8_t entry[256];
};

namespace veks::blocksort {

constexpr int32_t kMtfTableBytes = 256;
static_assert(sizeof(MoveToFrontTable) == kMtfTableBytes);

// Value-by-position list kernels; `list` is a 256-entry list, updated in
// place. Each source byte is read before the output byte of the same index
// is written, so dst may equal src.
void mtf_forward_list(uint8_t* list, const uint8_t* src, uint8_t* dst, int64_t len_bytes);
void mtf_inverse_list(uint8_t* list, const uint8_t* src, uint8_t* dst, int64_t len_bytes);

constexpr int kMaxTables = 6;
constexpr int kMaxAlphabet = 258;
constexpr int kGroupSymbols = 50;
constexpr int kMaxEncodeLength = 17;
constexpr int kMaxDecodeLength = 20;
// The selector count field has 15 bits.
constexpr int32_t kMaxSelectors = 32767;
// Decoders of this format keep at most this many selectors (900,000-byte
// blocks plus slack); a state always has room for them.
constexpr int32_t kMinDecoderSelectors = (900100 + 49) / 50;

// Encoder state, followed in the caller's block by the selector area:
//
//   [EncoderState: 7,764 bytes][selectors: capacity][selector MTF values: capacity]
//
// capacity = ceil(maxSrcLen / 50).
struct EncoderState {
  int32_t alphabet_size;     // 2..258
  int32_t selector_count;    // ceil(srcLen / 50) after Init
  int32_t table_count;       // 2..6
  int32_t codes_offset;      // byte offsets of the arrays below from the state's start
  int32_t lengths_offset;
  int32_t selectors_offset;  // = sizeof(EncoderState)
  uint32_t codes[kMaxTables][kMaxAlphabet];   // canonical codes, right-aligned
  uint8_t lengths[kMaxTables][kMaxAlphabet];  // 1..17 after Init
};

constexpr int32_t kEncoderFixedBytes = 7764;
static_assert(sizeof(EncoderState) == kEncoderFixedBytes);
static_assert(alignof(EncoderState) <= 4);

inline uint8_t* encoder_selectors(EncoderState* s) { return reinterpret_cast<uint8_t*>(s) + s->selectors_offset; }
inline const uint8_t* encoder_selectors(const EncoderState* s) {
  return reinterpret_cast<const uint8_t*>(s) + s->selectors_offset;
}

// Decoder state, followed by the selector list at kDecoderFixedBytes:
//
//   [DecoderState <= 9,300 bytes, padded][selectors: selector_capacity bytes]
//
// Per table the decode tables are (codes are canonical, so the codes of each
// length are consecutive and shorter codes precede longer ones):
//   short_codes[v]  for the next 8 bits v: (length << 9) | symbol for a code
//                   of up to 8 bits, 0 where the code is longer or missing
//                   (exactly the windows at or above long_limit[8]);
//   long_limit[l]   l = 8..20: the window value (the next 31 bits) below
//                   which a code has at most l bits; 2^31 once the code space
//                   is full; long_limit[21] = 2^32 - 1 ends the search (a
//                   31-bit window keeps a full code space representable);
//   long_offset[l]  l = 9..20: index in long_symbols of the l-bit code value 0
//                   (the first l-bit code's place minus its value);
//   long_symbols    symbols of lengths 9..20, by length then symbol (a complete
//                   code has at most 257 of them).
struct DecoderTables {
  uint32_t long_limit[kMaxDecodeLength + 2];
  int32_t long_offset[kMaxDecodeLength + 1];
  uint16_t short_codes[256];
  uint16_t long_symbols[kMaxAlphabet];
};

struct DecoderState {
  int32_t phase;              // 0 header (or context complete), 1 selectors, 2 code lengths
  int32_t table_count;        // 2..6
  int32_t table_index;        // table whose lengths are being read
  int32_t selector_count;     // 1..32767, from the stream
  int32_t selector_index;     // phase 1: selectors read; decoding: current group
  int32_t alphabet_size;      // 1..258; end-of-block symbol = alphabet_size - 1
  int32_t symbol_index;       // phase 2: symbol whose length is being read
  int32_t group_position;     // symbols decoded in the current group (0..49)
  int32_t current_length;     // running code length, 1..20
  int32_t selector_capacity;  // selectors the block holds (>= 18,002)
  int32_t tables_ready;       // 1 between a complete context and the end-of-block symbol
  int32_t run_direction;      // phase 2 within a symbol: 0, +1 (1 0 pairs) or -1 (1 1 pairs)
  int32_t start_read;         // phase 2: the table's 5-bit start length has been read
  uint8_t current_lengths[kMaxAlphabet];
  uint8_t pad[2];
  DecoderTables tables[kMaxTables];
};

constexpr int32_t kDecoderFixedBytes = 9300;
static_assert(sizeof(DecoderState) <= kDecoderFixedBytes);
static_assert(alignof(DecoderState) <= 4);

inline uint8_t* decoder_selectors(DecoderState* s) { return reinterpret_cast<uint8_t*>(s) + kDecoderFixedBytes; }
inline const uint8_t* decoder_selectors(const DecoderState* s) {
  return reinterpret_cast<const uint8_t*>(s) + kDecoderFixedBytes;
}

}  // namespace veks::blocksort

struct MultiTableEncoderState : veks::blocksort::EncoderState {};
struct MultiTableDecoderState : veks::blocksort::DecoderState {};
