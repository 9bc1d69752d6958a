// Every build of the decoder's fast loops behaves exactly as the portable
// one: the same statuses call by call, the same bytes or pairs, the same
// input consumed, on real streams in many chunkings and on damaged ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_data.h"
#include "deflate/decode_support.h"
#include "deflate/loop_variants.h"
#include "support/inflate_blocks.h"

namespace {

using veks::deflate::LoopVariant;
using zrdec::Bytes;

// Everything a caller sees of one decode, call by call.
struct Trace {
  // Header calls and block calls share this list in the order made, so a call that returns another
  // status shifts or changes an entry even if the output agrees.
  std::vector<int> statuses;
  Bytes out;
  // One entry for each block call, counted from where the header call before it stopped.
  std::vector<size_t> consumed;
  bool operator==(const Trace&) const = default;
};

// Alternates a header call with a block call until the stream ends, fails or runs dry. The header
// call is also repeated when the last block call stopped for lack of room or input, so the state
// has to cope with being asked mid-block.
Trace run(const Bytes& stream, bool one_pass, int32_t in_chunk, int32_t room_chunk) {
  Trace t;
  auto st = zrdec::make_state();
  const uint8_t* p = stream.data();
  const uint8_t* const end = stream.data() + stream.size();
  Bytes buf(static_cast<size_t>(room_chunk) + 64);
  std::vector<LZ77Pair> pairs(static_cast<size_t>(room_chunk));
  // The cap ends a decoder that stops making progress; a byte at a time, the longest inputs here
  // need far fewer calls.
  for (int calls = 0; calls < 2000000; ++calls) {
    int32_t len = static_cast<int32_t>(std::min<ptrdiff_t>(in_chunk, end - p));
    LZ77HuffMode type;
    Status r = veksDecodeLZ77GetBlockType_8u(&p, &len, &type, st.get());
    t.statuses.push_back(r);
    if (r != StatusOk) {
      // A block header can be split across chunks. Exhaustion with input left means the next chunk
      // should follow; at the end of the stream it means truncation and ends the run.
      if (r == StatusSrcExhausted && p != end) continue;
      break;
    }
    // The header call has moved p, so the length is worked out again from what remains.
    len = static_cast<int32_t>(std::min<ptrdiff_t>(in_chunk, end - p));
    const uint8_t* const p0 = p;
    if (one_pass) {
      uint8_t* o = buf.data();
      int32_t room = room_chunk;
      r = zrtest::decode_block_bytes(type, &p, &len, &o, &room, st.get());
      // The call moved o past the bytes it wrote. The next call starts at buf's beginning again,
      // so they must be copied out now.
      t.out.insert(t.out.end(), buf.data(), o);
    } else {
      LZ77Pair* pp = pairs.data();
      int32_t room = room_chunk;
      r = zrtest::decode_block_pairs(type, &p, &len, &pp, &room, st.get());
      // Pairs are flattened to four bytes, low byte first: length 258 with offset 1 becomes 2, 1,
      // 1, 0.
      for (const LZ77Pair* q = pairs.data(); q < pp; ++q) {
        t.out.push_back(static_cast<uint8_t>(q->length));
        t.out.push_back(static_cast<uint8_t>(q->length >> 8));
        t.out.push_back(static_cast<uint8_t>(q->offset));
        t.out.push_back(static_cast<uint8_t>(q->offset >> 8));
      }
    }
    t.statuses.push_back(r);
    t.consumed.push_back(static_cast<size_t>(p - p0));
    if (r == StatusStreamEnd || r < 0) break;
    if (r == StatusSrcExhausted && p == end) break;
  }
  return t;
}

std::vector<Bytes> streams() {
  std::vector<Bytes> v;
#if defined(ZR_HAVE_ZLIB)
  const Bytes text = zrtest::text_like(120000, 5);
  Bytes mixed = zrtest::skewed_bytes(30000, 30, 6);
  const Bytes r = zrtest::random_bytes(9000, 7), runs = zrtest::runs(20000, 8);
  mixed.insert(mixed.end(), r.begin(), r.end());
  mixed.insert(mixed.end(), runs.begin(), runs.end());
  for (int level : {1, 6, 9}) v.push_back(zrtest::zlib_raw_deflate(text, level));
  v.push_back(zrtest::zlib_raw_deflate(mixed, 6));
  v.push_back(zrtest::zlib_raw_deflate(mixed, 6, 15, 4 /* Z_FIXED */));
  v.push_back(zrtest::zlib_raw_deflate(mixed, 6, 15, 2 /* Z_HUFFMAN_ONLY */));
  v.push_back(zrtest::zlib_raw_deflate(text, 6, {.flush_every_bytes = 7000, .flush = 2 /* Z_SYNC_FLUSH */}));
  const Bytes corpus = zrtest::read_corpus_file("kppkn.gtb", 100000);
  if (!corpus.empty()) v.push_back(zrtest::zlib_raw_deflate(corpus, 9));
  // Damaged copies: bit flips in the bodies, and a cut.
  zrtest::Rng rng(42);
  // Taken before the loop appends to v, so damage is applied to intact streams and never to an
  // already damaged one.
  const size_t real = v.size();
  for (size_t i = 0; i < 60; ++i) {
    Bytes s = v[i % real];
    for (int f = 0; f < 1 + static_cast<int>(i % 3); ++f)
      s[rng.below(static_cast<uint32_t>(s.size()))] ^= static_cast<uint8_t>(1u << rng.below(8));
    // Applies to i = 0, 7, 14 and so on, after the flips, so a flipped bit may be cut away with
    // the second half.
    if (i % 7 == 0) s.resize(s.size() / 2);
    v.push_back(std::move(s));
  }
#endif
  return v;
}

TEST(DecodeLoopVariants, SameTraceAsPortable) {
  const LoopVariant before = veks::deflate::decoder_loops();
  // (Whether a build is usable is the library's answer: it knows how it was built.)
  if (!veks::deflate::use_decoder_loops(LoopVariant::kBmi2)) GTEST_SKIP() << "only the portable loops here";
  const std::vector<Bytes> all = streams();
  if (all.empty()) GTEST_SKIP() << "zlib not available";
  struct Chunk {
    int32_t in, room;
  };
  // In order: everything at once, little output room, input in small odd pieces, input a byte at a
  // time, output one unit at a time. For pairs, room counts pairs, not bytes.
  const Chunk chunks[] = {{1 << 30, 1 << 20}, {1 << 30, 300}, {17, 4096}, {1, 1000}, {4096, 1}};
  for (size_t i = 0; i < all.size(); ++i) {
    for (const Chunk& c : chunks) {
      // Byte-at-a-time drives only over the first streams, to keep the run short.
      if ((c.in == 1 || c.room == 1) && i % 9 != 0) continue;
      for (bool one_pass : {true, false}) {
        SCOPED_TRACE("stream " + std::to_string(i) + " in " + std::to_string(c.in) + " room " +
                     std::to_string(c.room) + (one_pass ? " one-pass" : " pairs"));
        ASSERT_TRUE(veks::deflate::use_decoder_loops(LoopVariant::kPortable));
        const Trace want = run(all[i], one_pass, c.in, c.room);
        ASSERT_TRUE(veks::deflate::use_decoder_loops(LoopVariant::kBmi2));
        const Trace got = run(all[i], one_pass, c.in, c.room);
        // A non-fatal check, so the remaining combinations still run; the scoped trace names the
        // one that differed.
        EXPECT_TRUE(got == want);
      }
    }
  }
  veks::deflate::use_decoder_loops(before);
}

}  // namespace
