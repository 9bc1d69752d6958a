// VLC encoder: spec sizes, exact bits, the bytes a write may touch, values
// without a code, argument checks.
#include <gtest/gtest.h>

#include <cstring>

#include "support/guarded.h"
#include "vlc/vlc_test_util.h"

namespace {

using vlctest::Block;
using vlctest::Records;

// Checks the VLC encoder against hand-worked sizes, bit patterns and status codes. Most tests
// follow one path: encode_size asks how much room a record list needs, a Block supplies it, Init
// builds the spec there, and the One, Block and CountBits calls then read that spec. The encode
// calls move a byte pointer and a bit offset forward, so a later call continues where the earlier
// one stopped. encode_size reports a bad status with EXPECT because a gtest ASSERT cannot be used
// in a function that returns a value.
int32_t encode_size(const Records& r) {
  int32_t size = -1;
  EXPECT_EQ(veksVLCEncodeGetSize_32s(r.data(), static_cast<int32_t>(r.size()), &size), StatusOk);
  return size;
}

TEST(VLCEncode, SizesFollowTheValueRange) {
  // A record is value, code, length. One value gives R = 0 and 4 * (0 + 2) + 68 = 76; values -1 to
  // 1 give R = 2 and 4 * (2 + 4) + 68 = 92.
  EXPECT_EQ(encode_size({{5, 5, 3}}), 76);
  EXPECT_EQ(encode_size({{-1, 0, 2}, {0, 2, 2}, {1, 3, 2}}), 92);
  // R = 3: k = 3, 4 * (3 + 8) + 68.
  EXPECT_EQ(encode_size({{0, 0, 1}, {3, 1, 1}}), 112);
  // Sizes that do not fit 32 bits are refused rather than wrapped.
  const Records wide = {{INT32_MIN, 0, 1}, {INT32_MAX, 1, 1}};
  int32_t size;
  // R is 2^32 - 1 here, so the range itself is already too large for int32_t.
  EXPECT_EQ(veksVLCEncodeGetSize_32s(wide.data(), 2, &size), StatusVLCBadArg);
  // R = 600000000 fits, but at four bytes each the size passes 2400000000, above INT32_MAX.
  const Records far = {{-300000000, 0, 1}, {300000000, 1, 1}};
  EXPECT_EQ(veksVLCEncodeGetSize_32s(far.data(), 2, &size), StatusVLCBadArg);
  // Lengths outside 1..32 would be used as shifts and write counts.
  for (int32_t len : {0, -1, 33}) {
    SCOPED_TRACE(len);
    // The bad length sits in the second record, so checking the first one alone would not catch
    // it.
    const Records bad = {{0, 0, 1}, {1, 1, len}};
    // 200 bytes is more than the 112 that R = 3 takes above, so lack of room cannot be why Init
    // refuses.
    Block b(200);
    EXPECT_EQ(veksVLCEncodeGetSize_32s(bad.data(), 2, &size), StatusVLCBadArg);
    EXPECT_EQ(veksVLCEncodeInit_32s(bad.data(), 2, b.as<VLCEncodeSpec>()), StatusVLCBadArg);
  }
}

TEST(VLCEncode, ExactBitsAndTheBytesTouched) {
  const Records r = {{5, 5, 3}};
  Block b(encode_size(r));
  auto* spec = b.as<VLCEncodeSpec>();
  ASSERT_EQ(veksVLCEncodeInit_32s(r.data(), 1, spec), StatusOk);
  // Three codes 101: byte 0 = 1011 0110, byte 1 = 1 then 1-fill. The
  // buffer ends at the last byte a code touches.
  zrtest::GuardedBuffer out(2);
  // Starting from zeros proves that the 1-fill in the last byte comes from the encoder.
  std::memset(out.data(), 0, 2);
  uint8_t* p = out.data();
  int32_t off = 0;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(veksVLCEncodeOne_16s1u(5, &p, &off, spec), StatusOk);
  // Nine bits are one full byte and one bit, so the pointer rests on the partly used byte with
  // offset 1.
  EXPECT_EQ(p, out.data() + 1);
  EXPECT_EQ(off, 1);
  EXPECT_EQ(out.data()[0], 0xB6);
  EXPECT_EQ(out.data()[1], 0xFF);

  // Same with the block encoder, starting against the lower guard page:
  // nothing before the destination pointer is touched.
  zrtest::GuardedBuffer low(2, false);
  std::memset(low.data(), 0, 2);
  const int16_t three[] = {5, 5, 5};
  p = low.data();
  off = 0;
  ASSERT_EQ(veksVLCEncodeBlock_16s1u(three, 3, &p, &off, spec), StatusOk);
  EXPECT_EQ(p, low.data() + 1);
  EXPECT_EQ(off, 1);
  EXPECT_EQ(low.data()[0], 0xB6);
  EXPECT_EQ(low.data()[1], 0xFF);

  int32_t bits = 0;
  // Counting takes no destination: it adds up the code lengths, 3 + 3 + 3.
  ASSERT_EQ(veksVLCCountBits_16s32s(three, 3, &bits, spec), StatusOk);
  EXPECT_EQ(bits, 9);
}

TEST(VLCEncode, CodesCrossBytesKeepingEarlierBits) {
  // 7-bit code 1010011 at offset 6 of a word's last byte: 2 bits there,
  // 5 at the top of the next byte, rest of that byte set to 1.
  const Records r = {{-7, 0x53, 7}, {2, 0x1, 2}, {40, 0xFFFFFFFFu, 32}};
  Block b(encode_size(r));
  auto* spec = b.as<VLCEncodeSpec>();
  ASSERT_EQ(veksVLCEncodeInit_32s(r.data(), 3, spec), StatusOk);
  // The neighbours hold distinct values, so a stray write shows up in the checks on buf[2], buf[5]
  // and buf[9].
  uint8_t buf[12] = {0x11, 0x22, 0x33, 0b10101100, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC};
  uint8_t* p = buf + 3;
  int32_t off = 6;
  ASSERT_EQ(veksVLCEncodeOne_16s1u(-7, &p, &off, spec), StatusOk);
  EXPECT_EQ(buf[2], 0x33);
  EXPECT_EQ(buf[3], 0b10101110);  // 101011 kept, then 10
  EXPECT_EQ(buf[4], 0b10011111);  // 10011, then 1-fill
  EXPECT_EQ(buf[5], 0x66);
  EXPECT_EQ(p, buf + 4);
  EXPECT_EQ(off, 5);
  // A 32-bit code from offset 5 spans five bytes; 2 bits "01" first.
  ASSERT_EQ(veksVLCEncodeOne_16s1u(2, &p, &off, spec), StatusOk);
  // The 2-bit code moved the offset from 5 to 7, so the 32 bits split as 1 in buf[4], 24 in buf[5]
  // to buf[7] and 7 in buf[8].
  ASSERT_EQ(veksVLCEncodeOne_16s1u(40, &p, &off, spec), StatusOk);
  EXPECT_EQ(buf[4], 0b10011011);
  EXPECT_EQ(buf[5], 0xFF);
  EXPECT_EQ(buf[7], 0xFF);
  EXPECT_EQ(buf[8], 0xFF);  // last 7 bits of the code, then 1-fill
  EXPECT_EQ(buf[9], 0xAA);
  EXPECT_EQ(p, buf + 8);
  EXPECT_EQ(off, 7);

  int32_t bits = 0;
  const int16_t values[] = {-7, 2, 40, 2};
  // 7 + 2 + 32 + 2 = 43.
  ASSERT_EQ(veksVLCCountBits_16s32s(values, 4, &bits, spec), StatusOk);
  EXPECT_EQ(bits, 43);
}

TEST(VLCEncode, FirstRecordWinsAndBlockMatchesOneByOne) {
  // Value 3 is listed twice, with lengths 3 and 5. The sum below tells them apart: 3 + 5 + 3 = 11
  // if the first record holds, 5 + 5 + 5 = 15 if the last one did.
  const Records r = {{3, 0x5, 3}, {1, 0x1, 1}, {3, 0x0, 5}, {-2, 0x9, 5}};
  Block b(encode_size(r));
  auto* spec = b.as<VLCEncodeSpec>();
  ASSERT_EQ(veksVLCEncodeInit_32s(r.data(), 4, spec), StatusOk);
  int32_t bits = 0;
  const int16_t lens[] = {3, -2, 3};  // lengths 3, 5, 3
  ASSERT_EQ(veksVLCCountBits_16s32s(lens, 3, &bits, spec), StatusOk);
  EXPECT_EQ(bits, 11);
  // A 3-bit code at offset 0 stays within the first byte, so 0x42 must survive.
  uint8_t first[2] = {0, 0x42};
  uint8_t* fp = first;
  int32_t fo = 0;
  ASSERT_EQ(veksVLCEncodeOne_16s1u(3, &fp, &fo, spec), StatusOk);
  EXPECT_EQ(first[0], 0xBF);  // 101, not the later record's 00000
  EXPECT_EQ(first[1], 0x42);

  zrtest::Rng rng(3);
  std::vector<int16_t> values(500);
  const int16_t choices[] = {3, 1, -2};
  for (auto& v : values) v = choices[rng.below(3)];
  // Each start offset shifts the codes differently against the byte borders. At most 7 + 500 * 5 =
  // 2507 bits are used, which fits the 400 bytes.
  for (int start = 0; start < 8; ++start) {
    SCOPED_TRACE(start);
    std::vector<uint8_t> a(400, 0x5A), c(400, 0x5A);
    uint8_t* pa = a.data();
    uint8_t* pc = c.data();
    int32_t oa = start, oc = start;
    for (int16_t v : values) ASSERT_EQ(veksVLCEncodeOne_16s1u(v, &pa, &oa, spec), StatusOk);
    ASSERT_EQ(veksVLCEncodeBlock_16s1u(values.data(), 500, &pc, &oc, spec), StatusOk);
    // Both buffers began with the same fill, so comparing them whole also covers the bytes past
    // the last code.
    EXPECT_EQ(a, c);
    EXPECT_EQ(pa - a.data(), pc - c.data());
    EXPECT_EQ(oa, oc);
    ASSERT_EQ(veksVLCCountBits_16s32s(values.data(), 500, &bits, spec), StatusOk);
    // The final position in bits must equal the start plus the counted length, which ties
    // CountBits to what was really written.
    EXPECT_EQ((pa - a.data()) * 8 + oa, start + bits);
    EXPECT_EQ(a[0] >> (8 - start), 0x5A >> (8 - start));  // bits before the start kept
  }
}

TEST(VLCEncode, ValuesWithoutACodeAreRefusedBeforeWriting) {
  // Values 10 and 14 have codes; 11..13 are inside the range but unnamed.
  const Records r = {{10, 0x1, 1}, {14, 0x0, 1}};
  Block b(encode_size(r));
  auto* spec = b.as<VLCEncodeSpec>();
  ASSERT_EQ(veksVLCEncodeInit_32s(r.data(), 2, spec), StatusOk);
  // 12 falls in the gap, 9 and 15 lie just outside the range, and the int16_t extremes would wrap
  // if the distance from the lowest value were taken in 16 bits.
  for (int16_t bad : {int16_t{12}, int16_t{9}, int16_t{15}, int16_t{-32768}, int16_t{32767}}) {
    SCOPED_TRACE(bad);
    uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t* p = buf;
    int32_t off = 2;
    EXPECT_EQ(veksVLCEncodeOne_16s1u(bad, &p, &off, spec), StatusVLCBadArg);
    // The bad value comes after three good ones, so the block call must look at the whole input
    // before it stores the first code.
    const int16_t block[] = {10, 14, 10, bad, 14};
    EXPECT_EQ(veksVLCEncodeBlock_16s1u(block, 5, &p, &off, spec), StatusVLCBadArg);
    int32_t bits = -1;
    EXPECT_EQ(veksVLCCountBits_16s32s(block, 5, &bits, spec), StatusVLCBadArg);
    EXPECT_EQ(p, buf);
    EXPECT_EQ(off, 2);
    EXPECT_EQ(bits, -1);
    const uint8_t same[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(std::memcmp(buf, same, 8), 0);
  }
}

TEST(VLCEncode, ArgumentChecksAndRelease) {
  const Records r = {{0, 0, 1}, {1, 1, 1}};
  Block b(encode_size(r));
  auto* spec = b.as<VLCEncodeSpec>();
  ASSERT_EQ(veksVLCEncodeInit_32s(r.data(), 2, spec), StatusOk);
  uint8_t buf[8] = {};
  uint8_t* p = buf;
  int32_t off = 0, bits = 0, size = 0;
  const int16_t v[] = {0, 1};
  struct Row {
    const char* name;
    Status got, expect;
  };
  // The offset is passed by pointer, so the two bad offsets need variables of their own.
  int32_t eight = 8, minus = -1;
  // The calls run while this array is built, in the order listed. Rows with two bad arguments also
  // fix which status comes first: a null spec is reported before a count of 0.
  const Row rows[] = {
      {"size null records", veksVLCEncodeGetSize_32s(nullptr, 2, &size), StatusNullPtr},
      {"size null out", veksVLCEncodeGetSize_32s(r.data(), 2, nullptr), StatusNullPtr},
      {"size count 0", veksVLCEncodeGetSize_32s(r.data(), 0, &size), StatusVLCBadArg},
      {"init null block", veksVLCEncodeInit_32s(r.data(), 2, nullptr), StatusNullPtr},
      {"init count 0", veksVLCEncodeInit_32s(r.data(), 0, spec), StatusVLCBadArg},
      {"alloc null out", veksVLCEncodeInitAlloc_32s(r.data(), 2, nullptr), StatusNullPtr},
      {"one null spec", veksVLCEncodeOne_16s1u(0, &p, &off, nullptr), StatusNullPtr},
      {"one null dst", veksVLCEncodeOne_16s1u(0, nullptr, &off, spec), StatusNullPtr},
      {"one null offset", veksVLCEncodeOne_16s1u(0, &p, nullptr, spec), StatusNullPtr},
      {"one offset 8", veksVLCEncodeOne_16s1u(0, &p, &eight, spec), StatusVLCBadArg},
      {"one offset -1", veksVLCEncodeOne_16s1u(0, &p, &minus, spec), StatusVLCBadArg},
      {"block null src", veksVLCEncodeBlock_16s1u(nullptr, 2, &p, &off, spec), StatusNullPtr},
      {"block null spec before count", veksVLCEncodeBlock_16s1u(v, 0, &p, &off, nullptr), StatusNullPtr},
      {"block count 0", veksVLCEncodeBlock_16s1u(v, 0, &p, &off, spec), StatusVLCBadArg},
      {"block offset 8", veksVLCEncodeBlock_16s1u(v, 2, &p, &eight, spec), StatusVLCBadArg},
      {"count null bits", veksVLCCountBits_16s32s(v, 2, nullptr, spec), StatusNullPtr},
      {"count count 0", veksVLCCountBits_16s32s(v, 0, &bits, spec), StatusVLCBadArg},
  };
  for (const Row& row : rows) EXPECT_EQ(row.got, row.expect) << row.name;

  veksVLCEncodeFree_32s(spec);  // a block from Init stays, marked invalid
  // The memory still belongs to b, so the spec can be read after the free and is refused by its
  // mark.
  EXPECT_EQ(veksVLCEncodeOne_16s1u(0, &p, &off, spec), StatusVLCBadArg);
  EXPECT_EQ(veksVLCEncodeBlock_16s1u(v, 2, &p, &off, spec), StatusVLCBadArg);
  EXPECT_EQ(veksVLCCountBits_16s32s(v, 2, &bits, spec), StatusVLCBadArg);
  veksVLCEncodeFree_32s(nullptr);

  VLCEncodeSpec* allocated = nullptr;
  ASSERT_EQ(veksVLCEncodeInitAlloc_32s(r.data(), 2, &allocated), StatusOk);
  // The refused calls left p and off at the start of buf, so the 1-bit code 1 and its 1-fill give
  // 0xFF in buf[0].
  ASSERT_EQ(veksVLCEncodeOne_16s1u(1, &p, &off, allocated), StatusOk);
  EXPECT_EQ(buf[0], 0xFF);
  veksVLCEncodeFree_32s(allocated);
}

}  // namespace
