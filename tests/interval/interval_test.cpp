// Interval-transform coder: stream bytes pinned bit by bit, size queries and
// argument checks, round trips for every hint, and hostile streams read from
// buffers against guard pages.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "support/guarded.h"
#include "support/test_data.h"
#include "interval/record_bits.h"
#include "frame/core_test_hooks.h"
#include "zeroro.h"

namespace {

using zrtest::Bytes;
using zrtest::binary;
using zrtest::record_of;

constexpr int kHints[] = {0, 1, 2, 3, 7, -1};

// An encoder and a decoder for at most max_src source bytes, in plain memory.
class Coder {
 public:
  explicit Coder(int32_t max_src, int32_t max_dst = 0) {
    if (max_dst == 0) max_dst = stream_bound(max_src);
    int32_t size = 0;
    const Status sized = veksEncodeGITGetSize_8u(max_src, max_dst, &size);
    EXPECT_GE(sized, 0);
    enc_block_.resize(size);
    EXPECT_EQ(veksEncodeGITInit_8u(max_src, max_dst, enc()), sized);
    EXPECT_EQ(veksDecodeGITGetSize_8u(max_src, &size), StatusOk);
    dec_block_.resize(size);
    EXPECT_EQ(veksDecodeGITInit_8u(max_src, dec()), StatusOk);
    dst_room_ = max_dst < 8192 ? 8192 : max_dst;
  }
  // Generous room for the stream of n bytes (the tests' inputs stay well
  // below it).
  static int32_t stream_bound(int32_t n) { return 4 * n + 300000; }

  GITEncodeState* enc() { return reinterpret_cast<GITEncodeState*>(enc_block_.data()); }
  GITDecodeState* dec() { return reinterpret_cast<GITDecodeState*>(dec_block_.data()); }

  Status encode(const Bytes& src, int hint, Bytes* stream) {
    stream->assign(dst_room_, 0);
    int32_t len = -1;
    static const uint8_t kNone = 0;  // an empty source still needs a pointer
    const Status s = veksEncodeGIT_8u(src.empty() ? &kNone : src.data(), static_cast<int32_t>(src.size()),
                                      stream->data(), &len, hint, enc());
    stream->resize(s == StatusOk ? len : 0);
    return s;
  }
  Bytes encode(const Bytes& src, int hint) {
    Bytes stream;
    EXPECT_EQ(encode(src, hint, &stream), StatusOk);
    return stream;
  }

