// .bz2 streams made only from the library's block-sorting stages are
// restored by libbz2, and libbz2's streams are restored by those stages.
#include <gtest/gtest.h>
#include <bzlib.h>

#include <string>
#include <vector>

#include "blocksort/interop_bz2_chain.h"
#include "support/test_data.h"

namespace {

using zrtest::Bytes;

Bytes peer_decompress(const Bytes& packed, size_t expect_size) {
  Bytes out(expect_size + 1);
  unsigned int n = static_cast<unsigned int>(out.size());
  const int rc = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &n,
                                            const_cast<char*>(reinterpret_cast<const char*>(packed.data())),
                                            static_cast<unsigned int>(packed.size()), 0, 0);
  EXPECT_EQ(rc, BZ_OK);
  out.resize(rc == BZ_OK ? n : 0);
  return out;
}

Bytes peer_compress(const Bytes& in, int level) {
  Bytes out(in.size() + in.size() / 100 + 1000);
  unsigned int n = static_cast<unsigned int>(out.size());
  const int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &n,
                                          const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                                          static_cast<unsigned int>(in.size()), level, 0, 0);
  EXPECT_EQ(rc, BZ_OK);
  out.resize(n);
  return out;
}

Bytes repeat(const std::string& unit, size_t times) {
  Bytes b;
  for (size_t i = 0; i < times; ++i) b.insert(b.end(), unit.begin(), unit.end());
  return b;
}

Bytes run_shapes() {
  // Runs around the first-stage limits: 4 copies + count, 259 max, split at 260.
  Bytes b;
  for (size_t len : {1, 2, 3, 4, 5, 8, 255, 258, 259, 260, 261, 518, 519, 1000, 5000}) {
    b.insert(b.end(), len, static_cast<uint8_t>('A' + len % 26));
    b.push_back(static_cast<uint8_t>(len));
  }
  return b;
}

struct Sample {
  std::string name;
  Bytes data;
};

std::vector<Sample> samples() {
  std::vector<Sample> s = {
      {"one byte", {'x'}},
      {"two bytes", {'a', 'b'}},
      {"aaaa", Bytes(4, 'a')},
      {"aaaaa", Bytes(5, 'a')},
      {"A x 260", Bytes(260, 'A')},
      {"zeros 40000", Bytes(40000, 0)},
      {"run shapes", run_shapes()},
      {"abab", repeat("ab", 20000)},
      {"random 70000", zrtest::random_bytes(70000, 1)},
      {"text 100000", zrtest::text_like(100000, 2)},
      {"skewed 32768", zrtest::skewed_bytes(32768, 9, 3)},
  };
  Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
  s.push_back({"all bytes", all});
  size_t taken = 0;
  for (const std::string& f : zrtest::corpus_files()) {
    if (taken >= 3) break;
    Bytes d = zrtest::read_corpus_file(f, 100000);
    if (d.empty()) continue;
    s.push_back({"corpus " + f, std::move(d)});
    ++taken;
  }
  return s;
}

TEST(Bz2Interop, PeerRestoresOurStreams) {
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.name);
    for (const zrbz2::EncodeOptions opt : {zrbz2::EncodeOptions{9, 0, true}, zrbz2::EncodeOptions{1, 0, false}}) {
      Bytes packed;
      ASSERT_NO_THROW(packed = zrbz2::compress(s.data.data(), s.data.size(), opt));
      EXPECT_EQ(peer_decompress(packed, s.data.size()), s.data);
      Bytes back;
      ASSERT_NO_THROW(back = zrbz2::decompress(packed.data(), packed.size()));
      EXPECT_EQ(back, s.data);
    }
  }
}

TEST(Bz2Interop, ManyBlocksPerStreamAndEmptyInput) {
  const Bytes text = zrtest::text_like(120000, 4);
  // Blocks of 1,000..40,000 coded bytes: many blocks, both BWT variants,
  // and the combined CRC over all of them.
  for (int32_t block : {1000, 7777, 40000}) {
    SCOPED_TRACE(block);
    const Bytes packed = zrbz2::compress(text.data(), text.size(), {1, block, true});
    EXPECT_EQ(peer_decompress(packed, text.size()), text);
    EXPECT_EQ(zrbz2::decompress(packed.data(), packed.size()), text);
  }
  // Level 1 with its largest blocks: 120,000 bytes of random data spill
  // into a second block.
  const Bytes random = zrtest::random_bytes(120000, 5);
  const Bytes packed = zrbz2::compress(random.data(), random.size(), {1, 0, true});
  EXPECT_EQ(peer_decompress(packed, random.size()), random);

  const Bytes empty = zrbz2::compress(nullptr, 0, {});
  EXPECT_EQ(peer_decompress(empty, 0), Bytes{});
  EXPECT_EQ(zrbz2::decompress(empty.data(), empty.size()), Bytes{});
}

TEST(Bz2Interop, OurStagesRestorePeerStreams) {
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.name);
    for (int level : {1, 9}) {
      const Bytes packed = peer_compress(s.data, level);
      Bytes back;
      ASSERT_NO_THROW(back = zrbz2::decompress(packed.data(), packed.size())) << level;
      EXPECT_EQ(back, s.data) << level;
    }
  }
  // Two streams back to back, as concatenated files are.
  const Bytes a = zrtest::text_like(5000, 6), b = zrtest::random_bytes(3000, 7);
  Bytes both = peer_compress(a, 1);
  const Bytes pb = peer_compress(b, 9);
  both.insert(both.end(), pb.begin(), pb.end());
  Bytes expect = a;
  expect.insert(expect.end(), b.begin(), b.end());
  EXPECT_EQ(zrbz2::decompress(both.data(), both.size()), expect);
}

TEST(Bz2Interop, CorruptPeerStreamsAreCaught) {
  // Flipped bits in a peer stream must end in an error status or a CRC
  // mismatch, never in a crash or silently wrong data.
  const Bytes data = zrtest::text_like(6000, 8);
  const Bytes packed = peer_compress(data, 1);
  zrtest::Rng rng(9);
  for (int i = 0; i < 120; ++i) {
    Bytes bad = packed;
    const size_t at = 4 + rng.below(static_cast<uint32_t>(bad.size() - 4));
    bad[at] ^= static_cast<uint8_t>(1u << rng.below(8));
    try {
      const Bytes out = zrbz2::decompress(bad.data(), bad.size());
      EXPECT_EQ(out, data) << at;  // only a flip in padding may pass
    } catch (const std::runtime_error&) {
    }
  }
}

}  // namespace
