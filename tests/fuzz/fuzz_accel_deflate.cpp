// Fuzz target: the match search on input against a guard page, with the
// level, symbol room, flush and table sizes taken from the first three
// bytes; the recorded symbols must re-expand to exactly the bytes consumed.
// Then the whole caller-side deflate driver, with input pieces of a chosen
// size, must round-trip through the caller-side inflate driver.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "accel/deflate_driver.h"
#include "accel/inflate_driver.h"
#include "support/guarded.h"
#include "support/test_data.h"
#include "fuzz_seeds.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void parse_once(const uint8_t* data, size_t size, uint8_t a, uint8_t b, uint8_t c) {
  static constexpr int32_t kWindows[4] = {256, 1000, 4096, 32768};
  static constexpr int32_t kHashes[4] = {256, 777, 4096, 65536};
  const int level = a % 12;
  const int32_t room = b < 200 ? b % 40 : 1 << 16;
  const int flush = c & 1 ? 2 : 0;
  const int32_t wsize = kWindows[(c >> 1) & 3];
  const int32_t hsize = kHashes[(c >> 3) & 3];
  zrtest::GuardedBuffer input(data, size);
  input.protect();
  // Kept across runs: the target is replayed thousands of times in CI.
  static std::vector<int32_t> head, chain;
  static std::vector<uint8_t> lit;
  static std::vector<uint16_t> dist;
  head.assign(static_cast<size_t>(hsize), -(1 << 24));
  chain.assign(static_cast<size_t>(wsize), -(1 << 24));
  lit.resize(static_cast<size_t>(room) + 1);
  dist.resize(lit.size());
  DeflateTreeEntry lf[286] = {}, df[30] = {};
  const uint8_t* in = input.data();
  uint32_t len = static_cast<uint32_t>(size);
  int32_t pos = 0, left = room;
  check(veksDeflateLZ77_8u(&in, &len, &pos, input.data(), wsize, head.data(), chain.data(), hsize, lf, df, lit.data(),
                           dist.data(), &left, level, flush) == StatusOk);
  const size_t consumed = size - len;
  check(static_cast<size_t>(pos) == consumed && in == input.data() + consumed && left >= 0);
  std::vector<uint8_t> back;
  for (int32_t k = 0; k < room - left; ++k) {
    if (dist[k] == 0) {
      back.push_back(lit[k]);
      continue;
    }
    check(dist[k] < wsize && dist[k] <= back.size());
    const size_t from = back.size() - dist[k];
    for (int i = 0; i < lit[k] + 3; ++i) back.push_back(back[from + i]);
  }
  check(back.size() == consumed && std::equal(back.begin(), back.end(), data));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t a = data[0], b = data[1], c = data[2];
  data += 3;
  size -= 3;
  parse_once(data, size, a, b, c);

  static zraccel::DeflateDriver* drivers[12] = {};
  zraccel::DeflateDriver*& d = drivers[a % 12];
  if (d == nullptr) d = new zraccel::DeflateDriver(a % 12);
  static zrtest::Bytes z, out;
  const size_t chunk = b < 128 ? 1 + b * 7u : 32768;
  check(d->compress(data, size, &z, chunk));
  zraccel::InflateDriver inf;
  out.resize(size + 1);
  const uint8_t* zin = z.data();
  size_t zlen = z.size(), written = 0;
  check(inf.run(zin, zlen, out.data(), out.size(), &written) == zraccel::InflateDriver::kDone);
  check(written == size && std::equal(out.begin(), out.begin() + static_cast<long>(size), data));
  return 0;
}

std::vector<std::vector<uint8_t>> zrfuzz::seeds() {
  std::vector<std::vector<uint8_t>> s;
  const std::vector<zrtest::Bytes> samples = {zrtest::text_like(2000, 1), zrtest::runs(1000, 2)};
  uint8_t k = 0;
  for (const auto& sample : samples) {
    for (uint8_t level : {1, 5, 9}) {
      std::vector<uint8_t> seed = {level, static_cast<uint8_t>(k * 53), static_cast<uint8_t>(k * 29 + 1)};
      seed.insert(seed.end(), sample.begin(), sample.end());
      s.push_back(seed);
      ++k;
    }
  }
  return s;
}