 private:
  std::vector<unsigned char> enc_block_, dec_block_;
  int32_t dst_room_ = 0;
};

// Decodes with a decoder for at most max_dst bytes into a guarded buffer,
// from a guarded copy of the stream.
Status decode(const Bytes& stream, int hint, int32_t max_dst, Bytes* out) {
  std::vector<unsigned char> block(28824);
  auto* dec = reinterpret_cast<GITDecodeState*>(block.data());
  EXPECT_EQ(veksDecodeGITInit_8u(max_dst, dec), StatusOk);
  zrtest::GuardedBuffer src(stream.data(), stream.size());
  src.protect();
  zrtest::GuardedBuffer dst(max_dst);
  int32_t len = -7;
  const Status s = veksDecodeGIT_8u(src.data(), static_cast<int32_t>(stream.size()), dst.data(), &len, hint, dec);
  out->assign(dst.data(), dst.data() + (s == StatusOk ? len : 0));
  if (s != StatusOk) {
    EXPECT_EQ(len, -7) << "length stored on failure";
  }
  return s;
}

// Splits a stream into its 256 records (checks the framing on the way).
std::vector<Bytes> records_of(const Bytes& stream) {
  std::vector<Bytes> recs;
  size_t at = 0;
  for (int i = 0; i < 256; ++i) {
    EXPECT_LE(at + 4, stream.size());
    if (at + 4 > stream.size()) break;
    const uint32_t len = uint32_t{stream[at]} << 24 | uint32_t{stream[at + 1]} << 16 | stream[at + 2] << 8 | stream[at + 3];
    at += 4;
    EXPECT_LE(at + len, stream.size());
    recs.emplace_back(stream.begin() + at, stream.begin() + at + len);
    at += len;
  }
  EXPECT_EQ(at, stream.size());
  return recs;
}

Bytes stream_of(const std::vector<Bytes>& recs) {
  Bytes out;
  for (const Bytes& r : recs) {
    const uint32_t n = static_cast<uint32_t>(r.size());
    out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

// Records of a hint-3 stream in which only the records in `coded` hold codes.
std::vector<Bytes> empty_records() { return std::vector<Bytes>(256, Bytes{0xFF}); }

// ---------------------------------------------------------------------------
// Exact bytes
// ---------------------------------------------------------------------------

TEST(GitStream, EmptySourceWithoutPriming) {
  Coder c(100);
  const Bytes stream = c.encode({}, 3);
  ASSERT_EQ(stream.size(), 1281u);
  std::vector<Bytes> want = empty_records();
  want[255] = record_of("0 0000000000");  // the count of byte 0: 0
  EXPECT_EQ(want[255], (Bytes{0x00, 0x1F}));
  EXPECT_EQ(records_of(stream), want);

  Bytes out;
  EXPECT_EQ(decode(stream, 3, 1, &out), StatusOk);
  EXPECT_TRUE(out.empty());
}

TEST(GitStream, EmptySourceWithPriming) {
  Coder c(100);
  std::vector<Bytes> want(256);
  for (int b = 1; b < 256; ++b) want[255 - b] = record_of("0 " + binary(b, 10));  // priming interval b
  want[255] = record_of("0 " + binary(1, 10));                                   // byte 0 once
  for (int hint : {0, 1, 2, 7}) {
    const Bytes stream = c.encode({}, hint);
    EXPECT_EQ(records_of(stream), want) << "hint " << hint;
    Bytes out;
    EXPECT_EQ(decode(stream, hint, 1, &out), StatusOk) << "hint " << hint;
    EXPECT_TRUE(out.empty());
  }
}

TEST(GitStream, RiceCodesAndAdaptation) {
  Coder c(20000);
  struct Case {
    const char* what;
    Bytes src;
    int record;
    std::string bits;
  } cases[] = {
      // 5,000 zeros: q = 4, so 1111 0 then the ten low bits: F7 11.
      {"count 5000", Bytes(5000, 0), 255, "1111 0 " + binary(5000, 10)},
      // 9,000 zeros escape: eight 1s, 9000 - 8192 = 808 under k = 20, then
      // a 0 (no further doubling), no unary ones, a 0 and 20 bits.
      {"count 9000", Bytes(9000, 0), 255, "11111111 0 0 " + binary(808, 20)},
  };
  for (const Case& k : cases) {
    const Bytes stream = c.encode(k.src, 3);
    std::vector<Bytes> want = empty_records();
    want[k.record] = record_of(k.bits);
    EXPECT_EQ(records_of(stream), want) << k.what;
  }
  EXPECT_EQ(record_of("1111 0 " + binary(5000, 10)), (Bytes{0xF7, 0x11}));

  // Byte 1 after 5 zeros: interval 5 with k = 10, after which k = 3, so the
  // next interval 2 takes 0 and three bits.
  Bytes src = {0, 0, 0, 0, 0, 1, 0, 0, 1};
  std::vector<Bytes> want = empty_records();
  want[254] = record_of("0 0000000101  0 010");
  want[255] = record_of("0 " + binary(7, 10));
  EXPECT_EQ(records_of(c.encode(src, 3)), want);

  // Intervals 100, seven 0s, 40, 0: k falls 7, 6, 6, 5, 5, 5, 4, 4; the ninth
  // value first halves Sum and Cnt (50, 4), so after 40 the parameter is 5
  // (without the halving it would stay 4).
  src.assign(100, 0);
  src.insert(src.end(), 8, 1);
  src.insert(src.end(), 40, 0);
  src.insert(src.end(), 2, 1);
  want = empty_records();
  want[254] = record_of("0 " + binary(100, 10) + " 0 0000000  0 000000  0 000000  0 00000  0 00000  0 00000" +
                        " 0 0000  110 1000  0 00000");
  want[255] = record_of("0 " + binary(140, 10));
  EXPECT_EQ(records_of(c.encode(src, 3)), want);
}

TEST(GitStream, ReorderingMovesIntervals) {
  // After priming every count is 1. Hint 1: byte 1 (position 254) occurs,
  // its count passes byte 2's and they change places; byte 2 had seen that
  // occurrence and keeps it, then sees nothing of byte 1 standing left of it.
  // Hint 2: byte 2 (253) moves right past byte 1, whose record then sees the
  // second 2 from its right. Record 255 - b starts with b's priming value b,
  // after which k = 1.
  Coder c(100);
  struct Case {
    int hint;
    Bytes src;
    int record;
    std::string bits;
  } cases[] = {
      {1, {1, 1, 2}, 253, "0 " + binary(2, 10) + " 0 1"},
      {0, {1, 1, 2}, 253, "0 " + binary(2, 10) + " 0 1"},
      {7, {1, 1, 2}, 253, "0 " + binary(2, 10) + " 10 0"},
      {2, {2, 2, 1}, 254, "0 " + binary(1, 10) + " 0 1"},
      {7, {2, 2, 1}, 254, "0 " + binary(1, 10) + " 0 0"},
  };
  for (const Case& k : cases) {
    const std::vector<Bytes> recs = records_of(c.encode(k.src, k.hint));
    ASSERT_EQ(recs.size(), 256u);
    EXPECT_EQ(recs[k.record], record_of(k.bits)) << "hint " << k.hint << " record " << k.record;
  }
}

// ---------------------------------------------------------------------------
// Sizes and arguments
// ---------------------------------------------------------------------------

TEST(GitSizes, QueriesAndInit) {
  struct Case {
    const char* what;
    int32_t s, d;
    Status want;
    int32_t size;
  } enc_cases[] = {
      {"raised", 100, 100, StatusDstFull, 1090680},
      {"S = 4096 kept", 4096, 100, StatusOk, 256 * 4096 + 96 + 33912},
      {"floors", 4103, 8199, StatusOk, 256 * 4096 + 8192 + 33912},
      {"largest", 8388472, 8, StatusOk, 256 * 8388472 + 8 + 33912},
      {"wraps", 8388480, 8, StatusBadSize, 0},
      {"S zero", 0, 100, StatusBadSize, 0},
      {"D zero", 100, 0, StatusBadSize, 0},
      {"S negative", -5, 100, StatusBadSize, 0},
  };
  for (const Case& c : enc_cases) {
    int32_t size = -1;
    EXPECT_EQ(veksEncodeGITGetSize_8u(c.s, c.d, &size), c.want) << c.what;
    EXPECT_EQ(size, c.want < 0 ? -1 : c.size) << c.what;
  }
  EXPECT_EQ(veksEncodeGITGetSize_8u(100, 100, nullptr), StatusNullPtr);

  const struct {
    int32_t s;
    Status want;
    int32_t size;
  } dec_cases[] = {{100, StatusOk, 256 * 96 + 28824}, {1, StatusOk, 28824}, {8388495, StatusOk, 256 * 8388488 + 28824},
                   {8388496, StatusBadSize, 0}, {0, StatusBadSize, 0}};
  for (const auto& c : dec_cases) {
    int32_t size = -1;
    EXPECT_EQ(veksDecodeGITGetSize_8u(c.s, &size), c.want) << c.s;
    EXPECT_EQ(size, c.want < 0 ? -1 : c.size) << c.s;
  }
  EXPECT_EQ(veksDecodeGITGetSize_8u(0, nullptr), StatusNullPtr);

  std::vector<unsigned char> block(1090680);
  auto* enc = reinterpret_cast<GITEncodeState*>(block.data());
  auto* dec = reinterpret_cast<GITDecodeState*>(block.data());
  EXPECT_EQ(veksEncodeGITInit_8u(100, 100, nullptr), StatusNullPtr);
  EXPECT_EQ(veksEncodeGITInit_8u(0, 100, enc), StatusBadSize);
  EXPECT_EQ(veksEncodeGITInit_8u(8388480, 8, enc), StatusBadSize);
  EXPECT_EQ(veksEncodeGITInit_8u(100, 100, enc), StatusDstFull);
  EXPECT_EQ(veksDecodeGITInit_8u(1, nullptr), StatusNullPtr);
  EXPECT_EQ(veksDecodeGITInit_8u(0, dec), StatusBadSize);
}

TEST(GitSizes, InitAllocForms) {
  GITEncodeState* enc = nullptr;
  EXPECT_EQ(veksEncodeGITInitAlloc_8u(0, 100, nullptr), StatusBadSize);  // sizes before the pointer
  EXPECT_EQ(veksEncodeGITInitAlloc_8u(100, 100, nullptr), StatusNullPtr);
  ASSERT_EQ(veksEncodeGITInitAlloc_8u(100, 100, &enc), StatusDstFull);
  ASSERT_NE(enc, nullptr);
  std::vector<uint8_t> dst(8192);
  int32_t len = 0;
  const Bytes src = zrtest::text_like(4096, 1);
  EXPECT_EQ(veksEncodeGIT_8u(src.data(), 4096, dst.data(), &len, 0, enc), StatusOk);  // S was raised
  veksGITFree_8u(enc);

  GITDecodeState* dec = nullptr;
  EXPECT_EQ(veksDecodeGITInitAlloc_8u(0, 100, nullptr), StatusNullPtr);  // the pointer before sizes
  EXPECT_EQ(veksDecodeGITInitAlloc_8u(100, 0, &dec), StatusBadSize);
  ASSERT_EQ(veksDecodeGITInitAlloc_8u(len, 4096, &dec), StatusOk);
  Bytes out(4096);
  int32_t out_len = 0;
  EXPECT_EQ(veksDecodeGIT_8u(dst.data(), len, out.data(), &out_len, 0, dec), StatusOk);
  EXPECT_EQ(out, src);
  veksGITFree_8u(dec);

  veks::test::ScopedAllocFailure fail;
  enc = reinterpret_cast<GITEncodeState*>(&len);
  EXPECT_EQ(veksEncodeGITInitAlloc_8u(100, 100, &enc), StatusNoMemory);
  EXPECT_EQ(enc, reinterpret_cast<GITEncodeState*>(&len)) << "untouched on failure";
  dec = reinterpret_cast<GITDecodeState*>(&len);
  EXPECT_EQ(veksDecodeGITInitAlloc_8u(100, 100, &dec), StatusNullPtr);
  EXPECT_EQ(dec, nullptr) << "the failed block is stored";
}

TEST(GitSizes, CodingCallChecks) {
  Coder c(4096, 8192);
  uint8_t src[1] = {0}, dst[8192];
  int32_t len = 0;
  EXPECT_EQ(veksEncodeGIT_8u(nullptr, 1, dst, &len, 0, c.enc()), StatusNullPtr);
  EXPECT_EQ(veksEncodeGIT_8u(src, 1, nullptr, &len, 0, c.enc()), StatusNullPtr);
  EXPECT_EQ(veksEncodeGIT_8u(src, 1, dst, nullptr, 0, c.enc()), StatusNullPtr);
  EXPECT_EQ(veksEncodeGIT_8u(src, 1, dst, &len, 0, nullptr), StatusNullPtr);
  EXPECT_EQ(veksEncodeGIT_8u(src, -1, dst, &len, 0, c.enc()), StatusBadSize);
  EXPECT_EQ(veksDecodeGIT_8u(nullptr, 1, dst, &len, 0, c.dec()), StatusNullPtr);
  EXPECT_EQ(veksDecodeGIT_8u(src, 1, nullptr, &len, 0, c.dec()), StatusNullPtr);
  EXPECT_EQ(veksDecodeGIT_8u(src, 1, dst, nullptr, 0, c.dec()), StatusNullPtr);
  EXPECT_EQ(veksDecodeGIT_8u(src, 1, dst, &len, 0, nullptr), StatusNullPtr);
  EXPECT_EQ(veksDecodeGIT_8u(src, -1, dst, &len, 0, c.dec()), StatusBadSize);
}

TEST(GitSizes, EncoderLimits) {
  Coder c(4096, 8192);
  const Bytes too_long(4097, 'a');
  Bytes stream;
  EXPECT_EQ(c.encode(too_long, 3, &stream), StatusBadSize);

  // D one byte short of the stream: refused, destination untouched.
  const Bytes src = zrtest::text_like(4096, 3);
  Bytes full;
  ASSERT_EQ(c.encode(src, 0, &full), StatusOk);
  const int32_t need = static_cast<int32_t>(full.size());
  std::vector<unsigned char> block;
  for (int32_t d : {need - 1, need}) {
    int32_t size = 0;
    veksEncodeGITGetSize_8u(8192, d, &size);
    block.assign(size, 0);
    auto* enc = reinterpret_cast<GITEncodeState*>(block.data());
    ASSERT_EQ(veksEncodeGITInit_8u(8192, d, enc), StatusOk);
    Bytes dst(d, 0xAB);
    int32_t len = -1;
    const Status s = veksEncodeGIT_8u(src.data(), 4096, dst.data(), &len, 0, enc);
    if (d < need) {
      EXPECT_EQ(s, StatusBadSize);
      EXPECT_EQ(len, -1);
      EXPECT_EQ(dst, Bytes(d, 0xAB));
    } else {
      EXPECT_EQ(s, StatusOk);
      EXPECT_EQ(dst, full);
    }
  }
}

// ---------------------------------------------------------------------------
// Round trips
// ---------------------------------------------------------------------------

std::vector<zrtest::NamedInput> round_trip_inputs() {
  std::vector<zrtest::NamedInput> in = zrtest::standard_inputs(96 << 10);
  in.push_back({"single 0x00", Bytes{0}});
  in.push_back({"single 0xFF", Bytes{0xFF}});
  in.push_back({"single 0x80", Bytes{0x80}});
  in.push_back({"all values", [] {
                  Bytes b;
                  for (int r = 0; r < 3; ++r)
                    for (int v = 255; v >= 0; --v) b.push_back(static_cast<uint8_t>(v * 7 + r));
                  return b;
                }()});
  // A rare byte between long stretches of others: its intervals are far
  // beyond its Rice parameter, so it codes through escape chains.
  Bytes sparse = zrtest::skewed_bytes(60000, 4, 9);
  for (size_t i = 0; i < sparse.size(); i += 9000 + i % 7919) sparse[i] = 0xEE;
  in.push_back({"sparse escapes", sparse});
  return in;
}

TEST(GitRoundTrip, EveryHint) {
  for (const auto& in : round_trip_inputs()) {
    const int32_t n = static_cast<int32_t>(in.data.size());
    Coder c(n < 1 ? 1 : n);
    for (int hint : kHints) {
      const Bytes stream = c.encode(in.data, hint);
      Bytes out;
      ASSERT_EQ(decode(stream, hint, n < 1 ? 1 : n, &out), StatusOk) << in.name << " hint " << hint;
      EXPECT_TRUE(out == in.data) << in.name << " hint " << hint;
    }
  }
}

TEST(GitRoundTrip, OutputOneByteShort) {
  Coder c(5000);
  const Bytes zeros(5000, 0);
  const Bytes stream = c.encode(zeros, 3);
  Bytes out;
  EXPECT_EQ(decode(stream, 3, 5000, &out), StatusOk);
  EXPECT_EQ(out, zeros);

  for (int hint : {3, 1}) {
    const Bytes text = zrtest::text_like(5000, 4);
    const Bytes coded = c.encode(text, hint);
    std::vector<unsigned char> block(28824);
    auto* dec = reinterpret_cast<GITDecodeState*>(block.data());
    ASSERT_EQ(veksDecodeGITInit_8u(4999, dec), StatusOk);
    zrtest::GuardedBuffer dst(4999);
    int32_t len = -1;
    EXPECT_EQ(veksDecodeGIT_8u(coded.data(), static_cast<int32_t>(coded.size()), dst.data(), &len, hint, dec),
              StatusBadSize);
    EXPECT_EQ(len, -1);
    EXPECT_EQ(Bytes(dst.data(), dst.data() + 4999), Bytes(text.begin(), text.begin() + 4999))
        << "the bytes before the limit are written";
  }
}

TEST(GitRoundTrip, WrongHintGivesOtherBytes) {
  const Bytes text = zrtest::text_like(20000, 5);
  Coder c(20000);
  const Bytes stream = c.encode(text, 1);
  for (int other : {2, 7}) {
    Bytes out;
    EXPECT_EQ(decode(stream, other, 1 << 20, &out), StatusOk) << other;
    EXPECT_NE(out, text) << other;
  }
  Bytes out;
  EXPECT_EQ(decode(stream, 0, 20000, &out), StatusOk);
  EXPECT_EQ(out, text) << "hint 0 moves as hint 1";
}

TEST(GitRoundTrip, StateReusedAcrossCalls) {
  Coder c(30000);
  const Bytes a = zrtest::random_bytes(30000, 6), b = zrtest::runs(500, 7);
  const Bytes first = c.encode(b, 2);
  c.encode(a, 2);
  EXPECT_EQ(c.encode(b, 2), first) << "each call starts afresh";
}

#if defined(ZR_HAVE_BWT)
TEST(GitRoundTrip, BlockSortedCorpus) {
  const auto files = zrtest::corpus_files();
  if (files.empty()) GTEST_SKIP() << "no corpus";
  for (const auto& name : files) {
    const Bytes data = zrtest::read_corpus_file(name, 256 << 10);
    if (data.empty()) continue;
    const int32_t n = static_cast<int32_t>(data.size());
    int32_t work = 0, index = 0;
    ASSERT_EQ(veksBWTFwdGetSize_8u(n, &work), StatusOk);
    std::vector<uint8_t> buffer(work);
    Bytes bwt(n);
    ASSERT_EQ(veksBWTFwd_8u(data.data(), bwt.data(), n, &index, buffer.data()), StatusOk);
    Coder c(n);
    for (int hint : {0, 2, 3}) {
      Bytes out;
      ASSERT_EQ(decode(c.encode(bwt, hint), hint, n, &out), StatusOk) << name << " hint " << hint;
      EXPECT_TRUE(out == bwt) << name << " hint " << hint;
    }
  }
}
#endif

// ---------------------------------------------------------------------------
// Hostile streams
// ---------------------------------------------------------------------------

TEST(GitHostile, FramingRefused) {
  Coder c(4096);
  const Bytes good = c.encode(zrtest::text_like(3000, 8), 0);
  struct Case {
    std::string what;
    Bytes stream;
  };
  std::vector<Case> cases;
  for (size_t cut : {size_t{0}, size_t{3}, size_t{4}, size_t{5}, good.size() / 2, good.size() - 1})
    cases.push_back({"cut at " + std::to_string(cut), Bytes(good.begin(), good.begin() + cut)});
  std::vector<Bytes> recs = records_of(good);
  Bytes lying = stream_of(recs);
  lying[lying.size() - recs[255].size() - 1] += 1;  // record 255 one byte longer than what is left
  cases.push_back({"last length one too long", lying});
  Bytes huge = good;
  huge[0] = huge[1] = huge[2] = huge[3] = 0xFF;
  cases.push_back({"length 2^32 - 1", huge});
  std::vector<Bytes> few(recs.begin(), recs.begin() + 255);
  cases.push_back({"255 records", stream_of(few)});
  for (const Case& k : cases) {
    Bytes out;
    EXPECT_EQ(decode(k.stream, 0, 4096, &out), StatusBadSize) << k.what;
  }
}

TEST(GitHostile, OddRecordsStaySafe) {
  auto with = [](int record, Bytes data) {
    std::vector<Bytes> r = empty_records();
    r[record] = std::move(data);
    return r;
  };
  struct Case {
    const char* what;
    std::vector<Bytes> records;
    size_t out_len;
  } cases[] = {
      {"all records empty", std::vector<Bytes>(256), 0},
      {"count without padding", with(255, {0x00, 0x60}), 3},  // 0 0000000011, then 0 bits
      {"escape chain to the end", with(254, Bytes(40, 0xFF)), 0},
      {"remainder cut short", with(254, {0x00}), 0},
      {"value after the count ignored", with(255, {0x00, 0x40, 0x00}), 2},
  };
  for (const Case& k : cases) {
    Bytes out;
    EXPECT_EQ(decode(stream_of(k.records), 3, 100, &out), StatusOk) << k.what;
    EXPECT_EQ(out, Bytes(k.out_len, 0)) << k.what;
  }

  std::vector<Bytes> recs = empty_records();
  // A count coded through a doubled escape (k = 10, 20, then 40): 8192 +
  // 8·2^20 + 5 zeros, more than an encoder state can ever produce. It must
  // decode to exactly that many, and one fewer of room is refused.
  const uint32_t count = 8192 + (8u << 20) + 5;
  recs[255] = record_of("11111111 1 0 0 " + binary(0, 8) + binary(5, 32));
  Bytes stream = stream_of(recs), out;
  ASSERT_EQ(decode(stream, 3, count, &out), StatusOk);
  EXPECT_EQ(out.size(), count);
  EXPECT_EQ(out, Bytes(count, 0));
  EXPECT_EQ(decode(stream, 3, count - 1, &out), StatusBadSize);
}

// The count of zeros coded in the record's last bytes with no padding after
// it: a code whose last bit is the record's last is read, one needing a bit
// more is not (no zeros then), short codes and escapes alike.
TEST(GitHostile, CodesEndingAtTheRecordsEnd) {
  const auto exact_bytes = [](const std::string& code_bits) {
    std::string bits;
    for (char c : code_bits)
      if (c != ' ') bits += c;
    Bytes out;
    for (size_t i = 0; i + 8 <= bits.size(); i += 8)
      out.push_back(static_cast<uint8_t>(std::stoi(bits.substr(i, 8), nullptr, 2)));
    return out;
  };
  const std::string escape = "11111111 0 11 0 " + binary(5, 20);  // 8192 + 2·2^20 + 5, 32 bits
  struct Case {
    const char* what;
    std::string bits;  // whole bytes kept, a trailing part byte dropped
    size_t zeros;
  } cases[] = {
      {"short code fills the record", "11111 0 " + binary(3, 10), 5 * 1024 + 3},
      {"short code one bit past it", "111111 0 " + binary(3, 10), 0},
      {"escape fills the record", escape, 8192 + 2 * (1u << 20) + 5},
      {"escape one bit past it", "11111111 0 111 0 " + binary(5, 20), 0},
  };
  for (const Case& k : cases) {
    std::vector<Bytes> recs = empty_records();
    recs[255] = exact_bytes(k.bits);
    Bytes out;
    EXPECT_EQ(decode(stream_of(recs), 3, 1 << 22, &out), StatusOk) << k.what;
    EXPECT_EQ(out, Bytes(k.zeros, 0)) << k.what;
  }
}

}  // namespace
