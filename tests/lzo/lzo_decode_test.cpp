// Decoders: liblzo2 output read by both, the first-byte dispatch, streams
// back to back, containers, and malformed input against guarded buffers.
#include <gtest/gtest.h>

#include <cstring>

#include "support/guarded.h"
#include "frame/core_test_hooks.h"
#include "lzo_test_util.h"

using lzotest::Bytes;
using lzotest::decode;
using lzotest::encode;
using veks::test::ScopedThreadCount;

namespace {

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes r;
  for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

void put_le32(Bytes& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

void expect_decodes_to(const Bytes& stream, const Bytes& want) {
  for (bool safe : {true, false}) {
    const auto d = decode(stream, want.size(), safe);
    ASSERT_EQ(d.status, StatusOk) << (safe ? "safe" : "fast");
    ASSERT_TRUE(d.data == want) << (safe ? "safe" : "fast");
  }
}

TEST(LzoDecode, ArgumentsAndTinyStreams) {
  uint8_t src[8] = {0x12, 0x41, 0x11, 0, 0}, dst[8];
  uint32_t n = 8;
  for (auto fn : {veksDecodeLZOSafe_8u, veksDecodeLZO_8u}) {
    EXPECT_EQ(fn(nullptr, 5, dst, &n), StatusNullPtr);
    EXPECT_EQ(fn(src, 5, nullptr, &n), StatusNullPtr);
    EXPECT_EQ(fn(src, 5, dst, nullptr), StatusNullPtr);
    n = 8;
    EXPECT_EQ(fn(src, 0, dst, &n), StatusOk);
    EXPECT_EQ(n, 0u);
  }
  expect_decodes_to({0x12, 0x41, 0x11, 0, 0}, {0x41});
  // The bare end marker is what liblzo2 writes for an empty input.
  expect_decodes_to({0x11, 0, 0}, {});
  // One-run streams: first byte b >= 128 and length b - 13.
  Bytes run183 = zrtest::random_bytes(183, 4);
  expect_decodes_to(cat({{200}, run183, {0x11, 0, 0}}), run183);
}

// The short match forms that other LZO1X encoders write where a byte below
// 16 follows literals: three bytes at 2,049.. after a run of 4 or more, two
// bytes at 1.. after a match's state literals.
TEST(LzoDecode, ShortMatchForms) {
  const Bytes lits = zrtest::random_bytes(2100, 7);
  const Bytes stream = cat({{0, 0, 0, 0, 0, 0, 0, 0, 0, 42},  // 18 + 255 * 8 + 42 = 2,100 literals
                            lits,
                            {0x01, 0x00},  // 3 bytes from 2,049 back, then one state literal
                            {'x'},
                            {0x04, 0x00},  // 2 bytes from 2 back
                            {0x11, 0, 0}});
  Bytes want = lits;
  want.insert(want.end(), lits.begin() + 51, lits.begin() + 54);
  want.push_back('x');
  want.push_back(want[want.size() - 2]);
  want.push_back(want[want.size() - 2]);
  expect_decodes_to(stream, want);
#if defined(ZR_HAVE_LZO2)
  Bytes back;
  ASSERT_TRUE(lzotest::peer_decompress(stream, want.size(), &back));
  EXPECT_TRUE(back == want);
#endif
}

TEST(LzoDecode, StreamsBackToBack) {
  const Bytes a = zrtest::text_like(5000, 1), b = zrtest::runs(3000, 2);
  expect_decodes_to(cat({encode(a, LZOMethodSingle), encode(b, LZOMethodSingle), {0x11, 0, 0}}), cat({a, b}));
}

// Malformed streams: each gives StatusLZOCorrupt with the length unchanged,
// and no access outside the guarded source and destination.
TEST(LzoDecode, MalformedStreams) {
  const Bytes x = zrtest::random_bytes(40, 9);
  const Bytes good = encode(zrtest::text_like(3000, 3), LZOMethodSingle);
  Bytes huge_literal = {0};  // 0, then a run of zeros worth 255 each
  huge_literal.resize(1 + 70000, 0);
  huge_literal.push_back(1);
  huge_literal.push_back(0x11);
  Bytes huge_match = cat({{0x12, 0x41, 0x20}});  // a length-extended match, 33 + 255 * z
  huge_match.resize(huge_match.size() + 70000, 0);
  huge_match.insert(huge_match.end(), {1, 0, 0, 0x11, 0, 0});
  struct Case {
    const char* name;
    Bytes src;
    size_t capacity;
  };
  const Case cases[] = {
      {"container byte 0x80", cat({{0x80}, x}), 4096},
      {"chunk count 33", cat({{0xA1}, x}), 4096},
      {"first byte 16 then a run byte", {16, 5, 1, 2, 3, 4, 5, 6, 7, 8, 0x11, 0, 0}, 64},
      {"first byte 17 then a run byte", {17, 1, 0, 1, 2, 3, 0x11, 0, 0}, 64},
      {"stray byte after a stream", {0x12, 0x41, 0x11, 0, 0, 0x00}, 64},
      {"no end marker", {0x12, 0x41}, 64},
      {"end marker cut", {0x12, 0x41, 0x11, 0}, 64},
      {"capacity one short", good, 2999},
      {"distance past the output", {0x15, 1, 2, 3, 4, 0x40 | (7 << 2), 0, 0x11, 0, 0}, 64},
      {"far distance past the output", {0x15, 1, 2, 3, 4, 0x21, 0xFC, 0xFF, 0x11, 0, 0}, 64},
      {"literal run past the input", {0x15, 1, 2}, 64},
      {"huge literal run", huge_literal, 1 << 20},
      {"huge match length", huge_match, 1 << 20},
      {"extension never ends", Bytes(5000, 0), 1 << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(c.src, c.capacity).status, StatusLZOCorrupt);
  }
  // Every truncation of a good stream fails cleanly.
  for (size_t cut = 0; cut + 1 < good.size(); ++cut) {
    const Bytes part(good.begin(), good.begin() + static_cast<ptrdiff_t>(cut + 1));
    const auto d = decode(part, 3000);
    ASSERT_EQ(d.status, StatusLZOCorrupt) << cut;
  }
}

// Extension runs long enough that 255 * zeros + last byte passes 2^32: in
// 32-bit arithmetic the literal run would wrap to 18 bytes and the match to
// length 3, both of which fit and would decode with Ok.
TEST(LzoDecode, LengthsThatWrap32Bits) {
  constexpr size_t kZeros = 16843009;  // 255 * kZeros = 2^32 - 1
  Bytes run(1 + kZeros, 0);  // the long literal form: 0, then the extension
  run.push_back(1);  // E = 2^32, so 18 + E wraps to 18
  const Bytes lits = zrtest::random_bytes(18, 3);
  run.insert(run.end(), lits.begin(), lits.end());
  run.insert(run.end(), {0x11, 0, 0});
  Bytes match(3 + kZeros - 1, 0);
  match[0] = 0x12;  // one literal,
  match[1] = 'A';
  match[2] = 0x20;  // then a match of 33 + E at distance 1
  match.push_back(226);  // E = 255 * (kZeros - 1) + 226 = 2^32 - 30, so 33 + E wraps to 3
  match.insert(match.end(), {0, 0, 0x11, 0, 0});
  for (const Bytes* src : {&run, &match}) {
    EXPECT_EQ(decode(*src, 1 << 16).status, StatusLZOCorrupt);
  }
}

// Random damage to good streams and containers: the safe decoder never
// reaches outside its buffers, and what it accepts the fast decoder decodes
// to the same bytes.
TEST(LzoDecode, DamagedInputStaysInBounds) {
  ScopedThreadCount four(4);
  const Bytes src = zrtest::text_like(4096, 12);
  const Bytes seeds[] = {encode(src, LZOMethodSingle), encode(src, LZOMethodParallel)};
  zrtest::Rng rng(5);
  for (const Bytes& seed : seeds) {
    for (int round = 0; round < 1500; ++round) {
      Bytes d = seed;
      for (int e = 0, edits = 1 + static_cast<int>(rng.below(3)); e < edits; ++e) {
        d[rng.below(static_cast<uint32_t>(d.size()))] = static_cast<uint8_t>(rng.next());
      }
      if (rng.below(4) == 0) d.resize(1 + rng.below(static_cast<uint32_t>(d.size())));
      const auto safe = decode(d, src.size() + rng.below(64));
      if (safe.status == StatusOk) {
        const auto fast = decode(d, src.size() + 64, false);
        ASSERT_EQ(fast.status, StatusOk);
        ASSERT_TRUE(fast.data == safe.data);
      } else {
        ASSERT_EQ(safe.status, StatusLZOCorrupt);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Containers
// ---------------------------------------------------------------------------

Bytes make_container(const std::vector<Bytes>& pieces) {
  uint32_t total = 0;
  for (const auto& p : pieces) total += static_cast<uint32_t>(p.size());
  const uint32_t n = static_cast<uint32_t>(pieces.size());
  Bytes c(1 + 4 * n, 0);
  c[0] = static_cast<uint8_t>(0x80 + n);
  put_le32(c, 1, total);
  for (uint32_t k = 0; k < n; ++k) {
    const Bytes s = encode(pieces[k], LZOMethodSingle);
    if (k + 1 < n) put_le32(c, 5 + 4 * k, static_cast<uint32_t>(s.size()));
    c.insert(c.end(), s.begin(), s.end());
  }
  return c;
}

TEST(LzoDecodeContainer, HandBuiltContainers) {
  const Bytes a = zrtest::text_like(3000, 1);
  expect_decodes_to(make_container({a}), a);  // 0x81: the stream starts at offset 5
  const Bytes p0 = zrtest::text_like(1000, 2), p1 = zrtest::text_like(1000, 3), p2 = zrtest::text_like(1001, 4);
  for (int32_t threads : {1, 2, 3}) {
    ScopedThreadCount t(threads);
    expect_decodes_to(make_container({p0, p1, p2}), cat({p0, p1, p2}));
  }
}

// Lying headers are refused before any chunk is decoded: the destination
// keeps its contents. Chunks that decode short of their share would leave a
// gap, and are refused too.
TEST(LzoDecodeContainer, LyingHeaders) {
  const Bytes p0 = zrtest::text_like(1000, 2), p1 = zrtest::text_like(1000, 3);
  const Bytes good = make_container({p0, p1});
  const uint32_t slot0 = static_cast<uint32_t>(encode(p0, LZOMethodSingle).size());
  struct Case {
    const char* name;
    size_t at;  // offset of a 32-bit field to overwrite; SIZE_MAX: truncate to `value` bytes
    uint32_t value;
    size_t capacity;
    bool header_fault;
  };
  const Case cases[] = {
      {"total above the capacity", 1, 2001, 2000, true},
      {"total far above the capacity", 1, 0xFFFFFFFFu, 2000, true},
      {"slot past the source", 5, static_cast<uint32_t>(good.size()), 4096, true},
      {"slot wraps the sum", 5, 0xFFFFFFF0u, 4096, true},
      {"header cut", SIZE_MAX, 7, 4096, true},
      {"slot one short", 5, slot0 - 1, 4096, false},
      {"total below the chunks' output", 1, 1998, 4096, false},
      {"total above the chunks' output", 1, 2004, 4096, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bad = good;
    if (c.at == SIZE_MAX) {
      bad.resize(c.value);
    } else {
      put_le32(bad, c.at, c.value);
    }
    zrtest::GuardedBuffer in(bad.data(), bad.size());
    zrtest::GuardedBuffer out(c.capacity);
    std::memset(out.data(), 0xEE, c.capacity);
    uint32_t n = static_cast<uint32_t>(c.capacity);
    EXPECT_EQ(veksDecodeLZOSafe_8u(in.data(), static_cast<uint32_t>(bad.size()), out.data(), &n), StatusLZOCorrupt);
    EXPECT_EQ(n, c.capacity);
    if (c.header_fault) {
      EXPECT_TRUE(std::all_of(out.data(), out.data() + c.capacity, [](uint8_t v) { return v == 0xEE; }));
    }
  }
}

// ---------------------------------------------------------------------------
// liblzo2 output
// ---------------------------------------------------------------------------

#if defined(ZR_HAVE_LZO2)
using lzotest::Peer;
using lzotest::peer_compress;

constexpr Peer kPeers[] = {Peer::kLzo1x1, Peer::kLzo1x1_15, Peer::kLzo1x999, Peer::kLzo1x999Optimized};

TEST(LzoDecodePeer, PeerStreamsDecode) {
  for (const auto& in : zrtest::standard_inputs(192 << 10)) {
    for (Peer p : kPeers) {
      SCOPED_TRACE(testing::Message() << in.name << " peer " << static_cast<int>(p));
      expect_decodes_to(peer_compress(in.data, p), in.data);
    }
  }
  const Bytes random = zrtest::random_bytes(70000, 77);  // incompressible: one long first run
  for (Peer p : kPeers) expect_decodes_to(peer_compress(random, p), random);
}

// A block whose first literal run is 1..238 bytes opens with run + 17, so
// runs of 111 and more start with a byte a container could start with. Input
// that is exactly one stream is read as one. Each run length here is
// followed by repeats (the run then leads into matches, which the optimal
// compressor writes in the short form) or stands alone (one run, incompressible).
TEST(LzoDecodePeer, LongFirstLiteralRuns) {
  int ambiguous = 0;
  const Bytes tail = cat({zrtest::text_like(600, 5), Bytes(200, 0)});
  for (size_t run = 1; run <= 238; ++run) {
    const Bytes head = zrtest::random_bytes(run, static_cast<uint32_t>(run));
    for (const Bytes& src : {cat({head, head, tail}), cat({head, tail}), head}) {
      for (Peer p : kPeers) {
        SCOPED_TRACE(testing::Message() << "run " << run << " peer " << static_cast<int>(p) << " bytes "
                                        << src.size());
        const Bytes s = peer_compress(src, p);
        if (s[0] >= 0x81 && s[0] <= 0xA0 && s.size() != s[0] - 13u) ++ambiguous;
        expect_decodes_to(s, src);
      }
    }
  }
  EXPECT_GT(ambiguous, 50);  // the case that matters was met
}
#endif

}  // namespace
