// Decodes the input as an LZSS stream with source and room handed over in
// pieces whose sizes come from the first byte, into a buffer against a guard
// page. Malformed distances may be refused; nothing may be read or written
// out of bounds, and every call must report its progress consistently.
#include <algorithm>
#include <vector>

#include "support/guarded.h"
#include "support/test_data.h"
#include "fuzz_seeds.h"
#include "zeroro.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t src_piece = 1 + (data[0] & 0x0F);
  const size_t dst_piece = 1 + (data[0] >> 4) * 37;
  const size_t stream_bytes = size - 1;
  zrtest::GuardedBuffer stream(data + 1, stream_bytes);
  stream.protect();
  const size_t room = stream_bytes * 3 + 16;  // a 24-bit item yields at most 258 bytes
  const size_t capacity = std::min<size_t>(room * 86, 1 << 20);
  zrtest::GuardedBuffer out(capacity);
  std::vector<unsigned char> block(327724);
  auto* state = reinterpret_cast<LZSSDecodeState*>(block.data());
  if (veksDecodeLZSSInit_8u(state) != StatusOk) __builtin_trap();
  size_t in_pos = 0, got = 0;
  while (got < capacity) {
    const uint8_t* src = stream.data() + in_pos;
    int32_t src_len = static_cast<int32_t>(std::min(src_piece, stream_bytes - in_pos));
    uint8_t* dst = out.data() + got;
    int32_t dst_len = static_cast<int32_t>(std::min(dst_piece, capacity - got));
    const int32_t src_before = src_len, dst_before = dst_len;
    const Status s = veksDecodeLZSS_8u(&src, &src_len, &dst, &dst_len, state);
    if (s != StatusOk && s != StatusDstFull && s != StatusBadSize) __builtin_trap();
    if (src_len < 0 || src_len > src_before || dst_len < 0 || dst_len > dst_before) __builtin_trap();
    if (src != stream.data() + in_pos + (src_before - src_len)) __builtin_trap();
    if (dst != out.data() + got + (dst_before - dst_len)) __builtin_trap();
    in_pos += src_before - src_len;
    got += dst_before - dst_len;
    if (s == StatusBadSize) break;
    if (s == StatusOk && in_pos == stream_bytes) break;
  }
  return 0;
}

namespace zrfuzz {
std::vector<std::vector<uint8_t>> seeds() {
  std::vector<std::vector<uint8_t>> out;
  std::vector<unsigned char> block(327724);
  auto* enc = reinterpret_cast<LZSSEncodeState*>(block.data());
  const zrtest::Bytes inputs[] = {zrtest::text_like(3000, 1), zrtest::runs(2000, 2), zrtest::random_bytes(300, 3)};
  for (const auto& in : inputs) {
    veksEncodeLZSSInit_8u(enc);
    std::vector<uint8_t> coded(in.size() * 2 + 16);
    coded[0] = static_cast<uint8_t>(out.size() * 0x35);
    const uint8_t* src = in.data();
    int32_t src_len = static_cast<int32_t>(in.size());
    uint8_t* dst = coded.data() + 1;
    int32_t dst_len = static_cast<int32_t>(coded.size() - 1);
    veksEncodeLZSS_8u(&src, &src_len, &dst, &dst_len, enc);
    veksEncodeLZSSFlush_8u(&dst, &dst_len, enc);
    coded.resize(dst - coded.data());
    out.push_back(coded);
  }
  return out;
}
}  // namespace zrfuzz
