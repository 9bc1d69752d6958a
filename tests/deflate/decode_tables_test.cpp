// The one-pass loop's 11-bit literal/length table against the 10-bit one of
// the careful decoders: the same codes are accepted, and every 15-bit
// pattern decodes to the same entry kind, value and length (or is invalid in
// both), for complete, incomplete, fixed and lopsided codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_data.h"
#include "deflate/inflate_fast.h"
#include "deflate/inflate_tables.h"

namespace {

using namespace veks::deflate;

// The entry a two-level table gives for 15 stream bits, second level resolved.
uint32_t lookup(const uint16_t* t, int root_bits, uint32_t bits) {
  uint32_t e = t[bits & ((1u << root_bits) - 1)];
  if ((e & kLitKindMask) == kLitKindLink)
    e = t[(1u << root_bits) + (entry_value(e) << 1) + ((bits >> root_bits) & ((1u << entry_bits(e)) - 1))];
  return e;
}

// Code lengths from a random Kraft-respecting process, optionally left
// incomplete, optionally over-subscribed.
std::vector<uint16_t> random_lengths(zrtest::Rng& rng, int count, int shape) {
  std::vector<uint16_t> len(static_cast<size_t>(count), 0);
  int64_t left = int64_t{1} << 15;  // code space in units of 2^-15
  for (int s = 0; s < count; ++s) {
    const int pick = static_cast<int>(rng.below(100));
    if (pick < 25 && shape != 2) continue;  // unused symbol
    int l = 1 + static_cast<int>(rng.below(15));
    if (shape == 1 && rng.below(3) == 0) l = 11 + static_cast<int>(rng.below(5));  // many long codes
    const int64_t cost = int64_t{1} << (15 - l);
    if (cost > left && shape != 3) continue;
    left -= cost;
    len[static_cast<size_t>(s)] = static_cast<uint16_t>(l);
  }
  return len;
}

TEST(DecodeTables, WideLiteralLengthTableAgreesWithTheCarefulOne) {
  zrtest::Rng rng(3);
  std::vector<std::vector<uint16_t>> cases;
  // Fixed code, a flat complete 257-symbol code (lengths 8 and 9), one code
  // only, two 15-bit codes, and random shapes.
  {
    std::vector<uint16_t> f(288);
    for (int s = 0; s < 288; ++s) f[static_cast<size_t>(s)] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    cases.push_back(f);
    std::vector<uint16_t> flat(286, 0);
    for (int s = 0; s < 257; ++s) flat[static_cast<size_t>(s)] = s < 255 ? 8 : 9;
    flat[255] = 9;
    cases.push_back(flat);
    std::vector<uint16_t> one(257, 0);
    one[256] = 1;
    cases.push_back(one);
    std::vector<uint16_t> two(286, 0);
    two[65] = 15;
    two[285] = 15;
    cases.push_back(two);
  }
  for (int i = 0; i < 1500; ++i) {
    const int count = 257 + static_cast<int>(rng.below(32));
    cases.push_back(random_lengths(rng, count, i % 4));
  }
  int accepted = 0, refused = 0;
  for (size_t c = 0; c < cases.size(); ++c) {
    const std::vector<uint16_t>& len = cases[c];
    std::vector<uint16_t> all = len;
    all.push_back(1);  // one distance code
    HuffTables narrow;
    std::vector<uint16_t> wide(kWideLitLenEntries);
    const bool ok_narrow = build_huff_tables(all.data(), static_cast<int>(len.size()), 1, &narrow);
    const bool ok_wide = build_wide_litlen(len.data(), static_cast<int>(len.size()), wide.data());
    ASSERT_EQ(ok_wide, ok_narrow) << "case " << c;
    if (!ok_narrow) {
      ++refused;
      continue;
    }
    ++accepted;
    for (uint32_t bits = 0; bits < (1u << 15); ++bits) {
      const uint32_t a = lookup(narrow.litlen, kRootBits, bits), b = lookup(wide.data(), kWideRootBits, bits);
      const bool invalid_a = (a & kLitKindMask) == kLitKindInvalid, invalid_b = (b & kLitKindMask) == kLitKindInvalid;
      ASSERT_EQ(invalid_b, invalid_a) << "case " << c << " bits " << bits;
      // An invalid entry's length only says how many bits must be present
      // first; the fast loop always has 15.
      if (!invalid_a) {
        ASSERT_EQ(b, a) << "case " << c << " bits " << bits;
      }
    }
  }
  // Both outcomes were exercised.
  EXPECT_GT(accepted, 50);
  EXPECT_GT(refused, 50);
  // The fixed table the one-pass loop uses is the fixed code's.
  std::vector<uint16_t> fixed_wide(kWideLitLenEntries);
  ASSERT_TRUE(build_wide_litlen(cases[0].data(), 288, fixed_wide.data()));
  for (int i = 0; i < kWideLitLenEntries; ++i) ASSERT_EQ(kFixedWideLitLen.t[i], fixed_wide[static_cast<size_t>(i)]);
}

}  // namespace
