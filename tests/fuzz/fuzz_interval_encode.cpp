// Interval-transform encoder round trip. Byte 0 picks the hint and the
// stream room D (from a little over the 1,024-byte minimum up to plenty);
// the rest is the input. The stream is written into exactly D bytes that end
// at a guard page: it either fits, with its length in *dstLen, or is refused
// with the destination and *dstLen untouched; a second try has a room of
// four times the input (records up to twice). What fits decodes to the input.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_encode_util.h"
#include "fuzz_seeds.h"
#include "zeroro.h"

namespace {

constexpr int32_t kMaxInput = 1 << 16;
constexpr GITStrategy kHints[8] = {0, 1, 2, 3, 7, -1, 3, 2};

std::vector<uint64_t>& encoder_block(int32_t s, int32_t d) {
  static std::vector<uint64_t> block;
  int32_t size = 0;
  const Status r = veksEncodeGITGetSize_8u(s, d, &size);
  FUZZ_CHECK(r == StatusOk || r == StatusDstFull);
  if (block.size() * 8 < static_cast<size_t>(size)) block.assign(static_cast<size_t>(size) / 8 + 1, 0);
  return block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size - 1 > static_cast<size_t>(kMaxInput)) return 0;
  const GITStrategy hint = kHints[data[0] & 7];
  const uint8_t* const src = data + 1;
  const int32_t n = static_cast<int32_t>(size - 1);
  const int32_t generous = 4 * n + 8192;
  const int32_t d = 1024 + (data[0] >> 3) * (2 * n / 31 + 64);

  zrtest::Bytes stream;
  for (int32_t room : {d, generous}) {
    const int32_t s_max = std::max(4096, room == generous ? 2 * n : n);
    auto* st = reinterpret_cast<GITEncodeState*>(encoder_block(s_max, room).data());
    const Status is = veksEncodeGITInit_8u(s_max, room, st);
    FUZZ_CHECK(is == StatusOk || is == StatusDstFull);
    zrtest::GuardedBuffer out(static_cast<size_t>(room));
    std::memset(out.data(), 0xC3, static_cast<size_t>(room));
    int32_t len = -7;
    const Status r = veksEncodeGIT_8u(src, n, out.data(), &len, hint, st);
    if (r == StatusBadSize) {
      FUZZ_CHECK(len == -7);
      for (int32_t i = 0; i < room; ++i) FUZZ_CHECK(out.data()[i] == 0xC3);
      continue;
    }
    FUZZ_CHECK(r == StatusOk && len >= 4 * 256 && len <= room);
    stream.assign(out.data(), out.data() + len);
    break;
  }
  FUZZ_CHECK(!stream.empty());

  int32_t dsize = 0;
  FUZZ_CHECK(veksDecodeGITGetSize_8u(n > 0 ? n : 1, &dsize) == StatusOk);
  std::vector<uint64_t> dblock(static_cast<size_t>(dsize) / 8 + 1);
  auto* ds = reinterpret_cast<GITDecodeState*>(dblock.data());
  FUZZ_CHECK(veksDecodeGITInit_8u(n > 0 ? n : 1, ds) == StatusOk);
  zrtest::GuardedBuffer in(stream.data(), stream.size());
  in.protect();
  zrtest::GuardedBuffer back(static_cast<size_t>(n > 0 ? n : 1));
  int32_t got = -1;
  FUZZ_CHECK(veksDecodeGIT_8u(in.data(), static_cast<int32_t>(stream.size()), back.data(), &got, hint, ds) == StatusOk);
  FUZZ_CHECK(got == n && (n == 0 || std::memcmp(back.data(), src, static_cast<size_t>(n)) == 0));
  return 0;
}

std::vector<std::vector<uint8_t>> zrfuzz::seeds() {
  std::vector<std::vector<uint8_t>> out;
  const zrtest::Bytes inputs[] = {zrtest::text_like(3000, 1), zrtest::runs(2000, 2), zrtest::random_bytes(1000, 3),
                                  zrtest::skewed_bytes(5000, 6, 4), zrtest::Bytes()};
  const uint8_t selectors[] = {0xF9, 0x08, 0x7A, 0x03, 0x00};
  for (size_t i = 0; i < 5; ++i) {
    zrtest::Bytes s{selectors[i]};
    s.insert(s.end(), inputs[i].begin(), inputs[i].end());
    out.push_back(s);
  }
  return out;
}
