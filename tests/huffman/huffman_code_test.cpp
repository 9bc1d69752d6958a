// Code construction, the canonical rule, the packed length table and the
// size query.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <queue>
#include <vector>

#include "support/test_data.h"
#include "huffman/huffman_test_util.h"

namespace {

using hufftest::Lengths;
using hufftest::StateBlock;

// Builds the full 256-entry table that the encoder init reads: values not listed keep frequency 0
// and so get no code, and a value listed twice keeps its last count.
std::vector<int32_t> freq_of(std::initializer_list<std::pair<int, int32_t>> entries) {
  std::vector<int32_t> f(256, 0);
  for (auto [v, n] : entries) f[v] = n;
  return f;
}

TEST(HuffmanCode, SmallFixturesGiveExactCanonicalCodes) {
  struct Row {
    const char* name;
    std::vector<int32_t> freq;
    std::vector<std::pair<int, std::pair<int, uint32_t>>> expect;  // value -> (length, code)
  };
  std::vector<int32_t> equal(256, 7);
  const Row rows[] = {
      {"one value", freq_of({{77, 5}}), {{77, {1, 0}}}},
      {"1,1,2", freq_of({{0, 1}, {1, 1}, {2, 2}}), {{0, {2, 1}}, {1, {2, 0}}, {2, {1, 1}}}},
      // Lengths 3,3,2,1: the higher of the two longest gets 000.
      {"4 values", freq_of({{0, 1}, {5, 1}, {9, 2}, {200, 4}}),
       {{5, {3, 0}}, {0, {3, 1}}, {9, {2, 1}}, {200, {1, 1}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StateBlock st;
    ASSERT_EQ(veksEncodeHuffInit_8u(row.freq.data(), st.get()), StatusOk);
    int used = 0;
    // Counting the nonzero lengths catches a code given to a value outside the expected list,
    // which the loop below would not look at.
    for (int v = 0; v < 256; ++v) used += st.get()->code_lengths[v] != 0;
    EXPECT_EQ(used, static_cast<int>(row.expect.size()));
    for (auto [v, lc] : row.expect) {
      EXPECT_EQ(st.get()->code_lengths[v], lc.first) << "value " << v;
      EXPECT_EQ(st.get()->codes[v], lc.second) << "value " << v;
    }
  }
  StateBlock st;
  ASSERT_EQ(veksEncodeHuffInit_8u(equal.data(), st.get()), StatusOk);
  for (int v = 0; v < 256; ++v) {
    EXPECT_EQ(st.get()->code_lengths[v], 8);
    // Among codes of equal length the higher value gets the lower code, so value 0 has 255 and
    // value 255 has 0.
    EXPECT_EQ(st.get()->codes[v], 255u - v);
  }
}

// Cost of an optimal code, by the textbook priority-queue construction.
int64_t optimal_cost(const std::vector<int32_t>& freq) {
  // std::greater turns the queue into a min-heap, so top() is the smallest weight left.
  std::priority_queue<int64_t, std::vector<int64_t>, std::greater<>> q;
  for (int32_t f : freq)
    if (f > 0) q.push(f);
  // A lone value is never merged, yet it still takes a one-bit code, so its cost is its frequency.
  if (q.size() == 1) return q.top();
  int64_t cost = 0;
  while (q.size() > 1) {
    const int64_t a = q.top();
    q.pop();
    const int64_t b = q.top();
    q.pop();
    // A merge puts every value beneath it one bit deeper, so the merged weights add up to the
    // total bits. For 1, 1, 2 the merges give 2 + 4 = 6, the same as 1*2 + 1*2 + 2*1.
    cost += a + b;
    q.push(a + b);
  }
  return cost;
}

TEST(HuffmanCode, RandomFrequenciesGiveOptimalCompletePrefixCodes) {
  zrtest::Rng rng(81);
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    std::vector<int32_t> freq(256, 0);
    const int used = 1 + static_cast<int>(rng.below(256));
    // The small spread forces many ties, the large one uneven codes. Even 256 values of 1 << 20
    // add up to only 1 << 28, so the sum stays below the INT32_MAX limit.
    const uint32_t spread = trial % 3 == 0 ? 4 : trial % 3 == 1 ? 1000 : 1u << 20;
    // A value drawn twice is overwritten, so fewer than `used` values may end up with a frequency.
    for (int i = 0; i < used; ++i) freq[rng.below(256)] = 1 + static_cast<int32_t>(rng.below(spread));
    StateBlock st;
    ASSERT_EQ(veksEncodeHuffInit_8u(freq.data(), st.get()), StatusOk);
    const ByteHuffmanState& s = *st.get();
    int64_t cost = 0;
    double kraft = 0;
    int values = 0;
    for (int v = 0; v < 256; ++v) {
      ASSERT_EQ(s.code_lengths[v] != 0, freq[v] != 0) << v;
      cost += int64_t{freq[v]} * s.code_lengths[v];
      if (s.code_lengths[v]) {
        // Sums of powers of two down to 2^-32 are exact in a double, which allows the comparison
        // with 1.0 below without a tolerance.
        kraft += std::ldexp(1.0, -s.code_lengths[v]);
        ++values;
      }
    }
    // Ties can give different optimal codes with different lengths, so the total cost is compared
    // and not the lengths.
    EXPECT_EQ(cost, optimal_cost(freq));
    // A single value has one code of length 1 and a sum of 0.5, so completeness holds only from
    // two values up.
    if (values > 1) {
      EXPECT_EQ(kraft, 1.0);
    }
    // Prefix-free: no code is a prefix of another.
    for (int a = 0; a < 256; ++a) {
      for (int b = 0; b < 256 && s.code_lengths[a]; ++b) {
        // Only codes at least as long as a's can start with it. This also skips values without a
        // code, whose length is 0, and keeps the shift below from going negative.
        if (a == b || s.code_lengths[b] < s.code_lengths[a]) continue;
        // Drops the extra low bits of b's code and compares what is left with a's; at equal
        // lengths the shift is 0 and this checks that the codes differ.
        ASSERT_NE(s.codes[b] >> (s.code_lengths[b] - s.code_lengths[a]), s.codes[a]) << a << " " << b;
      }
    }
  }
}

TEST(HuffmanCode, FrequencyErrorsAndTooLongCodes) {
  std::vector<int32_t> zero(256, 0), negative(256, 1), overflow(256, 0);
  negative[40] = -1;
  // The limit is on the sum: each entry is valid alone, but INT32_MAX + 1 does not fit.
  overflow[0] = INT32_MAX;
  overflow[1] = 1;
  StateBlock st;
  EXPECT_EQ(veksEncodeHuffInit_8u(zero.data(), st.get()), StatusBadFreq);
  EXPECT_EQ(veksEncodeHuffInit_8u(negative.data(), st.get()), StatusBadFreq);
  EXPECT_EQ(veksEncodeHuffInit_8u(overflow.data(), st.get()), StatusBadFreq);
  overflow[1] = 0;  // exactly INT32_MAX is allowed
  EXPECT_EQ(veksEncodeHuffInit_8u(overflow.data(), st.get()), StatusOk);

  // 33 Fibonacci weights reach exactly 32 bits; one more needs 33.
  EXPECT_EQ(veksEncodeHuffInit_8u(hufftest::fibonacci_freq(33).data(), st.get()), StatusOk);
  EXPECT_EQ(*std::max_element(st.get()->code_lengths, st.get()->code_lengths + 256), 32);
  EXPECT_EQ(veksEncodeHuffInit_8u(hufftest::fibonacci_freq(34).data(), st.get()), StatusCodeTooLong);

  EXPECT_EQ(veksEncodeHuffInit_8u(nullptr, st.get()), StatusNullPtr);
  // The all-zero table would be StatusBadFreq, so this also pins that null pointers are reported
  // first.
  EXPECT_EQ(veksEncodeHuffInit_8u(zero.data(), nullptr), StatusNullPtr);
  int32_t size = 0;
  EXPECT_EQ(veksHuffGetSize_8u(&size), StatusOk);
  EXPECT_EQ(size, 2596);
  EXPECT_EQ(veksHuffGetSize_8u(nullptr), StatusNullPtr);
}

TEST(HuffmanCode, InitAllocStoresTheBlockAndReturnsInitsStatus) {
  std::vector<int32_t> freq(256, 0), bad(256, 0);
  freq[3] = 1;
  ByteHuffmanState* s = nullptr;
  ASSERT_EQ(veksEncodeHuffInitAlloc_8u(freq.data(), &s), StatusOk);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(hufftest::lengths_of(s)[3], 1);
  veksHuffFree_8u(s);
  EXPECT_EQ(veksEncodeHuffInitAlloc_8u(bad.data(), &s), StatusBadFreq);
  // The earlier block is already freed, so this relies on the failed call having stored a new one:
  // the caller owns a block even when init reports an error.
  veksHuffFree_8u(s);
  EXPECT_EQ(veksEncodeHuffInitAlloc_8u(freq.data(), nullptr), StatusNullPtr);
  Lengths l(256, 0);
  l[9] = 1;
  ASSERT_EQ(veksDecodeHuffInitAlloc_8u(l.data(), &s), StatusOk);
  veksHuffFree_8u(s);
  EXPECT_EQ(veksDecodeHuffInitAlloc_8u(nullptr, &s), StatusNullPtr);
  EXPECT_EQ(veksDecodeHuffInitAlloc_8u(l.data(), nullptr), StatusNullPtr);
}

// ----- packed length table -----

Lengths unpack(const std::vector<uint8_t>& packed, int32_t* used, Status* status) {
  // -99 is no valid length, so an entry the unpacker leaves unwritten shows up in the comparison.
  // `used` goes in as the bytes available and comes back as the bytes consumed.
  Lengths l(256, -99);
  *used = static_cast<int32_t>(packed.size());
  *status = veksHuffLenCodeTableUnpack_8u(packed.data(), used, l.data());
  return l;
}

std::vector<uint8_t> pack(const Lengths& l) {
  std::vector<uint8_t> out(400);
  int32_t len = static_cast<int32_t>(out.size());
  EXPECT_EQ(veksHuffLenCodeTablePack_8u(l.data(), out.data(), &len), StatusOk);
  out.resize(len);
  return out;
}

TEST(HuffmanPack, AllZeroTableIsTheKnownTwentyBytes) {
  const Lengths zeros(256, 0);
  // 0 0 32 (34 zeros), six times [base 0] 0 0 32, then [base 0] 0 0 16 and a pad nibble.
  const std::vector<uint8_t> expect = {0x00, 0xF6, 0xD0, 0x0F, 0x6D, 0x00, 0xF6, 0xD0, 0x0F, 0x6D,
                                       0x00, 0xF6, 0xD0, 0x0F, 0x6D, 0x00, 0xF6, 0xD0, 0x0E, 0x30};
  // The runs cover 7 * 34 + 18 = 256 entries in 4 + 6 * 5 + 5 = 39 nibbles, and the pad makes 40,
  // hence 20 bytes.
  const auto packed = pack(zeros);
  EXPECT_EQ(packed, expect);
  int32_t used;
  Status st;
  EXPECT_EQ(unpack(packed, &used, &st), zeros);
  EXPECT_EQ(st, StatusOk);
  EXPECT_EQ(used, 20);
}

TEST(HuffmanPack, SmallTablesGiveExactNibbles) {
  // Values 0..38 reach every base; the writer switches only when needed.
  Lengths l(256, 0);
  l[0] = 5;    // 5
  l[1] = 14;   // 14 base13 -> E 1
  l[2] = 13;   // 0 (base 13)
  l[3] = 2;    // D 2
  // 14 is 13 + 1 and needs the switch to base 13; the next 13 is offset 0 in the base still in
  // force; 2 lies below that base, so D returns to base 0. High nibble first, 5 E 1 0 D 2 packs as
  // 5E 10 D2.
  const auto packed = pack(l);
  // 5 E1 0 D2, then 252 zeros: 0 0 32 [F6] ... ; check the leading nibbles.
  ASSERT_GE(packed.size(), 3u);
  EXPECT_EQ(packed[0], 0x5E);
  EXPECT_EQ(packed[1], 0x10);
  EXPECT_EQ(packed[2], 0xD2);
  int32_t used;
  Status st;
  EXPECT_EQ(unpack(packed, &used, &st), l);
  EXPECT_EQ(st, StatusOk);
}

TEST(HuffmanPack, RandomTablesRoundTripAndReportBytesUsed) {
  zrtest::Rng rng(7);
  for (int trial = 0; trial < 400; ++trial) {
    SCOPED_TRACE(trial);
    Lengths l(256);
    for (int i = 0; i < 256;) {
      const int v = static_cast<int>(rng.below(33));
      // Odd trials use runs of 1 to 4 entries and even ones up to 120, so both single entries and
      // long repeats are packed.
      int run = 1 + static_cast<int>(rng.below(trial % 2 ? 4 : 120));
      for (; run > 0 && i < 256; --run) l[i++] = v;
    }
    auto packed = pack(l);
    const size_t real = packed.size();
    packed.push_back(0x5A);  // trailing bytes are given back
    packed.push_back(0xA5);
    int32_t used;
    Status st;
    EXPECT_EQ(unpack(packed, &used, &st), l);
    EXPECT_EQ(st, StatusOk);
    EXPECT_EQ(used, static_cast<int32_t>(real));
    // Any truncation fails and leaves the caller's table and length alone.
    packed.resize(real - 1 - rng.below(static_cast<uint32_t>(real)));
    Lengths before(256, -99);
    int32_t len = static_cast<int32_t>(packed.size());
    // The cut leaves 0 to real - 1 bytes; a length of 0 has its own check in the next test.
    if (len < 1) continue;
    EXPECT_EQ(veksHuffLenCodeTableUnpack_8u(packed.data(), &len, before.data()), StatusBadSize);
    EXPECT_EQ(len, static_cast<int32_t>(packed.size()));
    EXPECT_EQ(before, Lengths(256, -99));
  }
}

TEST(HuffmanPack, ShortRoomAndBadEntries) {
  Lengths l(256);
  // Cycles through every valid length, 0 to 32.
  for (int i = 0; i < 256; ++i) l[i] = i % 33;
  const auto full = pack(l);
  for (int32_t room : {1, 7, static_cast<int32_t>(full.size()) - 1}) {
    SCOPED_TRACE(room);
    std::vector<uint8_t> out(full.size() + 4, 0xEE);
    int32_t len = room;
    EXPECT_EQ(veksHuffLenCodeTablePack_8u(l.data(), out.data(), &len), StatusBadSize);
    // On failure the length is left as passed in, although the bytes that fit have already been
    // written.
    EXPECT_EQ(len, room);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + room, full.begin()));
    EXPECT_EQ(out[room], 0xEE);  // nothing past the room
  }
  Lengths bad = l;
  bad[100] = 33;
  std::vector<uint8_t> out(400);
  int32_t len = 400;
  EXPECT_EQ(veksHuffLenCodeTablePack_8u(bad.data(), out.data(), &len), StatusBadLength);
  EXPECT_GT(len, 0);  // written before the report
  bad[100] = -1;
  len = 1;
  // One byte of room is too little as well, so this pins that a bad entry wins over short room.
  EXPECT_EQ(veksHuffLenCodeTablePack_8u(bad.data(), out.data(), &len), StatusBadLength);

  len = 0;
  EXPECT_EQ(veksHuffLenCodeTablePack_8u(l.data(), out.data(), &len), StatusBadSize);
  EXPECT_EQ(veksHuffLenCodeTablePack_8u(nullptr, out.data(), &len), StatusNullPtr);
  EXPECT_EQ(veksHuffLenCodeTablePack_8u(l.data(), nullptr, &len), StatusNullPtr);
  EXPECT_EQ(veksHuffLenCodeTablePack_8u(l.data(), out.data(), nullptr), StatusNullPtr);
  Lengths dst(256);
  len = 0;
  EXPECT_EQ(veksHuffLenCodeTableUnpack_8u(full.data(), &len, dst.data()), StatusBadSize);
  EXPECT_EQ(veksHuffLenCodeTableUnpack_8u(nullptr, &len, dst.data()), StatusNullPtr);
  EXPECT_EQ(veksHuffLenCodeTableUnpack_8u(full.data(), nullptr, dst.data()), StatusNullPtr);
  EXPECT_EQ(veksHuffLenCodeTableUnpack_8u(full.data(), &len, nullptr), StatusNullPtr);
}

TEST(HuffmanSizes, DstBuffSize) {
  Lengths l(256, 0);
  for (int v = 0; v < 7; ++v) l[v] = 3 + v;  // 3..9
  int32_t enc = 0, dec = 0;
  ASSERT_EQ(veksHuffGetDstBuffSize_8u(l.data(), 100, &enc, &dec), StatusOk);
  // The longest code has 9 bits: (100 * 9 + 9 + 7) / 8 = 114. The decoder figure rests on the
  // shortest, 3 bits: 100 * 64 / 3 = 2133.
  EXPECT_EQ(enc, 114);
  EXPECT_EQ(dec, 2133);
  EXPECT_EQ(veksHuffGetDstBuffSize_8u(l.data(), 100, nullptr, nullptr), StatusOk);

  const Lengths none(256, 0);  // maxL 1, minL 32
  ASSERT_EQ(veksHuffGetDstBuffSize_8u(none.data(), 100, &enc, &dec), StatusOk);
  EXPECT_EQ(enc, (100 + 1 + 7) / 8);
  EXPECT_EQ(dec, 200);

  // Sizes that do not fit 32 bits are refused, not wrapped.
  Lengths l32(256, 0);
  l32[0] = 32;
  l32[1] = 1;
  // The decoder size for this count would not fit, but a size that is not asked for does not cause
  // a refusal.
  EXPECT_EQ(veksHuffGetDstBuffSize_8u(l32.data(), 100000000, &enc, nullptr), StatusOk);
  EXPECT_EQ(enc, 400000004);
  // With a shortest length of 1 this is 40000000 * 64 = 2560000000, above INT32_MAX.
  EXPECT_EQ(veksHuffGetDstBuffSize_8u(l32.data(), 40000000, nullptr, &dec), StatusBadSize);
  EXPECT_EQ(veksHuffGetDstBuffSize_8u(l32.data(), INT32_MAX, &enc, nullptr), StatusBadSize);

  Lengths bad = l;
  bad[200] = 33;
  EXPECT_EQ(veksHuffGetDstBuffSize_8u(bad.data(), 100, &enc, &dec), StatusBadLength);
  bad[200] = -2;
  EXPECT_EQ(veksHuffGetDstBuffSize_8u(bad.data(), 100, &enc, &dec), StatusBadLength);
  EXPECT_EQ(veksHuffGetDstBuffSize_8u(l.data(), 0, &enc, &dec), StatusBadSize);
  EXPECT_EQ(veksHuffGetDstBuffSize_8u(nullptr, 100, &enc, &dec), StatusNullPtr);
}

}  // namespace
