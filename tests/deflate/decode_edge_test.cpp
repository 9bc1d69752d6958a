// Pinned behaviour of the decoder's set-up, block dispatch, pending matches,
// hand-backs and history rules, on small hand-made streams.
#include <gtest/gtest.h>

#include <cstring>

#include "support/guarded.h"
#include "support/test_data.h"
#include "deflate/decode_support.h"
#include "frame/core_test_hooks.h"

namespace {

using zrdec::Bits;
using zrdec::Bytes;
using zrdec::fields;
using zrdec::make_state;

// One fixed-code block.
Bytes fixed_block(bool final, const Bytes& literals) {
  Bits b;
  b.put(final ? 1 : 0, 1).put(1, 2);
  for (uint8_t c : literals) zrdec::fixed_literal(b, c);
  zrdec::fixed_end(b);
  return b.bytes();
}

struct Call {
  const uint8_t* in;
  int32_t in_len;
};

TEST(DecodeState, SizeInitAndAllocation) {
  int32_t size = 0;
  EXPECT_EQ(veksDecodeLZ77GetSize_8u(&size), StatusOk);
  EXPECT_EQ(size, 112896);
  EXPECT_EQ(veksDecodeLZ77GetSize_8u(nullptr), StatusNullPtr);

  LZ77DecodeState* s = reinterpret_cast<LZ77DecodeState*>(0x1);
  {
    veks::test::ScopedAllocFailure fail_next;
    EXPECT_EQ(veksDecodeLZ77InitAlloc_8u(LZ77ChecksumAdler32, &s), StatusNoMemory);
  }
  EXPECT_EQ(s, reinterpret_cast<LZ77DecodeState*>(0x1));

  auto st = make_state();
  LZ77Pair* pairs = nullptr;
  int32_t pos = -1, len = -1;
  ASSERT_EQ(veksDecodeLZ77GetPairs_8u(&pairs, &pos, &len, st.get()), StatusOk);
  EXPECT_EQ(pairs, fields(st.get()).pairs_buf);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(len, 8192);
}

TEST(DecodeState, BlockTypeQuery) {
  auto st = make_state();
  LZ77HuffMode type = -1;
  // No input and nothing buffered: 32 and nothing changes.
  const uint8_t none = 0;
  Call c{&none, 0};
  EXPECT_EQ(veksDecodeLZ77GetBlockType_8u(&c.in, &c.in_len, &type, st.get()), StatusSrcExhausted);
  EXPECT_EQ(c.in, &none);
  EXPECT_EQ(type, -1);

  // 0x01: final stored block; header read, 5 bits left, then a repeat reads nothing.
  const uint8_t stored = 0x01;
  c = {&stored, 1};
  ASSERT_EQ(veksDecodeLZ77GetBlockType_8u(&c.in, &c.in_len, &type, st.get()), StatusOk);
  EXPECT_EQ(type, HuffModeStored);
  EXPECT_EQ(c.in_len, 0);
  EXPECT_EQ(fields(st.get()).bit_count, 5);
  EXPECT_EQ(fields(st.get()).final_block, 1);
  EXPECT_EQ(fields(st.get()).phase, DecodePhaseStoredAlign);
  type = -1;
  ASSERT_EQ(veksDecodeLZ77GetBlockType_8u(&c.in, &c.in_len, &type, st.get()), StatusOk);
  EXPECT_EQ(type, HuffModeStored);

  // 0x07: reserved type, -2 twice, the second call consuming nothing.
  veksDecodeLZ77Reset_8u(st.get());
  const uint8_t reserved[2] = {0x07, 0x00};
  c = {reserved, 2};
  EXPECT_EQ(veksDecodeLZ77GetBlockType_8u(&c.in, &c.in_len, &type, st.get()), StatusError);
  EXPECT_EQ(c.in_len, 1);
  EXPECT_EQ(veksDecodeLZ77GetBlockType_8u(&c.in, &c.in_len, &type, st.get()), StatusError);
  EXPECT_EQ(c.in_len, 1);
  EXPECT_EQ(fields(st.get()).bit_count, 8);
}

// Two-stage and one-pass on one final fixed block with one literal: the
// header is read by the block decoder itself; the trailer is handed back.
TEST(DecodeBlocks, FixedBlockWithOneLiteral) {
  Bytes s = fixed_block(true, {'a'});
  const size_t block_bytes = s.size();
  s.insert(s.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  {
    auto st = make_state();
    Call c{s.data(), static_cast<int32_t>(s.size())};
    LZ77Pair pairs[4];
    LZ77Pair* pp = pairs;
    int32_t room = 4;
    ASSERT_EQ(veksDecodeLZ77FixedHuff_8u(&c.in, &c.in_len, &pp, &room, FlushNone, st.get()), StatusStreamEnd);
    EXPECT_EQ(room, 3);
    EXPECT_EQ(pairs[0].length, 'a');
    EXPECT_EQ(pairs[0].offset, 0);
    EXPECT_EQ(c.in, s.data() + block_bytes);
    EXPECT_EQ(fields(st.get()).bit_count, 0);
    EXPECT_EQ(fields(st.get()).stream_ended, 1);
  }
  {
    auto st = make_state();
    Call c{s.data(), static_cast<int32_t>(s.size())};
    uint8_t out[8] = {};
    uint8_t* o = out;
    int32_t room = 8;
    ASSERT_EQ(veksDecodeLZ77FixedHuffFull_8u(&c.in, &c.in_len, &o, &room, FlushNone, st.get()), StatusStreamEnd);
    EXPECT_EQ(o - out, 1);
    EXPECT_EQ(out[0], 'a');
    EXPECT_EQ(c.in, s.data() + block_bytes);
  }
  {  // not final: 0, phase back to 0
    Bytes nf = fixed_block(false, {'a'});
    auto st = make_state();
    Call c{nf.data(), static_cast<int32_t>(nf.size())};
    uint8_t out[8];
    uint8_t* o = out;
    int32_t room = 8;
    EXPECT_EQ(veksDecodeLZ77FixedHuffFull_8u(&c.in, &c.in_len, &o, &room, FlushNone, st.get()), StatusOk);
    EXPECT_EQ(fields(st.get()).phase, DecodePhaseBlockHeader);
  }
}

// A block decoder meeting another kind's block: -2 and nothing consumed,
// also in the middle of a block announced by the block-type query.
TEST(DecodeBlocks, WrongKindIsRefused) {
  Bits dyn;
  dyn.put(1, 1).put(2, 2).put(0, 14);
  const Bytes d = dyn.bytes();
  auto st = make_state();
  Call c{d.data(), static_cast<int32_t>(d.size())};
  LZ77Pair pairs[4];
  LZ77Pair* pp = pairs;
  int32_t room = 4;
  EXPECT_EQ(veksDecodeLZ77FixedHuff_8u(&c.in, &c.in_len, &pp, &room, FlushNone, st.get()), StatusError);
  const int32_t bits_after_first = fields(st.get()).bit_count;
  EXPECT_EQ(veksDecodeLZ77FixedHuff_8u(&c.in, &c.in_len, &pp, &room, FlushNone, st.get()), StatusError);
  EXPECT_EQ(fields(st.get()).bit_count, bits_after_first);
  EXPECT_EQ(room, 4);

  // After the query reported a dynamic block, the fixed decoders refuse it.
  LZ77HuffMode type;
  ASSERT_EQ(veksDecodeLZ77GetBlockType_8u(&c.in, &c.in_len, &type, st.get()), StatusOk);
  ASSERT_EQ(type, HuffModeDynamic);
  EXPECT_EQ(veksDecodeLZ77FixedHuff_8u(&c.in, &c.in_len, &pp, &room, FlushNone, st.get()), StatusError);
  uint8_t out[4];
  uint8_t* o = out;
  int32_t oroom = 4;
  EXPECT_EQ(veksDecodeLZ77FixedHuffFull_8u(&c.in, &c.in_len, &o, &oroom, FlushNone, st.get()), StatusError);
  EXPECT_EQ(veksDecodeLZ77StoredBlock_8u(&c.in, &c.in_len, &o, &oroom, st.get()), StatusError);
  EXPECT_EQ(veksDecodeLZ77StoredHuff_8u(&c.in, &c.in_len, &pp, &room, st.get()), StatusError);

  // The stored copier outside a stored block; the dynamic decoders on a fixed block.
  auto st2 = make_state();
  EXPECT_EQ(veksDecodeLZ77StoredBlock_8u(&c.in, &c.in_len, &o, &oroom, st2.get()), StatusError);
  const Bytes f = fixed_block(true, {'x'});
  Call cf{f.data(), static_cast<int32_t>(f.size())};
  ASSERT_EQ(veksDecodeLZ77GetBlockType_8u(&cf.in, &cf.in_len, &type, st2.get()), StatusOk);
  EXPECT_EQ(veksDecodeLZ77DynamicHuffFull_8u(&cf.in, &cf.in_len, &o, &oroom, FlushNone, st2.get()), StatusError);
  EXPECT_EQ(veksDecodeLZ77DynamicHuff_8u(&cf.in, &cf.in_len, &pp, &room, FlushNone, st2.get()), StatusError);
  EXPECT_EQ(veksDecodeLZ77FixedHuffFull_8u(&cf.in, &cf.in_len, &o, &oroom, FlushNone, st2.get()), StatusStreamEnd);
  EXPECT_EQ(out[0], 'x');
}

// The end-of-block code takes no pair: a room of exactly the block's pairs
// ends the block. A literal still owed at room 0 is 33 with nothing taken,
// and the next call with room writes just that literal.
TEST(DecodeBlocks, PairRoomAndEndOfBlock) {
  const Bytes s = fixed_block(true, {'a', 'b', 'c'});
  {
    auto st = make_state();
    Call c{s.data(), static_cast<int32_t>(s.size())};
    LZ77Pair pairs[3];
    LZ77Pair* pp = pairs;
    int32_t room = 3;
    EXPECT_EQ(veksDecodeLZ77FixedHuff_8u(&c.in, &c.in_len, &pp, &room, FlushNone, st.get()), StatusStreamEnd);
    EXPECT_EQ(room, 0);
    EXPECT_EQ(c.in, s.data() + s.size());
  }
  auto st = make_state();
  Call c{s.data(), static_cast<int32_t>(s.size())};
  LZ77Pair pairs[2];
  LZ77Pair* pp = pairs;
  int32_t room = 2;
  EXPECT_EQ(veksDecodeLZ77FixedHuff_8u(&c.in, &c.in_len, &pp, &room, FlushNone, st.get()), StatusDstFull);
  EXPECT_EQ(room, 0);
  const Call before = c;
  const int32_t bits_before = fields(st.get()).bit_count;
  EXPECT_EQ(veksDecodeLZ77FixedHuff_8u(&c.in, &c.in_len, &pp, &room, FlushNone, st.get()), StatusDstFull);
  EXPECT_EQ(c.in, before.in);
  EXPECT_EQ(c.in_len, before.in_len);
  EXPECT_EQ(fields(st.get()).bit_count, bits_before);
  LZ77Pair extra[2] = {{0xFFFF, 0xFFFF}, {0xFFFF, 0xFFFF}};
  LZ77Pair* ep = extra;
  room = 2;
  EXPECT_EQ(veksDecodeLZ77FixedHuff_8u(&c.in, &c.in_len, &ep, &room, FlushNone, st.get()), StatusStreamEnd);
  EXPECT_EQ(room, 1);
  EXPECT_EQ(extra[0].length, 'c');
  EXPECT_EQ(extra[1].length, 0xFFFF);
}

// Input ending inside a length/distance symbol: 32, the symbol untouched; the
// rest of the input then decodes it.
TEST(DecodeBlocks, SymbolSplitAcrossCalls) {
  Bits b;
  b.put(1, 1).put(1, 2);
  zrdec::fixed_literal(b, 'q');
  zrdec::fixed_match(b, 200, 1);
  zrdec::fixed_end(b);
  const Bytes s = b.bytes();
  const Bytes expect(201, 'q');
  for (size_t cut = 0; cut <= s.size(); ++cut) {
    for (int path = 0; path < 2; ++path) {
      auto st = make_state();
      Call c{s.data(), static_cast<int32_t>(cut)};
      Bytes out(300);
      uint8_t* o = out.data();
      int32_t room = 300;
      LZ77Pair pairs[8];
      LZ77Pair* pp = pairs;
      int32_t proom = 8;
      auto step = [&] {
        return path == 0 ? veksDecodeLZ77FixedHuffFull_8u(&c.in, &c.in_len, &o, &room, FlushNone, st.get())
                         : veksDecodeLZ77FixedHuff_8u(&c.in, &c.in_len, &pp, &proom, FlushNone, st.get());
      };
      Status r = step();
      if (cut < s.size()) {
        ASSERT_EQ(r, StatusSrcExhausted) << "cut " << cut;
        c.in_len = static_cast<int32_t>(s.data() + s.size() - c.in);
        r = step();
      }
      ASSERT_EQ(r, StatusStreamEnd) << "cut " << cut;
      if (path == 1) {
        ASSERT_EQ(pp - pairs, 2);
        EXPECT_EQ(pairs[1].length, 200);
        EXPECT_EQ(pairs[1].offset, 1);
      } else {
        ASSERT_EQ(o - out.data(), 201);
        EXPECT_TRUE(Bytes(out.begin(), out.begin() + 201) == expect);
      }
    }
  }
}

TEST(DecodeBlocks, SyncScan) {
  const uint8_t s[] = {0x00, 0x00, 0x00, 0xFF, 0xFF, 0x61};
  auto st = make_state();
  Call c{s, 6};
  LZ77Pair pairs[1];
  LZ77Pair* pp = pairs;
  int32_t room = 1;
  ASSERT_EQ(veksDecodeLZ77FixedHuff_8u(&c.in, &c.in_len, &pp, &room, FlushSync, st.get()), StatusOk);
  EXPECT_EQ(c.in, s + 5);
  EXPECT_EQ(fields(st.get()).bit_count, 0);

  // After a real block whose look-ahead holds the marker and data behind it:
  // the marker is found and the data stays buffered for the next block.
  Bytes t = fixed_block(false, {'a'});
  t.insert(t.end(), {0x00, 0x00, 0xFF, 0xFF});
  const Bytes next = fixed_block(true, {'b', 'c'});
  t.insert(t.end(), next.begin(), next.end());
  auto st2 = make_state();
  Call c2{t.data(), static_cast<int32_t>(t.size())};
  Bytes out(8);
  uint8_t* o = out.data();
  int32_t oroom = 8;
  ASSERT_EQ(veksDecodeLZ77FixedHuffFull_8u(&c2.in, &c2.in_len, &o, &oroom, FlushNone, st2.get()), StatusOk);
  ASSERT_GT(fields(st2.get()).bit_count, 32);
  ASSERT_EQ(veksDecodeLZ77FixedHuff_8u(&c2.in, &c2.in_len, &pp, &room, FlushFull, st2.get()), StatusOk);
  ASSERT_EQ(veksDecodeLZ77FixedHuffFull_8u(&c2.in, &c2.in_len, &o, &oroom, FlushNone, st2.get()), StatusStreamEnd);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 3), "abc");

