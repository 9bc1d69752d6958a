// Unpacks a length table from the input, builds a decoder from it and
// decodes the rest of the input, in pieces whose size comes from the first
// byte, into a buffer against a guard page. Anything may be refused; nothing
// may be read or written out of bounds, and a single-value decode at every
// offset must agree with the buffer decoder.
#include <cstring>
#include <vector>

#include "support/guarded.h"
#include "support/test_data.h"
#include "fuzz_seeds.h"
#include "zeroro.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t piece = 1 + (data[0] & 0x3F);
  const bool check_one = data[0] & 0x40;
  zrtest::GuardedBuffer table_src(data + 1, size - 1);
  int32_t used = static_cast<int32_t>(size - 1);
  int32_t lengths[256];
  if (veksHuffLenCodeTableUnpack_8u(table_src.data(), &used, lengths) != StatusOk) return 0;
  alignas(8) unsigned char block[2596];
  auto* state = reinterpret_cast<ByteHuffmanState*>(block);
  if (veksDecodeHuffInit_8u(lengths, state) != StatusOk) return 0;
  const size_t stream_bytes = size - 1 - used;
  if (stream_bytes == 0) return 0;
  zrtest::GuardedBuffer stream(data + 1 + used, stream_bytes);
  stream.protect();
  const size_t room = stream_bytes * 8;
  zrtest::GuardedBuffer out(room);
  size_t got = 0;
  for (size_t at = 0; at < stream_bytes && got < room;) {
    const size_t n = piece < stream_bytes - at ? piece : stream_bytes - at;
    int32_t cap = static_cast<int32_t>(room - got);
    const Status s = veksDecodeHuff_8u(stream.data() + at, static_cast<int32_t>(n), out.data() + got, &cap, state);
    if (s != StatusOk && s != StatusBadLength) __builtin_trap();
    if (cap < 0 || static_cast<size_t>(cap) > room - got) __builtin_trap();
    got += cap;
    if (s != StatusOk) break;
    at += n;
  }
  if (check_one) {
    // The single-value decoder reads up to 5 bytes from its position.
    std::vector<uint8_t> padded(data + 1 + used, data + size);
    padded.resize(stream_bytes + 5, 0);
    zrtest::GuardedBuffer src(padded.data(), padded.size());
    size_t bit = 0;
    for (size_t i = 0; i < got && bit / 8 < stream_bytes; ++i) {
      uint8_t v;
      if (veksDecodeHuffOne_8u(src.data() + bit / 8, static_cast<int32_t>(bit % 8), &v, state) != StatusOk) break;
      if (v != out.data()[i]) __builtin_trap();
      bit += lengths[v];
    }
  }
  return 0;
}

namespace zrfuzz {

std::vector<std::vector<uint8_t>> seeds() {
  std::vector<std::vector<uint8_t>> out;
  const zrtest::Bytes samples[] = {zrtest::text_like(600, 1), zrtest::skewed_bytes(400, 40, 2),
                                   zrtest::random_bytes(300, 3), zrtest::Bytes(50, 'z')};
  uint8_t mode = 0x41;
  for (const auto& sample : samples) {
    int32_t freq[256] = {};
    for (uint8_t b : sample) ++freq[b];
    alignas(8) unsigned char block[2596];
    auto* state = reinterpret_cast<ByteHuffmanState*>(block);
    if (veksEncodeHuffInit_8u(freq, state) != StatusOk) continue;
    int32_t lengths[256];
    veksHuffGetLenCodeTable_8u(lengths, state);
    std::vector<uint8_t> seed(1 + 400 + sample.size() * 4 + 8);
    seed[0] = mode;
    mode = static_cast<uint8_t>(mode * 5 + 3);
    int32_t packed = 400;
    veksHuffLenCodeTablePack_8u(lengths, seed.data() + 1, &packed);
    int32_t coded = 0, tail = 0;
    veksEncodeHuff_8u(sample.data(), static_cast<int32_t>(sample.size()), seed.data() + 1 + packed, &coded, state);
    veksEncodeHuffFinal_8u(seed.data() + 1 + packed + coded, &tail, state);
    seed.resize(1 + packed + coded + tail);
    out.push_back(seed);
  }
  return out;
}

}  // namespace zrfuzz
