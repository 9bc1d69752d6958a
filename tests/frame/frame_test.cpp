/*
 * Checks the version record, the release functions, the two ways of allocating and initialising a
 * state, and the string hash tables. The allocation tests force a failure with a scoped hook and
 * repeat the call once its block has closed, so each form is seen failing and succeeding on the
 * same pointer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "frame/core_test_hooks.h"
#include "frame/memory.h"
#include "frame/string_hash.h"
#include "zeroro.h"
#include "common/test_data.h"

namespace {

TEST(Version, ConstantRecord) {
  const LibraryVersion* v = zozovGetLibVersion();
  ASSERT_NE(v, nullptr);
  // The same address on a second call means one shared record, which the caller does not free.
  EXPECT_EQ(v, zozovGetLibVersion());
  EXPECT_EQ(v->versionMajor, 6);
  EXPECT_EQ(v->versionMinor, 1);
  EXPECT_EQ(v->buildMajor, 137);
  EXPECT_EQ(v->buildNumber, 714);
  EXPECT_EQ(std::memcmp(v->cpuTag, "v8\0\0", 4), 0);
  EXPECT_STREQ(v->fileName, "zeroro8-6.1.dll");
  EXPECT_STREQ(v->versionText, "6.1 build 137.16");
  EXPECT_STREQ(v->buildDate, "Apr 29 2009");
}

TEST(Release, AnyNameReleasesAnyBlock) {
  using Free = void (*)(void*);
  const Free names[] = {veksLZ77Free_8u, veksHuffFree_8u, veksGITFree_8u,
                        veksLZSSFree_8u, veksMTFFree_8u, veksRLEFree_BZ2_8u,
                        veksDecodeHuffFree_BZ2_8u16u, veksEncodeHuffFree_BZ2_16u8u};
  for (Free f : names) {
    void* block = veks::allocate_bytes(64);
    ASSERT_NE(block, nullptr);
    f(block);  // ASan reports a mismatch or leak if this is not the core's free
  }
}

TEST(InitAlloc, FirstFormLeavesPointerOnFailure) {
  // Only compared, never dereferenced: if it survives the failed call, nothing was stored.
  int* sentinel = reinterpret_cast<int*>(0x1234);
  int* out = sentinel;
  bool ran = false;
  {
    veks::test::ScopedAllocFailure fail;
    EXPECT_EQ(veks::init_alloc_first_form(&out, 16, [&](int*) { ran = true; }), StatusNoMemory);
  }
  EXPECT_EQ(out, sentinel);
  EXPECT_FALSE(ran);
  EXPECT_EQ(veks::init_alloc_first_form(&out, 16, [&](int*) { ran = true; }), StatusOk);
  EXPECT_TRUE(ran);
  EXPECT_NE(out, sentinel);
  veksLZ77Free_8u(out);
}

TEST(InitAlloc, SecondFormStoresNullAndReturnsInit) {
  int* out = reinterpret_cast<int*>(0x1234);
  // The second form runs init even on a null block, so the caller sees init's StatusNullPtr and
  // not StatusNoMemory.
  auto init = [](int* s) -> Status { return s == nullptr ? StatusNullPtr : StatusOk; };
  {
    veks::test::ScopedAllocFailure fail;
    EXPECT_EQ(veks::init_alloc_second_form(&out, 16, init), StatusNullPtr);
  }
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(veks::init_alloc_second_form(&out, 16, init), StatusOk);
  ASSERT_NE(out, nullptr);
  veksHuffFree_8u(out);
}

TEST(InitAlloc, CountBelowOneNeverCallsAllocator) {
  // Earlier tests may have allocated already, so only the difference counts.
  int64_t before = veks::test::alloc_call_count();
  EXPECT_EQ(veks::allocate_bytes(0), nullptr);
  EXPECT_EQ(veks::allocate_bytes(-5), nullptr);
  EXPECT_EQ(veks::test::alloc_call_count(), before);
}

TEST(StringHash, TablesAreFifteenBitAndDistinct) {
  const auto& t = veks::kStringHashTables;
  // Lowest number of distinct values among each table's 256 entries: the first allows no repeats.
  const int distinct_required[3] = {256, 254, 255};
  for (int k = 0; k < 3; ++k) {
    std::set<uint16_t> seen;
    for (int i = 0; i < 256; ++i) {
      EXPECT_LT(t[k * 256 + i], 1u << 15);
      seen.insert(t[k * 256 + i]);
    }
    EXPECT_GE(static_cast<int>(seen.size()), distinct_required[k]) << "table " << k;
  }
}

}  // namespace
