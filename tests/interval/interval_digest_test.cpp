// Decoder output pinned by digest: what the decoder writes and returns for
// streams of generated inputs and corpus files (when present) under every
// hint, under hints other than the encoder's, under output limits below the
// decoded size and far above it, and for damaged, cut and random streams
// must keep its exact bytes and statuses, so that speed work on the decoder
// cannot change them. Set ZR_GIT_DIGEST_PRINT=1 to print the digests the
// current build computes, in the table's own form.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "support/test_data.h"
#include "zeroro.h"

namespace {

using zrtest::Bytes;

// 64-bit FNV-1a over the length and the bytes.
uint64_t digest(const uint8_t* p, size_t n) {
  uint64_t h = 0xCBF29CE484222325ull;
  auto mix = [&](uint8_t v) {
    h ^= v;
    h *= 0x100000001B3ull;
  };
  for (int i = 0; i < 8; ++i) mix(static_cast<uint8_t>(static_cast<uint64_t>(n) >> (8 * i)));
  for (size_t i = 0; i < n; ++i) mix(p[i]);
  return h;
}

struct Outcome {
  int status;
  int32_t len;      // -1 when the call failed
  uint64_t digest;  // the output on success, the buffer's head on failure
};

// Failed calls leave what they wrote before the error in dst: the first
// MiB of a buffer filled with a pattern is pinned then.
constexpr size_t kFailureHead = size_t{1} << 20;
constexpr uint8_t kFill = 0xA5;

Outcome decode(const Bytes& stream, int hint, int32_t max_dst) {
  std::vector<unsigned char> block(28824);
  auto* dec = reinterpret_cast<GITDecodeState*>(block.data());
  EXPECT_EQ(veksDecodeGITInit_8u(max_dst, dec), StatusOk);
  Bytes dst(static_cast<size_t>(max_dst), kFill);
  static const uint8_t kNone = 0;
  int32_t len = -1;
  const Status s = veksDecodeGIT_8u(stream.empty() ? &kNone : stream.data(), static_cast<int32_t>(stream.size()),
                                    dst.data(), &len, hint, dec);
  if (s != StatusOk) {
    EXPECT_EQ(len, -1) << "length stored on failure";
    return {s, -1, digest(dst.data(), std::min(dst.size(), kFailureHead))};
  }
  return {s, len, digest(dst.data(), static_cast<size_t>(len))};
}

Bytes encode(const Bytes& src, int hint) {
  const int32_t n = static_cast<int32_t>(src.size());
  const int32_t room = 4 * n + 300000;
  int32_t size = 0;
  EXPECT_GE(veksEncodeGITGetSize_8u(n < 1 ? 1 : n, room, &size), 0);
  std::vector<unsigned char> block(static_cast<size_t>(size));
  auto* enc = reinterpret_cast<GITEncodeState*>(block.data());
  EXPECT_GE(veksEncodeGITInit_8u(n < 1 ? 1 : n, room, enc), 0);
  Bytes stream(static_cast<size_t>(room));
  static const uint8_t kNone = 0;
  int32_t len = 0;
  EXPECT_EQ(veksEncodeGIT_8u(src.empty() ? &kNone : src.data(), n, stream.data(), &len, hint, enc), StatusOk);
  stream.resize(static_cast<size_t>(len));
  return stream;
}

// Record boundaries of a stream: offset of each record's data and its length.
struct Record {
  size_t at;
  uint32_t len;
};
std::vector<Record> records(const Bytes& stream) {
  std::vector<Record> r;
  size_t at = 0;
  for (int i = 0; i < 256; ++i) {
    const uint32_t len = (uint32_t{stream[at]} << 24) | (uint32_t{stream[at + 1]} << 16) |
                         (uint32_t{stream[at + 2]} << 8) | stream[at + 3];
    r.push_back({at + 4, len});
    at += 4 + len;
  }
  return r;
}

// The longest record loses its last quarter (its length follows), so its
// byte's occurrences end early.
Bytes cut_longest(const Bytes& stream) {
  const auto r = records(stream);
  size_t best = 0;
  for (size_t i = 1; i < r.size(); ++i)
    if (r[i].len > r[best].len) best = i;
  const uint32_t drop = (r[best].len + 3) / 4;
  const uint32_t len = r[best].len - drop;
  Bytes out(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(r[best].at - 4));
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(len >> (8 * i)));
  out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(r[best].at),
             stream.begin() + static_cast<std::ptrdiff_t>(r[best].at + len));
  out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(r[best].at + r[best].len), stream.end());
  return out;
}

