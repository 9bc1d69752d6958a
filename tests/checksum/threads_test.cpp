// All four checksums from sixteen threads at once, starting cold: the kernel
// choice made on first use must be race-free and give the lone thread's values.
#include "support/threads.h"
#include "zeroro.h"

namespace {

TEST(ThreadsChecksum, SixteenThreadsFromFirstUseMatchOne) {
  const zrtest::Bytes data = zrtest::random_bytes(300000, 11);
  zrtest::expect_same_on_threads([&](int) {
    zrtest::Bytes out;
    for (int32_t use : {1, 15, 64, 1000, 65537, 299999}) {
      uint32_t a = 1, c = 0, cc = 0, b = 0xFFFFFFFFu;
      EXPECT_EQ(veksAdler32_8u(data.data(), use, &a), StatusOk);
      EXPECT_EQ(veksCRC32_8u(data.data(), use, &c), StatusOk);
      EXPECT_EQ(veksCRC32C_8u(data.data(), static_cast<uint32_t>(use), &cc), StatusOk);
      EXPECT_EQ(veksCRC32_BZ2_8u(data.data(), use, &b), StatusOk);
      for (uint32_t v : {a, c, cc, b}) zrtest::append_value(out, v);
    }
    return out;
  });
}

}  // namespace
