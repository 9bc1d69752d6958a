// The fast loops' packed tables against the 10-bit ones of the careful
// decoders: for every code the 10-bit builder accepts, the packed tables
// either fit and decode every 15-bit pattern to the same kind, value, code
// length and extra bits (or are invalid in both), or say they do not fit;
// for complete, incomplete, fixed and lopsided codes.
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

// The packed entry for 15 stream bits, second level resolved.
uint32_t packed_lookup(const uint32_t* t, int root_bits, uint32_t bits, uint32_t link, uint32_t start_mask) {
  uint32_t e = t[bits & ((1u << root_bits) - 1)];
  if ((e & link) == link) e = t[((e >> 16) & start_mask) + ((bits >> root_bits) & ((1u << ((e >> 8) & 15)) - 1))];
  return e;
}

std::vector<std::vector<uint16_t>> code_cases(zrtest::Rng& rng, int min_count, int spread) {
  std::vector<std::vector<uint16_t>> cases;
  for (int i = 0; i < 1500; ++i) {
    const int count = min_count + static_cast<int>(rng.below(static_cast<uint64_t>(spread)));
    cases.push_back(random_lengths(rng, count, i % 4));
  }
  return cases;
}

TEST(DecodeTables, PackedTablesAgreeWithTheCarefulOnes) {
  zrtest::Rng rng(3);
  // Literal/length codes: the fixed code, a flat complete 257-symbol code
  // (lengths 8 and 9), one code only, two 15-bit codes, and random shapes.
  std::vector<std::vector<uint16_t>> litlen_cases;
  {
    std::vector<uint16_t> f(288);
    for (int s = 0; s < 288; ++s) f[static_cast<size_t>(s)] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    litlen_cases.push_back(f);
    std::vector<uint16_t> flat(286, 0);
    for (int s = 0; s < 257; ++s) flat[static_cast<size_t>(s)] = s < 255 ? 8 : 9;
    flat[255] = 9;
    litlen_cases.push_back(flat);
    std::vector<uint16_t> one(257, 0);
    one[256] = 1;
    litlen_cases.push_back(one);
    std::vector<uint16_t> two(286, 0);
    two[65] = 15;
    two[285] = 15;
    litlen_cases.push_back(two);
  }
  for (auto& c : code_cases(rng, 257, 32)) litlen_cases.push_back(std::move(c));
  // Distance codes: 1..15 bits for symbols 0..15 (all long codes under one
  // root), and random shapes.
  std::vector<std::vector<uint16_t>> dist_cases;
  {
    std::vector<uint16_t> chain(30, 0);
    for (int s = 0; s < 15; ++s) chain[static_cast<size_t>(s)] = static_cast<uint16_t>(s + 1);
    chain[15] = 15;
    dist_cases.push_back(chain);
  }
  for (auto& c : code_cases(rng, 1, 32)) dist_cases.push_back(std::move(c));

  int refused = 0, fit = 0, too_big = 0;
  const size_t n = litlen_cases.size() > dist_cases.size() ? litlen_cases.size() : dist_cases.size();
  for (size_t c = 0; c < n; ++c) {
    const std::vector<uint16_t>& lit = litlen_cases[c % litlen_cases.size()];
    const std::vector<uint16_t>& dst = dist_cases[c % dist_cases.size()];
    std::vector<uint16_t> all = lit;
    all.insert(all.end(), dst.begin(), dst.end());
    const int nl = static_cast<int>(lit.size()), nd = static_cast<int>(dst.size());
    HuffTables narrow;
    if (!build_huff_tables(all.data(), nl, nd, &narrow)) {
      ++refused;
      continue;
    }
    PackedTables packed;
    const bool ok = build_packed_tables(all.data(), nl, nd, &packed);
    ASSERT_EQ(packed.usable, ok ? 1u : 0u);
    if (!ok) {
      ++too_big;
      continue;
    }
    ++fit;
    for (uint32_t bits = 0; bits < (1u << 15); ++bits) {
      const uint32_t a = lookup(narrow.litlen, kRootBits, bits);
      const uint32_t p =
          packed_lookup(packed.litlen, kPackedLitLenRootBits, bits, kPackedExceptional | kPackedLink, 0xFFF);
      const bool invalid_a = (a & kLitKindMask) == kLitKindInvalid;
      const bool invalid_p = (p & kPackedExceptional) && !(p & (kPackedEnd | kPackedLink));
      ASSERT_EQ(invalid_p, invalid_a) << "case " << c << " bits " << bits;
      if (invalid_a) continue;  // its length only says how many bits to wait for
      // A literal's second byte is the byte; other entries' is the code length.
      const uint32_t code_bits = entry_is_literal(a) ? entry_bits(a) : (p >> 8) & 0xFF;
      ASSERT_EQ(code_bits, entry_bits(a)) << "case " << c << " bits " << bits;
      if (entry_is_literal(a)) {
        ASSERT_EQ(p & (kPackedLiteral | kPackedExceptional), kPackedLiteral);
        ASSERT_EQ((p >> 8) & 0xFF, entry_value(a));
        ASSERT_EQ(p & 0xFF, entry_bits(a));
      } else if (entry_is_length(a)) {
        ASSERT_EQ(p & (kPackedLiteral | kPackedExceptional), 0u);
        ASSERT_EQ(p >> 16, entry_value(a) + 3);
        ASSERT_EQ(p & 0xFF, code_bits + entry_length_extra(a));
      } else {
        ASSERT_TRUE((p & kPackedExceptional) && (p & kPackedEnd)) << "case " << c << " bits " << bits;
        ASSERT_EQ(p & 0xFF, code_bits);
      }
    }
    for (uint32_t bits = 0; bits < (1u << 15); ++bits) {
      uint32_t base = 0;
      const uint32_t info = lookup_dist(narrow, bits, &base);
      const uint32_t p =
          packed_lookup(packed.dist, kPackedDistRootBits, bits, kPackedDistExceptional | kPackedDistLink, 0xFFFF);
      ASSERT_EQ((p & kPackedDistExceptional) != 0, dist_extra(info) > 13) << "case " << c << " bits " << bits;
      if (dist_extra(info) > 13) continue;
      ASSERT_EQ(p >> 16, base);
      ASSERT_EQ((p >> 8) & 15, info & 15);
      ASSERT_EQ(p & 0xFF, (info & 15) + dist_extra(info));
    }
  }
  // Every outcome was exercised.
  EXPECT_GT(refused, 50);
  EXPECT_GT(fit, 50);
  EXPECT_GT(too_big, 0);
  // The fixed tables the loops use are the fixed code's.
  std::vector<uint16_t> fixed(288 + 32, 5);
  for (int s = 0; s < 288; ++s) fixed[static_cast<size_t>(s)] = litlen_cases[0][static_cast<size_t>(s)];
  PackedTables fixed_packed{};
  ASSERT_TRUE(build_packed_tables(fixed.data(), 288, 32, &fixed_packed));
  for (int i = 0; i < kPackedLitLenEntries; ++i) ASSERT_EQ(kFixedPackedTables.litlen[i], fixed_packed.litlen[i]);
  for (int i = 0; i < kPackedDistEntries; ++i) ASSERT_EQ(kFixedPackedTables.dist[i], fixed_packed.dist[i]);
}

}  // namespace
