// Forward and inverse Burrows-Wheeler transforms: fixed vectors, a naive
// rotation sort on small blocks (both sort paths, both entry widths), the
// primary index of periodic blocks, blocks that used to be quadratic,
// libdivsufsort on corpus files, buffer bounds and argument checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "blocksort/transform_internal.h"
#include "support/guarded.h"
#include "support/test_data.h"
#include "zeroro/blocksort_transform.h"

#ifdef ZR_HAVE_DIVSUFSORT
#include <divsufsort.h>
#endif

namespace {

using veks::blocksort::BStarSort;
using zrtest::Bytes;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Sorted rotations by brute force: the reference string and the rows.
struct Naive {
  Bytes out;
  std::vector<int32_t> rows;
};
Naive naive_bwt(const Bytes& t) {
  const int32_t n = static_cast<int32_t>(t.size());
  Naive r;
  r.rows.resize(n);
  std::iota(r.rows.begin(), r.rows.end(), 0);
  std::stable_sort(r.rows.begin(), r.rows.end(), [&](int32_t a, int32_t b) {
    for (int32_t k = 0; k < n; ++k) {
      const uint8_t x = t[(a + k) % n], y = t[(b + k) % n];
      if (x != y) return x < y;
    }
    return false;
  });
  for (int32_t row : r.rows) r.out.push_back(t[(row + n - 1) % n]);
  return r;
}

// Smallest p dividing n with the block equal to itself shifted by p.
int32_t period_of(const Bytes& t) {
  const int32_t n = static_cast<int32_t>(t.size());
  for (int32_t p = 1; p < n; ++p) {
    if (n % p) continue;
    bool same = true;
    for (int32_t i = 0; i < n && same; ++i) same = t[i] == t[(i + p) % n];
    if (same) return p;
  }
  return n;
}

struct Result {
  Bytes out;
  int32_t index = -1;
};

enum class Variant { Large, Small };

Result forward(const Bytes& t, Variant v, BStarSort how = BStarSort::Auto) {
  const int32_t n = static_cast<int32_t>(t.size());
  const int64_t work = v == Variant::Large ? veks::blocksort::bwt_large_work_bytes(n)
                                           : veks::blocksort::bwt_small_work_bytes(n);
  // Exactly the reported size, against a guard page: any overrun faults.
  zrtest::GuardedBuffer buf(static_cast<size_t>(work));
  Result r;
  r.out.resize(t.size());
  r.index = v == Variant::Large ? veks::blocksort::bwt_forward_large(t.data(), r.out.data(), n, buf.data(), how)
                                : veks::blocksort::bwt_forward_small(t.data(), r.out.data(), n, buf.data(), how);
  return r;
}

Bytes inverse(const Bytes& last, int32_t index) {
  int32_t size = 0;
  EXPECT_EQ(veksBWTInvGetSize_8u(static_cast<int32_t>(last.size()), &size), StatusOk);
  std::vector<uint8_t> work(static_cast<size_t>(size));
  Bytes out(last.size());
  EXPECT_EQ(veksBWTInv_8u(last.data(), out.data(), static_cast<int32_t>(last.size()), index, work.data()), StatusOk);
  return out;
}

// The index each rule promises: for identical rotations, the large-block
// transform puts rotation 0 first or last of its rows (see the sort); the
// small-block one always last. Checked here against the naive rows.
void expect_matches_naive(const Bytes& t, const Result& r, Variant v) {
  const Naive ref = naive_bwt(t);
  ASSERT_EQ(r.out, ref.out);
  const int32_t n = static_cast<int32_t>(t.size());
  const int32_t p = period_of(t);
  const int32_t row0 = static_cast<int32_t>(std::find(ref.rows.begin(), ref.rows.end(), 0) - ref.rows.begin());
  if (p == n) {
    EXPECT_EQ(r.index, row0);
    return;
  }
  // Rows of the rotations identical to rotation 0 (multiples of p).
  int32_t first = row0;
  while (first > 0 && ref.rows[first - 1] % p == 0) --first;
  const int32_t last = first + n / p - 1;
  ASSERT_GE(r.index, first);
  ASSERT_LE(r.index, last);
  if (v == Variant::Small) {
    EXPECT_EQ(r.index, last);
  } else {
    EXPECT_TRUE(r.index == first || r.index == last) << r.index;
  }
  EXPECT_EQ(inverse(r.out, r.index), t);
}

TEST(BwtForward, FixedVectors) {
  struct Case {
    const char* in;
    const char* out;
    int32_t large_index;
    int32_t small_index;
  };
  const Case cases[] = {
      {"banana", "nnbaaa", 3, 3},
      {"abracadabra", "rdarcaaaabb", 2, 2},
      {"ba", "ba", 1, 1},
      {"abc", "cab", 0, 0},
      {"abab", "bbaa", 1, 1},
      {"x", "x", 0, 0},
      {"zzzzz", "zzzzz", 0, 4},
      {"abcdefgh", "habcdefg", 0, 0},  // strictly increasing: the descent is at the wrap
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const Bytes t = bytes_of(c.in);
    for (BStarSort how : {BStarSort::Direct, BStarSort::Reduced}) {
      const Result large = forward(t, Variant::Large, how);
      EXPECT_EQ(large.out, bytes_of(c.out));
      EXPECT_EQ(large.index, c.large_index);
      const Result small = forward(t, Variant::Small, how);
      EXPECT_EQ(small.out, bytes_of(c.out));
      EXPECT_EQ(small.index, c.small_index);
    }
    // Through the public entry points, in place.
    Bytes inplace = t;
    int32_t size = 0, index = -1;
    ASSERT_EQ(veksBWTFwdGetSize_8u(static_cast<int32_t>(t.size()), &size), StatusOk);
    std::vector<uint8_t> work(static_cast<size_t>(size));
    ASSERT_EQ(veksBWTFwd_8u(inplace.data(), inplace.data(), static_cast<int32_t>(t.size()), &index, work.data()),
              StatusOk);
    EXPECT_EQ(inplace, bytes_of(c.out));
    EXPECT_EQ(index, c.large_index);
    EXPECT_EQ(inverse(inplace, index), t);
    Bytes small_inplace = t;
    ASSERT_EQ(veksBWTGetSize_SmallBlock_8u(static_cast<int32_t>(t.size()), &size), StatusOk);
    work.assign(static_cast<size_t>(size), 0);
    ASSERT_EQ(veksBWTFwd_SmallBlock_8u(small_inplace.data(), small_inplace.data(), static_cast<int32_t>(t.size()),
                                       &index, work.data()),
              StatusOk);
    EXPECT_EQ(small_inplace, bytes_of(c.out));
    EXPECT_EQ(index, c.small_index);
    Bytes back(t.size());
    ASSERT_EQ(veksBWTInv_SmallBlock_8u(small_inplace.data(), back.data(), static_cast<int32_t>(t.size()), index,
                                       work.data()),
              StatusOk);
    EXPECT_EQ(back, t);
  }
}

// Random blocks over small alphabets (many ties, long shared prefixes),
// periodic ones and long near-repeats, against the brute-force sort, on
// every path.
TEST(BwtForward, MatchesNaiveSortOnSmallBlocks) {
  zrtest::Rng rng(20261222);
  std::vector<Bytes> blocks;
  for (int i = 0; i < 300; ++i) {
    const int32_t n = 1 + static_cast<int32_t>(rng.below(i < 200 ? 40 : 400));
    const uint32_t alphabet = 1 + rng.below(i % 3 == 0 ? 2 : 5);
    Bytes t(n);
    for (auto& b : t) b = static_cast<uint8_t>('a' + rng.below(alphabet));
    blocks.push_back(t);
  }
  for (int i = 0; i < 60; ++i) {
    // A pattern repeated: identical rotations in groups of 2..40.
    const int32_t p = 1 + static_cast<int32_t>(rng.below(8));
    const int32_t copies = 2 + static_cast<int32_t>(rng.below(39));
    Bytes pat(p);
    for (auto& b : pat) b = static_cast<uint8_t>('a' + rng.below(3));
    Bytes t;
    for (int32_t c = 0; c < copies; ++c) t.insert(t.end(), pat.begin(), pat.end());
    blocks.push_back(t);
  }
  for (int i = 0; i < 20; ++i) {
    // Copies of a chunk longer than the quicksort's depth limit, each copy
    // followed by a different tail: ties that the doubling step must order
    // among rotations the quicksort already placed.
    const int32_t len = 130 + static_cast<int32_t>(rng.below(120));
    Bytes chunk(len);
    for (auto& b : chunk) b = static_cast<uint8_t>('a' + rng.below(1 + i % 4));
    Bytes t;
    for (int32_t c = 0; c < 2 + i % 3; ++c) {
      t.insert(t.end(), chunk.begin(), chunk.end());
      t.push_back(static_cast<uint8_t>('a' + rng.below(4)));
    }
    blocks.push_back(t);
  }
  for (int i = 0; i < 60; ++i) {
    // A short pattern repeated 33 to 80 times, then a tail that breaks the
    // period: tie groups of copies whose order runs back from the tail,
    // from below or above depending on the tail's bytes.
    const int32_t p = 1 + static_cast<int32_t>(rng.below(8));
    const int32_t copies = 33 + static_cast<int32_t>(rng.below(48));
    Bytes pat(p);
    for (auto& b : pat) b = static_cast<uint8_t>('b' + rng.below(3));
    Bytes t;
    for (int32_t c = 0; c < copies; ++c) t.insert(t.end(), pat.begin(), pat.end());
    const int32_t tail = 1 + static_cast<int32_t>(rng.below(p + 3));
    for (int32_t k = 0; k < tail; ++k) t.push_back(static_cast<uint8_t>('a' + rng.below(5)));
    if (i % 4 == 1) std::rotate(t.begin(), t.begin() + static_cast<int32_t>(rng.below(static_cast<uint32_t>(t.size()))), t.end());
    blocks.push_back(t);
    // Two such runs followed by the same few bytes: the members where the
    // runs end stay tied a while, and so do the copies ordered from them.
    Bytes two;
    Bytes same_tail(t.end() - tail, t.end());
    for (int k = 0; k < 400; ++k) same_tail.push_back(static_cast<uint8_t>('a' + rng.below(4)));
    for (int run = 0; run < 2; ++run) {
      for (int32_t c = 0; c < copies - run * 3; ++c) two.insert(two.end(), pat.begin(), pat.end());
      two.insert(two.end(), same_tail.begin(), same_tail.end());
      for (int k = 0; k < 6; ++k) two.push_back(static_cast<uint8_t>('a' + rng.below(2)));
    }
    blocks.push_back(two);
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE("block " + std::to_string(i) + ": " + std::string(blocks[i].begin(), blocks[i].end()));
    for (BStarSort how : {BStarSort::Auto, BStarSort::Direct, BStarSort::Reduced}) {
      const Result large = forward(blocks[i], Variant::Large, how);
      expect_matches_naive(blocks[i], large, Variant::Large);
      const Result small = forward(blocks[i], Variant::Small, how);
      expect_matches_naive(blocks[i], small, Variant::Small);
      // Both sort paths settle identical rotations the same way.
      EXPECT_EQ(large.index, forward(blocks[i], Variant::Large, BStarSort::Reduced).index);
    }
  }
}

// Blocks whose shared prefixes run to the whole block: the direct sort gives
// up early and the reduced sort finishes in O(n log n). Each must complete
// quickly (the ctest timeout is the bound) and invert.
TEST(BwtForward, RepetitiveBlocksFinishAndInvert) {
  const int32_t n = 400000;
  std::vector<std::pair<std::string, Bytes>> blocks;
  Bytes ab(n);
  for (int32_t i = 0; i < n; ++i) ab[i] = "ab"[i & 1];
  blocks.emplace_back("ab repeated", ab);
  blocks.emplace_back("one byte value", Bytes(n, 'q'));
  const Bytes chunk = zrtest::random_bytes(40000, 7);
  Bytes rep;
  for (int k = 0; k < 10; ++k) rep.insert(rep.end(), chunk.begin(), chunk.end());
  blocks.emplace_back("40 kB random x10", rep);
  Bytes near = rep;
  near[123456] ^= 1;  // one differing byte: no identical rotations, huge shared prefixes
  blocks.emplace_back("near-periodic", near);
  Bytes run_then_text(n, 'a');
  const Bytes tail = zrtest::text_like(1000, 3);
  std::copy(tail.begin(), tail.end(), run_then_text.end() - 1000);
  blocks.emplace_back("long run then text", run_then_text);
  for (const auto& [name, t] : blocks) {
    SCOPED_TRACE(name);
    const Result large = forward(t, Variant::Large);
    EXPECT_EQ(inverse(large.out, large.index), t);
    const Result reduced = forward(t, Variant::Large, BStarSort::Reduced);
    EXPECT_EQ(reduced.out, large.out);
    EXPECT_EQ(reduced.index, large.index);
  }
  // Small blocks at their limit, where 16-bit depths once wrapped.
  Bytes ab_small(32768);
  for (int32_t i = 0; i < 32768; ++i) ab_small[i] = "ab"[i & 1];
  for (const Bytes& t : {Bytes(32768, 7), ab_small}) {
    const Result small = forward(t, Variant::Small);
    const Result large = forward(t, Variant::Large);
    EXPECT_EQ(small.out, large.out);
    EXPECT_EQ(inverse(small.out, small.index), t);
  }
  EXPECT_EQ(forward(Bytes(32768, 7), Variant::Small).index, 32767);
  EXPECT_EQ(forward(ab_small, Variant::Small).index, 16383);
}

// The two forward variants agree on real data up to the small-block limit,
// and the reduced path gives the same transform as the direct one.
TEST(BwtForward, VariantsAgreeOnSampleData) {
  for (const auto& in : zrtest::standard_inputs(32768)) {
    if (in.data.empty()) continue;
    SCOPED_TRACE(in.name);
    const Bytes t(in.data.begin(), in.data.begin() + std::min<size_t>(in.data.size(), 32768));
    const Result large = forward(t, Variant::Large);
    const Result small = forward(t, Variant::Small);
    const Result reduced = forward(t, Variant::Large, BStarSort::Reduced);
    EXPECT_EQ(small.out, large.out);
    EXPECT_EQ(reduced.out, large.out);
    EXPECT_EQ(reduced.index, large.index);
    if (period_of(t) == static_cast<int32_t>(t.size())) {
      EXPECT_EQ(small.index, large.index);
    }
    EXPECT_EQ(inverse(large.out, large.index), t);
  }
}

#ifdef ZR_HAVE_DIVSUFSORT
// Rotation order of T equals the order of the suffixes of T.T that start in
// the first copy, for blocks without identical rotations.
TEST(BwtForward, MatchesDivsufsortOnCorpus) {
  std::vector<std::pair<std::string, Bytes>> blocks;
  for (const auto& name : zrtest::corpus_files()) blocks.emplace_back(name, zrtest::read_corpus_file(name, 200000));
  blocks.emplace_back("random", zrtest::random_bytes(150000, 11));
  blocks.emplace_back("text-like", zrtest::text_like(150000, 12));
  blocks.emplace_back("runs", zrtest::runs(150000, 13));
  // 'a' before every other byte: half the rotations are B* and all share
  // one first byte, too many for the sort's spare rows.
  Bytes one_first = zrtest::random_bytes(150000, 14);
  for (size_t i = 0; i < one_first.size(); ++i) one_first[i] = (i & 1) ? static_cast<uint8_t>('b' + one_first[i] % 25) : 'a';
  blocks.emplace_back("one first byte", one_first);
  // Copies of a chunk back to back, then other data: tied rotations in the
  // copies differ only where the last copy ends, tens of thousands of bytes
  // on; the same block rotated so the copies straddle the wrap; and a short
  // chunk repeated so often that its tie groups are too large to split on
  // successors and go to doubling.
  const Bytes chunk = zrtest::text_like(30000, 15);
  Bytes copies;
  for (int k = 0; k < 4; ++k) copies.insert(copies.end(), chunk.begin(), chunk.end());
  copies.resize(105000);
  const Bytes other = zrtest::text_like(45000, 16);
  copies.insert(copies.end(), other.begin(), other.end());
  blocks.emplace_back("copies then text", copies);
  Bytes straddling(copies.begin() + 60000, copies.end());
  straddling.insert(straddling.end(), copies.begin(), copies.begin() + 60000);
  blocks.emplace_back("copies across the wrap", straddling);
  const Bytes short_chunk = zrtest::text_like(50, 17);
  Bytes many;
  while (many.size() < 100000) many.insert(many.end(), short_chunk.begin(), short_chunk.end());
  many.insert(many.end(), other.begin(), other.end());
  blocks.emplace_back("many short copies then text", many);
  // Long runs of a short period that stop short of a whole number of
  // periods, so the copies part only where the block wraps; the same with
  // the run in the middle of other data, and two runs of different periods.
  struct Run {
    const char* name;
    const char* unit;
    int32_t bytes;
  };
  for (const Run& r : {Run{"abracad, 3 bytes over", "abracad", 7 * 20000 + 3}, Run{"ba, 1 over", "ba", 100001},
                       Run{"zya, 2 over", "zya", 3 * 30000 + 2}, Run{"aab, 1 over", "aab", 3 * 30000 + 1},
                       Run{"bcbcbcbd, 5 over", "bcbcbcbd", 8 * 15000 + 5}}) {
    Bytes run;
    while (static_cast<int32_t>(run.size()) < r.bytes) run.push_back(static_cast<uint8_t>(r.unit[run.size() % std::strlen(r.unit)]));
    blocks.emplace_back(r.name, run);
  }
  Bytes run_inside = zrtest::text_like(20000, 18);
  for (int k = 0; k < 20000; ++k) run_inside.push_back(static_cast<uint8_t>("xyz"[k % 3]));
  const Bytes after = zrtest::random_bytes(20000, 19);
  run_inside.insert(run_inside.end(), after.begin(), after.end());
  for (int k = 0; k < 30000; ++k) run_inside.push_back(static_cast<uint8_t>("pqrs"[k % 4]));
  blocks.emplace_back("runs of periods 3 and 4 inside other data", run_inside);
  // Three runs of one period, each followed by the same run of another:
  // copies from the three stay tied in threes until the second run is
  // passed, and so do the copies ordered from them.
  Bytes runs_same_tail;
  for (int run = 0; run < 3; ++run) {
    for (int k = 0; k < 30000 + 3 * run; ++k) runs_same_tail.push_back(static_cast<uint8_t>("mno"[k % 3]));
    for (int k = 0; k < 5000; ++k) runs_same_tail.push_back(static_cast<uint8_t>("xy"[k % 2]));
    const Bytes own = zrtest::random_bytes(100, 22 + run);
    runs_same_tail.insert(runs_same_tail.end(), own.begin(), own.end());
  }
  blocks.emplace_back("runs with the same run after them", runs_same_tail);
  Bytes copies_short;
  const Bytes unit = zrtest::random_bytes(997, 20);
  while (copies_short.size() < 150000) copies_short.insert(copies_short.end(), unit.begin(), unit.end());
  copies_short.pop_back();
  blocks.emplace_back("random 997 bytes repeated, one short", copies_short);
  for (const auto& [name, t] : blocks) {
    if (t.size() < 2) continue;
    SCOPED_TRACE(name);
    const int32_t n = static_cast<int32_t>(t.size());
    Bytes tt(t);
    tt.insert(tt.end(), t.begin(), t.end());
    std::vector<saidx_t> sa(tt.size());
    ASSERT_EQ(divsufsort(tt.data(), sa.data(), static_cast<saidx_t>(tt.size())), 0);
    Bytes expect;
    int32_t expect_index = -1;
    for (saidx_t s : sa) {
      if (s >= n) continue;
      if (s == 0) expect_index = static_cast<int32_t>(expect.size());
      expect.push_back(t[(s + n - 1) % n]);
    }
    // The reduced path leaves every tie past the first B* substring to the
    // doubling step, so its repeat handling meets the most ties there.
    for (BStarSort how : {BStarSort::Auto, BStarSort::Reduced}) {
      const Result r = forward(t, Variant::Large, how);
      EXPECT_EQ(r.out, expect);
      if (period_of(t) == n) {
        EXPECT_EQ(r.index, expect_index);
      }
    }
  }
}

// Exactly periodic blocks take the root's transform with each byte
// repeated; libdivsufsort on the doubled block gives the string and the
// rows of the rotations identical to rotation 0, the first or last of which
// holds the index (always the last for the small-block transform).
TEST(BwtForward, PeriodicBlocksMatchDivsufsort) {
  auto repeated = [](const Bytes& unit, size_t copies) {
    Bytes out;
    for (size_t k = 0; k < copies; ++k) out.insert(out.end(), unit.begin(), unit.end());
    return out;
  };
  struct Case {
    std::string name;
    Bytes unit;
    size_t copies;
  };
  const std::vector<Case> cases = {
      {"random 10k x30", zrtest::random_bytes(10000, 21), 30},
      {"text 3001 x7", zrtest::text_like(3001, 22), 7},
      {"abracad x40000", bytes_of("abracad"), 40000},
      {"increasing root, descent at the wrap", bytes_of("abcdefgh"), 5000},
      {"root a^9 b", bytes_of("aaaaaaaaab"), 3000},
      {"root of two runs", bytes_of("bbbbbaaaaa"), 3000},
      {"root whose own halves repeat", bytes_of("abababababc"), 2000},
      {"small block, 2 copies", zrtest::random_bytes(16384, 23), 2},
      {"small block, runs x4", zrtest::runs(8000, 24), 4},
      {"two periods of one byte pair", bytes_of("ba"), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes t = repeated(c.unit, c.copies);
    const int32_t n = static_cast<int32_t>(t.size());
    const int32_t p = period_of(t);
    ASSERT_LT(p, n);
    Bytes tt(t);
    tt.insert(tt.end(), t.begin(), t.end());
    std::vector<saidx_t> sa(tt.size());
    ASSERT_EQ(divsufsort(tt.data(), sa.data(), static_cast<saidx_t>(tt.size())), 0);
    Bytes expect;
    int32_t first = -1;
    for (saidx_t s : sa) {
      if (s >= n) continue;
      if (s % p == 0 && first < 0) first = static_cast<int32_t>(expect.size());
      expect.push_back(t[(s + n - 1) % n]);
    }
    const int32_t last = first + n / p - 1;
    for (BStarSort how : {BStarSort::Auto, BStarSort::Direct, BStarSort::Reduced}) {
      const Result large = forward(t, Variant::Large, how);
      EXPECT_EQ(large.out, expect);
      EXPECT_TRUE(large.index == first || large.index == last) << large.index;
      EXPECT_EQ(inverse(large.out, large.index), t);
      if (n <= 32768) {
        const Result small = forward(t, Variant::Small, how);
        EXPECT_EQ(small.out, expect);
        EXPECT_EQ(small.index, last);
      }
    }
  }
}
#endif

TEST(BwtInverse, VectorsAndArbitraryInput) {
  EXPECT_EQ(inverse(bytes_of("nnbaaa"), 3), bytes_of("banana"));
  EXPECT_EQ(inverse(bytes_of("rdarcaaaabb"), 2), bytes_of("abracadabra"));
  // Any bytes with any valid index stay inside the buffers.
  zrtest::Rng rng(5);
  for (int i = 0; i < 50; ++i) {
    const int32_t n = 2 + static_cast<int32_t>(rng.below(3000));
    const Bytes junk = zrtest::random_bytes(static_cast<size_t>(n), 100 + i);
    zrtest::GuardedBuffer src(junk.data(), junk.size());
    src.protect();
    zrtest::GuardedBuffer dst(junk.size());
    int32_t size = 0;
    ASSERT_EQ(veksBWTGetSize_SmallBlock_8u(n, &size), StatusOk);
    zrtest::GuardedBuffer work(static_cast<size_t>(size));
    const int32_t index = static_cast<int32_t>(rng.below(static_cast<uint32_t>(n)));
    ASSERT_EQ(veksBWTInv_SmallBlock_8u(src.data(), dst.data(), n, index, work.data()), StatusOk);
    ASSERT_EQ(veksBWTInvGetSize_8u(n, &size), StatusOk);
    zrtest::GuardedBuffer work2(static_cast<size_t>(size));
    ASSERT_EQ(veksBWTInv_8u(src.data(), dst.data(), n, index, work2.data()), StatusOk);
  }
}

// The chain followed one row at a time, as the definition reads.
Bytes serial_inverse(const Bytes& last, int32_t index) {
  const size_t n = last.size();
  std::vector<uint32_t> start(257, 0), next(n);
  for (uint8_t c : last) ++start[c + 1u];
  for (int c = 0; c < 256; ++c) start[c + 1] += start[c];
  for (size_t i = 0; i < n; ++i) next[start[last[i]]++] = static_cast<uint32_t>(i);
  Bytes out(n);
  uint32_t p = static_cast<uint32_t>(index);
  for (size_t k = 0; k < n; ++k) {
    p = next[p];
    out[k] = last[p];
  }
  return out;
}

// Long blocks are walked in interleaved segments cut at evenly spaced rows;
// the index may or may not be one of those rows, and inputs that are no
// transform (several cycles) must still give the serial walk's bytes.
TEST(BwtInverse, LongBlocksMatchTheSerialWalk) {
  struct Case {
    int32_t n;
    uint32_t alphabet;  // 0: arbitrary bytes, not a transform
  };
  for (const Case c : {Case{32768, 4}, Case{100003, 256}, Case{250000, 3}, Case{32768, 0}, Case{100003, 0}}) {
    SCOPED_TRACE(c.n);
    Bytes last = zrtest::random_bytes(static_cast<size_t>(c.n), 7u + c.alphabet);
    if (c.alphabet != 0) {
      for (auto& b : last) b = static_cast<uint8_t>('a' + b % c.alphabet);
      last = forward(last, Variant::Large).out;
    }
    const int32_t stride = c.n / 1024;
    // Every row of a transform's last column is the index of one rotation.
    for (int32_t index : {0, stride, 77 * stride, 77 * stride + 1, c.n - 1}) {
      SCOPED_TRACE(index);
      ASSERT_EQ(inverse(last, index), serial_inverse(last, index));
    }
  }
}

TEST(Bwt, ArgumentChecks) {
  uint8_t a[4] = {1, 2, 3, 4}, b[4];
  std::vector<uint8_t> w(1 << 17);
  int32_t index = 0, size = 0;
  struct Case {
    const char* what;
    Status got;
    Status want;
  };
  const Case cases[] = {
      {"fwd size null", veksBWTFwdGetSize_8u(4, nullptr), StatusNullPtr},
      {"fwd size len 0", veksBWTFwdGetSize_8u(0, &size), StatusBadSize},
      {"fwd size overflow", veksBWTFwdGetSize_8u(357913000, &size), StatusBadSize},
      {"fwd src null", veksBWTFwd_8u(nullptr, b, 4, &index, w.data()), StatusNullPtr},
      {"fwd index null", veksBWTFwd_8u(a, b, 4, nullptr, w.data()), StatusNullPtr},
      {"fwd buffer null before len", veksBWTFwd_8u(a, b, 0, &index, nullptr), StatusNullPtr},
      {"fwd len 0", veksBWTFwd_8u(a, b, 0, &index, w.data()), StatusBadSize},
      {"small size 32768", veksBWTGetSize_SmallBlock_8u(32768, &size), StatusOk},
      {"small size 32769", veksBWTGetSize_SmallBlock_8u(32769, &size), StatusBadSize},
      {"small fwd 32769", veksBWTFwd_SmallBlock_8u(a, b, 32769, &index, w.data()), StatusBadSize},
      {"small fwd dst null", veksBWTFwd_SmallBlock_8u(a, nullptr, 4, &index, w.data()), StatusNullPtr},
      {"inv size any len", veksBWTInvGetSize_8u(-5, &size), StatusOk},
      {"inv size overflow", veksBWTInvGetSize_8u(536870656, &size), StatusBadSize},
      {"inv size null", veksBWTInvGetSize_8u(4, nullptr), StatusNullPtr},
      {"inv len 1 ignores buffer", veksBWTInv_8u(a, b, 1, 99, nullptr), StatusOk},
      {"inv len 0", veksBWTInv_8u(a, b, 0, 0, w.data()), StatusBadSize},
      {"inv len 0 null src", veksBWTInv_8u(nullptr, b, 0, 0, w.data()), StatusNullPtr},
      {"inv buffer null", veksBWTInv_8u(a, b, 4, 0, nullptr), StatusNullPtr},
      {"inv index = len", veksBWTInv_8u(a, b, 4, 4, w.data()), StatusBadSize},
      {"inv index negative", veksBWTInv_8u(a, b, 4, -1, w.data()), StatusBadSize},
      {"small inv len 1", veksBWTInv_SmallBlock_8u(a, b, 1, -7, nullptr), StatusOk},
      {"small inv index = len", veksBWTInv_SmallBlock_8u(a, b, 4, 4, w.data()), StatusBadSize},
      {"small inv 32769", veksBWTInv_SmallBlock_8u(a, b, 32769, 0, w.data()), StatusBadSize},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

}  // namespace
