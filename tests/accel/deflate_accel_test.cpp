// Match search and Huffman output accelerators, alone and through the
// caller-side deflate driver, checked against zlib's inflate.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/guarded.h"
#include "support/test_data.h"
#include "deflate_driver.h"
#include "zeroro.h"
#if defined(ZR_HAVE_ZLIB)
#include "support/zlib_peer.h"
#endif

namespace {

using zrtest::Bytes;

// Marks an unused table slot. Any position from 0 up is at least 16,777,216 past this value, far
// beyond the largest window of 32,768, so an empty slot cannot pass for a match in range.
constexpr int32_t kEmpty = -(1 << 24);

// One match-search call over fresh tables, with the window either the input
// itself or a separate copy of the history.
struct Parse {
  // One entry per symbol in both buffers: dist 0 makes lit a plain byte, any other dist makes lit
  // the match length minus 3, so 0 to 255 stands for 3 to 258.
  std::vector<uint8_t> lit;
  std::vector<uint16_t> dist;
  DeflateTreeEntry lit_freq[286];
  DeflateTreeEntry dist_freq[30];
  std::vector<int32_t> head, chain;
  uint32_t consumed = 0;
  int32_t symbols = 0;
  Status status = 0;

  // Runs the search once and keeps what it reports. The member order matters, since dist takes its
  // size from lit, and the lower bound of 1 keeps both buffers non-empty when room is zero or
  // negative.
  Parse(const Bytes& data, int level, int flush, int32_t room = 1 << 16, int32_t wsize = 32768,
        int32_t hsize = 32768)
      : lit(static_cast<size_t>(std::max(room, 1))), dist(lit.size()), head(hsize, kEmpty), chain(wsize, kEmpty) {
    // The counts start at zero because the search adds to them, and 0xABCD in len lets a test see
    // that the search left that field alone.
    for (auto& f : lit_freq) f = {0, 0xABCD};
    for (auto& f : dist_freq) f = {0, 0xABCD};
    const uint8_t* in = data.data();
    uint32_t len = static_cast<uint32_t>(data.size());
    int32_t pos = 0, r = room;
    // The window pointer stands for the current position, with history lying before it; at
    // position 0 there is none yet, so it can equal the input pointer. The call moves in and pos
    // forward and lowers len and r by what it used.
    status = veksDeflateLZ77_8u(&in, &len, &pos, data.data(), wsize, head.data(), chain.data(), hsize, lit_freq,
                                dist_freq, lit.data(), dist.data(), &r, level, flush);
    consumed = static_cast<uint32_t>(data.size()) - len;
    symbols = room - r;
    EXPECT_EQ(static_cast<uint32_t>(pos), consumed);
    EXPECT_EQ(in, data.data() + consumed);
  }
  // Re-expands the recorded symbols from the start of `data`.
  Bytes expand() const {
    Bytes out;
    for (int32_t k = 0; k < symbols; ++k) {
      if (dist[k] == 0) {
        out.push_back(lit[k]);
      } else {
        // Copies byte by byte from the growing output because a match may overlap itself: with
        // "ab" written, dist 2 and lit 1 copy four bytes and give "ababab". The distance must not
        // exceed what has been expanded so far.
        const size_t from = out.size() - dist[k];
        for (int i = 0; i < lit[k] + 3; ++i) out.push_back(out[from + i]);
      }
    }
    return out;
  }
};

Bytes mixed(size_t n, uint32_t seed) {
  Bytes a = zrtest::text_like(n / 2, seed), b = zrtest::runs(n / 4, seed + 1), c = zrtest::random_bytes(n / 8, seed);
  a.insert(a.end(), b.begin(), b.end());
  a.insert(a.end(), c.begin(), c.end());
  a.insert(a.end(), a.begin(), a.begin() + static_cast<long>(n / 8));
  return a;
}

#if defined(ZR_HAVE_ZLIB)
// zlib's inflate of a raw stream, or one byte 0xEE when it fails.
Bytes zlib_inflate_raw(const Bytes& z, size_t expect) {
  Bytes out(expect + 16);
  const size_t n = zrtest::zlib_raw_inflate(z, out);
  if (n == SIZE_MAX) return Bytes(1, 0xEE);
  out.resize(n);
  return out;
}
#endif

// ---- match search ------------------------------------------------------------

TEST(DeflateLZ77, SymbolsReexpandAndFrequenciesMatchBuffers) {
  const Bytes data = mixed(60000, 7);
  for (int level : {1, 5, 9}) {
    SCOPED_TRACE(level);
    // Flush 2 makes the search take the input to its very end, where flush 0 would hold back the
    // tail.
    Parse p(data, level, 2);
    ASSERT_EQ(p.status, StatusOk);
    EXPECT_EQ(p.consumed, data.size());
    EXPECT_EQ(p.expand(), data);
    ASSERT_GE(p.symbols, 2);
    EXPECT_EQ(p.dist[p.symbols - 1], 0);  // the last two bytes are literals
    EXPECT_EQ(p.dist[p.symbols - 2], 0);
    // Recounts the symbols independently, turning each length and distance back into its deflate
    // code. Nothing here counts slot 256, so the comparison also fails if the search counts an end
    // of block.
    uint32_t lf[286] = {}, df[30] = {};
    for (int32_t k = 0; k < p.symbols; ++k) {
      if (p.dist[k] == 0) {
        ++lf[p.lit[k]];
        continue;
      }
      // Finds the last length base not above the length. Length 12 passes 11 but not 13, stops at
      // lc 8 and counts symbol 265; 258 reaches lc 28, symbol 285.
      int lc = 0;
      while (lc < 28 && p.lit[k] + 3 >= (lc + 1 < 29 ? std::array<int, 29>{3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258}[lc + 1] : 999)) ++lc;
      ++lf[257 + lc];
      int dc = 0;
      static const int kBase[30] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
      while (dc < 29 && p.dist[k] >= kBase[dc + 1]) ++dc;
      ++df[dc];
      EXPECT_LT(p.dist[k], 32768);
    }
    for (int i = 0; i < 286; ++i) {
      EXPECT_EQ(p.lit_freq[i].freqCode, lf[i]) << i;
      EXPECT_EQ(p.lit_freq[i].len, 0xABCD);
    }
    for (int i = 0; i < 30; ++i) EXPECT_EQ(p.dist_freq[i].freqCode, df[i]) << i;
  }
}

TEST(DeflateLZ77, LevelsThatShareAMethodGiveTheSameSymbols) {
  const Bytes data = mixed(40000, 3);
  // The pairs expect one method up to level 3, another for 4 to 7 and a last from 8 up; -5 and 100
  // show that levels outside 0 to 9 are accepted too.
  const int pairs[][2] = {{0, 3}, {-5, 2}, {4, 5}, {5, 7}, {8, 100}};
  for (const auto& pr : pairs) {
    SCOPED_TRACE(testing::Message() << pr[0] << " vs " << pr[1]);
    Parse a(data, pr[0], 2), b(data, pr[1], 2);
    ASSERT_EQ(a.symbols, b.symbols);
    EXPECT_EQ(a.lit, b.lit);
    EXPECT_EQ(a.dist, b.dist);
  }
  // The three methods really differ on this data.
  Parse f(data, 1, 2), g(data, 5, 2), l(data, 9, 2);
  EXPECT_NE(f.symbols, g.symbols);
  EXPECT_NE(g.symbols, l.symbols);
}

TEST(DeflateLZ77, ShortInputWithoutFlushIsLeftForLater) {
  // With e = 260, the last bulk position e - 261 would be -1, so without flush no level takes a
  // byte.
  const Bytes data = zrtest::text_like(260, 1);
  for (int level : {1, 5, 9}) {
    Parse p(data, level, 0);
    EXPECT_EQ(p.status, StatusOk);
    EXPECT_EQ(p.consumed, 0u);
    EXPECT_EQ(p.symbols, 0);
  }
  const Bytes longer = zrtest::text_like(261, 1);
  Parse p(longer, 1, 0);
  EXPECT_EQ(p.consumed, 1u);  // only position e - 261 lies in the bulk stage
}

// Without flush the call stops in the last 260 bytes, and every byte it
// consumed is covered by a recorded symbol. The fixture puts a match at the
// very last bulk-stage position (e - 261), so at level 9 it is still waiting
// when the stage ends and must be recorded in the same call.
TEST(DeflateLZ77, NoFlushRecordsTheWaitingMatchAtTheEnd) {
  Bytes data = zrtest::random_bytes(20000, 13);
  // Here 20,000 - 261 = 19,739, so the copy of offset 1,000 lies at distance 18,739, inside the
  // window.
  const size_t at = data.size() - 261;
  std::memcpy(data.data() + at, data.data() + 1000, 100);
  for (int level : {5, 9}) {  // the fast level's single candidate is likely overwritten here
    SCOPED_TRACE(level);
    Parse p(data, level, 0);
    ASSERT_EQ(p.status, StatusOk);
    EXPECT_GE(p.consumed, at + 100);
    EXPECT_EQ(p.expand(), Bytes(data.begin(), data.begin() + p.consumed));
    ASSERT_GT(p.symbols, 0);
    EXPECT_EQ(p.dist[p.symbols - 1], at - 1000);
  }
}

TEST(DeflateLZ77, SymbolRoomIsHonoured) {
  const Bytes data = mixed(20000, 9);
  for (int level : {1, 5, 9}) {
    for (int32_t room : {1, 2, 3, 50}) {
      SCOPED_TRACE(testing::Message() << "level " << level << " room " << room);
      // The Parse buffers hold exactly room entries, and the input needs far more symbols than 50,
      // so the search has to stop because the room is used up.
      Parse p(data, level, 2, room);
      EXPECT_EQ(p.symbols, room);
      // Running out of room must not lose input: what was consumed is just what the recorded
      // symbols cover, so a caller can go on from there with new buffers.
      Bytes prefix(data.begin(), data.begin() + p.consumed);
      EXPECT_EQ(p.expand(), prefix);
    }
  }
  // Level 9 with room 1 parses greedily: the first symbol is the greedy one.
  Bytes rep = zrtest::text_like(3000, 4);
  rep.insert(rep.begin(), rep.begin() + 1000, rep.begin() + 1300);
  Parse one(rep, 9, 2, 1), greedy(rep, 5, 2, 1);
  EXPECT_EQ(one.lit[0], greedy.lit[0]);
  // A negative room counts as no room: nothing is recorded and no input is taken.
  Parse neg(data, 5, 2, -4);
  EXPECT_EQ(neg.symbols, 0);
  EXPECT_EQ(neg.consumed, 0u);
}

TEST(DeflateLZ77, FarLengthThreeMatchIsNotUsed) {
  // "xyz" again 5,000 bytes on, with nothing longer in between.
  Bytes data = zrtest::random_bytes(5003 + 40, 11);
  // The differing fourth bytes, Q and R, hold the repeat at exactly three bytes, so no longer
  // match can start here at this distance.
  std::memcpy(data.data() + 5000, "xyzQ", 4);
  std::memcpy(data.data(), "xyzR", 4);
  for (int level : {5, 9}) {
    Parse p(data, level, 2);
    for (int32_t k = 0; k < p.symbols; ++k) EXPECT_FALSE(p.dist[k] == 5000 && p.lit[k] == 0) << level;
  }
  Parse fast(data, 1, 2);
  bool found = false;
  for (int32_t k = 0; k < fast.symbols; ++k) found |= fast.dist[k] == 5000;
  EXPECT_TRUE(found);
}

// A window kept apart from the input, ending at the current position against
// a guard page: results equal the shared-buffer case and nothing at or past
// the current position is read from the window.
TEST(DeflateLZ77, SeparateWindowGivesTheSameSymbols) {
  const Bytes data = mixed(30000, 5);
  for (int level : {1, 5, 9}) {
    SCOPED_TRACE(level);
    std::vector<uint8_t> lit[2];
    std::vector<uint16_t> dist[2];
    for (int v = 0; v < 2; ++v) {
      std::vector<int32_t> head(4096, kEmpty), chain(32768, kEmpty);
      lit[v].assign(data.size(), 0);
      dist[v].assign(data.size(), 0);
      DeflateTreeEntry lf[286] = {}, df[30] = {};
      int32_t pos = 0, room = static_cast<int32_t>(data.size());
      // First call with flush 0 over the first 17,000 bytes, then the rest.
      const uint8_t* in = data.data();
      uint32_t len = 17000;
      ASSERT_EQ(veksDeflateLZ77_8u(&in, &len, &pos, data.data(), 32768, head.data(), chain.data(), 4096, lf, df,
                                   lit[v].data(), dist[v].data(), &room, level, 0),
                StatusOk);
      ASSERT_GT(pos, 16000);
      zrtest::GuardedBuffer history(data.data(), static_cast<size_t>(pos));
      // Number of symbols from the first call. The second appends after them and goes on with the
      // same tables, counts and position, so older entries stay valid.
      const int32_t used = static_cast<int32_t>(data.size()) - room;
      in = data.data() + pos;
      len = static_cast<uint32_t>(data.size()) - static_cast<uint32_t>(pos);
      // Both choices point at the current position, one past the history, which is where the
      // search expects its window pointer.
      const uint8_t* win = v == 1 ? history.data() + pos : in;
      ASSERT_EQ(veksDeflateLZ77_8u(&in, &len, &pos, win, 32768, head.data(), chain.data(), 4096, lf, df,
                                   lit[v].data() + used, dist[v].data() + used, &room, level, 2),
                StatusOk);
      EXPECT_EQ(len, 0u);
      lit[v].resize(data.size() - static_cast<size_t>(room));
      dist[v].resize(lit[v].size());
    }
    EXPECT_EQ(lit[0], lit[1]);
    EXPECT_EQ(dist[0], dist[1]);
    // Some matches start in the history and run on into the new input.
    EXPECT_GT(lit[0].size(), 100u);
  }
}

TEST(DeflateLZ77, NonPowerOfTwoSizesStayInBounds) {
  const Bytes data = mixed(20000, 2);
  for (int level : {1, 5, 9}) {
    Parse p(data, level, 2, 1 << 16, 1000, 777);
    EXPECT_EQ(p.status, StatusOk);
    EXPECT_EQ(p.expand(), data);
    for (int32_t k = 0; k < p.symbols; ++k) EXPECT_LT(p.dist[k], 1000);
  }
}

TEST(DeflateLZ77, ArgumentChecks) {
  const Bytes data(300, 1);
  std::vector<int32_t> head(1024, kEmpty), chain(1024, kEmpty);
  DeflateTreeEntry lf[286] = {}, df[30] = {};
  uint8_t lit[512];
  uint16_t dist[512];
  const uint8_t* in = data.data();
  const uint8_t* null_in = nullptr;
  uint32_t len = 300;
  int32_t pos = 0, room = 512;
  auto call = [&](const uint8_t** src, uint32_t* l, int32_t* p, const uint8_t* w, int32_t ws, int32_t* h, int32_t* c,
                  int32_t hs, DeflateTreeEntry* f1, DeflateTreeEntry* f2, uint8_t* b1, uint16_t* b2, int32_t* r) {
    return veksDeflateLZ77_8u(src, l, p, w, ws, h, c, hs, f1, f2, b1, b2, r, 5, 2);
  };
  const uint8_t* w = data.data();
  EXPECT_EQ(call(nullptr, &len, &pos, w, 1024, head.data(), chain.data(), 1024, lf, df, lit, dist, &room), StatusNullPtr);
  EXPECT_EQ(call(&null_in, &len, &pos, w, 1024, head.data(), chain.data(), 1024, lf, df, lit, dist, &room), StatusNullPtr);
  EXPECT_EQ(call(&in, &len, &pos, nullptr, 1024, head.data(), chain.data(), 1024, lf, df, lit, dist, &room), StatusNullPtr);
  EXPECT_EQ(call(&in, &len, &pos, w, 1024, head.data(), chain.data(), 1024, lf, nullptr, lit, dist, &room), StatusNullPtr);
  EXPECT_EQ(call(&in, &len, &pos, w, 1024, head.data(), chain.data(), 1024, lf, df, lit, dist, nullptr), StatusNullPtr);
  // A null window and a bad size together give the null-pointer status, so pointers are checked
  // before sizes.
  EXPECT_EQ(call(&in, &len, &pos, nullptr, 10, head.data(), chain.data(), 1024, lf, df, lit, dist, &room), StatusNullPtr);
  EXPECT_EQ(call(&in, &len, &pos, w, 255, head.data(), chain.data(), 1024, lf, df, lit, dist, &room), StatusBadSize);
  EXPECT_EQ(call(&in, &len, &pos, w, 32769, head.data(), chain.data(), 1024, lf, df, lit, dist, &room), StatusBadSize);
  EXPECT_EQ(call(&in, &len, &pos, w, 1024, head.data(), chain.data(), 65537, lf, df, lit, dist, &room), StatusBadSize);
  EXPECT_EQ(call(&in, &len, &pos, w, 1024, head.data(), chain.data(), 255, lf, df, lit, dist, &room), StatusBadSize);
  // Refused calls leave length and room as they were, which is why all the checks can share the
  // same variables.
  EXPECT_EQ(len, 300u);
  EXPECT_EQ(room, 512);

  uint8_t window[1024];
  // Two bytes are too short for a three-byte match, so this returns success without needing any
  // pointer or size; the checks begin with three bytes.
  EXPECT_EQ(veksDeflateDictionarySet_8u(nullptr, 2, nullptr, 0, nullptr, nullptr, 0, 0), StatusOk);
  EXPECT_EQ(veksDeflateDictionarySet_8u(nullptr, 3, head.data(), 1024, chain.data(), window, 1024, 0), StatusNullPtr);
  EXPECT_EQ(veksDeflateDictionarySet_8u(data.data(), 3, head.data(), 1024, chain.data(), nullptr, 1024, 0),
            StatusNullPtr);
  EXPECT_EQ(veksDeflateDictionarySet_8u(data.data(), 3, head.data(), 1024, chain.data(), window, 100, 0),
            StatusBadSize);
  EXPECT_EQ(veksDeflateDictionarySet_8u(data.data(), 3, head.data(), 70000, chain.data(), window, 1024, 0),
            StatusBadSize);
}

TEST(DeflateDictionarySet, CopiesTailAndInsertsAllButTheLast257) {
  const Bytes dict = zrtest::text_like(40000, 8);
  for (int level : {1, 5}) {
    SCOPED_TRACE(level);
    std::vector<int32_t> head(32768, kEmpty), chain(32768, kEmpty);
    std::vector<uint8_t> window(32768, 0);
    ASSERT_EQ(veksDeflateDictionarySet_8u(dict.data(), 40000, head.data(), 32768, chain.data(), window.data(), 32768,
                                          level),
              StatusOk);
    EXPECT_TRUE(std::equal(window.begin(), window.end(), dict.end() - 32768));
    int32_t newest = kEmpty;
    for (int32_t v : head) newest = std::max(newest, v);
    // Positions count from the window start. Of 0 to 32,767 the last 257 are left out, so the
    // newest inserted one is 32,768 - 257 - 1 = 32,510.
    EXPECT_EQ(newest, 32510);
    const bool chained = std::any_of(chain.begin(), chain.end(), [](int32_t v) { return v != kEmpty; });
    EXPECT_EQ(chained, level >= 4);
  }
  std::vector<int32_t> head(1024, kEmpty), chain(1024, kEmpty);
  std::vector<uint8_t> window(1024, 0);
  // At 257 bytes there is nothing to insert, yet the window must still receive the dictionary, and
  // byte 257 must stay untouched.
  ASSERT_EQ(veksDeflateDictionarySet_8u(dict.data(), 257, head.data(), 1024, chain.data(), window.data(), 1024, 9),
            StatusOk);
  EXPECT_TRUE(std::equal(dict.begin(), dict.begin() + 257, window.begin()));
  EXPECT_EQ(window[257], 0);
  EXPECT_TRUE(std::all_of(head.begin(), head.end(), [](int32_t v) { return v == kEmpty; }));
}

// ---- Huffman output ------------------------------------------------------------

std::vector<DeflateTreeEntry> fixed_litlen_tree() {
  // With 286 symbols instead of the standard 288, two 8-bit codes are missing, so the 9-bit codes
  // start at (48 + 150) * 2 = 396 instead of 400. That suits checks against this same tree, not a
  // real fixed block.
  std::vector<uint8_t> len(286);
  for (int i = 0; i < 286; ++i) len[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  return zraccel::canonical_tree(len);
}
std::vector<DeflateTreeEntry> fixed_dist_tree() { return zraccel::canonical_tree(std::vector<uint8_t>(30, 5)); }

// Collects the output of successive calls. bits and count carry the unfinished byte from one call
// to the next, so a split can fall inside a byte.
struct HuffOut {
  Bytes bytes;
  uint16_t bits = 0;
  uint32_t count = 0;
  Status last = 0;
  void code(const uint8_t* lit, const uint16_t* dist, uint32_t n, const std::vector<DeflateTreeEntry>& lt,
            const std::vector<DeflateTreeEntry>& dt) {
    int32_t index = static_cast<int32_t>(bytes.size());
    // A symbol takes at most 15 + 5 + 15 + 13 = 48 bits, or 6 bytes; 2 more hold up to 16 bits
    // pending from before.
    bytes.resize(bytes.size() + 6 * n + 2);
    last = veksDeflateHuff_8u(lit, dist, n, &bits, &count, lt.data(), dt.data(), bytes.data(), &index);
    bytes.resize(static_cast<size_t>(index));
  }
};

TEST(DeflateHuff, PendingBitsWithNoSymbols) {
  const auto lt = fixed_litlen_tree(), dt = fixed_dist_tree();
  HuffOut h;
  // Thirteen pending bits are more than a byte, so even a call with no symbols writes the low one,
  // 0xBC, and keeps the upper five, 0x1A.
  h.bits = 0x1ABC & 0x1FFF;
  h.count = 13;
  uint8_t lit = 0;
  uint16_t dist = 0;
  h.code(&lit, &dist, 0, lt, dt);
  ASSERT_EQ(h.last, StatusOk);
  ASSERT_EQ(h.bytes.size(), 1u);
  EXPECT_EQ(h.bytes[0], 0xBC);
  EXPECT_EQ(h.count, 5u);
  EXPECT_EQ(h.bits, 0x1ABC >> 8);
}

TEST(DeflateHuff, LongestMatchAtFarthestDistance) {
  const auto lt = fixed_litlen_tree(), dt = fixed_dist_tree();
  HuffOut h;
  const uint8_t lit = 255;
  const uint16_t dist = 32768;
  h.code(&lit, &dist, 1, lt, dt);
  // Symbol 285 (8-bit fixed code 11000101), distance code 29 (5 bits 11101)
  // and 13 extra bits of 8191: 26 bits.
  uint64_t got = 0;
  for (size_t i = 0; i < h.bytes.size(); ++i) got |= static_cast<uint64_t>(h.bytes[i]) << (8 * i);
  got |= static_cast<uint64_t>(h.bits) << (8 * h.bytes.size());
  EXPECT_EQ(h.bytes.size() * 8 + h.count, 26u);
  // Bits 0 to 7 hold the length code, 8 to 12 the distance code and 13 to 25 the extra bits, since
  // 32,768 - 24,577 = 8,191. Length 258 has no extra bits.
  const uint64_t want = lt[285].freqCode | (uint64_t{dt[29].freqCode} << 8) | (uint64_t{8191} << 13);
  EXPECT_EQ(lt[285].len, 8);
  EXPECT_EQ(got, want);
}

// The combined-table path (2,048 symbols and more) and the piecewise path
// (fewer) give identical bytes, whatever the split across calls.
TEST(DeflateHuff, PathsAndSplitsGiveTheSameBits) {
  const Bytes data = mixed(50000, 12);
  Parse p(data, 5, 2);
  // More than 4,096 symbols put the single call on the table path and let the listed pieces below
  // be used in full.
  ASSERT_GT(p.symbols, 4096);
  // Add the extreme symbol; a dynamic-looking tree from the frequencies.
  p.lit[p.symbols] = 255;
  p.dist[p.symbols] = 32768;
  const uint32_t n = static_cast<uint32_t>(p.symbols) + 1;
  // Starting at 1 gives each symbol a code, which the added one needs: symbol 285 and distance
  // code 29 may not occur in the counts.
  std::vector<uint32_t> lf(286, 1), df(30, 1);
  for (int i = 0; i < 286; ++i) lf[i] += p.lit_freq[i].freqCode;
  for (int i = 0; i < 30; ++i) df[i] += p.dist_freq[i].freqCode;
  const auto lt = zraccel::canonical_tree(zraccel::huffman_lengths(lf, 15));
  const auto dt = zraccel::canonical_tree(zraccel::huffman_lengths(df, 15));
  HuffOut whole;
  whole.bits = 5;
  whole.count = 3;
  whole.code(p.lit.data(), p.dist.data(), n, lt, dt);
  ASSERT_EQ(whole.last, StatusOk);
  const std::vector<std::vector<uint32_t>> splits = {{2047, 1}, {2048}, {1, 2047, 2048}, {7, 3, 1000, 2500}};
  for (const auto& s : splits) {
    HuffOut part;
    part.bits = 5;
    part.count = 3;
    uint32_t at = 0;
    for (uint32_t k = 0; at < n; ++k) {
      // Once the list runs out, the rest goes in pieces of 2,047, one below the table path's
      // threshold, so {2048} exercises a change from one path to the other.
      const uint32_t c = std::min(n - at, k < s.size() ? s[k] : 2047u);
      part.code(p.lit.data() + at, p.dist.data() + at, c, lt, dt);
      at += c;
    }
    EXPECT_EQ(part.bytes, whole.bytes);
    EXPECT_EQ(part.bits, whole.bits);
    EXPECT_EQ(part.count, whole.count);
  }
}

TEST(DeflateHuff, RefusesValuesThatOverrunTablesOrShifts) {
  auto lt = fixed_litlen_tree();
  auto dt = fixed_dist_tree();
  const uint8_t lit[2] = {10, 20};
  // A match of length 13 at distance 3, then literal 20. The bad distance later replaces the
  // second entry, so it follows a valid symbol, and still nothing may be written.
  uint16_t dist[2] = {3, 0};
  struct Case {
    const char* name;
    int bad;
  } cases[] = {{"bit count 17", 0}, {"distance 32769", 1}, {"litlen length 17", 2}, {"dist length 17", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto l2 = lt, d2 = dt;
    uint16_t d[2] = {dist[0], dist[1]};
    uint32_t count = 5;
    if (c.bad == 0) count = 17;
    if (c.bad == 1) d[1] = 32769;
    // Symbol 100 is not among the two symbols coded, so the refusal covers the whole table, not
    // only entries in use.
    if (c.bad == 2) l2[100].len = 17;
    if (c.bad == 3) d2[2].len = 17;
    uint16_t bits = 0x1F;
    uint8_t out[16];
    std::memset(out, 0x5A, sizeof out);
    int32_t index = 3;
    EXPECT_EQ(veksDeflateHuff_8u(lit, d, 2, &bits, &count, l2.data(), d2.data(), out, &index), StatusBadSize);
    EXPECT_EQ(index, 3);
    EXPECT_EQ(bits, 0x1F);
    EXPECT_EQ(count, c.bad == 0 ? 17u : 5u);
    for (uint8_t b : out) EXPECT_EQ(b, 0x5A);
  }
  uint16_t bits = 0;
  uint32_t count = 0;
  int32_t index = 0;
  uint8_t out[16];
  EXPECT_EQ(veksDeflateHuff_8u(lit, dist, 2, &bits, &count, lt.data(), nullptr, out, &index), StatusNullPtr);
  EXPECT_EQ(veksDeflateHuff_8u(lit, dist, 2, &bits, &count, lt.data(), dt.data(), out, nullptr), StatusNullPtr);
}

// ---- the caller-side deflate driver against zlib --------------------------------

#if defined(ZR_HAVE_ZLIB)
TEST(DeflateDriver, ZlibInflatesOurStreams) {
  std::vector<zrtest::NamedInput> inputs = zrtest::standard_inputs(96 << 10);
  inputs.push_back({"mixed", mixed(150000, 1)});
  for (int level : {1, 5, 9}) {
    for (const auto& in : inputs) {
      SCOPED_TRACE(testing::Message() << in.name << " level " << level);
      zraccel::DeflateDriver d(level);
      Bytes z;
      ASSERT_TRUE(d.compress(in.data.data(), in.data.size(), &z));
      EXPECT_EQ(zlib_inflate_raw(z, in.data.size()), in.data);
    }
  }
}

TEST(DeflateDriver, SmallInputPiecesAndDictionary) {
  const Bytes data = mixed(70000, 21);
  for (int level : {1, 5, 9}) {
    // Small pieces end many calls early: 300 is only just above the 260 bytes a call without flush
    // may leave, so input carries over again and again.
    for (size_t chunk : {size_t{1000}, size_t{300}, size_t{70000}}) {
      SCOPED_TRACE(testing::Message() << "level " << level << " chunk " << chunk);
      zraccel::DeflateDriver d(level);
      Bytes z;
      ASSERT_TRUE(d.compress(data.data(), data.size(), &z, chunk));
      EXPECT_EQ(zlib_inflate_raw(z, data.size()), data);
    }
  }
  // A preset dictionary: zlib needs it to decode, and matches reach into it.
  const Bytes dict(data.begin(), data.begin() + 20000);
  const Bytes rest(data.begin() + 20000, data.begin() + 40000);
  for (int level : {1, 5, 9}) {
    zraccel::DeflateDriver d(level);
    Bytes z, plain;
    ASSERT_TRUE(d.compress(rest.data(), rest.size(), &z, 32768, dict.data(), static_cast<uint32_t>(dict.size())));
    // The same driver runs again without the dictionary; compress resets its window and tables, so
    // nothing from the first run can help.
    ASSERT_TRUE(d.compress(rest.data(), rest.size(), &plain));
    EXPECT_LT(z.size(), plain.size());
    z_stream s{};
    // Negative 15 selects raw deflate with a 32 KB window. Such a stream has no header to ask for
    // the dictionary, so it is set before inflating.
    inflateInit2(&s, -15);
    inflateSetDictionary(&s, dict.data(), static_cast<uInt>(dict.size()));
    Bytes out(rest.size());
    s.next_in = z.data();
    s.avail_in = static_cast<uInt>(z.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END);
    inflateEnd(&s);
    EXPECT_EQ(out, rest);
  }
}
#endif

}  // namespace
