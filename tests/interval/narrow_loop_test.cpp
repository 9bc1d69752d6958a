// The decoder's loops on 32-bit keys (portable and each ISA variant the CPU
// has) against the 64-bit loop on the same streams: encoder output under
// every hint, decoded with other hints, with limits below the output, cut
// damaged; random records full of huge values; a hand-built stream in
// which clamped keys outrun exact ones and two clamped keys come out in the
// order of their exact values, not of their positions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_data.h"
#include "interval/record_bits.h"
#include "interval/interval_internal.h"
#include "zeroro.h"

namespace {

using veks::interval::NarrowLoop;
using veks::interval::NarrowVariant;
using zrtest::Bytes;
using zrtest::binary;
using zrtest::record_of;

struct Outcome {
  Status status;
  Bytes out;  // the whole buffer on failure: what was written before the error
  bool operator==(const Outcome& o) const { return status == o.status && out == o.out; }
};

Outcome decode(NarrowLoop loop, const Bytes& stream, int hint, int32_t max_dst) {
  std::vector<unsigned char> block(28824);
  auto* dec = reinterpret_cast<GITDecodeState*>(block.data());
  EXPECT_EQ(veksDecodeGITInit_8u(max_dst, dec), StatusOk);
  Bytes dst(static_cast<size_t>(max_dst), 0xA5);
  static const uint8_t kNone = 0;
  int32_t len = -1;
  const Status s = veks::interval::decode_with(loop, stream.empty() ? &kNone : stream.data(),
                                               static_cast<int32_t>(stream.size()), dst.data(), &len, hint,
                                               *reinterpret_cast<veks::interval::DecodeState*>(dec));
  if (s == StatusOk) dst.resize(static_cast<size_t>(len));
  return {s, dst};
}

Bytes encode(const Bytes& src, int hint) {
  const int32_t n = static_cast<int32_t>(src.size());
  const int32_t room = 4 * n + 300000;
  int32_t size = 0;
  EXPECT_GE(veksEncodeGITGetSize_8u(n, room, &size), 0);
  std::vector<unsigned char> block(static_cast<size_t>(size));
  auto* enc = reinterpret_cast<GITEncodeState*>(block.data());
  EXPECT_GE(veksEncodeGITInit_8u(n, room, enc), 0);
  Bytes stream(static_cast<size_t>(room));
  int32_t len = 0;
  EXPECT_EQ(veksEncodeGIT_8u(src.data(), n, stream.data(), &len, hint, enc), StatusOk);
  stream.resize(static_cast<size_t>(len));
  return stream;
}

void put_u32be(Bytes* out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// 256 records of random lengths and bits.
Bytes random_records(uint32_t seed, uint32_t max_len) {
  zrtest::Rng rng(seed);
  Bytes out;
  for (int i = 0; i < 256; ++i) {
    const uint32_t len = rng.below(max_len + 1);
    put_u32be(&out, len);
    for (uint32_t j = 0; j < len; ++j) out.push_back(static_cast<uint8_t>(rng.next() >> 24));
  }
  return out;
}

// The first value of a record (k = 10) when it lies in 8192 + 3·2^20 +
// [0, 2^20): eight 1s, no doubling past k = 20, three 1s and 20 bits.
std::string escaped_first_value(uint32_t v) { return "11111111 0 1110 " + binary(v - 8192 - 3 * (1u << 20), 20); }

// Every variant, and one case list, against the 64-bit loop.
struct Case {
  std::string name;
  Bytes stream;
  int hint;
  int32_t max_dst;
};

std::vector<Case> cases() {
  std::vector<Case> v;
  const std::vector<zrtest::NamedInput> inputs = {
      {"text", zrtest::text_like(60000, 4)},      {"runs", zrtest::runs(60000, 5)},
      {"skewed4", zrtest::skewed_bytes(60000, 4, 6)}, {"random", zrtest::random_bytes(20000, 3)},
      {"short", zrtest::random_bytes(300, 9)},
  };
  for (const auto& in : inputs) {
    const int32_t n = static_cast<int32_t>(in.data.size());
    for (int hint : {0, 2, 3}) {
      const Bytes stream = encode(in.data, hint);
      const std::string base = in.name + " h" + std::to_string(hint);
      v.push_back({base + " exact", stream, hint, n});
      v.push_back({base + " half", stream, hint, n / 2 + 1});
      for (int other : {0, 2, 3})
        if (other != hint) v.push_back({base + " as h" + std::to_string(other), stream, other, n + 4096});
      Bytes damaged = stream;
      for (size_t i = 2000; i < damaged.size(); i += 997) damaged[i] ^= 0x10;
      v.push_back({base + " damaged", damaged, hint, n + 4096});
    }
  }
  for (uint32_t seed = 1; seed <= 4; ++seed)
    for (uint32_t max_len : {3u, 40u, 600u})
      for (int hint : {0, 2, 3}) {
        const std::string base = "records " + std::to_string(seed) + "/" + std::to_string(max_len) + " h" +
                                 std::to_string(hint);
        v.push_back({base, random_records(seed, max_len), hint, 4096});
        v.push_back({base + " large", random_records(seed, max_len), hint, veks::interval::kMaxNarrowDst});
      }
  const auto files = zrtest::corpus_files();
  for (size_t i = 0; i < files.size() && i < 3; ++i) {
    const Bytes data = zrtest::read_corpus_file(files[i], 64 << 10);
    if (data.empty()) continue;
    v.push_back({files[i], encode(data, 0), 0, static_cast<int32_t>(data.size())});
  }
  return v;
}

std::vector<NarrowVariant> all_variants() {
  const auto list = veks::interval::narrow_variants();
  return {list.items, list.items + list.count};
}

class NarrowLoopTest : public ::testing::TestWithParam<NarrowVariant> {
 protected:
  void SetUp() override {
    if (!GetParam().supported(veks::cpu_features())) GTEST_SKIP() << "CPU lacks " << GetParam().name;
  }
};

TEST_P(NarrowLoopTest, SameAsWideKeys) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(decode(GetParam().loop, c.stream, c.hint, c.max_dst) == decode(nullptr, c.stream, c.hint, c.max_dst));
  }
}

