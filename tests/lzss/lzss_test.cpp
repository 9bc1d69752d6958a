/*
 * Checks the LZSS encoder and decoder as resumable streams: exact bits for small inputs, round
 * trips under many ways of cutting source and destination, malformed streams and argument checks.
 * The encode and decode helpers drive the API in loops, carrying positions forward from the
 * pointers and lengths that each call updates, while the state object holds what is unfinished
 * between calls. An encoder must be flushed after its last coding call, since leftover bits stay
 * in the state until then. Hand-packed streams reach decoder cases that the encoder would not
 * produce.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/guarded.h"
#include "support/test_data.h"
#include "zeroro.h"

namespace {

using zrtest::Bytes;

// One deleter serves both state types, because the same free function releases either.
struct Freer {
  void operator()(void* p) const { veksLZSSFree_8u(p); }
};
using EncPtr = std::unique_ptr<LZSSEncodeState, Freer>;
using DecPtr = std::unique_ptr<LZSSDecodeState, Freer>;

EncPtr new_encoder() {
  LZSSEncodeState* s = nullptr;
  EXPECT_EQ(veksEncodeLZSSInitAlloc_8u(&s), StatusOk);
  return EncPtr(s);
}
DecPtr new_decoder() {
  LZSSDecodeState* s = nullptr;
  EXPECT_EQ(veksDecodeLZSSInitAlloc_8u(&s), StatusOk);
  return DecPtr(s);
}

// Piece sizes: 0 means "everything left"; otherwise 1..max drawn per call.
struct Pieces {
  size_t max;
  // Source and destination draw from separate generators, so their cuts fall independently, and a
  // fixed seed repeats the same cuts on every run.
  uint32_t seed;
};

// The result is at least 1 while anything is left, so the calling loops can move on. With max 7
// and 3 bytes left, a draw of 6 is cut to 3.
size_t next_piece(const Pieces& p, zrtest::Rng& rng, size_t left) {
  if (p.max == 0) return left;
  return std::min<size_t>(left, 1 + rng.below(static_cast<uint32_t>(p.max)));
}

// Encodes `data` with source and destination handed over in pieces, then
// flushes (also in pieces). Every call must make progress or report why.
Bytes encode(const Bytes& data, Pieces src_p = {0, 1}, Pieces dst_p = {0, 2}) {
  auto enc = new_encoder();
  zrtest::Rng rs(src_p.seed), rd(dst_p.seed);
  // A literal costs 9 bits, so literals alone grow the data by an eighth; a quarter plus 64 bytes
  // leaves a margin.
  Bytes out(data.size() + data.size() / 4 + 64);
  size_t in_pos = 0, out_pos = 0;
  while (in_pos < data.size()) {
    const uint8_t* src = data.data() + in_pos;
    int32_t src_len = static_cast<int32_t>(next_piece(src_p, rs, data.size() - in_pos));
    // The same source piece is offered again with new room until it is used up. The test is on
    // src_len and not on the status, because StatusDstFull can also come back with the whole piece
    // consumed.
    while (src_len > 0) {
      uint8_t* dst = out.data() + out_pos;
      int32_t room = static_cast<int32_t>(next_piece(dst_p, rd, out.size() - out_pos));
      const int32_t room_before = room;
      const Status s = veksEncodeLZSS_8u(&src, &src_len, &dst, &room, enc.get());
      EXPECT_TRUE(s == StatusOk || s == StatusDstFull) << s;
      if (s == StatusOk) {
        EXPECT_EQ(src_len, 0);
      }
      // The drop in room is the number of bytes written, and the moved dst has to agree with it.
      out_pos += room_before - room;
      EXPECT_EQ(dst, out.data() + out_pos);
    }
    in_pos = src - data.data();
  }
  // StatusOk is the one way out: a Flush that exactly fills its room still answers StatusDstFull,
  // and a further call is needed to learn that nothing is owed.
  for (;;) {
    uint8_t* dst = out.data() + out_pos;
    int32_t room = static_cast<int32_t>(next_piece(dst_p, rd, out.size() - out_pos));
    const int32_t room_before = room;
    const Status s = veksEncodeLZSSFlush_8u(&dst, &room, enc.get());
    out_pos += room_before - room;
    if (s == StatusOk) break;
    EXPECT_EQ(s, StatusDstFull);
  }
  out.resize(out_pos);
  return out;
}

// Decodes with source and room in pieces; returns the status that ended it.
Status decode(const Bytes& stream, Bytes& out, size_t capacity, Pieces src_p = {0, 3},
              Pieces dst_p = {0, 4}) {
  auto dec = new_decoder();
  zrtest::Rng rs(src_p.seed), rd(dst_p.seed);
  // The decoder reads from this buffer, which has the stream's exact size, and not from the
  // caller's vector.
  zrtest::GuardedBuffer guarded(stream.data(), stream.size());
  guarded.protect();
  out.assign(capacity, 0);
  size_t in_pos = 0, out_pos = 0;
  for (;;) {
    const uint8_t* src = guarded.data() + in_pos;
    int32_t src_len = static_cast<int32_t>(next_piece(src_p, rs, stream.size() - in_pos));
    // Must come before the call, since no room would be left to offer. It ends with StatusOk even
    // when input remains, so callers compare the output as well as the status.
    if (out_pos == capacity) break;
    uint8_t* dst = out.data() + out_pos;
    int32_t room = static_cast<int32_t>(next_piece(dst_p, rd, capacity - out_pos));
    const int32_t room_before = room;
    const Status s = veksDecodeLZSS_8u(&src, &src_len, &dst, &room, dec.get());
    out_pos += room_before - room;
    in_pos = src - guarded.data();
    // StatusDstFull is not negative and keeps the loop going. On an error the bytes delivered so
    // far are kept, so tests can count them.
    if (s < 0) {
      out.resize(out_pos);
      return s;
    }
    // Both conditions are needed: with StatusDstFull the input may be used up while part of a
    // match is still waiting in the state. The loop then calls again with no source and fresh
    // room.
    if (s == StatusOk && in_pos == stream.size()) break;
  }
  out.resize(out_pos);
  return StatusOk;
}

Bytes bytes_of(const char* s) { return Bytes(s, s + std::strlen(s)); }

TEST(LzssFormat, ExactStreams) {
  // abc: three literals, 27 bits; the coding call writes 3 bytes, Flush 1.
  auto enc = new_encoder();
  const Bytes abc = bytes_of("abc");
  const uint8_t* src = abc.data();
  int32_t src_len = 3;
  uint8_t buf[16] = {};
  uint8_t* dst = buf;
  int32_t room = 16;
  ASSERT_EQ(veksEncodeLZSS_8u(&src, &src_len, &dst, &room, enc.get()), StatusOk);
  EXPECT_EQ(dst - buf, 3);
  EXPECT_EQ(src_len, 0);
  ASSERT_EQ(veksEncodeLZSSFlush_8u(&dst, &room, enc.get()), StatusOk);
  // Each literal is a 1 bit and then the byte, highest bit first: 101100001 101100010 101100011.
  // Cut into bytes, that is B0 D8 AC, with 011 left for Flush to pad with zeros to 0x60.
  EXPECT_EQ(Bytes(buf, dst), (Bytes{0xB0, 0xD8, 0xAC, 0x60}));
  // A second Flush writes nothing.
  ASSERT_EQ(veksEncodeLZSSFlush_8u(&dst, &room, enc.get()), StatusOk);
  EXPECT_EQ(dst - buf, 4);

  // 300 x 'A': literal, (1, 258), (1, 39), two literals = 75 bits.
  const Bytes run(300, 0x41);
  const Bytes coded = encode(run);
  // The items cover 1 + 258 + 39 + 2 = 300 bytes. A match stores its length minus 3, so 258
  // becomes 0xFF, the largest value of the 8-bit field, and 39 becomes 0x24. The 75 bits take ten
  // bytes, the last with five bits of padding.
  const Bytes expect = {0xA0, 0x80, 0x00, 0xFF, 0x80, 0x00, 0x92, 0x50, 0x68, 0x20};
  EXPECT_EQ(coded, expect);
  Bytes back;
  ASSERT_EQ(decode(coded, back, 300), StatusOk);
  EXPECT_EQ(back, run);
}

// A coding call that fills the destination leaves the rest owed; Flush with
// one byte of room reports StatusDstFull even for the last byte, then the
// next Flush finds nothing owed and writes nothing.
TEST(LzssFormat, FlushAtFullDestination) {
  auto enc = new_encoder();
  const Bytes run(300, 0x41);
  const uint8_t* src = run.data();
  int32_t src_len = 300;
  uint8_t buf[32] = {};
  uint8_t* dst = buf;
  int32_t room = 9;  // the last literal fills it with 3 bits left over
  ASSERT_EQ(veksEncodeLZSS_8u(&src, &src_len, &dst, &room, enc.get()), StatusDstFull);
  ASSERT_EQ(src_len, 0);
  room = 1;
  EXPECT_EQ(veksEncodeLZSSFlush_8u(&dst, &room, enc.get()), StatusDstFull);
  EXPECT_EQ(dst - buf, 10);
  // The three owed bits are the end of the last literal, 001, padded with zeros to 0x20.
  EXPECT_EQ(buf[9], 0x20);
  room = 4;
  EXPECT_EQ(veksEncodeLZSSFlush_8u(&dst, &room, enc.get()), StatusOk);
  EXPECT_EQ(dst - buf, 10);
  // The item that fills the destination counts as consumed; the rest waits.
  auto enc2 = new_encoder();
  src = run.data();
  src_len = 300;
  dst = buf;
  // Eight bytes hold 64 bits. The first literal and both matches take 57, and the next literal
  // brings the total to 66, which fills the room with 2 bits owed and leaves the final source byte
  // unread.
  room = 8;
  ASSERT_EQ(veksEncodeLZSS_8u(&src, &src_len, &dst, &room, enc2.get()), StatusDstFull);
  EXPECT_EQ(src_len, 1);
}

TEST(LzssRoundTrip, EveryChunking) {
  struct Row {
    const char* what;
    // The encoder and the decoder get their own cuts, so a stream written with one pattern is read
    // back with another.
    Pieces src, dst_enc, src_dec, dst_dec;
  };
  const Row rows[] = {
      {"whole", {0, 1}, {0, 1}, {0, 1}, {0, 1}},
      {"one byte everywhere", {1, 1}, {1, 2}, {1, 3}, {1, 4}},
      {"small pieces", {7, 5}, {3, 6}, {5, 7}, {11, 8}},
      {"large pieces", {5000, 9}, {700, 10}, {3000, 11}, {40000, 12}},
  };
  std::vector<zrtest::NamedInput> inputs = zrtest::standard_inputs(96 << 10);
  inputs.push_back({"runs", zrtest::runs(50000, 3)});
  inputs.push_back({"random", zrtest::random_bytes(20000, 4)});
  for (const Row& row : rows) {
    for (const auto& in : inputs) {
      // One byte per call is quadratic in calls only, but keep it to a few KB.
      const Bytes data = row.src.max == 1 ? Bytes(in.data.begin(), in.data.begin() + std::min<size_t>(in.data.size(), 3000))
                                          : in.data;
      SCOPED_TRACE(std::string(row.what) + " / " + in.name);
      const Bytes coded = encode(data, row.src, row.dst_enc);
      Bytes back;
      // The capacity is the exact input length, so decoding stops once that many bytes are out;
      // the comparison then catches wrong or lacking bytes.
      ASSERT_EQ(decode(coded, back, data.size(), row.src_dec, row.dst_dec), StatusOk);
      ASSERT_EQ(back, data);
    }
  }
}

// Matches reach back 32767 bytes across call boundaries, never 32768.
TEST(LzssRoundTrip, WindowAcrossCalls) {
  for (size_t period : {32767u, 32768u}) {
    SCOPED_TRACE(period);
    // At 9 bits per literal, one copy of 32767 random bytes codes to about 36,900 bytes, and a
    // second copy in reach adds only some 127 long matches, well below three quarters of the
    // input. With 32768 both copies stay mostly literals, about 73,700 bytes for 65,536.
    const Bytes block = zrtest::random_bytes(period, 21);
    Bytes data = block;
    data.insert(data.end(), block.begin(), block.end());
    // Source pieces of at most 4096 bytes put the start of a match many calls back, so the encoder
    // has to find it in its own history.
    const Bytes coded = encode(data, {4096, 1}, {0, 1});
    Bytes back;
    ASSERT_EQ(decode(coded, back, data.size(), {999, 2}, {777, 3}), StatusOk);
    ASSERT_EQ(back, data);
    // Random bytes do not compress: the second copy shrinks only when in reach.
    if (period == 32767u)
      EXPECT_LT(coded.size(), data.size() * 3 / 4);
    else
      EXPECT_GT(coded.size(), data.size());
  }
}

// Hand-built streams for the decoder's resumption and its malformed cases.
Bytes pack(std::initializer_list<std::pair<uint32_t, int>> items) {
  // Bits are gathered highest first. The shift below lowers n before using it, which brings the
  // oldest eight pending bits to the bottom: lit('a') is 0x161 with n = 9, so n becomes 1 and
  // 0x161 >> 1 gives 0xB0. Bits already written stay in acc, but the cast to a byte drops them.
  Bytes out;
  uint64_t acc = 0;
  int n = 0;
  for (auto [v, bits] : items) {
    acc = (acc << bits) | v;
    n += bits;
    while (n >= 8) out.push_back(static_cast<uint8_t>(acc >> (n -= 8)));
  }
  // Padding is at most 7 zero bits, too few to form another item, as the shortest takes 9.
  if (n) out.push_back(static_cast<uint8_t>(acc << (8 - n)));
  return out;
}
// The ninth bit, set, marks a literal.
std::pair<uint32_t, int> lit(uint8_t b) { return {0x100u | b, 9}; }
// The top bit of the 24 is clear for a match, which leaves 15 bits for the distance, at most
// 32767, and 8 for the length, 3 to 258. match(1, 10) gives 0x000107.
std::pair<uint32_t, int> match(uint32_t d, uint32_t len) { return {(d << 8) | (len - 3), 24}; }

TEST(LzssDecode, MatchAcrossCallsAndOneByteRoom) {
  // "x" then a length-10 match at distance 1, with one byte of room per call.
  const Bytes stream = pack({lit('x'), match(1, 10)});
  auto dec = new_decoder();
  const uint8_t* src = stream.data();
  int32_t src_len = static_cast<int32_t>(stream.size());
  Bytes out;
  // Eleven calls give one literal and ten match bytes. Call 0 delivers the literal and call 1
  // reads the match and delivers its first byte; from call 2 on the rest comes from the state
  // alone. The last call also reports StatusDstFull, as its room is used up.
  for (int call = 0; call < 11; ++call) {
    uint8_t b = 0;
    uint8_t* dst = &b;
    int32_t room = 1;
    const int32_t src_before = src_len;
    EXPECT_EQ(veksDecodeLZSS_8u(&src, &src_len, &dst, &room, dec.get()), StatusDstFull);
    EXPECT_EQ(room, 0);
    out.push_back(b);
    if (call >= 2) {
      EXPECT_EQ(src_len, src_before) << "a pending match reads no input";
    }
  }
  EXPECT_EQ(out, Bytes(11, 'x'));

  // A match whose 24 bits arrive as 2 bytes, then 1.
  const Bytes split = pack({lit('a'), lit('b'), lit('c'), lit('d'), lit('e'), lit('f'), lit('g'),
                            lit('h'), match(3, 3)});  // 72 + 24 bits: the match is bytes 9..11
  ASSERT_EQ(split.size(), 12u);
  auto dec2 = new_decoder();
  uint8_t buf[16];
  uint8_t* dst = buf;
  int32_t room = 16;
  src = split.data();
  // Ten bytes hold the eight literals and the first 8 bits of the match. The call takes all ten
  // and answers StatusOk, so the partial match has to wait in the state.
  src_len = 10;
  EXPECT_EQ(veksDecodeLZSS_8u(&src, &src_len, &dst, &room, dec2.get()), StatusOk);
  EXPECT_EQ(src_len, 0);
  EXPECT_EQ(dst - buf, 8);
  // src still points just past the tenth byte, so these two bytes complete the match, which copies
  // "fgh" from distance 3.
  src_len = 2;
  EXPECT_EQ(veksDecodeLZSS_8u(&src, &src_len, &dst, &room, dec2.get()), StatusOk);
  EXPECT_EQ(std::string(buf, dst), "abcdefghfgh");
}

// A match before the first decoded byte must not hand out what the state
// memory held (here a previous stream's bytes); distance 0 is malformed too.
TEST(LzssDecode, MalformedDistances) {
  struct Row {
    const char* what;
    Bytes stream;
    // Output bytes that come before the bad match; they are still handed out.
    size_t delivered;
  };
  const Row rows[] = {
      {"distance 0", pack({lit('a'), match(0, 3)}), 1},
      {"before the first byte", pack({lit('a'), lit('b'), match(3, 4)}), 2},
      {"at once", pack({match(1, 3)}), 0},
      {"far", pack({lit('a'), match(32767, 258)}), 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Whole pieces show the decoder the literals and the bad match in one call, while single bytes
    // spread them over several; the outcome must be the same.
    for (size_t piece : {0u, 1u}) {
      Bytes out;
      // The capacity of 300 exceeds what any row could produce, at most 1 + 258 bytes, so decode
      // cannot stop early on a full output and miss the error.
      EXPECT_EQ(decode(r.stream, out, 300, {piece, 1}, {piece, 2}), StatusBadSize);
      EXPECT_EQ(out.size(), r.delivered);
    }
  }
  // Reusing a block that decoded another stream: Init forgets its history.
  std::vector<uint8_t> block(327724);
  auto* dec = reinterpret_cast<LZSSDecodeState*>(block.data());
  const Bytes first = encode(Bytes(1000, 'q'));
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(veksDecodeLZSSInit_8u(dec), StatusOk);
    // Round 0 fills the history with 'q'. Round 1 decodes two literals and then a match at
    // distance 3, one byte before its own start, which must fail and not copy an old 'q'.
    const Bytes& s = round == 0 ? first : rows[1].stream;
    const uint8_t* src = s.data();
    int32_t src_len = static_cast<int32_t>(s.size());
    // More room than the 1000 decoded bytes need, so round 0 ends with StatusOk and not
    // StatusDstFull.
    Bytes out(2000);
    uint8_t* dst = out.data();
    int32_t room = 2000;
    EXPECT_EQ(veksDecodeLZSS_8u(&src, &src_len, &dst, &room, dec), round == 0 ? StatusOk : StatusBadSize);
  }
}

TEST(LzssDecode, GarbageNeverEscapesBuffers) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    const Bytes junk = zrtest::random_bytes(200 + seed * 13, seed);
    Bytes out;
    // The remainders set the largest piece sizes, with 0 meaning no cutting, so the seeds vary the
    // call boundaries as well as the bytes.
    const Status s = decode(junk, out, 4000, {seed % 5, seed}, {seed % 7, seed + 1});
    // Both results are acceptable, since random bits may parse as valid items or meet a distance
    // that reaches too far back.
    EXPECT_TRUE(s == StatusOk || s == StatusBadSize) << s;
  }
}

TEST(LzssApi, ArgumentChecks) {
  auto enc = new_encoder();
  auto dec = new_decoder();
  uint8_t in[4] = {1, 2, 3, 4}, out[8];
  // These pointers are shared by the whole sequence, and the later comparisons with in and out
  // show that neither the refused calls nor the empty ones moved them.
  const uint8_t* src = in;
  uint8_t* dst = out;
  int32_t sl = 4, dl = 8, zero = 0, neg = -1;
  int32_t size = 0;
  EXPECT_EQ(veksLZSSGetSize_8u(nullptr), StatusNullPtr);
  EXPECT_EQ(veksLZSSGetSize_8u(&size), StatusOk);
  EXPECT_EQ(size, 327724);
  EXPECT_EQ(veksEncodeLZSSInit_8u(nullptr), StatusNullPtr);
  EXPECT_EQ(veksDecodeLZSSInit_8u(nullptr), StatusNullPtr);
  EXPECT_EQ(veksEncodeLZSSInitAlloc_8u(nullptr), StatusNullPtr);
  EXPECT_EQ(veksDecodeLZSSInitAlloc_8u(nullptr), StatusNullPtr);

  EXPECT_EQ(veksEncodeLZSS_8u(nullptr, &sl, &dst, &dl, enc.get()), StatusNullPtr);
  EXPECT_EQ(veksEncodeLZSS_8u(&src, &sl, nullptr, &dl, enc.get()), StatusNullPtr);
  EXPECT_EQ(veksEncodeLZSS_8u(&src, &sl, &dst, &dl, nullptr), StatusNullPtr);
  EXPECT_EQ(veksEncodeLZSS_8u(&src, nullptr, &dst, &dl, enc.get()), StatusNullPtr);
  EXPECT_EQ(veksEncodeLZSS_8u(&src, &sl, &dst, nullptr, enc.get()), StatusNullPtr);
  EXPECT_EQ(veksEncodeLZSS_8u(&src, &neg, &dst, &dl, enc.get()), StatusBadSize);
  EXPECT_EQ(veksEncodeLZSS_8u(&src, &sl, &dst, &neg, enc.get()), StatusBadSize);
  // No room is an ordinary full destination for the coding call, whereas Flush and the decoder
  // below answer StatusBadSize to it.
  EXPECT_EQ(veksEncodeLZSS_8u(&src, &sl, &dst, &zero, enc.get()), StatusDstFull);
  EXPECT_EQ(veksEncodeLZSS_8u(&src, &zero, &dst, &dl, enc.get()), StatusOk);
  EXPECT_EQ(src, in);
  EXPECT_EQ(dst, out);

  EXPECT_EQ(veksEncodeLZSSFlush_8u(nullptr, &dl, enc.get()), StatusNullPtr);
  EXPECT_EQ(veksEncodeLZSSFlush_8u(&dst, nullptr, enc.get()), StatusNullPtr);
  EXPECT_EQ(veksEncodeLZSSFlush_8u(&dst, &dl, nullptr), StatusNullPtr);
  EXPECT_EQ(veksEncodeLZSSFlush_8u(&dst, &zero, enc.get()), StatusBadSize);
  EXPECT_EQ(veksEncodeLZSSFlush_8u(&dst, &dl, enc.get()), StatusOk);  // nothing owed
  EXPECT_EQ(dst, out);

  EXPECT_EQ(veksDecodeLZSS_8u(nullptr, &sl, &dst, &dl, dec.get()), StatusNullPtr);
  EXPECT_EQ(veksDecodeLZSS_8u(&src, nullptr, &dst, &dl, dec.get()), StatusNullPtr);
  EXPECT_EQ(veksDecodeLZSS_8u(&src, &sl, nullptr, &dl, dec.get()), StatusNullPtr);
  EXPECT_EQ(veksDecodeLZSS_8u(&src, &sl, &dst, nullptr, dec.get()), StatusNullPtr);
  // With two arguments wrong at once, the zero room is reported ahead of the null state; the next
  // line gives valid sizes, and then the null state is reported.
  EXPECT_EQ(veksDecodeLZSS_8u(&src, &sl, &dst, &zero, nullptr), StatusBadSize);
  EXPECT_EQ(veksDecodeLZSS_8u(&src, &sl, &dst, &dl, nullptr), StatusNullPtr);
  EXPECT_EQ(veksDecodeLZSS_8u(&src, &neg, &dst, &dl, dec.get()), StatusBadSize);
  EXPECT_EQ(src, in);
  EXPECT_EQ(dst, out);
}

}  // namespace