  // Input running out mid-scan: 32, and the scan goes on with more input.
  auto st3 = make_state();
  Call c3{s, 4};
  EXPECT_EQ(veksDecodeLZ77DynamicHuff_8u(&c3.in, &c3.in_len, &pp, &room, FlushSync, st3.get()), StatusSrcExhausted);
  c3.in_len = 2;
  EXPECT_EQ(veksDecodeLZ77DynamicHuff_8u(&c3.in, &c3.in_len, &pp, &room, FlushSync, st3.get()), StatusOk);
  EXPECT_EQ(c3.in, s + 5);
}

// Pair expansion: overlapping matches, a match cut by the room and finished
// on the next call, the 32 KiB history and the dictionary.
TEST(DecodeExpand, MatchesAndHistory) {
  auto expand = [](LZ77DecodeState* st, std::vector<LZ77Pair> pairs, int32_t room, Bytes* out) {
    out->assign(static_cast<size_t>(room), 0);
    const LZ77Pair* p = pairs.data();
    int32_t n = static_cast<int32_t>(pairs.size());
    uint8_t* o = out->data();
    const Status r = veksDecodeLZ77_8u(&p, &n, &o, &room, FlushNone, st);
    out->resize(static_cast<size_t>(o - out->data()));
    return r;
  };
  Bytes out;
  auto st = make_state();
  EXPECT_EQ(expand(st.get(), {{65, 0}, {3, 1}}, 10, &out), StatusOk);
  EXPECT_EQ(std::string(out.begin(), out.end()), "AAAA");
  veksDecodeLZ77Reset_8u(st.get());
  EXPECT_EQ(expand(st.get(), {{97, 0}, {98, 0}, {10, 2}}, 20, &out), StatusOk);
  EXPECT_EQ(std::string(out.begin(), out.end()), "abababababab");

  // 258 with room 100: 33, then 158 more with no pairs; from the history.
  veksDecodeLZ77Reset_8u(st.get());
  EXPECT_EQ(expand(st.get(), {{'z', 0}, {258, 1}}, 100, &out), StatusDstFull);
  EXPECT_EQ(out.size(), 100u);
  EXPECT_EQ(fields(st.get()).pending_length, 159);
  EXPECT_EQ(expand(st.get(), {}, 200, &out), StatusOk);
  EXPECT_EQ(out, Bytes(159, 'z'));
  EXPECT_EQ(fields(st.get()).history_len, 259);

  // 40,000 bytes, then a match at 32,768 copies the oldest byte kept.
  veksDecodeLZ77Reset_8u(st.get());
  const Bytes big = zrtest::random_bytes(40000, 2);
  std::vector<LZ77Pair> lits;
  for (uint8_t b : big) lits.push_back({b, 0});
  ASSERT_EQ(expand(st.get(), lits, 40000, &out), StatusOk);
  EXPECT_EQ(fields(st.get()).history_len, 32768);
  ASSERT_EQ(expand(st.get(), {{3, 32768}}, 3, &out), StatusOk);
  EXPECT_EQ(out, Bytes(big.end() - 32768, big.end() - 32765));
  EXPECT_EQ(expand(st.get(), {{3, 32769}}, 3, &out), StatusBadSize);

  // Dictionary "xyz", then (3,3); a distance one past the dictionary is -6.
  veksDecodeLZ77Reset_8u(st.get());
  const uint8_t dict[] = {'x', 'y', 'z'};
  ASSERT_EQ(veksDecodeLZ77SetDictionary_8u(dict, 3, st.get()), StatusOk);
  EXPECT_EQ(expand(st.get(), {{3, 3}}, 3, &out), StatusOk);
  EXPECT_EQ(std::string(out.begin(), out.end()), "xyz");
  EXPECT_EQ(expand(st.get(), {{'!', 0}, {1, 8}}, 5, &out), StatusBadSize);
  EXPECT_EQ(out.size(), 1u);  // the pairs before the bad one are delivered

  // A fresh state has no history at all; count 0 changes nothing; room 0 is 33.
  veksDecodeLZ77Reset_8u(st.get());
  EXPECT_EQ(expand(st.get(), {{3, 1}}, 3, &out), StatusBadSize);
  EXPECT_EQ(expand(st.get(), {}, 3, &out), StatusOk);
  EXPECT_EQ(expand(st.get(), {{1, 0}}, 0, &out), StatusDstFull);
}

