// Encoder output pinned by digest: every stream and container the encoder
// writes for a fixed set of generated inputs (and the corpus files, when
// present) must keep its exact bytes, so that speed work on the matcher
// cannot change what is written. Set ZR_LZO_DIGEST_PRINT=1 to print the
// digests the current build computes, in the table's own form.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <initializer_list>
#include <map>
#include <string>

#include "frame/core_test_hooks.h"
#include "lzo_test_util.h"

using lzotest::Bytes;
using veks::test::ScopedThreadCount;

namespace {

// 64-bit FNV-1a over the length and the bytes.
uint64_t digest(const Bytes& b) {
  uint64_t h = 0xCBF29CE484222325ull;
  auto mix = [&](uint8_t v) {
    h ^= v;
    h *= 0x100000001B3ull;
  };
  for (int i = 0; i < 8; ++i) mix(static_cast<uint8_t>(static_cast<uint64_t>(b.size()) >> (8 * i)));
  for (uint8_t v : b) mix(v);
  return h;
}

// The ways the API splits an input: one stream, and containers of 2, 3, 7
// and 32 chunks (short inputs fall back to one stream there).
constexpr int32_t kSplits[] = {1, 2, 3, 7, 32};
constexpr size_t kSplitCount = sizeof(kSplits) / sizeof(kSplits[0]);

struct Digests {
  uint64_t d[kSplitCount];
};

Digests encode_all(const Bytes& src) {
  Digests r{};
  for (size_t i = 0; i < kSplitCount; ++i) {
    if (kSplits[i] == 1) {
      r.d[i] = digest(lzotest::encode(src, LZOMethodSingle));
    } else {
      ScopedThreadCount n(kSplits[i]);
      r.d[i] = digest(lzotest::encode(src, LZOMethodParallel));
    }
  }
  return r;
}

// Inputs whose matches cross many of the matcher's cases: literal runs of
// every length form, near, mid and far distances, runs, short and long
// matches, data without matches, and the sizes around the scan limits.
std::vector<lzotest::Bytes> generated(std::vector<std::string>* names) {
  std::vector<Bytes> v;
  auto add = [&](std::string name, Bytes b) {
    names->push_back(std::move(name));
    v.push_back(std::move(b));
  };
  for (size_t n : std::initializer_list<size_t>{0, 1, 3, 4, 16, 17, 18, 19, 20, 21, 31, 32, 33, 64, 255, 256, 1000}) {
    add("random " + std::to_string(n), zrtest::random_bytes(n, 1));
    add("zeros " + std::to_string(n), Bytes(n, 0));
    add("text " + std::to_string(n), zrtest::text_like(n, 2));
  }
  for (size_t n : {size_t{4095}, size_t{65536}, size_t{100003}, size_t{1} << 20}) {
    add("random " + std::to_string(n), zrtest::random_bytes(n, 3));
    add("text " + std::to_string(n), zrtest::text_like(n, 4));
    add("runs " + std::to_string(n), zrtest::runs(n, 5));
    add("skewed4 " + std::to_string(n), zrtest::skewed_bytes(n, 4, 6));
    add("skewed40 " + std::to_string(n), zrtest::skewed_bytes(n, 40, 7));
  }
  // Repeats at chosen distances around the form limits (2,048, 16,384,
  // 49,151) over a random background, with short and long lengths.
  {
    zrtest::Rng rng(8);
    Bytes b = zrtest::random_bytes(300000, 9);
    const uint32_t dists[] = {1, 2, 3, 7, 8, 9, 2047, 2048, 2049, 16383, 16384, 16385, 49150, 49151, 49152, 60000};
    for (size_t at = 60000; at + 400 < b.size();) {
      const uint32_t d = dists[rng.below(sizeof(dists) / sizeof(dists[0]))];
      const size_t len = 2 + rng.below(rng.below(2) ? 8 : 300);
      for (size_t i = 0; i < len; ++i) b[at + i] = b[at + i - d];
      at += len + rng.below(40);
    }
    add("distances", std::move(b));
  }
  // Mostly random bytes with sparse short repeats: the 2- and 3-byte
  // checks and the second slot decide most positions.
  {
    zrtest::Rng rng(10);
    Bytes b = zrtest::random_bytes(200000, 11);
    for (size_t at = 16; at + 8 < b.size(); at += 1 + rng.below(64)) {
      const size_t d = 1 + rng.below(static_cast<uint32_t>(std::min<size_t>(at, 60000)));
      const size_t len = rng.below(6);
      for (size_t i = 0; i < len; ++i) b[at + i] = b[at + i - d];
    }
    add("sparse repeats", std::move(b));
  }
  // Every size 0..300 of one text, so each tail length meets the scan end.
  {
    const Bytes t = zrtest::text_like(300, 12);
    Bytes cat;
    for (size_t n = 0; n <= 300; ++n) cat.insert(cat.end(), t.begin(), t.begin() + n);
    add("text prefixes joined", std::move(cat));
  }
  return v;
}

void print_entry(const std::string& name, const Digests& d) {
  std::printf("    {\"%s\", {", name.c_str());
  for (size_t i = 0; i < kSplitCount; ++i)
    std::printf("0x%016llxull%s", static_cast<unsigned long long>(d.d[i]), i + 1 < kSplitCount ? ", " : "");
  std::printf("}},\n");
}

bool print_mode() {
  const char* e = std::getenv("ZR_LZO_DIGEST_PRINT");
  return e != nullptr && e[0] == '1';
}

void check(const std::map<std::string, Digests>& expected, const std::string& name, const Bytes& src) {
  const Digests got = encode_all(src);
  if (print_mode()) {
    print_entry(name, got);
    return;
  }
  const auto it = expected.find(name);
  ASSERT_NE(it, expected.end()) << "no digests for " << name;
  for (size_t i = 0; i < kSplitCount; ++i) {
    EXPECT_EQ(got.d[i], it->second.d[i]) << name << ", " << kSplits[i] << " chunk(s)";
  }
}

const std::map<std::string, Digests> kGenerated = {
#include "lzo_digests_generated.inc"
};

const std::map<std::string, Digests> kCorpus = {
#include "lzo_digests_corpus.inc"
};

TEST(LzoEncodeDigest, GeneratedInputs) {
  std::vector<std::string> names;
  const auto inputs = generated(&names);
  for (size_t i = 0; i < inputs.size(); ++i) check(kGenerated, names[i], inputs[i]);
}

// Corpus files are pinned by name; a file with other contents than the one
// pinned is reported as a mismatch, a missing folder skips the test.
TEST(LzoEncodeDigest, CorpusFiles) {
  const auto files = zrtest::corpus_files();
  if (files.empty()) GTEST_SKIP() << "no corpus at " << zrtest::corpus_dir();
  size_t seen = 0;
  for (const auto& f : files) {
    if (!print_mode() && kCorpus.find(f) == kCorpus.end()) continue;
    check(kCorpus, f, zrtest::read_corpus_file(f));
    ++seen;
  }
  if (!print_mode() && seen == 0) GTEST_SKIP() << "none of the pinned corpus files is present";
}

}  // namespace
