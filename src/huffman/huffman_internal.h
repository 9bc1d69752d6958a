// What the byte Huffman coder's files share: the state layout, the
// canonical code builder and the table-walk decoder of one code.
//
// Canonical rule: with maxL the longest length, c starts at 0; for each
// length l from maxL down to 1 the values of length l, in descending order,
// get c, c + 1, ...; then c is shifted right by one. Longer codes are thus
// numerically smaller, and the highest value among the longest codes gets
// the all-zero code.
#pragma once

#include <cstdint>

#include "zeroro/huffman.h"

// The public name is an opaque struct; its layout lives here.
struct ByteHuffmanState {
  int32_t code_lengths[256];  // 0 = no code, else 1..32
  uint32_t codes[256];        // right-aligned in code_lengths[v] bits

  // Decoder tables (valid only while decoder_ready == kDecoderReady).
  // symbols: values with a code, longest length first, within a length in
  // ascending code order. For length L (index L - 1):
  //   first_code[L-1]    smallest code of length L, left-aligned in 32 bits
  //   length_totals[L-1] number of values whose length is min_length..L
  // so the values of length L sit at symbols[symbol_count - totals[L-1]] on.
  uint8_t symbols[256];
  uint32_t first_code[32];
  int32_t length_totals[32];

  // Pending bits, kept as two 32-bit halves so the state needs only 4-byte
  // alignment (use load_bits/store_bits). Encoder: bit_count < 32 bits,
  // right-aligned. Decoder: bit_count <= 64 bits, left-aligned (the next
  // bit is bit 63), all bits below the count zero.
  uint32_t bit_buffer[2];
  int32_t bit_count;
  int32_t max_length;  // longest code length, 1..32 once built
  int32_t min_length;  // shortest code length (decoder)
  int32_t symbol_count;
  uint32_t decoder_ready;    // kDecoderReady after DecodeHuffInit; 0 after EncodeHuffInit
  uint8_t zero_code_symbol;  // the value whose code is all zeros
};

namespace veks::huffman {

constexpr int32_t kStateBytes = 2596;
constexpr int kMaxCodeLength = 32;
constexpr uint32_t kDecoderReady = 0x48554644u;

static_assert(sizeof(ByteHuffmanState) <= kStateBytes, "state must fit the reported size");
static_assert(alignof(ByteHuffmanState) == 4, "a caller block needs only 4-byte alignment");

inline uint64_t load_bits(const ByteHuffmanState& s) {
  return uint64_t{s.bit_buffer[0]} << 32 | s.bit_buffer[1];
}
inline void store_bits(ByteHuffmanState& s, uint64_t bits) {
  s.bit_buffer[0] = static_cast<uint32_t>(bits >> 32);
  s.bit_buffer[1] = static_cast<uint32_t>(bits);
}

// Fills codes[] (and, when `decoder` is set, the decoder tables) from
// lengths already checked to lie in 0..32. Returns StatusBadLength when the
// lengths do not form a prefix code under the canonical rule (over-subscribed,
// or incomplete in a way that makes a shorter code a prefix of a longer one);
// an incomplete prefix code (e.g. a single value) is accepted.
Status build_canonical(const int32_t lengths[256], ByteHuffmanState* state, bool decoder);

// Decodes one code from the 32-bit window w (the next stream bits,
// left-aligned). Returns the code length and stores the value, or returns
// 0 for a pattern that no code starts with.
//
// Lengths are tried from the shortest up: first codes shrink as lengths
// grow, so the first length whose first code w reaches is the code's.
// Codes of length L end where those of the next shorter used length begin,
// so a w past them is past every code. A search may therefore start at any
// length below which w is known to have no code (`from`, e.g. one above a
// lookup table's width).
inline int decode_window(const ByteHuffmanState& s, uint32_t w, uint8_t* value, int from = 0) {
  int len = from > s.min_length ? from : s.min_length;
  int previous_total = len > s.min_length ? s.length_totals[static_cast<unsigned>(len - 2) % 32] : 0;
  for (; len <= s.max_length; ++len) {
    const int total = s.length_totals[len - 1];
    const uint32_t first = s.first_code[len - 1];
    if (w >= first) {
      const uint32_t offset = (w - first) >> (32 - len);
      if (offset >= static_cast<uint32_t>(total - previous_total)) return 0;
      *value = s.symbols[s.symbol_count - total + static_cast<int>(offset)];
      return len;
    }
    previous_total = total;
  }
  return 0;
}

}  // namespace veks::huffman