// A long pair stream in calls of every size, from single bytes to more than
// the window: the history stays exact across its moves within the window,
// for matches that reach anywhere up to 32 KiB back and across calls.
TEST(DecodeExpand, LongStreamInCallsOfEverySize) {
  zrtest::Rng rng(41);
  std::vector<LZ77Pair> pairs;
  Bytes want;
  while (want.size() < 300000) {
    if (want.empty() || rng.below(3) == 0) {
      const auto b = static_cast<uint8_t>(rng.next());
      pairs.push_back({b, 0});
      want.push_back(b);
      continue;
    }
    const uint32_t reach = static_cast<uint32_t>(std::min<size_t>(want.size(), 32768));
    const uint32_t dist = rng.below(4) == 0 ? reach : 1 + rng.below(reach);
    const uint32_t len = 3 + rng.below(256);
    pairs.push_back({static_cast<uint16_t>(len), static_cast<uint16_t>(dist)});
    for (uint32_t i = 0; i < len; ++i) want.push_back(want[want.size() - dist]);
  }
  const int32_t rooms[] = {1, 2, 7, 300, 5000, 40000, 70000};
  for (int32_t max_room : rooms) {
    auto st = make_state();
    Bytes got(want.size());
    const LZ77Pair* p = pairs.data();
    int32_t left = static_cast<int32_t>(pairs.size());
    size_t pos = 0;
    while (pos < want.size()) {
      int32_t count = std::min<int32_t>(left, 1 + static_cast<int32_t>(rng.below(3000)));
      const int32_t count0 = count;
      int32_t room = std::min<int32_t>(static_cast<int32_t>(want.size() - pos), 1 + static_cast<int32_t>(rng.below(static_cast<uint32_t>(max_room))));
      uint8_t* o = got.data() + pos;
      const Status r = veksDecodeLZ77_8u(&p, &count, &o, &room, FlushNone, st.get());
      ASSERT_TRUE(r == StatusOk || r == StatusDstFull) << "room " << max_room << " status " << r;
      left -= count0 - count;
      pos = static_cast<size_t>(o - got.data());
    }
    EXPECT_EQ(left, 0) << "room " << max_room;
    ASSERT_TRUE(got == want) << "room " << max_room;
  }
}

