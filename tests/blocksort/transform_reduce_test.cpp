// Symbol-set reduction and expansion: ranks, the size check, hostile in-use
// tables and out-of-range bytes, and the thread-team path against the serial one.
#include <gtest/gtest.h>

#include <vector>

#include "support/test_data.h"
#include "frame/core_test_hooks.h"
#include "zeroro/blocksort_transform.h"

namespace {

using zrtest::Bytes;

TEST(SymbolReduction, RanksAndRoundTrip) {
  uint8_t in_use[256] = {};
  // A value's rank is the number of in-use values below it, so 3, 7 and 200 become 0, 1 and 2.
  in_use[3] = in_use[7] = in_use[200] = 1;
  Bytes buf = {3, 7, 200, 7};
  int32_t size = 0;
  ASSERT_EQ(veksReduceDictionary_8u_I(in_use, buf.data(), 4, &size), StatusOk);
  EXPECT_EQ(buf, (Bytes{0, 1, 2, 1}));
  EXPECT_EQ(size, 3);
  ASSERT_EQ(veksExpandDictionary_8u_I(in_use, buf.data(), 4, 3), StatusOk);
  EXPECT_EQ(buf, (Bytes{3, 7, 200, 7}));

  // A wrong size is refused with the buffer untouched.
  buf = {0, 1, 2, 1};
  // The table marks three values, so a claimed size of 4 contradicts it.
  EXPECT_EQ(veksExpandDictionary_8u_I(in_use, buf.data(), 4, 4), StatusError);
  EXPECT_EQ(buf, (Bytes{0, 1, 2, 1}));

  // All values in use: both maps are the identity.
  uint8_t all[256];
  Bytes every(256);
  for (int v = 0; v < 256; ++v) all[v] = 1, every[v] = static_cast<uint8_t>(v);
  Bytes copy = every;
  ASSERT_EQ(veksReduceDictionary_8u_I(all, copy.data(), 256, &size), StatusOk);
  EXPECT_EQ(size, 256);
  EXPECT_EQ(copy, every);
  ASSERT_EQ(veksExpandDictionary_8u_I(all, copy.data(), 256, 256), StatusOk);
  EXPECT_EQ(copy, every);
}

TEST(SymbolReduction, HostileTablesStayInRange) {
  // Entries other than 0/1 count as one: ranks never pass 255.
  uint8_t in_use[256];
  // Multiples of 3 are unused; the other entries run from 2 to 200 and are never zero. Adding up
  // the raw entries instead of counting them would push ranks far past a byte.
  for (int v = 0; v < 256; ++v) in_use[v] = static_cast<uint8_t>(v % 3 == 0 ? 0 : 1 + v % 200);
  Bytes data = zrtest::random_bytes(5000, 9);
  for (auto& b : data) {
    // Only in-use bytes can survive the round trip, so multiples of 3 move down by one, 9 to 8 for
    // instance. Zero goes up to 1 instead, because 0 - 1 would wrap to 255, itself an unused
    // multiple of 3.
    if (b % 3 == 0) b = static_cast<uint8_t>(b == 0 ? 1 : b - 1);
  }
  Bytes work = data;
  int32_t size = 0;
  ASSERT_EQ(veksReduceDictionary_8u_I(in_use, work.data(), 5000, &size), StatusOk);
  // 0 to 255 holds 86 multiples of 3, which leaves 256 - 86 = 170 values in use.
  EXPECT_EQ(size, 170);
  ASSERT_EQ(veksExpandDictionary_8u_I(in_use, work.data(), 5000, size), StatusOk);
  EXPECT_EQ(work, data);
  // Bytes at or above the dictionary size come back unchanged.
  uint8_t two[256] = {};
  two[10] = two[20] = 1;
  Bytes mixed = {0, 1, 2, 255, 77};
  ASSERT_EQ(veksExpandDictionary_8u_I(two, mixed.data(), 5, 2), StatusOk);
  EXPECT_EQ(mixed, (Bytes{10, 20, 2, 255, 77}));
}

TEST(SymbolReduction, ThreadTeamMatchesSerial) {
  uint8_t in_use[256] = {};
  for (int v = 0; v < 256; v += 5) in_use[v] = 1;
  for (int32_t len : {2047, 2048, 100003}) {
    SCOPED_TRACE(len);
    Bytes data = zrtest::random_bytes(static_cast<size_t>(len), 4);
    // Integer division rounds down to a multiple of 5, so 254 becomes 250 and every byte is in the
    // table.
    for (auto& b : data) b = static_cast<uint8_t>(b / 5 * 5);
    Bytes serial = data, team = data;
    int32_t s1 = 0, s2 = 0;
    {
      // The block ends this object's lifetime before the four-thread one is created.
      veks::test::ScopedThreadCount one(1);
      ASSERT_EQ(veksReduceDictionary_8u_I(in_use, serial.data(), len, &s1), StatusOk);
    }
    {
      veks::test::ScopedThreadCount four(4);
      ASSERT_EQ(veksReduceDictionary_8u_I(in_use, team.data(), len, &s2), StatusOk);
      // Ranks must be compared here, since the expansion below overwrites them in place.
      EXPECT_EQ(team, serial);
      ASSERT_EQ(veksExpandDictionary_8u_I(in_use, team.data(), len, s2), StatusOk);
      EXPECT_EQ(team, data);
    }
    // Multiples of 5 from 0 to 255: 255 / 5 + 1 = 52.
    EXPECT_EQ(s1, 52);
    EXPECT_EQ(s2, 52);
  }
}

TEST(SymbolReduction, ArgumentChecks) {
  // Only entry 0 is set, so the one size that matches this table is 1.
  uint8_t in_use[256] = {1};
  uint8_t buf[4] = {};
  int32_t size = 0;
  EXPECT_EQ(veksReduceDictionary_8u_I(nullptr, buf, 4, &size), StatusNullPtr);
  EXPECT_EQ(veksReduceDictionary_8u_I(in_use, buf, 4, nullptr), StatusNullPtr);
  EXPECT_EQ(veksReduceDictionary_8u_I(in_use, buf, 0, &size), StatusBadSize);
  EXPECT_EQ(veksExpandDictionary_8u_I(in_use, nullptr, 4, 1), StatusNullPtr);
  EXPECT_EQ(veksExpandDictionary_8u_I(in_use, buf, 0, 1), StatusBadSize);
  EXPECT_EQ(veksExpandDictionary_8u_I(in_use, buf, 4, 0), StatusBadSize);
  // Size 2 is a legal size that disagrees with the table, hence StatusError, whereas 0 above is
  // rejected as StatusBadSize.
  EXPECT_EQ(veksExpandDictionary_8u_I(in_use, buf, 4, 2), StatusError);
}

}  // namespace
