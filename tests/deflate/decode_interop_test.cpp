// Streams from real encoders decode to the original on both paths, with the
// input, output and pair buffers fed in many chunkings down to one byte, and
// the bytes after the final block handed back exactly at the trailer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "support/test_data.h"
#include "deflate/decode_support.h"

#if defined(ZR_HAVE_ZLIB)
#include <zlib.h>
#endif
#if defined(ZR_HAVE_DEFLATE)
#include <libdeflate.h>
#endif
#if defined(ZR_HAVE_ISAL)
#include <isa-l/igzip_lib.h>
#endif

namespace {

using zrdec::Bytes;
using zrdec::Chunking;

// Appended after the compressed bytes so that the end of the stream is not the end of the input: a
// decoder that reads ahead has to give these eight bytes back.
const Bytes kTrailer = {'T', 'R', 'A', 'I', 'L', 'E', 'R', '!'};

// Text, binary and runs in one buffer, so every block kind and code shape shows up.
Bytes mixed_sample(size_t n, uint32_t seed) {
  // For n = 3000 the parts are 1500 text, 750 skewed, 375 runs and 375 random bytes. The random
  // part is sized from what the others really hold, so rounding in the divisions never changes the
  // total; those three must not exceed n together, or the unsigned subtraction wraps.
  Bytes a = zrtest::text_like(n / 2, seed);
  Bytes b = zrtest::skewed_bytes(n / 4, 20, seed + 1);
  Bytes c = zrtest::runs(n / 8, seed + 2);
  Bytes d = zrtest::random_bytes(n - a.size() - b.size() - c.size(), seed + 3);
  a.insert(a.end(), b.begin(), b.end());
  a.insert(a.end(), c.begin(), c.end());
  a.insert(a.end(), d.begin(), d.end());
  return a;
}

// Decodes `comp` + trailer on both paths with each chunking; checks the output
// and that the input stops exactly at the trailer.
void expect_round_trip(const Bytes& comp, const Bytes& original, const std::vector<Chunking>& chunkings,
                       const std::string& what, const Bytes& dict = {}) {
  Bytes stream = comp;
  stream.insert(stream.end(), kTrailer.begin(), kTrailer.end());
  for (const Chunking& c : chunkings) {
    const std::string where = what + " in=" + std::to_string(c.in_bytes) + " out=" + std::to_string(c.out_bytes) +
                              " pairs=" + std::to_string(c.pair_room);
    for (int path = 0; path < 2; ++path) {
      // The original size only sizes the output buffer, which has a few hundred bytes to spare, so
      // a decoder that writes too much can fail the size check below instead of running out of
      // room. Each run makes its own decoder state, so nothing carries over between paths or
      // chunkings.
      const zrdec::DecodeResult r = path == 0 ? zrdec::decode_one_pass(stream, original.size(), c, dict)
                                              : zrdec::decode_two_stage(stream, original.size(), c, dict);
      const char* name = path == 0 ? " one-pass" : " two-stage";
      // A failed ASSERT leaves only this helper: the remaining chunkings of this stream are
      // dropped, but the calling test goes on with its next stream.
      ASSERT_TRUE(r.ok) << where << name << ": " << r.error;
      ASSERT_EQ(r.out.size(), original.size()) << where << name;
      ASSERT_TRUE(r.out == original) << where << name << ": output differs";
      ASSERT_EQ(r.consumed, comp.size()) << where << name << ": trailer not where the input stops";
    }
  }
}

// Large enough to hand over a whole test stream in one call, and still within int32_t.
constexpr int32_t kAll = 1 << 30;
const std::vector<Chunking> kBulk = {{kAll, kAll, 8192}, {kAll, 256 << 10, 8192}};
// Output pieces of 300 or 777 bytes are far shorter than the 32 KiB a match may reach back, so
// matches have to find data written by earlier calls.
const std::vector<Chunking> kMixed = {{kAll, kAll, 8192}, {5, 777, 3}, {64 << 10, 300, 8192}, {9, 1 << 16, 100}};
// With one byte of output room, a match of 258 bytes has to be resumed across 258 pieces; with one
// byte of input, a code longer than 8 bits always straddles calls.
const std::vector<Chunking> kTiny = {{1, 1, 1}, {1, kAll, 8192}, {kAll, 1, 1}, {2, 3, 2}};

#if defined(ZR_HAVE_ZLIB)

TEST(DecodeInterop, ZlibLevelsStrategiesAndWindows) {
  const Bytes data = mixed_sample(24 << 10, 7);
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  for (int level = 0; level <= 9; ++level) {
    for (int strategy : strategies) {
      // Windows of 512 bytes, 4 KiB and 32 KiB; the last is larger than the 24 KiB sample, so
      // matches can reach back to its start.
      for (int wbits : {9, 12, 15}) {
        const Bytes comp = zrtest::zlib_raw_deflate(data, level, wbits, strategy);
        ASSERT_FALSE(comp.empty());
        // The small chunkings are slow, so they run on 10 of the 150 streams, one per level.
        const auto& chunkings = (wbits == 15 && strategy == Z_DEFAULT_STRATEGY) ? kMixed : kBulk;
        expect_round_trip(comp, data, chunkings,
                          "level " + std::to_string(level) + " strategy " + std::to_string(strategy) + " wbits " +
                              std::to_string(wbits));
      }
    }
  }
}

// Every call sees at most a byte or two of input or room: the careful loops
// only, every symbol split at every possible place.
TEST(DecodeInterop, ByteAtATime) {
  const Bytes data = mixed_sample(3000, 11);
  // Level 0 gives stored blocks, Z_FIXED the fixed codes, Z_HUFFMAN_ONLY literals without matches,
  // and Z_RLE matches at distance 1 only.
  struct Case {
    int level, strategy;
  } cases[] = {{0, Z_DEFAULT_STRATEGY}, {1, Z_DEFAULT_STRATEGY}, {6, Z_DEFAULT_STRATEGY}, {9, Z_FILTERED},
               {6, Z_FIXED},            {6, Z_HUFFMAN_ONLY},     {6, Z_RLE}};
  for (const Case& k : cases) {
    expect_round_trip(zrtest::zlib_raw_deflate(data, k.level, 15, k.strategy), data, kTiny,
                      "level " + std::to_string(k.level) + " strategy " + std::to_string(k.strategy));
  }
}

TEST(DecodeInterop, SyncAndFullFlushes) {
  const Bytes data = mixed_sample(20000, 3);
  // Both flushes insert an empty stored block that ends on a byte boundary, so the decoder keeps
  // realigning and switching block type. A full flush also stops later matches from reaching back
  // before it.
  for (int flush : {Z_SYNC_FLUSH, Z_FULL_FLUSH}) {
    for (size_t every : {1u, 700u, 5000u}) {
      const Bytes comp = zrtest::zlib_raw_deflate(data, 6, {.flush_every_bytes = every, .flush = flush});
      expect_round_trip(comp, data, every == 700 ? kMixed : kBulk,
                        "flush " + std::to_string(flush) + " every " + std::to_string(every));
    }
  }
  const Bytes small(data.begin(), data.begin() + 1500);
  expect_round_trip(zrtest::zlib_raw_deflate(small, 6, {.flush_every_bytes = 100, .flush = Z_SYNC_FLUSH}), small, kTiny,
                    "sync flush, tiny chunks");
}

TEST(DecodeInterop, PresetDictionary) {
  const Bytes dict = zrtest::text_like(40000, 5);  // longer than the window: the last 32 KiB count
  // The data opens with a copy of the dictionary's last 9000 bytes, so its first bytes can match
  // at distance 9000, before any output exists.
  Bytes data(dict.end() - 9000, dict.end());
  const Bytes more = zrtest::text_like(6000, 9);
  data.insert(data.end(), more.begin(), more.end());
  for (int level : {1, 6, 9}) {
    const Bytes comp = zrtest::zlib_raw_deflate(data, level, {.dictionary = dict});
    expect_round_trip(comp, data, kMixed, "dictionary level " + std::to_string(level), dict);
  }
  // Here the history before the first output byte is just 300 bytes, far less than a full window.
  const Bytes small_dict(dict.end() - 300, dict.end());
  const Bytes small(data.begin(), data.begin() + 2000);
  expect_round_trip(zrtest::zlib_raw_deflate(small, 6, {.dictionary = small_dict}), small, kTiny, "small dictionary",
                    small_dict);
}

TEST(DecodeInterop, EdgeSizesAndShapes) {
  std::vector<std::pair<std::string, Bytes>> inputs = {
      {"empty", {}},
      {"one byte", {'x'}},
      {"zeros 100k", Bytes(100000, 0)},
      {"random 70k", zrtest::random_bytes(70000, 1)},
      {"period 3 runs", {}},
  };
  // Fills the last entry through back(), so "period 3 runs" has to stay at the end of the list.
  // Repeats of "abc" invite long matches at distance 3 that overlap their own output.
  for (int i = 0; i < 50000; ++i) inputs.back().second.push_back(static_cast<uint8_t>("abc"[i % 3]));
  for (const auto& [name, data] : inputs) {
    for (int level : {0, 1, 9}) {
      // A stored block holds at most 65535 bytes, so at level 0 the 70000 and 100000 byte inputs
      // need more than one.
      expect_round_trip(zrtest::zlib_raw_deflate(data, level), data, kBulk, name + " level " + std::to_string(level));
    }
  }
}

TEST(DecodeInterop, CorpusFiles) {
  const auto files = zrtest::corpus_files();
  if (files.empty()) GTEST_SKIP() << "no corpus";
  for (const auto& f : files) {
    const Bytes data = zrtest::read_corpus_file(f, 256 << 10);
    for (int level : {1, 6, 9}) {
      expect_round_trip(zrtest::zlib_raw_deflate(data, level), data, kBulk, f + " level " + std::to_string(level));
    }
    // The cut is clamped to the file size to keep the iterator in range; 40000 bytes is still more
    // than one 32 KiB window.
    const Bytes head(data.begin(), data.begin() + static_cast<ptrdiff_t>(std::min<size_t>(data.size(), 40000)));
    expect_round_trip(zrtest::zlib_raw_deflate(head, 6), head, kMixed, f + " head, mixed chunks");
  }
}

#endif  // ZR_HAVE_ZLIB

#if defined(ZR_HAVE_DEFLATE)
TEST(DecodeInterop, LibdeflateLevels) {
  const Bytes data = mixed_sample(40000, 21);
  for (int level = 0; level <= 12; ++level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    ASSERT_NE(c, nullptr);
    // The bound guarantees that the output fits; the compressor returns 0 when it does not, which
    // would leave comp empty for the check below.
    Bytes comp(libdeflate_deflate_compress_bound(c, data.size()));
    comp.resize(libdeflate_deflate_compress(c, data.data(), data.size(), comp.data(), comp.size()));
    libdeflate_free_compressor(c);
    ASSERT_FALSE(comp.empty());
    // Levels 0, 4, 8 and 12 get the small chunkings.
    expect_round_trip(comp, data, level % 4 == 0 ? kMixed : kBulk, "libdeflate level " + std::to_string(level));
  }
}
#endif

#if defined(ZR_HAVE_ISAL)
TEST(DecodeInterop, IsalLevels) {
  const Bytes data = mixed_sample(40000, 31);
  for (int level = 0; level <= 3; ++level) {
    isal_zstream z;
    isal_deflate_stateless_init(&z);
    // Sized for level 3, the most demanding, so one size serves every level; it has to stay alive
    // until the compress call returns.
    std::vector<uint8_t> level_buf(ISAL_DEF_LVL3_LARGE);
    z.level = static_cast<uint32_t>(level);
    z.level_buf = level_buf.data();
    z.level_buf_size = static_cast<uint32_t>(level_buf.size());
    // Marks the last block as final, without which the decoder would never see the stream end.
    z.end_of_stream = 1;
    z.flush = NO_FLUSH;
    // The stateless call has to finish in one go, so the output gets generous room: 81024 bytes
    // for 40000.
    Bytes comp(data.size() * 2 + 1024);
    z.next_in = const_cast<uint8_t*>(data.data());
    z.avail_in = static_cast<uint32_t>(data.size());
    z.next_out = comp.data();
    z.avail_out = static_cast<uint32_t>(comp.size());
    if (isal_deflate_stateless(&z) != COMP_OK) continue;  // level not built into this copy
    comp.resize(z.total_out);
    expect_round_trip(comp, data, kMixed, "isa-l level " + std::to_string(level));
  }
}
#endif

}  // namespace