// One-pass: a pending match across calls, a match straddling the call start,
// and the window after a long call.
TEST(DecodeOnePass, PendingMatchAndHistory) {
  Bits b;
  b.put(1, 1).put(1, 2);
  zrdec::fixed_literal(b, 'k');
  zrdec::fixed_match(b, 258, 1);
  zrdec::fixed_literal(b, 'e');
  zrdec::fixed_end(b);
  const Bytes s = b.bytes();
  auto st = make_state();
  Call c{s.data(), static_cast<int32_t>(s.size())};
  Bytes out(400, 0);
  uint8_t* o = out.data();
  int32_t room = 101;
  ASSERT_EQ(veksDecodeLZ77FixedHuffFull_8u(&c.in, &c.in_len, &o, &room, FlushNone, st.get()), StatusDstFull);
  EXPECT_EQ(fields(st.get()).pending_length, 158);
  room = 200;
  ASSERT_EQ(veksDecodeLZ77FixedHuffFull_8u(&c.in, &c.in_len, &o, &room, FlushNone, st.get()), StatusStreamEnd);
  Bytes expect(259, 'k');
  expect.push_back('e');
  EXPECT_TRUE(Bytes(out.begin(), out.begin() + (o - out.data())) == expect);

  // A 10-byte match reaching 3 bytes before this call: 3 from history, then repeats.
  Bits m;
  m.put(0, 1).put(1, 2);
  for (uint8_t ch : {'a', 'b', 'c'}) zrdec::fixed_literal(m, ch);
  zrdec::fixed_end(m);
  m.put(1, 1).put(1, 2);
  zrdec::fixed_match(m, 10, 3);
  zrdec::fixed_end(m);
  const Bytes ms = m.bytes();
  auto st2 = make_state();
  Call c2{ms.data(), static_cast<int32_t>(ms.size())};
  Bytes o2(20, 0);
  uint8_t* p2 = o2.data();
  int32_t r2 = 20;
  ASSERT_EQ(veksDecodeLZ77FixedHuffFull_8u(&c2.in, &c2.in_len, &p2, &r2, FlushNone, st2.get()), StatusOk);
  uint8_t* second = p2;
  ASSERT_EQ(veksDecodeLZ77FixedHuffFull_8u(&c2.in, &c2.in_len, &p2, &r2, FlushNone, st2.get()), StatusStreamEnd);
  EXPECT_EQ(std::string(second, p2), "abcabcabca");

  // 40,000 bytes in one stored block copied at once: windowPos 0, the last 32 KiB kept.
  const Bytes big = zrtest::random_bytes(40000, 4);
  Bytes sb = {0x01, static_cast<uint8_t>(40000 & 0xFF), static_cast<uint8_t>(40000 >> 8),
              static_cast<uint8_t>(~40000 & 0xFF), static_cast<uint8_t>((~40000 >> 8) & 0xFF)};
  sb.insert(sb.end(), big.begin(), big.end());
  auto st3 = make_state();
  Call c3{sb.data(), static_cast<int32_t>(sb.size())};
  LZ77HuffMode type;
  ASSERT_EQ(veksDecodeLZ77GetBlockType_8u(&c3.in, &c3.in_len, &type, st3.get()), StatusOk);
  Bytes o3(40000);
  uint8_t* p3 = o3.data();
  int32_t r3 = 40000;
  ASSERT_EQ(veksDecodeLZ77StoredBlock_8u(&c3.in, &c3.in_len, &p3, &r3, st3.get()), StatusStreamEnd);
  EXPECT_EQ(o3, big);
  EXPECT_EQ(fields(st3.get()).window_pos, 0);
  EXPECT_EQ(std::memcmp(fields(st3.get()).window, big.data() + 40000 - 32768, 32768), 0);
}

