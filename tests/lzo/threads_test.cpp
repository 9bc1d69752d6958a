// Sixteen LZO encoders at once, each on its own state, as a single stream
// and as the parallel container (whose workers then run inside each of the
// sixteen threads); every thread's bytes are those of one thread alone.
#include <vector>

#include "support/threads.h"
#include "zeroro.h"

namespace {

TEST(ThreadsLzo, SixteenEncodersMatchOne) {
  const zrtest::Bytes data = zrtest::text_like(400000, 13);
  const uint32_t n = static_cast<uint32_t>(data.size());
  for (LZOMethod method : {LZOMethodSingle, LZOMethodParallel}) {
    zrtest::expect_same_on_threads([&](int) {
      uint32_t bytes = 0;
      EXPECT_EQ(veksEncodeLZOGetSize(method, n, &bytes), StatusOk);
      std::vector<uint64_t> block(bytes / 8 + 1);
      auto* st = reinterpret_cast<LZOEncodeState*>(block.data());
      EXPECT_EQ(veksEncodeLZOInit_8u(method, n, st), StatusOk);
      zrtest::Bytes out(1 + 4 * 32 + n + n / 16 + 67 * 32);
      uint32_t len = 0;
      EXPECT_EQ(veksEncodeLZO_8u(data.data(), n, out.data(), &len, st), StatusOk);
      out.resize(len);
      zrtest::Bytes back(n);
      uint32_t got = n;
      EXPECT_EQ(veksDecodeLZOSafe_8u(out.data(), len, back.data(), &got), StatusOk);
      EXPECT_EQ(back, data);
      return out;
    });
  }
}

}  // namespace
