// Decodes the input as an interval-transform stream from a read-only buffer
// against a guard page, into room against another. The first byte picks the
// hint and the output limit. Malformed framing must be refused without a read
// past the source; whatever decodes must survive an encode-decode round trip
// with the same hint.
#include <vector>

#include "support/guarded.h"
#include "support/test_data.h"
#include "fuzz_seeds.h"
#include "zeroro.h"

namespace {

constexpr int32_t kMaxOut = 16384;
constexpr int32_t kStreamRoom = 1 << 20;
constexpr GITStrategy kHints[8] = {0, 1, 2, 3, 7, -1, 3, 2};

GITEncodeState* encoder() {
  static std::vector<unsigned char> block = [] {
    int32_t size = 0;
    veksEncodeGITGetSize_8u(kMaxOut, kStreamRoom, &size);
    return std::vector<unsigned char>(size);
  }();
  auto* state = reinterpret_cast<GITEncodeState*>(block.data());
  if (veksEncodeGITInit_8u(kMaxOut, kStreamRoom, state) != StatusOk) __builtin_trap();
  return state;
}

Status decode(const uint8_t* src, int32_t src_len, uint8_t* dst, int32_t room, GITStrategy hint, int32_t* len) {
  std::vector<unsigned char> block(28824);
  auto* state = reinterpret_cast<GITDecodeState*>(block.data());
  if (veksDecodeGITInit_8u(room, state) != StatusOk) __builtin_trap();
  return veksDecodeGIT_8u(src, src_len, dst, len, hint, state);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kStreamRoom) return 0;
  const GITStrategy hint = kHints[data[0] & 7];
  const int32_t room = 1 + (data[0] >> 3) * (kMaxOut / 32);
  const int32_t stream_bytes = static_cast<int32_t>(size - 1);
  zrtest::GuardedBuffer stream(data + 1, stream_bytes);
  stream.protect();
  zrtest::GuardedBuffer out(room);
  int32_t len = -1;
  const Status s = decode(stream.data(), stream_bytes, out.data(), room, hint, &len);
  if (s == StatusBadSize) {
    if (len != -1) __builtin_trap();
    return 0;
  }
  if (s != StatusOk || len < 0 || len > room) __builtin_trap();

  std::vector<uint8_t> coded(kStreamRoom), back(room);
  int32_t coded_len = 0, back_len = -1;
  if (veksEncodeGIT_8u(out.data(), len, coded.data(), &coded_len, hint, encoder()) != StatusOk) __builtin_trap();
  if (decode(coded.data(), coded_len, back.data(), room, hint, &back_len) != StatusOk) __builtin_trap();
  if (back_len != len) __builtin_trap();
  for (int32_t i = 0; i < len; ++i)
    if (back[i] != out.data()[i]) __builtin_trap();
  return 0;
}

namespace zrfuzz {
std::vector<std::vector<uint8_t>> seeds() {
  std::vector<std::vector<uint8_t>> out;
  const zrtest::Bytes inputs[] = {zrtest::text_like(3000, 1), zrtest::runs(2000, 2), zrtest::random_bytes(300, 3),
                                  zrtest::Bytes(1, 0)};
  const uint8_t selectors[] = {0xF9, 0xF8, 0x7A, 0x0B};  // hints 1, 0, 2, 3 with room for the input
  for (size_t i = 0; i < 4; ++i) {
    const auto& in = inputs[i];
    std::vector<uint8_t> coded(kStreamRoom);
    int32_t len = 0;
    veksEncodeGIT_8u(in.data(), static_cast<int32_t>(in.size()), coded.data() + 1, &len, kHints[selectors[i] & 7],
                     encoder());
    coded[0] = selectors[i];
    coded.resize(1 + len);
    out.push_back(coded);
  }
  return out;
}
}  // namespace zrfuzz