// Output full exactly when the input is used up, 9 bits still buffered:
// the last byte loaded goes back, and only a byte this call loaded.
TEST(DecodeOnePass, HandBackOnFullOutput) {
  Bits b;
  b.put(1, 1).put(1, 2);
  for (int i = 0; i < 5; ++i) zrdec::fixed_literal(b, 'a' + i);
  zrdec::fixed_end(b);
  const Bytes s = b.bytes();  // 3 + 40 + 7 = 50 bits in 7 bytes
  // Room for 4 literals: they end at bit 35; the 5th literal and EOB remain.
  auto st = make_state();
  Call c{s.data(), static_cast<int32_t>(s.size())};
  uint8_t out[8];
  uint8_t* o = out;
  int32_t room = 4;
  ASSERT_EQ(veksDecodeLZ77FixedHuffFull_8u(&c.in, &c.in_len, &o, &room, FlushNone, st.get()), StatusDstFull);
  EXPECT_EQ(c.in_len, 1);
  EXPECT_EQ(c.in, s.data() + s.size() - 1);
  EXPECT_EQ(fields(st.get()).bit_count, 56 - 35 - 8);
  room = 4;
  ASSERT_EQ(veksDecodeLZ77FixedHuffFull_8u(&c.in, &c.in_len, &o, &room, FlushNone, st.get()), StatusStreamEnd);
  EXPECT_EQ(std::string(out, o), "abcde");

  // A call that loads nothing hands nothing back, even with a null input:
  // 'e' fills the room with the literal 'f' next and 13 bits buffered.
  const Bytes s6 = fixed_block(true, {'a', 'b', 'c', 'd', 'e', 'f'});
  auto st2 = make_state();
  Call c2{s6.data(), static_cast<int32_t>(s6.size())};
  o = out;
  room = 4;
  ASSERT_EQ(veksDecodeLZ77FixedHuffFull_8u(&c2.in, &c2.in_len, &o, &room, FlushNone, st2.get()), StatusDstFull);
  const uint8_t* null_in = nullptr;
  int32_t zero = 0;
  room = 1;
  fields(st2.get()).pending_length = 0;
  EXPECT_EQ(veksDecodeLZ77FixedHuffFull_8u(&null_in, &zero, &o, &room, FlushNone, st2.get()), StatusDstFull);
  EXPECT_EQ(null_in, nullptr);
  EXPECT_EQ(zero, 0);
  EXPECT_EQ(fields(st2.get()).bit_count, 13);

  // The same call on the five-literal stream meets the end-of-block code
  // with 5 of its 7 bits buffered: 32, as more input alone may end the block,
  // again handing nothing back. The byte handed back before then ends it
  // with no room, and the input stops just past the stream.
  auto st3 = make_state();
  Call c3{s.data(), static_cast<int32_t>(s.size())};
  o = out;
  room = 4;
  ASSERT_EQ(veksDecodeLZ77FixedHuffFull_8u(&c3.in, &c3.in_len, &o, &room, FlushNone, st3.get()), StatusDstFull);
  ASSERT_EQ(c3.in_len, 1);
  null_in = nullptr;
  room = 1;
  EXPECT_EQ(veksDecodeLZ77FixedHuffFull_8u(&null_in, &zero, &o, &room, FlushNone, st3.get()), StatusSrcExhausted);
  EXPECT_EQ(null_in, nullptr);
  EXPECT_EQ(zero, 0);
  EXPECT_EQ(room, 0);
  EXPECT_EQ(veksDecodeLZ77FixedHuffFull_8u(&c3.in, &c3.in_len, &o, &room, FlushNone, st3.get()), StatusStreamEnd);
  EXPECT_EQ(c3.in, s.data() + s.size());
  EXPECT_EQ(std::string(out, o), "abcde");
}

