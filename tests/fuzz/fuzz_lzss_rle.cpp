// Decodes the input as a run-length stream into a guarded buffer of a room
// taken from the first byte, then checks that what the decoder reports
// consumed re-encodes and decodes to the same bytes. Nothing may be read or
// written out of bounds.
#include <cstring>
#include <vector>

#include "support/guarded.h"
#include "support/test_data.h"
#include "fuzz_seeds.h"
#include "zeroro.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t stream_bytes = size - 1;
  const size_t capacity = data[0] & 1 ? stream_bytes * 86 + 2 : 1 + data[0] * 3;
  zrtest::GuardedBuffer stream(data + 1, stream_bytes);
  stream.protect();
  zrtest::GuardedBuffer out(capacity);
  const uint8_t* src = stream.data();
  int32_t src_len = static_cast<int32_t>(stream_bytes);
  int32_t out_len = static_cast<int32_t>(capacity);
  const Status s = veksDecodeRLE_8u(&src, &src_len, out.data(), &out_len);
  if (s != StatusOk && s != StatusDstFull) __builtin_trap();
  if (out_len < 0 || static_cast<size_t>(out_len) > capacity) __builtin_trap();
  if (src != stream.data() + (stream_bytes - src_len)) __builtin_trap();
  if (s == StatusOk && src_len != 0) __builtin_trap();
  if (out_len == 0) return 0;
  // The decoded bytes survive an encode/decode round trip.
  zrtest::GuardedBuffer coded(out_len + out_len / 2 + 1);
  const uint8_t* plain = out.data();
  int32_t plain_len = out_len;
  int32_t coded_len = static_cast<int32_t>(coded.size());
  if (veksEncodeRLE_8u(&plain, &plain_len, coded.data(), &coded_len) != StatusOk) __builtin_trap();
  zrtest::GuardedBuffer again(out_len);
  const uint8_t* c = coded.data();
  int32_t again_len = out_len;
  if (veksDecodeRLE_8u(&c, &coded_len, again.data(), &again_len) != StatusOk) __builtin_trap();
  if (again_len != out_len || std::memcmp(again.data(), out.data(), out_len) != 0) __builtin_trap();
  return 0;
}

namespace zrfuzz {
std::vector<std::vector<uint8_t>> seeds() {
  std::vector<std::vector<uint8_t>> out;
  const zrtest::Bytes inputs[] = {zrtest::runs(600, 1), zrtest::text_like(400, 2)};
  for (const auto& in : inputs) {
    std::vector<uint8_t> coded(in.size() * 2 + 2);
    coded[0] = static_cast<uint8_t>(1 + out.size() * 0x40);
    const uint8_t* src = in.data();
    int32_t src_len = static_cast<int32_t>(in.size());
    int32_t coded_len = static_cast<int32_t>(coded.size() - 1);
    veksEncodeRLE_8u(&src, &src_len, coded.data() + 1, &coded_len);
    coded.resize(1 + coded_len);
    out.push_back(coded);
  }
  return out;
}
}  // namespace zrfuzz