// A few bits flipped inside record data (lengths left alone).
Bytes flip_bits(const Bytes& stream, uint32_t seed) {
  Bytes out = stream;
  const auto r = records(stream);
  zrtest::Rng rng(seed);
  for (int n = 0; n < 6; ++n) {
    const Record& rec = r[rng.below(256)];
    if (rec.len == 0) continue;
    out[rec.at + rng.below(rec.len)] ^= static_cast<uint8_t>(1u << rng.below(8));
  }
  return out;
}

// 256 records of random lengths and bits: escapes, huge values and records
// that run out at any point.
Bytes random_records(uint32_t seed, uint32_t max_len) {
  zrtest::Rng rng(seed);
  Bytes out;
  for (int i = 0; i < 256; ++i) {
    const uint32_t len = rng.below(max_len + 1);
    for (int k = 3; k >= 0; --k) out.push_back(static_cast<uint8_t>(len >> (8 * k)));
    for (uint32_t j = 0; j < len; ++j) out.push_back(static_cast<uint8_t>(rng.next() >> 24));
  }
  return out;
}

constexpr int kHints[] = {0, 2, 3};
// Far above every output here: the decoder must give the same bytes when
// its limit does not bound what it keeps per byte.
constexpr int32_t kHugeLimit = int32_t{1} << 24;

using Table = std::map<std::string, Outcome>;

bool print_mode() {
  const char* e = std::getenv("ZR_GIT_DIGEST_PRINT");
  return e != nullptr && e[0] == '1';
}

void check(const Table& expected, const std::string& name, const Outcome& got) {
  if (print_mode()) {
    std::printf("    {\"%s\", {%d, %d, 0x%016llxull}},\n", name.c_str(), got.status, got.len,
                static_cast<unsigned long long>(got.digest));
    return;
  }
  const auto it = expected.find(name);
  ASSERT_NE(it, expected.end()) << "no digest for " << name;
  EXPECT_EQ(got.status, it->second.status) << name;
  EXPECT_EQ(got.len, it->second.len) << name;
  EXPECT_EQ(got.digest, it->second.digest) << name;
}

// Every case for one input: each hint's stream decoded with its own hint
// (exact, huge and halved limits), with the other hints, cut and damaged.
void check_input(const Table& expected, const std::string& name, const Bytes& src) {
  const int32_t n = static_cast<int32_t>(src.size());
  for (int hint : kHints) {
    const Bytes stream = encode(src, hint);
    const std::string base = name + " h" + std::to_string(hint);
    const Outcome exact = decode(stream, hint, n < 1 ? 1 : n);
    check(expected, base + " exact", exact);
    if (n > 0) {
      EXPECT_EQ(exact.status, StatusOk) << base;
      EXPECT_EQ(exact.digest, digest(src.data(), src.size())) << base;
    }
    check(expected, base + " huge", decode(stream, hint, kHugeLimit));
    check(expected, base + " half", decode(stream, hint, n / 2 + 1));
    for (int other : kHints)
      if (other != hint) check(expected, base + " as h" + std::to_string(other), decode(stream, other, n + 4096));
    if (n == 0) continue;
    const Bytes cut = cut_longest(stream);
    check(expected, base + " cut", decode(cut, hint, n));
    check(expected, base + " cut huge", decode(cut, hint, kHugeLimit));
    for (uint32_t seed : {1u, 2u}) {
      const Bytes bad = flip_bits(stream, seed + static_cast<uint32_t>(n));
      check(expected, base + " flipped" + std::to_string(seed), decode(bad, hint, n + 4096));
      check(expected, base + " flipped" + std::to_string(seed) + " huge", decode(bad, hint, kHugeLimit));
    }
  }
}