TEST(DecodeOnePass, DistanceBeyondHistory) {
  for (int path = 0; path < 2; ++path) {
    // 100-byte dictionary: distance 100 reaches its first byte, 101 is -6.
    const Bytes dict = zrtest::random_bytes(100, 8);
    for (uint32_t dist : {100u, 101u}) {
      Bits b;
      b.put(1, 1).put(1, 2);
      zrdec::fixed_match(b, 3, dist);
      zrdec::fixed_end(b);
      const Bytes s = b.bytes();
      auto st = make_state();
      ASSERT_EQ(veksDecodeLZ77SetDictionary_8u(dict.data(), 100, st.get()), StatusOk);
      Call c{s.data(), static_cast<int32_t>(s.size())};
      const Status want = dist == 100 ? StatusStreamEnd : StatusBadSize;
      if (path == 0) {
        uint8_t out[8];
        uint8_t* o = out;
        int32_t room = 8;
        ASSERT_EQ(veksDecodeLZ77FixedHuffFull_8u(&c.in, &c.in_len, &o, &room, FlushNone, st.get()), want);
        if (want == StatusStreamEnd) {
          EXPECT_TRUE(Bytes(out, out + 3) == Bytes(dict.begin(), dict.begin() + 3));
        }
      } else {
        LZ77Pair pairs[4];
        LZ77Pair* pp = pairs;
        int32_t proom = 4;
        ASSERT_EQ(veksDecodeLZ77FixedHuff_8u(&c.in, &c.in_len, &pp, &proom, FlushNone, st.get()), StatusStreamEnd);
        const LZ77Pair* q = pairs;
        int32_t n = 1;
        uint8_t out[8];
        uint8_t* o = out;
        int32_t room = 8;
        ASSERT_EQ(veksDecodeLZ77_8u(&q, &n, &o, &room, FlushNone, st.get()), want);
      }
    }
  }
  // A previous stream's bytes are not reachable after Reset.
  const Bytes first = fixed_block(true, {'s', 'e', 'c', 'r', 'e', 't'});
  Bits b;
  b.put(1, 1).put(1, 2);
  zrdec::fixed_match(b, 6, 6);
  zrdec::fixed_end(b);
  const Bytes second = b.bytes();
  auto st = make_state();
  uint8_t out[16];
  uint8_t* o = out;
  int32_t room = 16;
  Call c{first.data(), static_cast<int32_t>(first.size())};
  ASSERT_EQ(veksDecodeLZ77FixedHuffFull_8u(&c.in, &c.in_len, &o, &room, FlushNone, st.get()), StatusStreamEnd);
  veksDecodeLZ77Reset_8u(st.get());
  c = {second.data(), static_cast<int32_t>(second.size())};
  EXPECT_EQ(veksDecodeLZ77FixedHuffFull_8u(&c.in, &c.in_len, &o, &room, FlushNone, st.get()), StatusBadSize);
}

// A dynamic block whose distance code has lengths 1..15 (all long codes
// under one 8-bit root, too many for the packed tables): the fast loops run
// over the 10-bit tables instead, with the same output on both paths at
// every chunking, a distance beyond the history still refused.
TEST(DecodeBlocks, DistanceCodeBeyondThePackedTables) {
  std::vector<uint16_t> lengths(286 + 30, 0);
  for (int s = 0; s < 286; ++s) lengths[static_cast<size_t>(s)] = s < 256 ? 9 : 8;
  for (int s = 0; s < 15; ++s) lengths[static_cast<size_t>(286 + s)] = static_cast<uint16_t>(s + 1);
  lengths[286 + 15] = 15;
  // Canonical codes of one alphabet.
  auto codes_of = [&](size_t first, size_t count) {
    std::vector<uint32_t> code(count, 0);
    uint32_t next = 0;
    for (uint16_t len = 1; len <= 15; ++len) {
      for (size_t s = 0; s < count; ++s)
        if (lengths[first + s] == len) code[s] = next++;
      next <<= 1;
    }
    return code;
  };
  const std::vector<uint32_t> lit_code = codes_of(0, 286), dist_code = codes_of(286, 30);
  static const uint16_t kDistBase[16] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193};
  static const uint8_t kDistExtra[16] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6};

  auto stream = [&](bool match_first, Bytes* expect) {
    Bits b;
    b.put(1, 1).put(2, 2).put(286 - 257, 5).put(30 - 1, 5).put(19 - 4, 4);
    // Code-length code: symbols 0..15 of 4 bits each, so symbol s is code s.
    static const int kClOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (int i = 0; i < 19; ++i) b.put(kClOrder[i] < 16 ? 4 : 0, 3);
    for (uint16_t len : lengths) b.code(len, 4);
    zrtest::Rng rng(11);
    Bytes out;
    if (match_first) {  // distance 1 before any output: malformed
      b.code(lit_code[257], 8);
      b.code(dist_code[0], 1);
    }
    for (int i = 0; i < 3000; ++i) {
      if (out.size() < 300 || rng.below(3) == 0) {
        const auto c = static_cast<uint8_t>(rng.below(256));
        b.code(lit_code[c], 9);
        out.push_back(c);
        continue;
      }
      // Lengths 3..10 (symbols 257..264, no extra bits), every distance code.
      const uint32_t length = 3 + static_cast<uint32_t>(rng.below(8));
      const auto ds = static_cast<size_t>(rng.below(16));
      const uint32_t extra = static_cast<uint32_t>(rng.below(1u << kDistExtra[ds]));
      const uint32_t dist = kDistBase[ds] + extra;
      b.code(lit_code[257 + length - 3], 8);
      b.code(dist_code[ds], lengths[286 + ds]);
      b.put(extra, kDistExtra[ds]);
      for (uint32_t k = 0; k < length; ++k) out.push_back(out[out.size() - dist]);
    }
    b.code(lit_code[256], 8);
    *expect = out;
    return b.bytes();
  };
  Bytes expect;
  const Bytes s = stream(false, &expect);
  for (const zrdec::Chunking c : {zrdec::Chunking{1 << 20, 1 << 20, 8192}, zrdec::Chunking{1, 1 << 20, 8192},
                                  zrdec::Chunking{1 << 20, 1, 1}, zrdec::Chunking{13, 300, 7}}) {
    const zrdec::DecodeResult one = zrdec::decode_one_pass(s, expect.size(), c);
    ASSERT_TRUE(one.ok) << one.error;
    EXPECT_TRUE(one.out == expect) << "one pass, " << c.in_bytes << "/" << c.out_bytes;
    const zrdec::DecodeResult two = zrdec::decode_two_stage(s, expect.size(), c);
    ASSERT_TRUE(two.ok) << two.error;
    EXPECT_TRUE(two.out == expect) << "two stages, " << c.in_bytes << "/" << c.out_bytes;
  }
  // The block did take the 10-bit tables.
  auto st = make_state();
  Call c{s.data(), static_cast<int32_t>(s.size())};
  LZ77HuffMode type = -1;
  ASSERT_EQ(veksDecodeLZ77GetBlockType_8u(&c.in, &c.in_len, &type, st.get()), StatusOk);
  Bytes out(expect.size() + 300);
  uint8_t* o = out.data();
  int32_t room = static_cast<int32_t>(out.size());
  ASSERT_EQ(veksDecodeLZ77DynamicHuffFull_8u(&c.in, &c.in_len, &o, &room, FlushNone, st.get()), StatusStreamEnd);
  EXPECT_EQ(fields(st.get()).fast_tables.usable, 0u);
  // A distance beyond the history, met by the fast loop, is refused.
  Bytes unused;
  const Bytes bad = stream(true, &unused);
  auto st2 = make_state();
  c = {bad.data(), static_cast<int32_t>(bad.size())};
  ASSERT_EQ(veksDecodeLZ77GetBlockType_8u(&c.in, &c.in_len, &type, st2.get()), StatusOk);
  o = out.data();
  room = static_cast<int32_t>(out.size());
  EXPECT_EQ(veksDecodeLZ77DynamicHuffFull_8u(&c.in, &c.in_len, &o, &room, FlushNone, st2.get()), StatusBadSize);
  EXPECT_EQ(o, out.data());
}

