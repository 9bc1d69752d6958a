// Multi-table Huffman decoder on arbitrary input: byte 0 picks the alphabet
// size, byte 1 the input and output piece sizes; the rest is a context and
// its coded symbols. The state is exactly the size its query reports for a
// one-symbol block and the source sits against a guard page, so a selector
// or table overflow faults. Any status may come back; a positive one must
// have made progress or asked for what it lacks.
#include <cstring>
#include <vector>

#include "support/guarded.h"
#include "support/test_data.h"
#include "fuzz_seeds.h"
#include "zeroro.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // 1..128 and 131..258.
  const int alphabet = 1 + data[0] + (data[0] >= 128 ? 2 : 0);
  const size_t in_piece = 1 + (data[1] & 0x0F) * 3;
  const int32_t out_piece = 1 + (data[1] >> 4) * 40;
  int32_t state_bytes = 0;
  if (veksDecodeHuffGetSize_BZ2_8u16u(1, &state_bytes) != StatusOk) __builtin_trap();
  std::vector<uint32_t> block_words((static_cast<size_t>(state_bytes) + 3) / 4);
  auto* st = reinterpret_cast<MultiTableDecoderState*>(block_words.data());
  if (veksDecodeHuffInit_BZ2_8u16u(alphabet, st) != StatusOk) __builtin_trap();
  zrtest::GuardedBuffer in(data + 2, size - 2);
  in.protect();
  const size_t n = size - 2;
  uint32_t acc = 0;
  int32_t acc_bits = 0;
  size_t pos = 0;
  Status s = StatusSrcExhausted;
  while (s == StatusSrcExhausted && pos < n) {
    const uint8_t* src = in.data() + pos;
    int32_t len = static_cast<int32_t>(n - pos < in_piece ? n - pos : in_piece);
    s = veksUnpackHuffContext_BZ2_8u16u(&acc, &acc_bits, &src, &len, st);
    if (acc_bits < 0 || acc_bits > 32 || src < in.data() + pos) __builtin_trap();
    pos = static_cast<size_t>(src - in.data());
  }
  if (s != StatusOk) return 0;
  std::vector<uint16_t> out(static_cast<size_t>(out_piece) + 1);
  size_t total = 0;
  for (int calls = 0; calls < 100000; ++calls) {
    const uint8_t* src = in.data() + pos;
    int32_t len = static_cast<int32_t>(n - pos < in_piece ? n - pos : in_piece);
    int32_t room = out_piece;
    s = veksDecodeHuff_BZ2_8u16u(&acc, &acc_bits, &src, &len, out.data(), &room, st);
    if (s < 0) return 0;
    if (room < 0 || room > out_piece || acc_bits < 0 || acc_bits > 32) __builtin_trap();
    pos = static_cast<size_t>(src - in.data());
    total += static_cast<size_t>(room);
    if (s == StatusOk) {
      if (out[static_cast<size_t>(room)] != alphabet - 1) __builtin_trap();
      return 0;
    }
    if (s == StatusSrcExhausted && pos >= n) return 0;
    if (total > (size_t{1} << 22)) return 0;
  }
  return 0;
}

namespace {
// Blocks coded by the library's own encoder, as seeds.
std::vector<uint8_t> encoded_block(int alphabet, size_t symbols, uint32_t seed, uint8_t pieces) {
  zrtest::Rng rng(seed);
  std::vector<uint16_t> syms;
  for (size_t i = 0; i + 1 < symbols; ++i)
    syms.push_back(static_cast<uint16_t>(rng.below(4) ? rng.below(3) : rng.below(static_cast<uint32_t>(alphabet - 1))));
  syms.push_back(static_cast<uint16_t>(alphabet - 1));
  std::vector<uint32_t> freq(static_cast<size_t>(alphabet));
  for (uint16_t s : syms) ++freq[s];
  int32_t bytes = 0;
  veksEncodeHuffGetSize_BZ2_16u8u(static_cast<int32_t>(symbols), &bytes);
  std::vector<uint32_t> block((static_cast<size_t>(bytes) + 3) / 4);
  auto* st = reinterpret_cast<MultiTableEncoderState*>(block.data());
  veksEncodeHuffInit_BZ2_16u8u(alphabet, freq.data(), syms.data(), static_cast<int32_t>(symbols), st);
  std::vector<uint8_t> out(symbols * 3 + 4000);
  // Byte 0 maps back to the alphabet size in the target.
  out[0] = static_cast<uint8_t>(alphabet <= 128 ? alphabet - 1 : alphabet - 3);
  out[1] = pieces;
  uint32_t acc = 0;
  int32_t acc_bits = 0;
  int32_t room = static_cast<int32_t>(out.size() - 2);
  veksPackHuffContext_BZ2_16u8u(&acc, &acc_bits, out.data() + 2, &room, st);
  size_t used = 2 + static_cast<size_t>(room);
  const uint16_t* src = syms.data();
  int32_t len = static_cast<int32_t>(symbols);
  room = static_cast<int32_t>(out.size() - used);
  veksEncodeHuff_BZ2_16u8u(&acc, &acc_bits, &src, &len, out.data() + used, &room, st);
  used += static_cast<size_t>(room);
  out.resize(used);
  for (; acc_bits > 0; acc_bits -= 8, acc <<= 8) out.push_back(static_cast<uint8_t>(acc >> 24));
  out.insert(out.end(), 4, 0);
  return out;
}
}  // namespace

std::vector<std::vector<uint8_t>> zrfuzz::seeds() {
  return {encoded_block(3, 3, 1, 0x00), encoded_block(20, 300, 2, 0x35), encoded_block(258, 700, 3, 0xF1),
          encoded_block(60, 1300, 4, 0x7A)};
}
