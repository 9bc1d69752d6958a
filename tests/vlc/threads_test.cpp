// One encoder spec and one decoder spec shared by sixteen threads at once
// (built specs are read-only), each coding into its own buffer.
#include <vector>

#include "support/threads.h"
#include "zeroro.h"

namespace {

TEST(ThreadsVlc, SixteenThreadsShareOneSpec) {
  std::vector<VLCCodeRecord> recs;
  for (int v = 0; v < 64; ++v) {
    recs.push_back({v - 20, 0, 0});
  }
  // Lengths 6 for all 64 values: a complete code, codes = index.
  for (size_t i = 0; i < recs.size(); ++i) {
    recs[i].code = static_cast<uint32_t>(i);
    recs[i].codeLength = 6;
  }
  VLCEncodeSpec* enc = nullptr;
  ASSERT_EQ(veksVLCEncodeInitAlloc_32s(recs.data(), 64, &enc), StatusOk);
  const int32_t widths[] = {3, 3};
  VLCDecodeSpec* dec = nullptr;
  ASSERT_EQ(veksVLCDecodeInitAlloc_32s(recs.data(), 64, widths, 2, &dec), StatusOk);
  zrtest::Rng rng(4);
  std::vector<int16_t> values(100000);
  for (auto& v : values) v = static_cast<int16_t>(static_cast<int>(rng.below(64)) - 20);
  zrtest::expect_same_on_threads([&](int) {
    zrtest::Bytes out(values.size() + 16);
    uint8_t* p = out.data();
    int32_t off = 0;
    EXPECT_EQ(veksVLCEncodeBlock_16s1u(values.data(), static_cast<int32_t>(values.size()), &p, &off, enc), StatusOk);
    std::vector<int16_t> back(values.size());
    const uint8_t* q = out.data();
    int32_t qoff = 0;
    EXPECT_EQ(veksVLCDecodeBlock_1u16s(&q, &qoff, back.data(), static_cast<int32_t>(back.size()), dec), StatusOk);
    EXPECT_EQ(back, values);
    return out;
  });
  veksVLCEncodeFree_32s(enc);
  veksVLCDecodeFree_32s(dec);
}

}  // namespace