TEST(DecodeStored, LengthsBufferedBytesAndTrailer) {
  // NLEN off by one bit: -6 from both functions, again on a repeat.
  const Bytes bad = {0x01, 0x05, 0x00, 0xFA, 0xFE, 'a', 'b', 'c', 'd', 'e'};
  {
    auto st = make_state();
    Call c{bad.data(), static_cast<int32_t>(bad.size())};
    LZ77Pair pairs[8];
    LZ77Pair* pp = pairs;
    int32_t room = 8;
    EXPECT_EQ(veksDecodeLZ77StoredHuff_8u(&c.in, &c.in_len, &pp, &room, st.get()), StatusBadSize);
    EXPECT_EQ(veksDecodeLZ77StoredHuff_8u(&c.in, &c.in_len, &pp, &room, st.get()), StatusBadSize);
    auto st2 = make_state();
    Call c2{bad.data(), static_cast<int32_t>(bad.size())};
    LZ77HuffMode type;
    ASSERT_EQ(veksDecodeLZ77GetBlockType_8u(&c2.in, &c2.in_len, &type, st2.get()), StatusOk);
    uint8_t out[8];
    uint8_t* o = out;
    int32_t oroom = 8;
    EXPECT_EQ(veksDecodeLZ77StoredBlock_8u(&c2.in, &c2.in_len, &o, &oroom, st2.get()), StatusBadSize);
    EXPECT_EQ(veksDecodeLZ77StoredBlock_8u(&c2.in, &c2.in_len, &o, &oroom, st2.get()), StatusBadSize);
  }
  // LEN 0 (a flush marker): 0 and phase 0, on both paths.
  const Bytes empty = {0x00, 0x00, 0x00, 0xFF, 0xFF};
  {
    auto st = make_state();
    Call c{empty.data(), 5};
    LZ77Pair pairs[1];
    LZ77Pair* pp = pairs;
    int32_t room = 1;
    EXPECT_EQ(veksDecodeLZ77StoredHuff_8u(&c.in, &c.in_len, &pp, &room, st.get()), StatusOk);
    EXPECT_EQ(fields(st.get()).phase, DecodePhaseBlockHeader);
    auto st2 = make_state();
    Call c2{empty.data(), 5};
    LZ77HuffMode type;
    ASSERT_EQ(veksDecodeLZ77GetBlockType_8u(&c2.in, &c2.in_len, &type, st2.get()), StatusOk);
    uint8_t out[1];
    uint8_t* o = out;
    int32_t oroom = 1;
    EXPECT_EQ(veksDecodeLZ77StoredBlock_8u(&c2.in, &c2.in_len, &o, &oroom, st2.get()), StatusOk);
    EXPECT_EQ(fields(st2.get()).phase, DecodePhaseBlockHeader);
  }
  // A fixed block whose look-ahead holds a whole final stored block (LEN 1)
  // and the first bytes of a trailer: the data byte comes from the bit buffer
  // and the trailer goes back to the input on both paths.
  Bits sb;
  sb.put(0, 1).put(1, 2);
  zrdec::fixed_literal(sb, 'f');
  zrdec::fixed_end(sb);
  sb.put(1, 1).put(0, 2).align();
  for (uint8_t x : Bytes{0x01, 0x00, 0xFE, 0xFF, 'S', 'T', 'R', 'L'}) sb.byte(x);
  const Bytes s = sb.bytes();
  const size_t trailer_at = s.size() - 3;
  for (int path = 0; path < 2; ++path) {
    auto st = make_state();
    Call c{s.data(), static_cast<int32_t>(s.size())};
    LZ77HuffMode type;
    Bytes out(8);
    uint8_t* o = out.data();
    int32_t room = 8;
    LZ77Pair pairs[8];
    LZ77Pair* pp = pairs;
    int32_t proom = 8;
    if (path == 0) {
      ASSERT_EQ(veksDecodeLZ77FixedHuffFull_8u(&c.in, &c.in_len, &o, &room, FlushNone, st.get()), StatusOk);
      ASSERT_EQ(veksDecodeLZ77GetBlockType_8u(&c.in, &c.in_len, &type, st.get()), StatusOk);
      ASSERT_EQ(type, HuffModeStored);
      ASSERT_EQ(veksDecodeLZ77StoredBlock_8u(&c.in, &c.in_len, &o, &room, st.get()), StatusStreamEnd);
      EXPECT_EQ(std::string(out.data(), o), "fS");
    } else {
      ASSERT_EQ(veksDecodeLZ77FixedHuff_8u(&c.in, &c.in_len, &pp, &proom, FlushNone, st.get()), StatusOk);
      // The query leaves phase 8; the pair decoder continues the announced block.
      ASSERT_EQ(veksDecodeLZ77GetBlockType_8u(&c.in, &c.in_len, &type, st.get()), StatusOk);
      ASSERT_EQ(veksDecodeLZ77StoredHuff_8u(&c.in, &c.in_len, &pp, &proom, st.get()), StatusStreamEnd);
      ASSERT_EQ(pp - pairs, 2);
      EXPECT_EQ(pairs[1].length, 'S');
    }
    EXPECT_EQ(c.in, s.data() + trailer_at);
    EXPECT_EQ(fields(st.get()).bit_count, 0);
  }
}

