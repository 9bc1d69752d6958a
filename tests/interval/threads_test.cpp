// Sixteen interval-transform coders, each on its own states, at once.
#include <vector>

#include "support/threads.h"
#include "zeroro.h"

namespace {

TEST(ThreadsGit, SixteenCodersMatchOne) {
  const zrtest::Bytes data = zrtest::skewed_bytes(60000, 12, 9);
  // The output room is four times the input plus 8192, so 60000 input bytes give 248192.
  const int32_t n = static_cast<int32_t>(data.size()), d = 4 * n + 8192;
  // The thread index is ignored, so each call does identical work; the captured input and sizes
  // are shared but only read.
  zrtest::expect_same_on_threads([&](int) {
    GITEncodeState* es = nullptr;
    EXPECT_EQ(veksEncodeGITInitAlloc_8u(n, d, &es), StatusOk);
    zrtest::Bytes out(static_cast<size_t>(d));
    int32_t len = 0;
    EXPECT_EQ(veksEncodeGIT_8u(data.data(), n, out.data(), &len, GITStrategyMoveRight, es), StatusOk);
    // Drops the unused zero-filled tail, leaving just the len encoded bytes to return.
    out.resize(static_cast<size_t>(len));
    veksGITFree_8u(es);
    GITDecodeState* ds = nullptr;
    EXPECT_EQ(veksDecodeGITInitAlloc_8u(n, n, &ds), StatusOk);
    zrtest::Bytes back(data.size());
    int32_t got = 0;
    EXPECT_EQ(veksDecodeGIT_8u(out.data(), len, back.data(), &got, GITStrategyMoveRight, ds), StatusOk);
    EXPECT_EQ(back, data);
    veksGITFree_8u(ds);
    return out;
  });
}

}  // namespace
