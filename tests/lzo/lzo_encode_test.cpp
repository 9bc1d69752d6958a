// Encoder: exact bytes of the small cases, size query and Init checks, the
// parallel container layout, and our streams read back by liblzo2.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "frame/core_test_hooks.h"
#include "lzo_test_util.h"

using lzotest::Bytes;
using lzotest::decode;
using lzotest::encode;
using veks::test::ScopedThreadCount;

namespace {

Bytes iota_bytes(size_t n) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), 0);
  return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes r;
  for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

uint32_t le32(const Bytes& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

void expect_round_trip(const Bytes& src, const Bytes& stream) {
  for (bool safe : {true, false}) {
    const auto d = decode(stream, src.size(), safe);
    ASSERT_EQ(d.status, StatusOk) << (safe ? "safe" : "fast");
    ASSERT_TRUE(d.data == src) << (safe ? "safe" : "fast");
  }
}

TEST(LzoEncode, ExactStreams) {
  const Bytes end = {0x11, 0, 0};
  struct Case {
    const char* name;
    Bytes src;
    Bytes expected;
  };
  const Bytes zeros300(300, 0);
  const Case cases[] = {
      {"one byte", {0x5A}, {0x12, 0x5A, 0x11, 0, 0}},
      // 17 bytes are never searched, 18 only at position 4 (an empty table).
      {"17 zeros", Bytes(17, 0), cat({{17 + 17}, Bytes(17, 0), end})},
      {"18 zeros", Bytes(18, 0), cat({{17 + 18}, Bytes(18, 0), end})},
      // 19: position 5 finds position 4 at distance 1 and runs to the end.
      {"19 zeros", Bytes(19, 0), cat({{2}, Bytes(5, 0), {32 + 12, 0, 0}, end})},
      {"300 zeros", zeros300, {0x02, 0, 0, 0, 0, 0, 0x20, 0x00, 0x07, 0x00, 0x00, 0x11, 0x00, 0x00}},
      {"238 unique", iota_bytes(238), cat({{255}, iota_bytes(238), end})},
      {"239 unique", iota_bytes(239), cat({{0, 221}, iota_bytes(239), end})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes got = encode(c.src, LZOMethodSingle);
    EXPECT_EQ(got, c.expected);
    expect_round_trip(c.src, got);
  }
  EXPECT_EQ(encode(iota_bytes(238), LZOMethodSingle).size(), 255u - 13u);
}

// Short literal runs after a match go into its state bits; 4..18 get a
// byte t - 3; longer ones the extension form. A match then a few unique
// bytes, then the same match again, for each run length.
TEST(LzoEncode, LiteralRunFormsDecode) {
  const Bytes pattern = zrtest::random_bytes(64, 7);
  for (size_t run : {1u, 2u, 3u, 4u, 18u, 19u, 238u, 239u, 255u + 18u, 600u}) {
    SCOPED_TRACE(run);
    const Bytes src = cat({pattern, pattern, zrtest::random_bytes(run, 100 + static_cast<uint32_t>(run)), pattern,
                           zrtest::random_bytes(run, 200 + static_cast<uint32_t>(run))});
    const Bytes stream = encode(src, LZOMethodSingle);
    EXPECT_LT(stream.size(), src.size());
    expect_round_trip(src, stream);
#if defined(ZR_HAVE_LZO2)
    Bytes back;
    ASSERT_TRUE(lzotest::peer_decompress(stream, src.size(), &back));
    EXPECT_TRUE(back == src);
#endif
  }
}

// Matches at the limits of each form's length and distance: a random block
// at offset 4, zeros up to the distance, the block's prefix again, then
// bytes that end the match.
TEST(LzoEncode, MatchFormLimitsDecode) {
  const Bytes block = zrtest::random_bytes(320, 11);
  for (size_t dist : {64u, 2047u, 2048u, 2049u, 16383u, 16384u, 16385u, 32768u, 32769u, 49150u, 49151u, 49152u}) {
    for (size_t len : {3u, 4u, 8u, 9u, 10u, 33u, 34u, 35u, 33u + 255u, 33u + 256u, 300u}) {
      SCOPED_TRACE(testing::Message() << "dist " << dist << " len " << len);
      Bytes src = cat({{1, 2, 3, 4}, block});
      src.resize(4 + dist, 0);
      src.insert(src.end(), block.begin(), block.begin() + static_cast<ptrdiff_t>(len));
      src.push_back(static_cast<uint8_t>(block[len] ^ 0x55));
      const Bytes tail = zrtest::random_bytes(40, 99);
      src.insert(src.end(), tail.begin(), tail.end());
      const Bytes stream = encode(src, LZOMethodSingle);
      ASSERT_LE(stream.size(), lzotest::stream_bound(src.size()));
      expect_round_trip(src, stream);
#if defined(ZR_HAVE_LZO2)
      Bytes back;
      ASSERT_TRUE(lzotest::peer_decompress(stream, src.size(), &back));
      ASSERT_TRUE(back == src);
#endif
    }
  }
}

// Every kind of input: liblzo2 reads our streams back, both our decoders
// too, and the length stays inside the documented bound.
TEST(LzoEncode, StreamsReadByPeer) {
  for (const auto& in : zrtest::standard_inputs(256 << 10)) {
    if (in.data.empty()) continue;  // we write 0 bytes, which liblzo2 does not read
    SCOPED_TRACE(in.name);
    const Bytes stream = encode(in.data, LZOMethodSingle);
    EXPECT_LE(stream.size(), lzotest::stream_bound(in.data.size()));
    expect_round_trip(in.data, stream);
#if defined(ZR_HAVE_LZO2)
    Bytes back;
    ASSERT_TRUE(lzotest::peer_decompress(stream, in.data.size(), &back));
    EXPECT_TRUE(back == in.data);
#endif
  }
  const Bytes random = zrtest::random_bytes(100000, 3);
  EXPECT_LE(encode(random, LZOMethodSingle).size(), lzotest::stream_bound(random.size()));
}

TEST(LzoEncode, SizesAndArgumentChecks) {
  uint32_t size = 1;
  EXPECT_EQ(veksEncodeLZOGetSize(LZOMethodSingle, 12345, nullptr), StatusNullPtr);
  EXPECT_EQ(veksEncodeLZOGetSize(LZOMethodSingle, 12345, &size), StatusOk);
  EXPECT_EQ(size, 65560u);
  EXPECT_EQ(veksEncodeLZOGetSize(2, 12345, &size), StatusBadArg);
  EXPECT_EQ(size, 0u);
  {
    ScopedThreadCount one(1);
    EXPECT_EQ(veksEncodeLZOGetSize(LZOMethodParallel, 1 << 20, &size), StatusOk);
    EXPECT_EQ(size, 65560u);
  }
  {
    ScopedThreadCount four(4);
    EXPECT_EQ(veksEncodeLZOGetSize(LZOMethodParallel, 1000, &size), StatusOk);
    EXPECT_EQ(size, (1000u + 62u + 65615u) * 4u + 12u);
    // A size past 32 bits would wrap into an undersized state.
    EXPECT_EQ(veksEncodeLZOGetSize(LZOMethodParallel, 0xF0000000u, &size), StatusBadSize);
  }
  {
    // More than 32 workers cannot be told apart in the container byte.
    ScopedThreadCount many(64);
    EXPECT_EQ(veksEncodeLZOGetSize(LZOMethodParallel, 1000, &size), StatusOk);
    EXPECT_EQ(size, (1000u + 62u + 65615u) * 32u + 12u);
  }

  std::vector<uint8_t> mem(65560, 0xAB);
  auto* st = reinterpret_cast<LZOEncodeState*>(mem.data());
  EXPECT_EQ(veksEncodeLZOInit_8u(LZOMethodSingle, 0, nullptr), StatusNullPtr);
  EXPECT_EQ(veksEncodeLZOInit_8u(2, 100, st), StatusBadArg);
  EXPECT_TRUE(std::all_of(mem.begin(), mem.end(), [](uint8_t v) { return v == 0xAB; }));
  EXPECT_EQ(veksEncodeLZOInit_8u(LZOMethodSingle, 100, st), StatusOk);

  const uint8_t src[4] = {1, 2, 3, 4};
  uint8_t dst[80];
  uint32_t dst_bytes = 7;
  EXPECT_EQ(veksEncodeLZO_8u(src, 4, dst, &dst_bytes, nullptr), StatusNullPtr);
  EXPECT_EQ(veksEncodeLZO_8u(nullptr, 4, dst, &dst_bytes, st), StatusNullPtr);
  EXPECT_EQ(veksEncodeLZO_8u(src, 4, nullptr, &dst_bytes, st), StatusNullPtr);
  EXPECT_EQ(veksEncodeLZO_8u(src, 4, dst, nullptr, st), StatusNullPtr);
  std::memset(dst, 0xCD, sizeof dst);
  EXPECT_EQ(veksEncodeLZO_8u(src, 0, dst, &dst_bytes, st), StatusOk);
  EXPECT_EQ(dst_bytes, 0u);
  EXPECT_EQ(dst[0], 0xCD);
  EXPECT_EQ(veksEncodeLZO_8u(src, 4, dst, &dst_bytes, st), StatusOk);
  EXPECT_EQ(dst_bytes, 8u);
}

// A state reused across calls gives the same bytes each time.
TEST(LzoEncode, ReusedStateIsDeterministic) {
  const Bytes a = zrtest::text_like(50000, 1), b = zrtest::text_like(50000, 2);
  uint32_t size = 0;
  ASSERT_EQ(veksEncodeLZOGetSize(LZOMethodSingle, 0, &size), StatusOk);
  std::vector<uint8_t> mem(size);
  auto* st = reinterpret_cast<LZOEncodeState*>(mem.data());
  ASSERT_EQ(veksEncodeLZOInit_8u(LZOMethodSingle, 0, st), StatusOk);
  Bytes out(lzotest::stream_bound(a.size()));
  uint32_t n = 0;
  ASSERT_EQ(veksEncodeLZO_8u(b.data(), 50000, out.data(), &n, st), StatusOk);
  ASSERT_EQ(veksEncodeLZO_8u(a.data(), 50000, out.data(), &n, st), StatusOk);
  out.resize(n);
  EXPECT_EQ(out, encode(a, LZOMethodSingle));
}

// ---------------------------------------------------------------------------
// Parallel method
// ---------------------------------------------------------------------------

struct Container {
  uint32_t chunks = 0, total = 0;
  std::vector<Bytes> streams;
};

Container split(const Bytes& c) {
  Container r;
  EXPECT_GE(c.size(), 5u);
  r.chunks = c[0] - 0x80u;
  r.total = le32(c, 1);
  size_t pos = 1 + 4 * r.chunks;
  for (uint32_t k = 0; k < r.chunks; ++k) {
    const size_t len = k + 1 < r.chunks ? le32(c, 5 + 4 * k) : c.size() - pos;
    r.streams.emplace_back(c.begin() + static_cast<ptrdiff_t>(pos), c.begin() + static_cast<ptrdiff_t>(pos + len));
    pos += len;
  }
  return r;
}

// Each chunk of the container is a stream of its own share of the input:
// liblzo2 and our single-stream encoder agree on it chunk by chunk.
void expect_container(const Bytes& src, const Bytes& c, uint32_t chunks) {
  ASSERT_EQ(c[0], 0x80 + chunks);
  const Container parts = split(c);
  ASSERT_EQ(parts.total, src.size());
  const size_t share = src.size() / chunks;
  for (uint32_t k = 0; k < chunks; ++k) {
    SCOPED_TRACE(k);
    const size_t len = k + 1 < chunks ? share : src.size() - share * (chunks - 1);
    const Bytes piece(src.begin() + static_cast<ptrdiff_t>(k * share),
                      src.begin() + static_cast<ptrdiff_t>(k * share + len));
    EXPECT_EQ(parts.streams[k], encode(piece, LZOMethodSingle));
#if defined(ZR_HAVE_LZO2)
    Bytes back;
    ASSERT_TRUE(lzotest::peer_decompress(parts.streams[k], len, &back));
    EXPECT_TRUE(back == piece);
#endif
  }
  expect_round_trip(src, c);
}

TEST(LzoEncodeParallel, ShortInputsGiveOneStream) {
  ScopedThreadCount four(4);
  const Bytes src1000 = zrtest::text_like(1000, 5);
  EXPECT_EQ(encode(src1000, LZOMethodParallel), encode(src1000, LZOMethodSingle));
  const Bytes src1024 = zrtest::text_like(1024, 5);
  const Bytes c = encode(src1024, LZOMethodParallel);
  expect_container(src1024, c, 4);
  EXPECT_EQ(encode(Bytes{}, LZOMethodParallel).size(), 0u);
}

TEST(LzoEncodeParallel, ThreeWorkersOnOddLength) {
  ScopedThreadCount three(3);
  const Bytes src = zrtest::text_like(1000001, 8);
  const Bytes c = encode(src, LZOMethodParallel);
  expect_container(src, c, 3);  // chunks of 333,333, 333,333 and 333,335 bytes
}

TEST(LzoEncodeParallel, ChunkCounts2To32) {
  const Bytes src = zrtest::text_like(40000, 21);
  for (int32_t n = 2; n <= 32; ++n) {
    SCOPED_TRACE(n);
    Bytes c;
    {
      ScopedThreadCount enc(n);
      c = encode(src, LZOMethodParallel);
    }
    expect_container(src, c, static_cast<uint32_t>(n));
    // The decoding region may get any number of threads.
    for (int32_t d : {1, 3, 32}) {
      ScopedThreadCount dec(d);
      expect_round_trip(src, c);
    }
  }
  // More workers than the container byte can count are capped at 32.
  ScopedThreadCount many(40);
  expect_container(src, encode(src, LZOMethodParallel), 32);
}

// A thread count that grows after Init is capped at the workers the state
// was built for; a source longer than the length given to Init is refused.
TEST(LzoEncodeParallel, StateLimits) {
  const Bytes src = zrtest::text_like(8192, 4);
  uint32_t size = 0;
  std::vector<uint8_t> mem;
  LZOEncodeState* st = nullptr;
  {
    ScopedThreadCount two(2);
    ASSERT_EQ(veksEncodeLZOGetSize(LZOMethodParallel, 8192, &size), StatusOk);
    mem.assign(size, 0);
    st = reinterpret_cast<LZOEncodeState*>(mem.data());
    ASSERT_EQ(veksEncodeLZOInit_8u(LZOMethodParallel, 8192, st), StatusOk);
  }
  ScopedThreadCount eight(8);
  Bytes out(2 * lzotest::stream_bound(src.size()));
  uint32_t n = 0;
  ASSERT_EQ(veksEncodeLZO_8u(src.data(), 8192, out.data(), &n, st), StatusOk);
  out.resize(n);
  expect_container(src, out, 2);
  const Bytes longer = zrtest::text_like(8193, 4);
  Bytes big(2 * lzotest::stream_bound(longer.size()));
  EXPECT_EQ(veksEncodeLZO_8u(longer.data(), 8193, big.data(), &n, st), StatusBadSize);
}

// A container that would also parse as a stream (for instance one exactly
// first byte - 13 long, which reads as one literal run and the end marker)
// is written as a single stream instead. The chunk streams are those of the
// single method, so the container's length is known in advance: sweep two
// chunks' contents until some containers land on that length.
TEST(LzoEncodeParallel, ContainerNeverReadAsStream) {
  ScopedThreadCount two(2);
  int collisions = 0;
  for (size_t k0 = 30; k0 < 70; ++k0) {
    for (size_t k1 = 30; k1 < 70; k1 += 3) {
      Bytes a = zrtest::random_bytes(k0, static_cast<uint32_t>(k0));
      a.resize(256, 0);
      Bytes b = zrtest::random_bytes(k1, static_cast<uint32_t>(1000 + k1));
      b.resize(256, 0);
      const Bytes src = cat({a, b});
      const size_t container_bytes = 9 + encode(a, LZOMethodSingle).size() + encode(b, LZOMethodSingle).size();
      const Bytes out = encode(src, LZOMethodParallel);
      if (container_bytes == 0x82 - 13) {
        ++collisions;
        EXPECT_EQ(out, encode(src, LZOMethodSingle));
      }
      expect_round_trip(src, out);
    }
  }
  EXPECT_GT(collisions, 0);
}

}  // namespace