// A copy taken in the middle of a dynamic header finishes the block exactly
// as the original does.
TEST(DecodeState, CopyStateMidDynamicHeader) {
#if defined(ZR_HAVE_ZLIB)
  const Bytes data = zrtest::text_like(5000, 13);
  const Bytes comp = zrtest::zlib_raw_deflate(data, 9);
  auto a = make_state();
  auto b = make_state();
  Call c{comp.data(), 20};
  LZ77Pair pairs[16];
  LZ77Pair* pp = pairs;
  int32_t room = 16;
  ASSERT_EQ(veksDecodeLZ77DynamicHuff_8u(&c.in, &c.in_len, &pp, &room, FlushNone, a.get()), StatusSrcExhausted);
  ASSERT_EQ(fields(a.get()).phase, DecodePhaseCodeLengths);
  ASSERT_EQ(veksDecodeLZ77CopyState_8u(a.get(), b.get()), StatusOk);
  Bytes outs[2];
  for (int k = 0; k < 2; ++k) {
    LZ77DecodeState* st = k == 0 ? a.get() : b.get();
    Call ck{c.in, static_cast<int32_t>(comp.data() + comp.size() - c.in)};
    outs[k].resize(data.size() + 16);
    uint8_t* o = outs[k].data();
    int32_t oroom = static_cast<int32_t>(outs[k].size());
    ASSERT_EQ(veksDecodeLZ77DynamicHuffFull_8u(&ck.in, &ck.in_len, &o, &oroom, FlushNone, st), StatusStreamEnd);
    outs[k].resize(static_cast<size_t>(o - outs[k].data()));
  }
  EXPECT_EQ(outs[0], outs[1]);
  EXPECT_EQ(outs[0], data);

  // Reset after the stream: pair pointer and checksum mode kept, stage 0,
  // the next query reads a fresh header.
  LZ77Pair mine[8192];
  veksDecodeLZ77SetPairs_8u(mine, 5, 6, a.get());
  veksDecodeLZ77SetStatus_8u(DeflateStatusFinal, a.get());
  fields(a.get()).checksum_mode = LZ77ChecksumCrc32;
  ASSERT_EQ(veksDecodeLZ77Reset_8u(a.get()), StatusOk);
  LZ77Pair* gp;
  int32_t gpos, glen;
  DeflateStatus status;
  veksDecodeLZ77GetPairs_8u(&gp, &gpos, &glen, a.get());
  veksDecodeLZ77GetStatus_8u(&status, a.get());
  EXPECT_EQ(gp, mine);
  EXPECT_EQ(gpos, 0);
  EXPECT_EQ(glen, 8192);
  EXPECT_EQ(status, DeflateStatusInit);
  EXPECT_EQ(fields(a.get()).checksum_mode, LZ77ChecksumCrc32);
  const Bytes f = fixed_block(true, {'r'});
  Call cf{f.data(), static_cast<int32_t>(f.size())};
  LZ77HuffMode type;
  ASSERT_EQ(veksDecodeLZ77GetBlockType_8u(&cf.in, &cf.in_len, &type, a.get()), StatusOk);
  EXPECT_EQ(type, HuffModeFixed);
#else
  GTEST_SKIP() << "zlib not found";
#endif
}

TEST(DecodeState, ArgumentChecks) {
  auto st = make_state();
  const uint8_t byte = 0;
  const uint8_t* in = &byte;
  int32_t len = 1, room = 1, neg = -1;
  uint8_t out[1];
  uint8_t* o = out;
  LZ77Pair pairs[1];
  LZ77Pair* pp = pairs;
  LZ77Pair* null_pairs = nullptr;
  const uint8_t* null_in = nullptr;
  LZ77HuffMode type;
  EXPECT_EQ(veksDecodeLZ77Init_8u(LZ77ChecksumNone, nullptr), StatusNullPtr);
  EXPECT_EQ(veksDecodeLZ77InitAlloc_8u(LZ77ChecksumNone, nullptr), StatusNullPtr);
  EXPECT_EQ(veksDecodeLZ77Reset_8u(nullptr), StatusNullPtr);
  EXPECT_EQ(veksDecodeLZ77SetDictionary_8u(nullptr, 1, st.get()), StatusNullPtr);
  EXPECT_EQ(veksDecodeLZ77SetDictionary_8u(&byte, 0, st.get()), StatusBadSize);
  EXPECT_EQ(veksDecodeLZ77CopyState_8u(st.get(), nullptr), StatusNullPtr);
  EXPECT_EQ(veksDecodeLZ77GetBlockType_8u(&null_in, &len, &type, st.get()), StatusNullPtr);
  EXPECT_EQ(veksDecodeLZ77GetBlockType_8u(&in, &neg, &type, st.get()), StatusBadSize);
  EXPECT_EQ(veksDecodeLZ77FixedHuff_8u(&in, &len, &null_pairs, &room, FlushNone, st.get()), StatusNullPtr);
  EXPECT_EQ(veksDecodeLZ77DynamicHuff_8u(&in, &neg, &pp, &room, FlushNone, st.get()), StatusBadSize);
  EXPECT_EQ(veksDecodeLZ77FixedHuffFull_8u(&in, &len, &o, &neg, FlushNone, st.get()), StatusBadSize);
  int32_t zero = 0;
  EXPECT_EQ(veksDecodeLZ77DynamicHuffFull_8u(&in, &len, &o, &zero, FlushNone, st.get()), StatusDstFull);
  EXPECT_EQ(veksDecodeLZ77StoredHuff_8u(&in, &len, &pp, &room, nullptr), StatusNullPtr);
  EXPECT_EQ(veksDecodeLZ77StoredBlock_8u(&in, &len, &o, &zero, st.get()), StatusDstFull);
  const LZ77Pair* cp = pairs;
  EXPECT_EQ(veksDecodeLZ77_8u(&cp, &neg, &o, &room, FlushNone, st.get()), StatusBadSize);
  EXPECT_EQ(veksDecodeLZ77_8u(nullptr, &len, &o, &room, FlushNone, st.get()), StatusNullPtr);
  // None of these touched the state or consumed input.
  EXPECT_EQ(in, &byte);
  EXPECT_EQ(fields(st.get()).bit_count, 0);
}

}  // namespace