std::vector<zrtest::NamedInput> generated() {
  std::vector<zrtest::NamedInput> v;
  for (size_t n : std::initializer_list<size_t>{0, 1, 2, 255, 256, 257, 5000}) {
    v.push_back({"random " + std::to_string(n), zrtest::random_bytes(n, 1)});
    v.push_back({"zeros " + std::to_string(n), Bytes(n, 0)});
  }
  for (size_t n : {size_t{70000}, size_t{200003}}) {
    v.push_back({"random " + std::to_string(n), zrtest::random_bytes(n, 3)});
    v.push_back({"text " + std::to_string(n), zrtest::text_like(n, 4)});
    v.push_back({"runs " + std::to_string(n), zrtest::runs(n, 5)});
    v.push_back({"skewed4 " + std::to_string(n), zrtest::skewed_bytes(n, 4, 6)});
    v.push_back({"skewed40 " + std::to_string(n), zrtest::skewed_bytes(n, 40, 7)});
  }
  // Long gaps: a byte that comes back only after most of the output.
  {
    Bytes b = zrtest::skewed_bytes(100000, 3, 8);
    b[10] = 200;
    b[99990] = 200;
    b[50] = 0;
    v.push_back({"long gaps", std::move(b)});
  }
  return v;
}

// The rows are plain constants, looked up through a map built at run time:
// a map initialised from over a thousand braced rows takes the compiler
// tens of seconds.
struct Pinned {
  const char* name;
  Outcome outcome;
};

constexpr Pinned kGeneratedRows[] = {
#include "interval_digests_generated.inc"
};

constexpr Pinned kCorpusRows[] = {
#include "interval_digests_corpus.inc"
};

template <size_t N>
Table table_of(const Pinned (&rows)[N]) {
  Table t;
  for (const Pinned& r : rows) t.emplace(r.name, r.outcome);
  return t;
}

const Table kGenerated = table_of(kGeneratedRows);
const Table kCorpus = table_of(kCorpusRows);

TEST(GitDecodeDigest, GeneratedInputs) {
  for (const auto& in : generated()) check_input(kGenerated, in.name, in.data);
}

TEST(GitDecodeDigest, RandomStreams) {
  for (uint32_t seed = 1; seed <= 6; ++seed)
    for (uint32_t max_len : {3u, 40u, 600u})
      for (int hint : kHints) {
        const Bytes s = random_records(seed, max_len);
        const std::string base = "records " + std::to_string(seed) + "/" + std::to_string(max_len) + " h" +
                                 std::to_string(hint);
        check(kGenerated, base + " small", decode(s, hint, 4096));
        check(kGenerated, base + " huge", decode(s, hint, kHugeLimit));
      }
}

// Corpus files (their first 128 KiB) are pinned by name; a missing folder
// skips the test.
TEST(GitDecodeDigest, CorpusFiles) {
  const auto files = zrtest::corpus_files();
  if (files.empty()) GTEST_SKIP() << "no corpus at " << zrtest::corpus_dir();
  size_t seen = 0;
  for (const auto& f : files) {
    if (!print_mode() && kCorpus.find(f + " h0 exact") == kCorpus.end()) continue;
    check_input(kCorpus, f, zrtest::read_corpus_file(f, 128 << 10));
    ++seen;
  }
  if (!print_mode() && seen == 0) GTEST_SKIP() << "none of the pinned corpus files is present";
}

}  // namespace
