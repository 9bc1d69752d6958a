// Fuzz target: raw deflate through the caller-side inflate driver built on
// veksInflateBuildHuffTable and veksInflate_8u. The first two bytes choose
// the input and output piece sizes; the output lies against a guard page.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "accel/deflate_driver.h"
#include "accel/inflate_driver.h"
#include "support/guarded.h"
#include "support/test_data.h"
#include "fuzz_seeds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t in_piece = 1 + data[0] % 64 * (data[0] >= 128 ? 97 : 1);
  const size_t out_piece = data[1] % 16 == 0 ? 0 : 1 + data[1] * 13;
  data += 2;
  size -= 2;
  zrtest::GuardedBuffer input(data, size);
  input.protect();
  constexpr size_t kOut = 1 << 17;
  static zrtest::GuardedBuffer* out = new zrtest::GuardedBuffer(kOut);
  zraccel::InflateDriver d;
  size_t at = 0, written = 0;
  for (int calls = 0; calls < 1 << 16; ++calls) {
    const uint8_t* in = input.data() + at;
    size_t n = std::min(in_piece, size - at);
    const size_t before = n;
    // A room-0 piece every few calls; otherwise the chosen size.
    size_t room = (calls % 3 == 2 || out_piece == 0) ? (calls % 2 ? 0 : 7) : out_piece;
    room = std::min(room, kOut - written);
    const auto r = d.run(in, n, out->data() + written, room, &written);
    at += before - n;
    if (r != zraccel::InflateDriver::kNeedMore) break;
    if (at == size && room > 0 && written < kOut && n == 0 && before == 0) break;  // no progress possible
    if (written == kOut) break;
  }
  return 0;
}

std::vector<std::vector<uint8_t>> zrfuzz::seeds() {
  std::vector<std::vector<uint8_t>> s;
  const std::vector<zrtest::Bytes> samples = {zrtest::text_like(3000, 1), zrtest::runs(2000, 2),
                                              zrtest::skewed_bytes(2500, 40, 3)};
  uint8_t piece = 0;
  for (const auto& sample : samples) {
    for (int level : {1, 9}) {
      zraccel::DeflateDriver d(level);
      zrtest::Bytes z;
      d.compress(sample.data(), sample.size(), &z);
      std::vector<uint8_t> seed = {static_cast<uint8_t>(200 + piece), static_cast<uint8_t>(piece * 37 + 1)};
      seed.insert(seed.end(), z.begin(), z.end());
      s.push_back(seed);
      piece += 3;
    }
  }
  return s;
}
