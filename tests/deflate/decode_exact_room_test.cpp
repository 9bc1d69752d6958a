// Output room that runs out exactly where a block ends. The end-of-block code
// writes nothing, so a decoder with no room left must still read it: a
// buffer of exactly the decoded size reaches 34 on both paths (room counted
// in bytes one-pass, in pairs two-stage), and room that runs out at a block
// end in the middle of a stream ends that block. With no room, the next
// symbol being a literal or match is 33 with nothing taken; input that ends
// inside bits that may still be the end-of-block code is 32.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "support/guarded.h"
#include "support/inflate_blocks.h"
#include "support/test_data.h"
#include "deflate/decode_support.h"

#if defined(ZR_HAVE_ZLIB)
#include <zlib.h>
#endif

namespace {

using zrdec::Bits;
using zrdec::Bytes;
using zrdec::fields;
using zrdec::make_state;

const Bytes kTrailer = {'T', 'R', 'A', 'I', 'L', 'E', 'R', '!'};

// Where the input, the bit buffer and the block phase stand.
struct Position {
  const uint8_t* in;
  int32_t len;
  uint64_t bits;
  int32_t count;
  DecodePhase phase;
  bool operator==(const Position& o) const {
    return in == o.in && len == o.len && bits == o.bits && count == o.count && phase == o.phase;
  }
};
Position position(const uint8_t* in, int32_t len, LZ77DecodeState* st) {
  const auto& f = fields(st);
  return {in, len, f.bit_buffer, f.bit_count, f.phase};
}

// One block-decoder call for `type`: one pass (bytes) or two-stage (pairs).
constexpr auto& one_pass_call = zrtest::decode_block_bytes;
constexpr auto& pair_call = zrtest::decode_block_pairs;

// ---- hand-made blocks ---------------------------------------------------------

struct Stream {
  Bytes bytes;      // the deflate data and the trailer behind it
  size_t data_end;  // where the trailer starts
};

Stream with_trailer(const Bits& b) {
  Stream s{b.bytes(), 0};
  s.data_end = s.bytes.size();
  s.bytes.insert(s.bytes.end(), kTrailer.begin(), kTrailer.end());
  return s;
}

// After k nine-bit literals (each moves the bit alignment by one) and 'a',
// the room is used up and `next` follows: the end-of-block code (7 zero bits),
// the literal 'b' (first bit 1) or the match (3, 1) (code 0000001). Input is
// cut after every byte: while the cut leaves only a prefix of the end code,
// more input may end the block (32); once the bits show another symbol, the
// room is what is missing (33, and a repeat with all the input takes
// nothing). With all input, a final end-of-block code is 34 at room 0 with
// the input just past the stream.
TEST(DecodeExactRoom, NextSymbolAtNoRoomAtEveryBitAlignment) {
  enum Next { kEnd, kLiteral, kMatch };
  for (int k = 0; k < 8; ++k) {
    for (Next next : {kEnd, kLiteral, kMatch}) {
      Bits b;
      b.put(1, 1).put(1, 2);
      for (int i = 0; i < k; ++i) zrdec::fixed_literal(b, 200);
      zrdec::fixed_literal(b, 'a');
      const size_t next_bit = 3 + 9 * static_cast<size_t>(k) + 8;
      if (next == kLiteral) zrdec::fixed_literal(b, 'b');
      if (next == kMatch) zrdec::fixed_match(b, 3, 1);
      zrdec::fixed_end(b);
      const Stream s = with_trailer(b);
      const auto room0 = static_cast<int32_t>(k + 1);
      for (size_t cut = 0; cut <= s.data_end; ++cut) {
        for (int path = 0; path < 2; ++path) {
          const std::string where = "k " + std::to_string(k) + " next " + std::to_string(next) + " cut " +
                                    std::to_string(cut) + (path == 0 ? " one-pass" : " two-stage");
          auto st = make_state();
          const uint8_t* in = s.bytes.data();
          int32_t len = static_cast<int32_t>(cut);
          Bytes out(16);
          uint8_t* o = out.data();
          LZ77Pair pairs[16];
          LZ77Pair* pp = pairs;
          int32_t room = room0;
          auto call = [&] {
            return path == 0 ? veksDecodeLZ77FixedHuffFull_8u(&in, &len, &o, &room, FlushNone, st.get())
                             : veksDecodeLZ77FixedHuff_8u(&in, &len, &pp, &room, FlushNone, st.get());
          };
          const size_t have = 8 * cut;
          Status want;
          if (have < next_bit) want = StatusSrcExhausted;
          else if (next == kEnd) want = have >= next_bit + 7 ? StatusStreamEnd : StatusSrcExhausted;
          else if (next == kLiteral) want = have > next_bit ? StatusDstFull : StatusSrcExhausted;
          else want = have >= next_bit + 7 ? StatusDstFull : StatusSrcExhausted;
          ASSERT_EQ(call(), want) << where;
          if (want == StatusSrcExhausted) {
            ASSERT_EQ(len, 0) << where;
          }
          if (want != StatusStreamEnd) {
            // The rest of the input with whatever room is left.
            len = static_cast<int32_t>(s.bytes.data() + s.bytes.size() - in);
            const Status r = call();
            ASSERT_EQ(room, 0) << where;
            if (next != kEnd) {
              ASSERT_EQ(r, StatusDstFull) << where;
              const Position before = position(in, len, st.get());
              ASSERT_EQ(call(), StatusDstFull) << where;
              ASSERT_TRUE(position(in, len, st.get()) == before) << where << ": 33 with no room took input";
              continue;
            }
            ASSERT_EQ(r, StatusStreamEnd) << where;
          }
          EXPECT_EQ(room, 0) << where;
          EXPECT_EQ(in, s.bytes.data() + s.data_end) << where << ": input not just past the stream";
          EXPECT_EQ(fields(st.get()).bit_count, 0) << where;
          if (path == 0) {
            EXPECT_EQ(out[static_cast<size_t>(k)], 'a') << where;
          } else {
            EXPECT_EQ(pairs[k].length, 'a') << where;
          }
        }
      }
    }
  }
}

// A match cut short by the room stays owed at room 0 (33, nothing taken).
// When the rest of it fills the room exactly, the end-of-block code behind
// it is still read in that call; a literal behind it is 33.
TEST(DecodeExactRoom, PendingMatchThenEndOfBlock) {
  for (bool literal_after : {false, true}) {
    Bits b;
    b.put(1, 1).put(1, 2);
    zrdec::fixed_literal(b, 'k');
    zrdec::fixed_match(b, 258, 1);
    if (literal_after) zrdec::fixed_literal(b, 'e');
    zrdec::fixed_end(b);
    const Stream s = with_trailer(b);
    auto st = make_state();
    const uint8_t* in = s.bytes.data();
    auto len = static_cast<int32_t>(s.bytes.size());
    zrtest::GuardedBuffer out(259);  // exactly 'k' and the match
    uint8_t* o = out.data();
    int32_t room = 101;
    ASSERT_EQ(veksDecodeLZ77FixedHuffFull_8u(&in, &len, &o, &room, FlushNone, st.get()), StatusDstFull);
    ASSERT_EQ(fields(st.get()).pending_length, 158);
    const Position before = position(in, len, st.get());
    ASSERT_EQ(veksDecodeLZ77FixedHuffFull_8u(&in, &len, &o, &room, FlushNone, st.get()), StatusDstFull);
    EXPECT_TRUE(position(in, len, st.get()) == before);
    EXPECT_EQ(fields(st.get()).pending_length, 158);
    room = 158;
    const Status r = veksDecodeLZ77FixedHuffFull_8u(&in, &len, &o, &room, FlushNone, st.get());
    EXPECT_EQ(room, 0);
    EXPECT_EQ(o, out.data() + 259);
    EXPECT_TRUE(std::all_of(out.data(), out.data() + 259, [](uint8_t c) { return c == 'k'; }));
    if (literal_after) {
      EXPECT_EQ(r, StatusDstFull);
    } else {
      EXPECT_EQ(r, StatusStreamEnd);
      EXPECT_EQ(in, s.bytes.data() + s.data_end);
    }
  }
}

// A final dynamic block holding only its end-of-block code: HLIT 257, HDIST 1,
// 'a' and end-of-block with 1-bit codes, one unused distance code.
Stream empty_dynamic_block() {
  static const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  int cl_len[19] = {};
  cl_len[0] = cl_len[1] = cl_len[17] = cl_len[18] = 2;  // codes 00, 01, 10, 11
  Bits b;
  b.put(1, 1).put(2, 2).put(0, 5).put(0, 5).put(18 - 4, 4);
  for (int i = 0; i < 18; ++i) b.put(static_cast<uint32_t>(cl_len[kOrder[i]]), 3);
  auto zeros = [&](int n) {
    while (n > 0) {
      const int m = std::min(n, 138);
      b.code(3, 2).put(static_cast<uint32_t>(m - 11), 7);
      n -= m;
    }
  };
  zeros(97);         // 0..96
  b.code(1, 2);      // 'a': 1
  zeros(158);        // 98..255
  b.code(1, 2);      // end of block: 1
  b.code(0, 2);      // the distance code: 0
  b.code(1, 1);      // end of block ('a' is 0)
  return with_trailer(b);
}

// Blocks entered with no room at all. One whose first symbol ends it is
// finished, its header read on the way, also with the input one byte per
// call (32 until the end code is in). One with data is 33 and takes nothing,
// not even the dynamic header, which the next call with room reads again.
TEST(DecodeExactRoom, BlockEnteredWithNoRoom) {
  const Stream empty_dyn = empty_dynamic_block();
#if defined(ZR_HAVE_ZLIB)
  {  // the fixture is a valid stream with no output
    z_stream z{};
    ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
    uint8_t sink[4];
    z.next_in = const_cast<uint8_t*>(empty_dyn.bytes.data());
    z.avail_in = static_cast<uInt>(empty_dyn.data_end);
    z.next_out = sink;
    z.avail_out = sizeof(sink);
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(z.total_out, 0u);
    inflateEnd(&z);
  }
#endif
  Bits fixed_empty;
  fixed_empty.put(1, 1).put(1, 2);
  zrdec::fixed_end(fixed_empty);
  const struct {
    const char* name;
    Stream s;
    LZ77HuffMode type;
  } ends[] = {{"empty dynamic", empty_dyn, HuffModeDynamic}, {"empty fixed", with_trailer(fixed_empty), HuffModeFixed}};
  for (const auto& e : ends) {
    for (int path = 0; path < 2; ++path) {
      for (int32_t step : {1 << 20, 1}) {
        for (bool query_first : {false, true}) {
          const std::string where = std::string(e.name) + (path == 0 ? " one-pass" : " two-stage") + " step " +
                                    std::to_string(step) + (query_first ? " after the query" : "");
          auto st = make_state();
          const uint8_t* in = e.s.bytes.data();
          const uint8_t* const end = in + e.s.bytes.size();
          uint8_t byte_out[1];
          uint8_t* o = byte_out;
          LZ77Pair pair_out[1];
          LZ77Pair* pp = pair_out;
          Status r = StatusSrcExhausted;
          for (int calls = 0; calls < 1000 && r == StatusSrcExhausted; ++calls) {
            auto len = static_cast<int32_t>(std::min<ptrdiff_t>(step, end - in));
            if (query_first) {
              LZ77HuffMode type;
              r = veksDecodeLZ77GetBlockType_8u(&in, &len, &type, st.get());
              if (r == StatusSrcExhausted) continue;
              ASSERT_EQ(r, StatusOk) << where;
              ASSERT_EQ(type, e.type) << where;
              len = static_cast<int32_t>(std::min<ptrdiff_t>(step, end - in));
            }
            int32_t room = 0;
            r = path == 0 ? one_pass_call(e.type, &in, &len, &o, &room, st.get())
                          : pair_call(e.type, &in, &len, &pp, &room, st.get());
          }
          ASSERT_EQ(r, StatusStreamEnd) << where;
          EXPECT_EQ(in, e.s.bytes.data() + e.s.data_end) << where;
        }
      }
    }
  }

#if defined(ZR_HAVE_ZLIB)
  // A dynamic block with data: 33 with nothing taken, entered from phase 0
  // or after the query; then an exactly sized buffer decodes it to 34.
  const Bytes data = zrtest::text_like(3000, 17);
  const Bytes comp = zrtest::zlib_raw_deflate(data, 9);
  for (int path = 0; path < 2; ++path) {
    for (bool query_first : {false, true}) {
      auto st = make_state();
      const uint8_t* in = comp.data();
      auto len = static_cast<int32_t>(comp.size());
      if (query_first) {
        LZ77HuffMode type;
        ASSERT_EQ(veksDecodeLZ77GetBlockType_8u(&in, &len, &type, st.get()), StatusOk);
        ASSERT_EQ(type, HuffModeDynamic);
      }
      const Position before = position(in, len, st.get());
      zrtest::GuardedBuffer out(data.size());
      uint8_t* o = out.data();
      std::vector<LZ77Pair> pairs(data.size());
      LZ77Pair* pp = pairs.data();
      int32_t room = 0;
      const Status r = path == 0 ? veksDecodeLZ77DynamicHuffFull_8u(&in, &len, &o, &room, FlushNone, st.get())
                                 : veksDecodeLZ77DynamicHuff_8u(&in, &len, &pp, &room, FlushNone, st.get());
      ASSERT_EQ(r, StatusDstFull);
      ASSERT_TRUE(position(in, len, st.get()) == before) << "path " << path << " query " << query_first;
      if (path == 0) {
        room = static_cast<int32_t>(data.size());
        ASSERT_EQ(veksDecodeLZ77DynamicHuffFull_8u(&in, &len, &o, &room, FlushNone, st.get()), StatusStreamEnd);
        EXPECT_TRUE(Bytes(out.data(), o) == data);
      } else {
        room = static_cast<int32_t>(pairs.size());
        ASSERT_EQ(veksDecodeLZ77DynamicHuff_8u(&in, &len, &pp, &room, FlushNone, st.get()), StatusStreamEnd);
        const LZ77Pair* q = pairs.data();
        auto n = static_cast<int32_t>(pp - pairs.data());
        int32_t oroom = static_cast<int32_t>(data.size());
        ASSERT_EQ(veksDecodeLZ77_8u(&q, &n, &o, &oroom, FlushNone, st.get()), StatusStreamEnd);
        EXPECT_TRUE(Bytes(out.data(), o) == data);
      }
      EXPECT_EQ(in, comp.data() + comp.size());
    }
  }
#endif
}

// Stored blocks met with no room, on both paths: LEN 0 ends the block (0, or
// 34 with the trailer handed back); bytes to deliver are 33 (one-pass: with
// nothing taken), and the block then decodes with room; LEN/NLEN split over
// calls is 32 until it is in; a bad NLEN is -6.
TEST(DecodeExactRoom, StoredBlocksWithNoRoom) {
  struct Case {
    const char* name;
    Bytes block;  // header byte, then LEN, NLEN and data
    int32_t step;
    Status want;
  } cases[] = {
      {"LEN 0", {0x00, 0x00, 0x00, 0xFF, 0xFF}, 1 << 20, StatusOk},
      {"LEN 0 byte at a time", {0x00, 0x00, 0x00, 0xFF, 0xFF}, 1, StatusOk},
      {"final LEN 0", {0x01, 0x00, 0x00, 0xFF, 0xFF}, 1 << 20, StatusStreamEnd},
      {"final LEN 0 byte at a time", {0x01, 0x00, 0x00, 0xFF, 0xFF}, 1, StatusStreamEnd},
      {"LEN 3", {0x01, 0x03, 0x00, 0xFC, 0xFF, 'x', 'y', 'z'}, 1 << 20, StatusDstFull},
      {"bad NLEN", {0x01, 0x00, 0x00, 0xFE, 0xFF}, 1 << 20, StatusBadSize},
  };
  for (const Case& c : cases) {
    Bytes s = c.block;
    s.insert(s.end(), kTrailer.begin(), kTrailer.end());
    for (int path = 0; path < 2; ++path) {
      const std::string where = std::string(c.name) + (path == 0 ? " one-pass" : " two-stage");
      auto st = make_state();
      const uint8_t* in = s.data();
      const uint8_t* const end = s.data() + s.size();
      uint8_t byte_out[4];
      uint8_t* o = byte_out;
      LZ77Pair pair_out[4];
      LZ77Pair* pp = pair_out;
      Status r = StatusSrcExhausted;
      Position before{};
      int calls = 0;
      for (; calls < 100 && r == StatusSrcExhausted; ++calls) {
        auto len = static_cast<int32_t>(std::min<ptrdiff_t>(c.step, end - in));
        LZ77HuffMode type;
        r = veksDecodeLZ77GetBlockType_8u(&in, &len, &type, st.get());
        if (r == StatusSrcExhausted) continue;
        ASSERT_EQ(r, StatusOk) << where;
        ASSERT_EQ(type, HuffModeStored) << where;
        len = static_cast<int32_t>(std::min<ptrdiff_t>(c.step, end - in));
        before = position(in, len, st.get());
        int32_t room = 0;
        r = path == 0 ? one_pass_call(type, &in, &len, &o, &room, st.get())
                      : pair_call(type, &in, &len, &pp, &room, st.get());
        if (r == StatusDstFull && path == 0) {
          ASSERT_TRUE(position(in, len, st.get()) == before) << where << ": 33 took input";
        }
      }
      ASSERT_EQ(r, c.want) << where;
      if (c.step == 1) {
        EXPECT_GT(calls, 3) << where;
      }
      if (r == StatusOk) {
        EXPECT_EQ(fields(st.get()).phase, DecodePhaseBlockHeader) << where;
      }
      if (r == StatusStreamEnd) {
        EXPECT_EQ(in, s.data() + c.block.size()) << where;
      }
      if (r == StatusDstFull) {  // the same block then decodes with room
        int32_t room = 3;
        auto len = static_cast<int32_t>(end - in);
        r = path == 0 ? one_pass_call(HuffModeStored, &in, &len, &o, &room, st.get())
                      : pair_call(HuffModeStored, &in, &len, &pp, &room, st.get());
        EXPECT_EQ(r, StatusStreamEnd) << where;
        EXPECT_EQ(room, 0) << where;
        EXPECT_EQ(in, s.data() + c.block.size()) << where;
      }
    }
  }
}

// ---- streams from zlib -------------------------------------------------------

#if defined(ZR_HAVE_ZLIB)

// Raw deflate of `data` fed in pieces: pieces[i] = {end offset, flush after it}.
Bytes zlib_pieces(const Bytes& data, int level, int strategy, int mem_level,
                  const std::vector<std::pair<size_t, int>>& pieces) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, mem_level, strategy) != Z_OK) return {};
  Bytes out(deflateBound(&z, data.size()) + 64 * pieces.size() + 64);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  size_t pos = 0;
  for (const auto& [end, flush] : pieces) {
    z.next_in = const_cast<uint8_t*>(data.data() + pos);
    z.avail_in = static_cast<uInt>(end - pos);
    pos = end;
    if (deflate(&z, flush) == Z_STREAM_ERROR) return {};
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::vector<std::pair<size_t, int>> flush_every(size_t size, size_t every, int flush) {
  std::vector<std::pair<size_t, int>> p;
  for (size_t at = every; at < size; at += every) p.push_back({at, flush});
  p.push_back({size, Z_FINISH});
  return p;
}

// Output positions at which zlib's inflate ends a block (ascending, each
// once); the last is the decoded size.
std::vector<size_t> zlib_block_ends(const Bytes& comp, size_t size) {
  z_stream z{};
  inflateInit2(&z, -15);
  Bytes out(size + 1);
  z.next_in = const_cast<uint8_t*>(comp.data());
  z.avail_in = static_cast<uInt>(comp.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  std::vector<size_t> ends;
  for (;;) {
    const int r = inflate(&z, Z_BLOCK);
    if ((z.data_type & 128) && (ends.empty() || ends.back() != z.total_out)) ends.push_back(z.total_out);
    if (r != Z_OK) break;
  }
  if (ends.empty() || ends.back() != z.total_out) ends.push_back(z.total_out);
  inflateEnd(&z);
  return ends;
}

// Pair counts at every block end (ascending, each once), from the pair
// decoders with room to spare; the last is the stream's pair count.
std::vector<size_t> pair_block_ends(const Bytes& stream) {
  auto st = make_state();
  std::vector<LZ77Pair> pairs(1 << 18);
  const uint8_t* in = stream.data();
  auto len = static_cast<int32_t>(stream.size());
  size_t total = 0;
  std::vector<size_t> ends;
  for (;;) {
    LZ77HuffMode type;
    if (veksDecodeLZ77GetBlockType_8u(&in, &len, &type, st.get()) != StatusOk) return {};
    LZ77Pair* pp = pairs.data();
    auto room = static_cast<int32_t>(pairs.size());
    const Status r = pair_call(type, &in, &len, &pp, &room, st.get());
    total += static_cast<size_t>(pp - pairs.data());
    if (r != StatusOk && r != StatusStreamEnd) return {};
    if (ends.empty() || ends.back() != total) ends.push_back(total);
    if (r == StatusStreamEnd) return ends;
  }
}

struct Outcome {
  bool ok = false;
  std::string error;
  Bytes out;
  size_t consumed = 0;
};

Outcome failed(std::string why) {
  Outcome o;
  o.error = std::move(why);
  return o;
}

// Drives a whole stream through one path, every block dispatched by the
// block-type query, input `in_bytes` per call. The room of each call runs
// to the next of `cuts` (bytes one-pass, pairs two-stage, cumulative) and
// moves on to the following cut only after 33; the output buffer holds
// exactly the decoded size against a guard page. Fails on 33 at the last
// cut, on 33 while the room stands at the end of a block that has not ended
// (`block_ends`, in the same unit), and on 33 with no room that moved the
// input or the state.
Outcome drive(bool two_stage, const Bytes& stream, size_t size, int32_t in_bytes, const std::vector<size_t>& cuts,
              const std::vector<size_t>& block_ends) {
  auto st = make_state();
  zrtest::GuardedBuffer out(size);
  size_t max_gap = 1;
  for (size_t i = 0; i < cuts.size(); ++i) max_gap = std::max(max_gap, cuts[i] - (i ? cuts[i - 1] : 0));
  zrtest::GuardedBuffer pair_buf(two_stage ? max_gap * sizeof(LZ77Pair) : 0);
  const std::set<size_t> ends(block_ends.begin(), block_ends.end());
  const uint8_t* const base = stream.data();
  const uint8_t* const end = base + stream.size();
  const uint8_t* in = base;
  size_t pos = 0;        // bytes written
  size_t done = 0;       // what the cuts count: bytes one-pass, pairs two-stage
  size_t ended_at = 0;   // `done` when a block last ended
  size_t cut = 0;
  auto chunk = [&] { return static_cast<int32_t>(std::min<ptrdiff_t>(in_bytes, end - in)); };
  for (long calls = 0; calls < 20'000'000; ++calls) {
    int32_t len = chunk();
    LZ77HuffMode type;
    Status r = veksDecodeLZ77GetBlockType_8u(&in, &len, &type, st.get());
    if (r == StatusSrcExhausted) {
      if (in == end) return failed("truncated at a block header");
      continue;
    }
    if (r != StatusOk) return failed("block type status " + std::to_string(r));
    len = chunk();
    const auto room0 = static_cast<int32_t>(cuts[cut] - done);
    int32_t room = room0;
    const Position before = position(in, len, st.get());
    if (!two_stage) {
      uint8_t* o = out.data() + pos;
      r = one_pass_call(type, &in, &len, &o, &room, st.get());
      pos = static_cast<size_t>(o - out.data());
      done = pos;
    } else {
      LZ77Pair* const first = reinterpret_cast<LZ77Pair*>(pair_buf.data() + pair_buf.size()) - room0;
      LZ77Pair* pp = first;
      r = pair_call(type, &in, &len, &pp, &room, st.get());
      if (r < 0) return failed("block status " + std::to_string(r));
      done += static_cast<size_t>(pp - first);
      const LZ77Pair* q = first;
      auto n = static_cast<int32_t>(pp - first);
      int32_t oroom = static_cast<int32_t>(size - pos);
      uint8_t* o = out.data() + pos;
      const Status e = veksDecodeLZ77_8u(&q, &n, &o, &oroom, FlushNone, st.get());
      pos = static_cast<size_t>(o - out.data());
      if (e != StatusOk && e != StatusStreamEnd) return failed("expansion status " + std::to_string(e));
      if (r == StatusStreamEnd && pp != first && type != HuffModeStored && e != StatusStreamEnd)
        return failed("expansion did not report the end");
    }
    if (in - before.in != before.len - len) return failed("pointer and length disagree");
    if (in < base || in > end) return failed("input pointer out of range");
    if (room != static_cast<int32_t>(cuts[cut] - done)) return failed("room and output disagree");
    const std::string at = " at " + std::to_string(done) + " of " + std::to_string(cuts.back());
    if (r == StatusStreamEnd) {
      if (done != cuts.back()) return failed("stream ended early" + at);
      Outcome res;
      res.ok = true;
      res.out.assign(out.data(), out.data() + pos);
      res.consumed = static_cast<size_t>(in - base);
      return res;
    }
    if (r == StatusOk) ended_at = done;
    if (r < 0) return failed("decode status " + std::to_string(r) + at);
    if (r == StatusSrcExhausted && in == end) return failed("truncated inside a block" + at);
    if (r == StatusDstFull) {
      if (room != 0) return failed("33 with room left" + at);
      // (The pair path's stored decoder reads LEN/NLEN before it answers.)
      const bool takes_nothing = !two_stage || type != HuffModeStored;
      if (room0 == 0 && takes_nothing && !(position(in, len, st.get()) == before))
        return failed("33 with no room took input, block type " + std::to_string(type) + at);
      if (ends.count(done) && ended_at != done) return failed("33 at the end of a block" + at);
      if (++cut == cuts.size()) return failed("33 with the exact buffer full" + at);
    }
  }
  return failed("no progress");
}

struct Sample {
  std::string name;
  Bytes data;
  Bytes comp;
  bool many_blocks;
};

// Every block kind, many blocks, empty blocks from flushes, and blocks that
// end exactly where the data does.
std::vector<Sample> zlib_samples() {
  Bytes mixed = zrtest::text_like(9000, 3);
  for (const Bytes& part : {zrtest::skewed_bytes(4000, 12, 4), zrtest::runs(3000, 5), zrtest::random_bytes(2000, 6)})
    mixed.insert(mixed.end(), part.begin(), part.end());
  const Bytes big = zrtest::text_like(70000, 8);
  const size_t n = mixed.size();
  std::vector<Sample> s = {
      {"stored, level 0", big, zrtest::zlib_raw_deflate(big, 0), false},
      {"dynamic, level 1, small blocks", mixed, zrtest::zlib_raw_deflate(mixed, 1, {.mem_level = 1}), true},
      {"dynamic, level 6, small blocks", mixed, zrtest::zlib_raw_deflate(mixed, 6, {.mem_level = 1}), true},
      {"dynamic, level 9", mixed, zrtest::zlib_raw_deflate(mixed, 9), false},
      {"fixed blocks", mixed, zrtest::zlib_raw_deflate(mixed, 6, {.strategy = Z_FIXED, .mem_level = 1}), true},
      {"literals only", mixed, zrtest::zlib_raw_deflate(mixed, 6, {.strategy = Z_HUFFMAN_ONLY, .mem_level = 2}), true},
      {"runs", mixed, zrtest::zlib_raw_deflate(mixed, 6, {.strategy = Z_RLE, .mem_level = 2}), true},
      {"sync flush every 1000", mixed,
       zlib_pieces(mixed, 6, Z_DEFAULT_STRATEGY, 8, flush_every(n, 1000, Z_SYNC_FLUSH)), true},
      {"partial flush every 700", mixed,
       zlib_pieces(mixed, 6, Z_DEFAULT_STRATEGY, 8, flush_every(n, 700, Z_PARTIAL_FLUSH)), true},
      {"block flush every 1500, fixed", mixed, zlib_pieces(mixed, 6, Z_FIXED, 8, flush_every(n, 1500, Z_BLOCK)), true},
      {"full flush every 2500, level 0", mixed,
       zlib_pieces(mixed, 0, Z_DEFAULT_STRATEGY, 8, flush_every(n, 2500, Z_FULL_FLUSH)), true},
      {"sync flush, then finish with nothing", mixed,
       zlib_pieces(mixed, 6, Z_DEFAULT_STRATEGY, 8, {{n, Z_SYNC_FLUSH}, {n, Z_FINISH}}), false},
      {"level 0, sync flush, then finish with nothing", mixed,
       zlib_pieces(mixed, 0, Z_DEFAULT_STRATEGY, 8, {{n, Z_SYNC_FLUSH}, {n, Z_FINISH}}), false},
      {"empty, level 6", {}, zrtest::zlib_raw_deflate({}, 6), false},
      {"empty, level 0", {}, zrtest::zlib_raw_deflate({}, 0), false},
      {"one byte", {'q'}, zrtest::zlib_raw_deflate({'q'}, 9), false},
  };
  return s;
}

// Checks one drive: the original bytes, and the input stopping just past the
// stream with the trailer behind it.
void expect_exact(bool two_stage, const Sample& s, const Bytes& stream, int32_t in_bytes,
                  const std::vector<size_t>& cuts, const std::vector<size_t>& block_ends, const std::string& plan) {
  const std::string where = s.name + ", " + plan + ", input " + std::to_string(in_bytes) +
                            (two_stage ? ", two-stage" : ", one-pass");
  const Outcome r = drive(two_stage, stream, s.data.size(), in_bytes, cuts, block_ends);
  ASSERT_TRUE(r.ok) << where << ": " << r.error;
  ASSERT_TRUE(r.out == s.data) << where << ": output differs";
  ASSERT_EQ(r.consumed, s.comp.size()) << where << ": input does not stop just past the stream";
  ASSERT_TRUE(std::equal(kTrailer.begin(), kTrailer.end(), stream.begin() + static_cast<ptrdiff_t>(r.consumed)));
}

constexpr int32_t kAll = 1 << 30;

// The whole output in one buffer of exactly its size (pairs: exactly the
// stream's pair count), with all the input at once, then in small pieces
// and one byte at a time: the final block's end-of-block code comes at room 0.
TEST(DecodeExactRoom, ZlibStreamsIntoAnExactBuffer) {
  for (const Sample& s : zlib_samples()) {
    ASSERT_FALSE(s.comp.empty()) << s.name;
    Bytes stream = s.comp;
    stream.insert(stream.end(), kTrailer.begin(), kTrailer.end());
    const std::vector<size_t> byte_ends = zlib_block_ends(s.comp, s.data.size());
    const std::vector<size_t> pair_ends = pair_block_ends(stream);
    ASSERT_EQ(byte_ends.back(), s.data.size()) << s.name;
    ASSERT_FALSE(pair_ends.empty()) << s.name;
    for (int32_t in_bytes : {kAll, 7, 1}) {
      expect_exact(false, s, stream, in_bytes, {s.data.size()}, byte_ends, "one buffer");
      expect_exact(true, s, stream, in_bytes, {pair_ends.back()}, pair_ends, "one buffer");
    }
  }
}

// Room that runs out at every block end (each block in one call, with the
// whole input or piece by piece), and at block ends mixed with arbitrary
// positions: every block whose last symbol uses up the room ends in that
// call or, once its end code is in, the next one at room 0.
TEST(DecodeExactRoom, ZlibStreamsWithRoomEndingAtBlockEnds) {
  zrtest::Rng rng(29);
  for (const Sample& s : zlib_samples()) {
    Bytes stream = s.comp;
    stream.insert(stream.end(), kTrailer.begin(), kTrailer.end());
    const std::vector<size_t> byte_ends = zlib_block_ends(s.comp, s.data.size());
    const std::vector<size_t> pair_ends = pair_block_ends(stream);
    ASSERT_FALSE(pair_ends.empty()) << s.name;
    if (s.many_blocks) {
      ASSERT_GT(byte_ends.size(), 2u) << s.name << ": too few blocks";
    }
    auto with_random = [&](std::vector<size_t> cuts) {
      for (size_t at = 1 + rng.below(900); at < cuts.back(); at += 1 + rng.below(900)) cuts.push_back(at);
      std::sort(cuts.begin(), cuts.end());
      cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
      return cuts;
    };
    for (int32_t in_bytes : {kAll, 5, 1}) {
      expect_exact(false, s, stream, in_bytes, byte_ends, byte_ends, "room to each block end");
      expect_exact(true, s, stream, in_bytes, pair_ends, pair_ends, "room to each block end");
      expect_exact(false, s, stream, in_bytes, with_random(byte_ends), byte_ends, "block ends and other cuts");
      expect_exact(true, s, stream, in_bytes, with_random(pair_ends), pair_ends, "block ends and other cuts");
    }
  }
}

#endif  // ZR_HAVE_ZLIB

}  // namespace