// Hint 3, no priming. Bytes at positions 5 (W), 10 (X), 20 (Z) and 30 (Y):
// X and W wait 2^22 + 5 and 2^22 + 100 (clamped), Y 2^22 - 1 (exact), Z
// occurs three times at once. Z's occurrences pull X's and W's narrow keys
// below Y's; the exact keys still put Y first, then X before W although W
// stands lower.
TEST_P(NarrowLoopTest, ClampedKeysKeepTheirOrder) {
  std::vector<Bytes> recs(256, Bytes{0xFF});
  const auto rec = [](int pos) { return pos; };  // record 255 - b for byte b = 255 - pos
  recs[rec(5)] = record_of(escaped_first_value((1u << 22) + 100));
  recs[rec(10)] = record_of(escaped_first_value((1u << 22) + 5));
  recs[rec(30)] = record_of(escaped_first_value((1u << 22) - 1));
  recs[rec(20)] = record_of("0 0000000000  0 0  0 0");
  recs[255] = record_of("0 " + binary(0, 10));  // no zeros
  Bytes stream;
  for (const Bytes& r : recs) {
    put_u32be(&stream, static_cast<uint32_t>(r.size()));
    stream.insert(stream.end(), r.begin(), r.end());
  }
  const Bytes want = {255 - 20, 255 - 20, 255 - 20, 255 - 30, 255 - 10, 255 - 5};
  for (int32_t limit : {6, 5, 100}) {
    SCOPED_TRACE(limit);
    const Outcome got = decode(GetParam().loop, stream, 3, limit);
    EXPECT_TRUE(got == decode(nullptr, stream, 3, limit));
    if (limit >= 6) {
      EXPECT_EQ(got.status, StatusOk);
      EXPECT_EQ(got.out, want);
    } else {
      EXPECT_EQ(got.status, StatusBadSize);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(All, NarrowLoopTest, ::testing::ValuesIn(all_variants()),
                         [](const ::testing::TestParamInfo<NarrowVariant>& i) { return std::string(i.param.name); });

TEST(NarrowLoopSelect, ReducedFeatureSets) {
  using veks::interval::select_narrow_loop;
  EXPECT_EQ(select_narrow_loop(veks::kPortableOnly), nullptr);  // the 64-bit loop is faster in plain C++
  // SSE4.1 alone gets the best ISA loop that needs no more (none when
  // the ISA loops are not built), never the AVX2 one.
  veks::CpuFeatures sse41;
  sse41.sse41 = true;
  NarrowLoop want = nullptr;
  for (const NarrowVariant& v : all_variants())
    if (v.loop != veks::interval::narrow_loop_portable && v.supported(sse41)) {
      want = v.loop;
      break;
    }
  EXPECT_EQ(select_narrow_loop(sse41), want);
}

}  // namespace
