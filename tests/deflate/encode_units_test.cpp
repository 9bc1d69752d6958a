// The deflate-compatible encoder piece by piece: accessors and set-up, the
// exact pairs of the three parse levels, the exact bytes the block writers
// and the trailer must produce, the faults the writers guard against, and
// the code-length construction. End-to-end streams are in
// encode_stream_test.cpp.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "support/guarded.h"
#include "support/test_data.h"
#include "deflate/encoder_internal.h"
#include "zeroro.h"

#if defined(ZR_HAVE_ZLIB)
#include "support/zlib_peer.h"
#endif

// Found by argument lookup, so beside the record's own (global) namespace.
static bool operator==(const LZ77Pair& a, const LZ77Pair& b) { return a.length == b.length && a.offset == b.offset; }

namespace {

using zrtest::Bytes;
using veks::deflate::EncoderBody;
using veks::deflate::state_of;
using Pairs = std::vector<LZ77Pair>;

struct Encoder {
  LZ77EncodeState* st = nullptr;
  explicit Encoder(LZ77Level level = LZ77LevelDefault, LZ77Checksum cs = LZ77ChecksumAdler32) {
    EXPECT_EQ(veksEncodeLZ77InitAlloc_8u(level, cs, &st), StatusOk);
  }
  ~Encoder() { veksLZ77Free_8u(st); }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;
  EncoderBody& body() { return state_of(st)->b; }
  operator LZ77EncodeState*() { return st; }
};

Bytes str(const char* s) { return Bytes(s, s + std::strlen(s)); }
LZ77Pair lit(uint8_t b) { return {b, 0}; }
LZ77Pair match(uint16_t len, uint16_t dist) { return {len, dist}; }

std::string show(const Pairs& ps) {
  std::string s;
  for (const LZ77Pair& p : ps) {
    if (p.offset) {
      s += '(';
      s += std::to_string(p.length);
      s += ',';
      s += std::to_string(p.offset);
      s += ')';
    } else {
      s += std::to_string(p.length);
      s += ' ';
    }
  }
  return s;
}

// Parses all of `data` (one call per `pair_room` pairs) into the returned pairs.
Pairs parse(LZ77EncodeState* st, const Bytes& data, LZ77Flush flush = FlushNone, int32_t pair_room = 65280) {
  Pairs all;
  const uint8_t* src = data.data();
  int32_t len = static_cast<int32_t>(data.size());
  do {
    Pairs buf(static_cast<size_t>(pair_room));
    LZ77Pair* out = buf.data();
    int32_t room = pair_room;
    const Status s = veksEncodeLZ77_8u(&src, &len, &out, &room, flush, st);
    EXPECT_TRUE(s == StatusOk || s == StatusDstFull) << s;
    EXPECT_EQ(s == StatusOk, len == 0);
    all.insert(all.end(), buf.data(), out);
  } while (len > 0);
  return all;
}

// Bytes the pairs stand for, after `history`.
Bytes expand(const Pairs& ps, const Bytes& history = {}) {
  Bytes out = history;
  for (const LZ77Pair& p : ps) {
    if (p.offset == 0) {
      out.push_back(static_cast<uint8_t>(p.length));
      continue;
    }
    EXPECT_LE(p.offset, out.size());
    if (p.offset > out.size()) break;
    for (int k = 0; k < p.length; ++k) out.push_back(out[out.size() - p.offset]);
  }
  return Bytes(out.begin() + static_cast<ptrdiff_t>(history.size()), out.end());
}

// Calls a writer with `piece` bytes of room per call until it stops asking.
template <class Call>
Status drain(Bytes& out, int32_t piece, Call call) {
  for (;;) {
    const size_t before = out.size();
    out.resize(before + static_cast<size_t>(piece));
    uint8_t* dst = out.data() + before;
    int32_t room = piece;
    const Status s = call(&dst, &room);
    out.resize(before + static_cast<size_t>(piece - room));
    if (s != StatusDstFull) return s;
  }
}

Status write_fixed(LZ77EncodeState* st, Pairs ps, LZ77Flush flush, Bytes& out, int32_t piece = 1 << 16) {
  LZ77Pair* p = ps.data();
  int32_t n = static_cast<int32_t>(ps.size());
  return drain(out, piece, [&](uint8_t** d, int32_t* r) { return veksEncodeLZ77FixedHuff_8u(&p, &n, d, r, flush, st); });
}
Status write_dynamic(LZ77EncodeState* st, Pairs ps, LZ77Flush flush, Bytes& out, int32_t piece = 1 << 16) {
  LZ77Pair* p = ps.data();
  int32_t n = static_cast<int32_t>(ps.size());
  return drain(out, piece,
               [&](uint8_t** d, int32_t* r) { return veksEncodeLZ77DynamicHuff_8u(&p, &n, d, r, flush, st); });
}
Status write_trailer(LZ77EncodeState* st, Bytes& out, int32_t piece = 64) {
  veksEncodeLZ77SetStatus_8u(DeflateStatusFinal, st);
  return drain(out, piece, [&](uint8_t** d, int32_t* r) { return veksEncodeLZ77Flush_8u(d, r, st); });
}

// A stream's fields read from its first dynamic block header.
struct DynHeader {
  unsigned bfinal, btype, hlit, hdist, hclen;
};
DynHeader read_header(const Bytes& b) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8 && i < b.size(); ++i) v |= uint64_t{b[i]} << (8 * i);
  return {static_cast<unsigned>(v & 1), static_cast<unsigned>((v >> 1) & 3), static_cast<unsigned>((v >> 3) & 31),
          static_cast<unsigned>((v >> 8) & 31), static_cast<unsigned>((v >> 13) & 15)};
}

#if defined(ZR_HAVE_ZLIB)
struct Inflated {
  bool valid;  // no error so far
  bool ended;  // the final block was read, and all input with it
  Bytes data;
};
Inflated inflate_raw(const Bytes& in, const Bytes& dict = {}) {
  zrtest::ZlibInflated z = zrtest::zlib_inflate(in, -15, 1 << 22, dict, Z_SYNC_FLUSH);
  const bool valid = z.rc == Z_OK || z.rc == Z_STREAM_END || z.rc == Z_BUF_ERROR;
  return {valid, z.ended(), std::move(z.out)};
}
#define ZR_NEED_ZLIB()
#else
#define ZR_NEED_ZLIB() GTEST_SKIP() << "zlib not available"
#endif

// ---- common part and set-up ---------------------------------------------------

TEST(EncodeSetup, PairBookkeepingFollowsTheStageWord) {
  Encoder e;
  LZ77Pair* pairs = nullptr;
  int32_t pos = -1, len = -1;
  DeflateStatus status = -1;
  ASSERT_EQ(veksEncodeLZ77GetPairs_8u(&pairs, &pos, &len, e), StatusOk);
  EXPECT_EQ(pairs, e.body().pair_buffer);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(len, 65280);
  ASSERT_EQ(veksEncodeLZ77GetStatus_8u(&status, e), StatusOk);
  EXPECT_EQ(status, DeflateStatusInit);

  Pairs own(5000);
  ASSERT_EQ(veksEncodeLZ77SetPairs_8u(own.data(), 1000, 5000, e), StatusOk);
  ASSERT_EQ(veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, e), StatusOk);
  veksEncodeLZ77GetPairs_8u(&pairs, &pos, &len, e);
  EXPECT_EQ(pairs, own.data());
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(len, 1000);
  // The internal capacity is recorded even for a caller buffer.
  ASSERT_EQ(veksEncodeLZ77SetStatus_8u(DeflateStatusLZ77, e), StatusOk);
  veksEncodeLZ77GetPairs_8u(&pairs, &pos, &len, e);
  EXPECT_EQ(pairs, own.data());
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(len, 65280);

  // A null buffer changes nothing; values are stored unchecked.
  EXPECT_EQ(veksEncodeLZ77SetPairs_8u(nullptr, 3, 4, e), StatusNullPtr);
  veksEncodeLZ77GetPairs_8u(&pairs, &pos, &len, e);
  EXPECT_EQ(pairs, own.data());
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(veksEncodeLZ77SetPairs_8u(own.data(), -7, 3, e), StatusOk);
  veksEncodeLZ77GetPairs_8u(&pairs, &pos, &len, e);
  EXPECT_EQ(pos, -7);
  EXPECT_EQ(veksEncodeLZ77SetStatus_8u(99, e), StatusOk);
  veksEncodeLZ77GetStatus_8u(&status, e);
  EXPECT_EQ(status, 99);
  veksEncodeLZ77GetPairs_8u(&pairs, &pos, &len, e);
  EXPECT_EQ(pos, -7);
  EXPECT_EQ(len, 3);
}

TEST(EncodeSetup, ArgumentChecksInOrder) {
  Encoder e;
  int32_t i32 = 0, neg = -1, zero = 0, five = 5;
  LZ77Pair* pairs = nullptr;
  LZ77Pair pair_buf[4] = {};
  LZ77Pair* pp = pair_buf;
  LZ77Pair* null_pairs = nullptr;
  uint8_t out_buf[16];
  uint8_t* dst = out_buf;
  uint8_t* null_dst = nullptr;
  const uint8_t in_buf[4] = {1, 2, 3, 4};
  const uint8_t* src = in_buf;
  const uint8_t* null_src = nullptr;
  DeflateStatus ds;
  LZ77HuffMode mode;
  struct Row {
    const char* what;
    Status got, want;
  };
  const Row rows[] = {
      {"GetSize null", veksEncodeLZ77GetSize_8u(nullptr), StatusNullPtr},
      {"Init null", veksEncodeLZ77Init_8u(0, 0, nullptr), StatusNullPtr},
      {"InitAlloc null", veksEncodeLZ77InitAlloc_8u(0, 0, nullptr), StatusNullPtr},
      {"Reset null", veksEncodeLZ77Reset_8u(nullptr), StatusNullPtr},
      {"GetPairs null state", veksEncodeLZ77GetPairs_8u(&pairs, &i32, &i32, nullptr), StatusNullPtr},
      {"GetPairs null out", veksEncodeLZ77GetPairs_8u(&pairs, nullptr, &i32, e), StatusNullPtr},
      {"GetStatus null", veksEncodeLZ77GetStatus_8u(nullptr, e), StatusNullPtr},
      {"GetStatus null state", veksEncodeLZ77GetStatus_8u(&ds, nullptr), StatusNullPtr},
      {"SetStatus null", veksEncodeLZ77SetStatus_8u(1, nullptr), StatusNullPtr},
      {"SetDictionary null before size", veksEncodeLZ77SetDictionary_8u(nullptr, -1, e), StatusNullPtr},
      {"SetDictionary negative", veksEncodeLZ77SetDictionary_8u(in_buf, -1, e), StatusBadSize},
      {"parse null pair pointer", veksEncodeLZ77_8u(&src, &five, &null_pairs, &five, 0, e), StatusNullPtr},
      {"parse null state before size", veksEncodeLZ77_8u(&src, &neg, &pp, &five, 0, nullptr), StatusNullPtr},
      {"parse negative room", veksEncodeLZ77_8u(&src, &five, &pp, &neg, 0, e), StatusBadSize},
      {"parse negative length", veksEncodeLZ77_8u(&src, &neg, &pp, &five, 0, e), StatusBadSize},
      {"select null", veksEncodeLZ77SelectHuffMode_8u(nullptr, 0, &mode, e), StatusNullPtr},
      {"select negative", veksEncodeLZ77SelectHuffMode_8u(pair_buf, -1, &mode, e), StatusBadSize},
      {"fixed null output", veksEncodeLZ77FixedHuff_8u(&pp, &neg, &null_dst, &neg, 0, e), StatusNullPtr},
      {"fixed negative room", veksEncodeLZ77FixedHuff_8u(&pp, &zero, &dst, &neg, 0, e), StatusBadSize},
      {"fixed negative count", veksEncodeLZ77FixedHuff_8u(&pp, &neg, &dst, &five, 0, e), StatusBadSize},
      {"dynamic null state", veksEncodeLZ77DynamicHuff_8u(&pp, &neg, &dst, &neg, 0, nullptr), StatusNullPtr},
      {"dynamic negative room", veksEncodeLZ77DynamicHuff_8u(&pp, &zero, &dst, &neg, 0, e), StatusBadSize},
      {"stored null input", veksEncodeLZ77StoredBlock_8u(&null_src, &neg, &dst, &neg, 0, e), StatusNullPtr},
      {"stored negative", veksEncodeLZ77StoredBlock_8u(&src, &neg, &dst, &five, 0, e), StatusBadSize},
      {"flush null", veksEncodeLZ77Flush_8u(&null_dst, &five, e), StatusNullPtr},
      {"flush negative room", veksEncodeLZ77Flush_8u(&dst, &neg, e), StatusBadSize},
      {"flush wrong stage", veksEncodeLZ77Flush_8u(&dst, &five, e), StatusError},
  };
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << r.what;
  ASSERT_EQ(veksEncodeLZ77GetSize_8u(&i32), StatusOk);
  EXPECT_EQ(i32, 598948);
  // None of the failed calls touched the state.
  EXPECT_EQ(e.body().position, 0);
  EXPECT_EQ(e.body().block_stage, veks::deflate::BlockStage::kIdle);
}

TEST(EncodeSetup, LevelsOutsideTheRangeActAsDefault) {
  const Bytes data = zrtest::text_like(20000, 3);
  Encoder ref(LZ77LevelDefault);
  const Pairs want = parse(ref, data);
  for (LZ77Level level : {7, -1, 100}) {
    Encoder e(level);
    EXPECT_EQ(e.body().level, LZ77LevelDefault);
    EXPECT_TRUE(parse(e, data) == want) << "level " << level;
  }
}

TEST(EncodeSetup, ChecksumStartsAndResetsAtItsInitialValue) {
  for (LZ77Checksum cs : {LZ77ChecksumNone, LZ77ChecksumAdler32, LZ77ChecksumCrc32}) {
    Encoder e(LZ77LevelDefault, cs);
    const uint32_t initial = cs == LZ77ChecksumAdler32 ? 1u : 0u;
    EXPECT_EQ(e.body().checksum, initial);
    parse(e, str("some input bytes"));
    EXPECT_EQ(e.body().checksum != initial, cs != LZ77ChecksumNone);
    ASSERT_EQ(veksEncodeLZ77Reset_8u(e), StatusOk);
    EXPECT_EQ(e.body().checksum, initial);
    EXPECT_EQ(e.body().position, 0);
  }
}

TEST(EncodeSetup, DictionaryKeepsItsLast32KAndOnlyInTheInitStage) {
  const Bytes dict = zrtest::random_bytes(40000, 8);
  Encoder e;
  ASSERT_EQ(veksEncodeLZ77SetDictionary_8u(dict.data(), 40000, e), StatusOk);
  EXPECT_EQ(e.body().position, 32768);
  EXPECT_EQ(0, std::memcmp(e.body().window, dict.data() + 40000 - 32768, 32768));
  EXPECT_EQ(e.body().checksum, 1u);  // the dictionary is not data
  // Input repeating the dictionary's end is one long match into it.
  const Bytes tail(dict.end() - 300, dict.end());
  const Pairs ps = parse(e, tail);
  EXPECT_EQ(ps[0].length, 258);
  EXPECT_EQ(ps[0].offset, 300);
  const Bytes hist(dict.end() - 32768, dict.end());
  EXPECT_EQ(expand(ps, hist), tail);

  Encoder f;
  ASSERT_EQ(veksEncodeLZ77SetStatus_8u(DeflateStatusLZ77, f), StatusOk);
  EXPECT_EQ(veksEncodeLZ77SetDictionary_8u(dict.data(), 2, f), StatusOk);  // too short: ignored, any stage
  EXPECT_EQ(veksEncodeLZ77SetDictionary_8u(dict.data(), 3, f), StatusError);
  EXPECT_EQ(f.body().position, 0);
}

TEST(EncodeSetup, DictionaryAfterInputReplacesTheHistory) {
  // Back to the Init stage after a long input, a dictionary is the whole
  // history: the parse of what follows matches a fresh state's with the
  // same dictionary, and no candidate from the old input is looked at.
  const Bytes old_input = zrtest::random_bytes(200000, 3);
  const Bytes dict = zrtest::random_bytes(5000, 4);
  Bytes next(dict.end() - 1000, dict.end());
  next.insert(next.end(), old_input.begin(), old_input.begin() + 3000);
  for (LZ77Level level : {LZ77LevelFast, LZ77LevelDefault, LZ77LevelBest}) {
    SCOPED_TRACE(level);
    Encoder e(level);
    parse(e, old_input);
    ASSERT_EQ(veksEncodeLZ77SetStatus_8u(DeflateStatusInit, e), StatusOk);
    ASSERT_EQ(veksEncodeLZ77SetDictionary_8u(dict.data(), static_cast<int32_t>(dict.size()), e), StatusOk);
    EXPECT_EQ(e.body().position, 5000);
    // The input ends against 256 KiB of inaccessible pages: a candidate
    // left from the old input points far past it.
    const size_t page = zrtest::pages::size();
    const size_t open = (next.size() + page - 1) / page * page;
    uint8_t* region = static_cast<uint8_t*>(zrtest::pages::reserve(open + (size_t{256} << 10)));
    ASSERT_NE(region, nullptr);
    zrtest::pages::open_rw(region, open);
    uint8_t* placed = region + open - next.size();
    std::memcpy(placed, next.data(), next.size());
    Pairs got(65280);
    const uint8_t* src = placed;
    int32_t len = static_cast<int32_t>(next.size());
    LZ77Pair* out = got.data();
    int32_t room = static_cast<int32_t>(got.size());
    ASSERT_EQ(veksEncodeLZ77_8u(&src, &len, &out, &room, FlushNone, e), StatusOk);
    got.resize(static_cast<size_t>(out - got.data()));
    zrtest::pages::release(region, open + (size_t{256} << 10));
    Encoder f(level);
    ASSERT_EQ(veksEncodeLZ77SetDictionary_8u(dict.data(), static_cast<int32_t>(dict.size()), f), StatusOk);
    const Pairs want = parse(f, next);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].length, want[i].length) << i;
      EXPECT_EQ(got[i].offset, want[i].offset) << i;
    }
    EXPECT_EQ(expand(got, dict), next);
  }
}

TEST(EncodeSetup, ResetKeepsStageAndPhaseButDropsAPreparedHeader) {
  ZR_NEED_ZLIB();
#if defined(ZR_HAVE_ZLIB)
  // Fresh empty stream: the reference bytes.
  Bytes want;
  {
    Encoder f;
    parse(f, {}, FlushFinal);
    veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, f);
    ASSERT_EQ(write_dynamic(f, {}, FlushFinal, want), StatusStreamEnd);
  }
  Encoder e;
  const Bytes old = zrtest::text_like(5000, 4);
  Pairs ps = parse(e, old);
  veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, e);
  LZ77HuffMode mode;
  ASSERT_EQ(veksEncodeLZ77SelectHuffMode_8u(ps.data(), static_cast<int32_t>(ps.size()), &mode, e), StatusOk);
  Bytes first;  // a few bits pending from a block of the old stream
  ASSERT_EQ(write_fixed(e, {lit('x')}, FlushNone, first), StatusOk);
  ASSERT_EQ(veksEncodeLZ77SelectHuffMode_8u(ps.data(), static_cast<int32_t>(ps.size()), &mode, e), StatusOk);

  ASSERT_EQ(veksEncodeLZ77Reset_8u(e), StatusOk);
  DeflateStatus status;
  veksEncodeLZ77GetStatus_8u(&status, e);
  EXPECT_EQ(status, DeflateStatusHuffman);
  EXPECT_EQ(e.body().block_stage, veks::deflate::BlockStage::kBlockEnded);
  // The new stream's first parse has no input, so nothing else clears the
  // old stream's prepared block.
  veksEncodeLZ77SetStatus_8u(DeflateStatusLZ77, e);
  parse(e, {}, FlushFinal);
  veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, e);
  Bytes got;
  ASSERT_EQ(write_dynamic(e, {}, FlushFinal, got), StatusStreamEnd);
  EXPECT_EQ(got, want);
  const Inflated r = inflate_raw(got);
  EXPECT_TRUE(r.ended);
  EXPECT_TRUE(r.data.empty());
#endif
}

// ---- parsing -------------------------------------------------------------------

TEST(EncodeParse, ExactPairsOfSmallInputs) {
  const Pairs abc = {lit('a'), lit('b'), lit('c')};
  auto cat = [](Pairs a, const Pairs& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Pairs run300_l1 = cat({lit('z'), match(258, 1), match(39, 1)}, {lit('z'), lit('z')});
  struct Row {
    const char* name;
    Bytes data;
    LZ77Level level;
    Pairs want;
  };
  const Row rows[] = {
      {"ab at 0", str("ab"), LZ77LevelFast, {lit('a'), lit('b')}},
      {"aaa at 1", str("aaa"), LZ77LevelDefault, {lit('a'), lit('a'), lit('a')}},
      {"aaa at 2", str("aaa"), LZ77LevelBest, {lit('a'), lit('a'), lit('a')}},
      {"abcabcabc at 0", str("abcabcabc"), LZ77LevelFast, cat(abc, {match(4, 3), lit('b'), lit('c')})},
      {"abcabcabc at 1", str("abcabcabc"), LZ77LevelDefault, cat(abc, {match(4, 3), lit('b'), lit('c')})},
      {"abcabcabc at 2", str("abcabcabc"), LZ77LevelBest, cat(cat(abc, {match(3, 3)}), abc)},
      {"300 equal at 1", Bytes(300, 'z'), LZ77LevelDefault, run300_l1},
  };
  for (const Row& r : rows) {
    Encoder e(r.level);
    const Pairs got = parse(e, r.data);
    EXPECT_TRUE(got == r.want) << r.name << ": " << show(got);
  }
}

// "XYZ", filler without any repeated three bytes, "XYZ!!!": the only match
// is the second XYZ, `distance` back.
Bytes far_repeat(size_t distance) {
  Bytes d = str("XYZ");
  // Big-endian 16-bit counter from 0x8000: every three bytes occur once.
  for (uint32_t k = 0x8000; d.size() < distance; ++k) {
    d.push_back(static_cast<uint8_t>(k >> 8));
    if (d.size() < distance) d.push_back(static_cast<uint8_t>(k));
  }
  const Bytes end = str("XYZ!!!");
  d.insert(d.end(), end.begin(), end.end());
  return d;
}

// Level 0 written plainly: one table of the latest position per hash of
// three bytes; a position takes the match at its entry when three or more
// bytes agree; every position of a match enters the table; the last two
// bytes are literals.
Pairs fast_model(const Bytes& d) {
  std::vector<int64_t> head(32768, -1);
  const int64_t n = static_cast<int64_t>(d.size()), lim = n - 2;
  auto hash = [&](int64_t p) { return ((d[p] << 10) ^ (d[p + 1] << 5) ^ d[p + 2]) & 32767; };
  Pairs ps;
  int64_t p = 0;
  while (p < lim) {
    const int64_t c = head[hash(p)];
    head[hash(p)] = p;
    int64_t len = 0;
    if (c >= 0 && p - c <= 32767)
      while (len < 258 && p + len < lim && d[c + len] == d[p + len]) ++len;
    if (len < 3) {
      ps.push_back(lit(d[p++]));
      continue;
    }
    ps.push_back(match(static_cast<uint16_t>(len), static_cast<uint16_t>(p - c)));
    for (const int64_t end = p + len; ++p < end;) head[hash(p)] = p;
  }
  for (; p < n; ++p) ps.push_back(lit(d[p]));
  return ps;
}

// Matches ending at every distance from the end of the input reach the
// table updates made two at a time and one at a time alike.
TEST(EncodeParse, FastLevelFollowsItsRules) {
  std::vector<Bytes> inputs = {zrtest::text_like(20000, 3), zrtest::text_like(5000, 9)};
  for (size_t n = 3; n < 24; ++n) {
    Bytes d = str("xyzw");
    while (d.size() < 4 + n) d.push_back(static_cast<uint8_t>("xyzw"[d.size() % 4]));
    inputs.push_back(d);
    d = zrtest::text_like(300, static_cast<uint32_t>(n));
    for (size_t k = 0; k < n; ++k) d.push_back(d[k]);
    inputs.push_back(d);
  }
  for (const Bytes& d : inputs) {
    Encoder e(LZ77LevelFast);
    const Pairs got = parse(e, d);
    EXPECT_TRUE(got == fast_model(d)) << d.size() << " bytes: " << show(got);
  }
}

TEST(EncodeParse, ThreeByteMatchesFarBackOnlyBelowLevelTwo) {
  struct Row {
    size_t distance;
    LZ77Level level;
    bool match;
  };
  // (Level 0 keeps one candidate per hash, which a later string may take.)
  const Row rows[] = {{5000, LZ77LevelDefault, true}, {5000, LZ77LevelBest, false}, {4096, LZ77LevelBest, true},
                      {4097, LZ77LevelBest, false}};
  for (const Row& r : rows) {
    const Bytes data = far_repeat(r.distance);
    Encoder e(r.level);
    const Pairs ps = parse(e, data);
    Pairs matches;
    for (const LZ77Pair& p : ps)
      if (p.offset) matches.push_back(p);
    const Pairs want = r.match ? Pairs{match(3, static_cast<uint16_t>(r.distance))} : Pairs{};
    EXPECT_TRUE(matches == want) << r.distance << " level " << r.level << ": " << show(matches);
    EXPECT_EQ(expand(ps), data);
  }
}

// A 13-byte string at 0, a decoy "XYZ#" sharing its first three bytes at
// `decoy`, filler, then the string again `distance` from the first, behind
// a byte seen nowhere else. The walk must follow the decoy's link, however
// long, to the far string.
TEST(EncodeParse, ChainLinksOfEveryLengthReachTheLongestMatch) {
  struct Row {
    size_t decoy, distance;
  };
  const Row rows[] = {{13, 200}, {100, 200}, {20000, 32767}, {32760, 32767}, {25000, 25010}};
  const Bytes target = str("XYZabcdefghij");
  for (LZ77Level level : {LZ77LevelDefault, LZ77LevelBest}) {
    for (const Row& r : rows) {
      Bytes d = target;
      uint32_t k = 0x8000;  // as in far_repeat
      auto fill_to = [&](size_t n) {
        while (d.size() < n) {
          d.push_back(static_cast<uint8_t>(k >> 8));
          if (d.size() < n) d.push_back(static_cast<uint8_t>(k));
          ++k;
        }
      };
      fill_to(r.decoy);
      for (const char c : {'X', 'Y', 'Z', '#'}) d.push_back(static_cast<uint8_t>(c));
      fill_to(r.distance - 1);
      d.push_back('\n');
      d.insert(d.end(), target.begin(), target.end());
      for (int i = 0; i < 3; ++i) d.push_back('!');
      Encoder e(level);
      const Pairs ps = parse(e, d);
      LZ77Pair at_target{0, 0};
      size_t pos = 0;
      for (const LZ77Pair& p : ps) {
        if (pos == r.distance) at_target = p;
        pos += p.offset ? p.length : 1;
      }
      EXPECT_TRUE(at_target.length == 13 && at_target.offset == r.distance)
          << r.decoy << "/" << r.distance << " level " << level << ": " << show({at_target});
      EXPECT_EQ(expand(ps), d);
    }
  }
}

TEST(EncodeParse, ResumesAfterPairRoomRunsOut) {
  const Bytes data = zrtest::text_like(30000, 12);
  for (LZ77Level level : {LZ77LevelFast, LZ77LevelDefault, LZ77LevelBest}) {
    Encoder e(level);
    Pairs buf(10);
    const uint8_t* src = data.data();
    int32_t len = static_cast<int32_t>(data.size());
    LZ77Pair* out = buf.data();
    int32_t room = 10;
    ASSERT_EQ(veksEncodeLZ77_8u(&src, &len, &out, &room, FlushNone, e), StatusDstFull);
    EXPECT_EQ(room, 0);
    EXPECT_EQ(out, buf.data() + 10);
    EXPECT_EQ(e.body().src_remaining, len);
    // Room 0 is reported before anything is parsed.
    const uint8_t* before = src;
    ASSERT_EQ(veksEncodeLZ77_8u(&src, &len, &out, &room, FlushNone, e), StatusDstFull);
    EXPECT_EQ(src, before);
    Pairs all = buf;
    const Bytes rest(src, data.data() + data.size());
    const Pairs more = parse(e, rest, FlushNone, 777);
    all.insert(all.end(), more.begin(), more.end());
    EXPECT_EQ(expand(all), data) << "level " << level;
  }
}

TEST(EncodeParse, HistoryReaches32767BackAcrossCallsButNotPastAFullFlush) {
  struct Row {
    size_t back;
    LZ77Flush first_flush;
    bool match;
  };
  const Row rows[] = {{32767, FlushNone, true}, {32768, FlushNone, false}, {1000, FlushSync, true},
                      {1000, FlushFull, false}};
  for (LZ77Level level : {LZ77LevelFast, LZ77LevelDefault, LZ77LevelBest}) {
    for (const Row& r : rows) {
      // Random bytes, then zeros (one hash bucket, so even level 0 keeps the
      // random strings' entries), then the random bytes again `back` later.
      Bytes first = zrtest::random_bytes(300, 13);
      first.resize(r.back, 0);
      Encoder e(level);
      parse(e, first, r.first_flush);
      const Bytes again(first.begin(), first.begin() + 100);
      const Pairs ps = parse(e, again);
      EXPECT_EQ(ps[0].offset != 0, r.match) << r.back << " flush " << r.first_flush << " level " << level;
      if (r.match) {
        EXPECT_EQ(ps[0].offset, r.back);
      }
      EXPECT_EQ(expand(ps, r.first_flush == FlushFull ? Bytes{} : first), again);
    }
  }
}

// Shifts every position as if `d` more bytes had gone before (the chain
// links are distances and stay as they are).
void shift_positions(EncoderBody& b, int32_t d) {
  for (int32_t& v : b.head) v += d;
  b.window_start += d;
  b.position += d;
}

// Positions near 2^31: renumbering inside a call and at the entry of a call
// give the same pairs as small positions, and the length field still counts
// the input.
TEST(EncodeParse, PositionsNear2GiBGiveTheSamePairs) {
  const Bytes data = zrtest::text_like(160000, 14);
  const size_t chunk = 40000;
  auto run = [&](LZ77Level level, int64_t target) {
    Encoder e(level, LZ77ChecksumCrc32);
    Pairs all;
    for (size_t pos = 0; pos < data.size(); pos += chunk) {
      const Bytes piece(data.begin() + static_cast<ptrdiff_t>(pos),
                        data.begin() + static_cast<ptrdiff_t>(std::min(pos + chunk, data.size())));
      const Pairs ps = parse(e, piece);
      all.insert(all.end(), ps.begin(), ps.end());
      if (pos == 0 && target) {
        const int64_t d = (target - e.body().position) & ~int64_t{32767};
        shift_positions(e.body(), static_cast<int32_t>(d));
      }
    }
    EXPECT_EQ(e.body().input_bytes, data.size());
    EXPECT_LT(e.body().position, INT32_MAX - 65536);
    return all;
  };
  for (LZ77Level level : {LZ77LevelFast, LZ77LevelDefault, LZ77LevelBest}) {
    const Pairs want = run(level, 0);
    // Crosses the limit inside the second call; then one where the second
    // call's own length triggers the renumbering at its entry.
    for (int64_t target : {int64_t{INT32_MAX} - 131072 - 10000, int64_t{INT32_MAX} - 20000}) {
      EXPECT_TRUE(run(level, target) == want) << "level " << level << " target " << target;
    }
  }
}

// ---- block writers -----------------------------------------------------------

TEST(EncodeBlocks, EmptyFixedBlocksHaveTheirExactBytes) {
  {
    Encoder e;
    veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, e);
    Bytes out;
    EXPECT_EQ(write_fixed(e, {}, FlushFinal, out), StatusStreamEnd);
    EXPECT_EQ(out, (Bytes{0x03, 0x00}));
    EXPECT_EQ(e.body().block_stage, veks::deflate::BlockStage::kStreamEnded);
  }
  {
    Encoder e;
    veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, e);
    Bytes out;
    EXPECT_EQ(write_fixed(e, {}, FlushSync, out), StatusOk);
    EXPECT_EQ(out, (Bytes{0x02, 0x00, 0x00, 0x00, 0xFF, 0xFF}));
  }
  {
    // One byte short: 33, then the last byte alone.
    Encoder e;
    veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, e);
    uint8_t buf[8] = {};
    LZ77Pair* p = nullptr;
    int32_t n = 0;
    uint8_t* dst = buf;
    int32_t room = 5;
    EXPECT_EQ(veksEncodeLZ77FixedHuff_8u(&p, &n, &dst, &room, FlushSync, e), StatusDstFull);
    EXPECT_EQ(dst, buf + 5);
    room = 3;
    EXPECT_EQ(veksEncodeLZ77FixedHuff_8u(&p, &n, &dst, &room, FlushSync, e), StatusOk);
    EXPECT_EQ(room, 2);
    EXPECT_EQ(Bytes(buf, buf + 6), (Bytes{0x02, 0x00, 0x00, 0x00, 0xFF, 0xFF}));
  }
}

TEST(EncodeBlocks, StoredBlocksSplitAt65535WithBfinalOnTheLast) {
  const Bytes data = zrtest::random_bytes(70000, 15);
  Encoder e;
  const uint8_t* src = data.data();
  int32_t len = 70000;
  Bytes out;
  ASSERT_EQ(drain(out, 1 << 17,
                  [&](uint8_t** d, int32_t* r) { return veksEncodeLZ77StoredBlock_8u(&src, &len, d, r, FlushFinal, e); }),
            StatusStreamEnd);
  ASSERT_EQ(out.size(), 70010u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), (Bytes{0x00, 0xFF, 0xFF, 0x00, 0x00}));
  EXPECT_EQ(0, std::memcmp(out.data() + 5, data.data(), 65535));
  EXPECT_EQ(Bytes(out.begin() + 65540, out.begin() + 65545), (Bytes{0x01, 0x71, 0x11, 0x8E, 0xEE}));
  EXPECT_EQ(0, std::memcmp(out.data() + 65545, data.data() + 65535, 4465));
}

// A resumed stored block given less input than it still needs copies only
// what it was given, and says so.
TEST(EncodeBlocks, StoredBlockResumedWithShortInputReadsNoFurther) {
  const Bytes data = zrtest::random_bytes(100, 16);
  Encoder e;
  uint8_t out[200] = {};
  uint8_t* dst = out;
  zrtest::GuardedBuffer whole(data.data(), 100);
  const uint8_t* src = whole.data();
  int32_t len = 100, room = 55;  // header, length field and 50 bytes
  ASSERT_EQ(veksEncodeLZ77StoredBlock_8u(&src, &len, &dst, &room, FlushFinal, e), StatusDstFull);
  EXPECT_EQ(len, 50);
  zrtest::GuardedBuffer part(data.data() + 50, 20);
  const uint8_t* psrc = part.data();
  int32_t plen = 20;
  room = 100;
  EXPECT_EQ(veksEncodeLZ77StoredBlock_8u(&psrc, &plen, &dst, &room, FlushFinal, e), StatusSrcExhausted);
  EXPECT_EQ(plen, 0);
  EXPECT_EQ(dst, out + 75);
  zrtest::GuardedBuffer rest(data.data() + 70, 30);
  psrc = rest.data();
  plen = 30;
  EXPECT_EQ(veksEncodeLZ77StoredBlock_8u(&psrc, &plen, &dst, &room, FlushFinal, e), StatusStreamEnd);
  EXPECT_EQ(dst, out + 105);
  EXPECT_EQ(0, std::memcmp(out + 5, data.data(), 100));
  EXPECT_EQ(Bytes(out, out + 5), (Bytes{0x01, 100, 0, 0x9B, 0xFF}));
}

TEST(EncodeBlocks, SelectHuffModeChoosesByCost) {
  Encoder e;
  LZ77HuffMode mode = -1;
  LZ77Pair none[1] = {};
  ASSERT_EQ(veksEncodeLZ77SelectHuffMode_8u(none, 0, &mode, e), StatusOk);
  EXPECT_EQ(mode, HuffModeFixed);

  Encoder r;
  const Bytes random = zrtest::random_bytes(3000, 17);
  Pairs lits = parse(r, random);
  const int32_t nlits = static_cast<int32_t>(lits.size());
  ASSERT_EQ(veksEncodeLZ77SelectHuffMode_8u(lits.data(), nlits, &mode, r), StatusOk);
  EXPECT_EQ(mode, HuffModeStored);
  mode = -1;
  ASSERT_EQ(veksEncodeLZ77SelectHuffMode_8u(lits.data(), nlits, &mode, r), StatusOk);
  EXPECT_EQ(mode, HuffModeStored);

  Encoder t;
  const Bytes text = zrtest::text_like(20000, 18);
  Pairs ps = parse(t, text);
  ASSERT_EQ(veksEncodeLZ77SelectHuffMode_8u(ps.data(), static_cast<int32_t>(ps.size()), &mode, t), StatusOk);
  EXPECT_EQ(mode, HuffModeDynamic);
}

// Runs parse, a fixed block and the trailer over `data`.
Bytes trailer_of(const Bytes& data, LZ77Checksum cs) {
  Encoder e(LZ77LevelDefault, cs);
  Pairs ps = parse(e, data, FlushFinal);
  veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, e);
  Bytes body, trailer;
  EXPECT_EQ(write_fixed(e, ps, FlushFinal, body), StatusStreamEnd);
  EXPECT_EQ(write_trailer(e, trailer), StatusOk);
  return trailer;
}

TEST(EncodeTrailer, ExactBytesForAbc) {
  EXPECT_EQ(trailer_of(str("abc"), LZ77ChecksumAdler32), (Bytes{0x02, 0x4D, 0x01, 0x27}));
  EXPECT_EQ(trailer_of(str("abc"), LZ77ChecksumCrc32), (Bytes{0xC2, 0x41, 0x24, 0x35, 0x03, 0x00, 0x00, 0x00}));
  EXPECT_EQ(trailer_of(str("abc"), LZ77ChecksumNone), (Bytes{0, 0, 0, 0, 0x03, 0x00, 0x00, 0x00}));
}

TEST(EncodeTrailer, ResumesInSmallRoomAndRefusesAnOpenStream) {
  Encoder e(LZ77LevelDefault, LZ77ChecksumCrc32);
  Pairs ps = parse(e, str("abc"), FlushFinal);
  veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, e);
  Bytes body;
  // No block has ended the stream yet: no trailer.
  veksEncodeLZ77SetStatus_8u(DeflateStatusFinal, e);
  uint8_t buf[16];
  std::memset(buf, 0xAA, sizeof buf);
  uint8_t* dst = buf;
  int32_t room = 16;
  EXPECT_EQ(veksEncodeLZ77Flush_8u(&dst, &room, e), StatusError);
  veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, e);
  ASSERT_EQ(write_fixed(e, ps, FlushFinal, body), StatusStreamEnd);
  veksEncodeLZ77SetStatus_8u(DeflateStatusFinal, e);

  room = 0;  // nothing written, nothing lost
  EXPECT_EQ(veksEncodeLZ77Flush_8u(&dst, &room, e), StatusDstFull);
  EXPECT_EQ(dst, buf);
  room = 3;
  EXPECT_EQ(veksEncodeLZ77Flush_8u(&dst, &room, e), StatusDstFull);
  EXPECT_EQ(dst, buf + 3);
  EXPECT_EQ(buf[3], 0xAA);  // nothing past the room
  room = 13;
  EXPECT_EQ(veksEncodeLZ77Flush_8u(&dst, &room, e), StatusOk);
  EXPECT_EQ(dst, buf + 8);
  EXPECT_EQ(Bytes(buf, buf + 8), (Bytes{0xC2, 0x41, 0x24, 0x35, 0x03, 0x00, 0x00, 0x00}));
  EXPECT_EQ(buf[8], 0x00);  // the byte after the trailer, inside the room, is cleared
  EXPECT_EQ(buf[9], 0xAA);

  Encoder bad(LZ77LevelDefault, 5);
  parse(bad, str("abc"), FlushFinal);
  veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, bad);
  Bytes b2;
  ASSERT_EQ(write_fixed(bad, {lit('a'), lit('b'), lit('c')}, FlushFinal, b2), StatusStreamEnd);
  veksEncodeLZ77SetStatus_8u(DeflateStatusFinal, bad);
  dst = buf;
  room = 16;
  EXPECT_EQ(veksEncodeLZ77Flush_8u(&dst, &room, bad), StatusError);
}

// ---- faults the writers must not make --------------------------------------------

TEST(EncodeFaults, InvalidPairsAreRefusedBeforeAnyOutput) {
  const LZ77Pair bad[] = {{256, 0}, {300, 0}, {2, 5}, {259, 1}, {3, 32769}};
  // The bad pair among few pairs, and among more at places the block count
  // takes four at a time or one by one.
  struct Layout {
    int32_t count, at;
  };
  for (const Layout lay : {Layout{3, 1}, Layout{9, 6}, Layout{9, 8}}) {
    for (const LZ77Pair& b : bad) {
      Encoder e;
      veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, e);
      Pairs ps(static_cast<size_t>(lay.count), match(3, 1));
      ps[0] = lit('a');
      ps[static_cast<size_t>(lay.at)] = b;
      LZ77HuffMode mode;
      EXPECT_EQ(veksEncodeLZ77SelectHuffMode_8u(ps.data(), lay.count, &mode, e), StatusBadSize)
          << b.length << "," << b.offset << " at " << lay.at;
      for (bool dynamic : {false, true}) {
        uint8_t buf[64];
        uint8_t* dst = buf;
        int32_t room = 64, n = lay.count;
        LZ77Pair* p = ps.data();
        const Status s = dynamic ? veksEncodeLZ77DynamicHuff_8u(&p, &n, &dst, &room, FlushFinal, e)
                                 : veksEncodeLZ77FixedHuff_8u(&p, &n, &dst, &room, FlushFinal, e);
        EXPECT_EQ(s, StatusBadSize) << b.length << "," << b.offset << " at " << lay.at;
        EXPECT_EQ(dst, buf);
        EXPECT_EQ(n, lay.count);
        EXPECT_EQ(e.body().header_pending, 1);
      }
    }
  }
  // A bad pair far behind a small room is refused by the call that would
  // reach it, before that call writes anything.
  {
    Encoder e;
    veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, e);
    Pairs ps(3000, lit('q'));
    ps.push_back({256, 0});
    LZ77Pair* p = ps.data();
    int32_t n = static_cast<int32_t>(ps.size());
    Bytes out(4000);
    uint8_t* dst = out.data();
    Status s = StatusDstFull;
    while (s == StatusDstFull) {
      uint8_t* before = dst;
      int32_t room = 16;
      s = veksEncodeLZ77FixedHuff_8u(&p, &n, &dst, &room, FlushNone, e);
      if (s == StatusBadSize) {
        EXPECT_EQ(dst, before);
      }
    }
    EXPECT_EQ(s, StatusBadSize);
    EXPECT_GT(n, 1);
  }
  // The extremes are fine, to the mode choice as to the writer.
  Encoder e;
  veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, e);
  Pairs extremes = {lit(0), lit(255), match(258, 32768), match(3, 1), match(258, 256), match(3, 257)};
  LZ77HuffMode mode;
  EXPECT_EQ(veksEncodeLZ77SelectHuffMode_8u(extremes.data(), static_cast<int32_t>(extremes.size()), &mode, e),
            StatusOk);
  Encoder w;
  veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, w);
  Bytes out;
  EXPECT_EQ(write_fixed(w, {lit(255), match(258, 32768), match(3, 1)}, FlushNone, out), StatusOk);
}

// Room 0 right after a new block is declared must not skip its header.
TEST(EncodeFaults, NoRoomKeepsTheBlockHeader) {
  ZR_NEED_ZLIB();
#if defined(ZR_HAVE_ZLIB)
  for (bool dynamic : {false, true}) {
    Encoder e;
    const Bytes data = str("hello hello hello");
    Pairs ps = parse(e, data, FlushFinal);
    veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, e);
    uint8_t b[1];
    uint8_t* dst = b;
    int32_t room = 0, n = static_cast<int32_t>(ps.size());
    LZ77Pair* p = ps.data();
    EXPECT_EQ(dynamic ? veksEncodeLZ77DynamicHuff_8u(&p, &n, &dst, &room, FlushFinal, e)
                      : veksEncodeLZ77FixedHuff_8u(&p, &n, &dst, &room, FlushFinal, e),
              StatusDstFull);
    EXPECT_EQ(e.body().header_pending, 1);
    Bytes out;
    ASSERT_EQ(dynamic ? write_dynamic(e, ps, FlushFinal, out) : write_fixed(e, ps, FlushFinal, out), StatusStreamEnd);
    const Inflated r = inflate_raw(out);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.data, data);
  }
#endif
}

// A writer called with no pairs after its block ended adds nothing; after a
// block cut short it adds the end-of-block code that block still owes.
TEST(EncodeFaults, EndOfBlockIsWrittenExactlyOnce) {
  ZR_NEED_ZLIB();
#if defined(ZR_HAVE_ZLIB)
  const Bytes data = zrtest::text_like(4000, 19);
  for (bool dynamic : {false, true}) {
    for (bool cut_short : {false, true}) {
      SCOPED_TRACE(std::string(dynamic ? "dynamic" : "fixed") + (cut_short ? " cut short" : " complete"));
      Encoder e;
      Pairs ps = parse(e, data);
      veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, e);
      Bytes out(1 << 16);
      uint8_t* dst = out.data();
      int32_t room = cut_short ? 300 : 1 << 16, n = static_cast<int32_t>(ps.size());
      LZ77Pair* p = ps.data();
      const Status s = dynamic ? veksEncodeLZ77DynamicHuff_8u(&p, &n, &dst, &room, FlushNone, e)
                               : veksEncodeLZ77FixedHuff_8u(&p, &n, &dst, &room, FlushNone, e);
      ASSERT_EQ(s, cut_short ? StatusDstFull : StatusOk);
      const size_t coded = ps.size() - static_cast<size_t>(n);
      out.resize(static_cast<size_t>(dst - out.data()));
      // Both writers, twice, with no pairs: the first closes a cut block.
      for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(write_dynamic(e, {}, FlushNone, out), StatusOk);
        ASSERT_EQ(write_fixed(e, {}, FlushNone, out), StatusOk);
      }
      const Bytes want = expand(Pairs(ps.begin(), ps.begin() + static_cast<ptrdiff_t>(coded)));
      // The stream can still be ended properly.
      veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, e);
      ASSERT_EQ(write_fixed(e, {}, FlushFinal, out), StatusStreamEnd);
      const Inflated r = inflate_raw(out);
      EXPECT_TRUE(r.ended);
      EXPECT_EQ(r.data, want);
    }
  }
#endif
}

// FlushFinal with no pairs after a sync-flushed block: the stream still needs
// a final block before it can be reported ended.
TEST(EncodeFaults, StreamEndAlwaysFollowsAFinalBlock) {
  ZR_NEED_ZLIB();
#if defined(ZR_HAVE_ZLIB)
  const Bytes data = str("a sync-flushed block, then the end");
  Encoder e;
  Pairs ps = parse(e, data, FlushSync);
  veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, e);
  Bytes out;
  ASSERT_EQ(write_dynamic(e, ps, FlushSync, out), StatusOk);
  const size_t synced = out.size();
  EXPECT_EQ(write_fixed(e, {}, FlushFinal, out), StatusStreamEnd);
  EXPECT_EQ(Bytes(out.begin() + static_cast<ptrdiff_t>(synced), out.end()), (Bytes{0x03, 0x00}));
  const Inflated r = inflate_raw(out);
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.data, data);
  Bytes trailer;
  EXPECT_EQ(write_trailer(e, trailer), StatusOk);
#endif
}

// A header prepared by SelectHuffMode after a non-final parse takes its
// BFINAL from the writer's flush, so the bytes equal writing directly.
TEST(EncodeFaults, PreparedHeaderTakesTheWritersFinality) {
  ZR_NEED_ZLIB();
#if defined(ZR_HAVE_ZLIB)
  const Bytes data = zrtest::text_like(6000, 20);
  for (LZ77Flush parse_flush : {FlushNone, FlushFinal}) {
    for (LZ77Flush write_flush : {FlushNone, FlushSync, FlushFinal}) {
      SCOPED_TRACE("parse " + std::to_string(parse_flush) + " write " + std::to_string(write_flush));
      Bytes direct, chosen;
      for (bool select : {false, true}) {
        Encoder e;
        Bytes& out = select ? chosen : direct;
        // A short first block leaves bits pending before the header.
        Pairs first = parse(e, str("0123456789"));
        veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, e);
        ASSERT_EQ(write_fixed(e, first, FlushNone, out), StatusOk);
        Pairs ps = parse(e, data, parse_flush);
        veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, e);
        if (select) {
          LZ77HuffMode mode;
          ASSERT_EQ(veksEncodeLZ77SelectHuffMode_8u(ps.data(), static_cast<int32_t>(ps.size()), &mode, e), StatusOk);
          EXPECT_EQ(mode, HuffModeDynamic);
        }
        const Status s = write_dynamic(e, ps, write_flush, out, select ? 7 : 1 << 16);
        EXPECT_EQ(s, write_flush == FlushFinal ? StatusStreamEnd : StatusOk);
      }
      EXPECT_EQ(chosen, direct);
      if (write_flush == FlushFinal) {
        const Inflated r = inflate_raw(chosen);
        EXPECT_TRUE(r.ended);
        Bytes want = str("0123456789");
        want.insert(want.end(), data.begin(), data.end());
        EXPECT_EQ(r.data, want);
      }
    }
  }
#endif
}

// ---- dynamic codes --------------------------------------------------------------

TEST(EncodeDynamic, HeaderCountsForDegenerateAlphabets) {
  struct Row {
    const char* name;
    Pairs pairs;
    unsigned hlit, hdist;
  };
  const Pairs eight = {lit('a'), lit('b'), lit('c'), lit('d'), lit('e'), lit('f'), lit('g'), lit('h')};
  auto with = [&](Pairs tail) {
    Pairs p = eight;
    p.insert(p.end(), tail.begin(), tail.end());
    return p;
  };
  // HLIT counts literal/length codes above 257, HDIST distance codes above 1.
  const Row rows[] = {
      {"no pairs", {}, 0, 1},                // codes 256 and 1; distance codes 0 and 1
      {"literals only", eight, 0, 1},        // no distance used: still codes 0 and 1
      {"one distance code 5", with({match(10, 7), match(4, 8)}), 8, 5},  // lengths 264, 258; codes 5 and 1
      {"one distance code 0", with({match(10, 1)}), 8, 1},
  };
  for (const Row& r : rows) {
    Encoder e;
    veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, e);
    Bytes out;
    ASSERT_EQ(write_dynamic(e, r.pairs, FlushFinal, out), StatusStreamEnd) << r.name;
    const DynHeader h = read_header(out);
    EXPECT_EQ(h.bfinal, 1u) << r.name;
    EXPECT_EQ(h.btype, 2u) << r.name;
    EXPECT_EQ(h.hlit, r.hlit) << r.name;
    EXPECT_EQ(h.hdist, r.hdist) << r.name;
#if defined(ZR_HAVE_ZLIB)
    const Inflated z = inflate_raw(out);
    EXPECT_TRUE(z.ended) << r.name;
    EXPECT_EQ(z.data, expand(r.pairs)) << r.name;
#endif
  }
}

TEST(EncodeDynamic, RunLengthCodingOfCodeLengths) {
  struct Row {
    const char* name;
    std::vector<uint8_t> lengths;
    std::vector<std::pair<int, int>> want;  // (symbol, extra value)
  };
  std::vector<uint8_t> sevens = {5, 7, 7, 7, 7, 7, 7, 7, 7};
  const Row rows[] = {
      {"283 zeros", std::vector<uint8_t>(283, 0), {{18, 127}, {18, 127}, {17, 4}}},
      {"8 equal after another", sevens, {{5, 0}, {7, 0}, {16, 3}, {7, 0}}},
      {"short zero runs", {0, 3, 0, 0, 3, 3, 3}, {{0, 0}, {3, 0}, {0, 0}, {0, 0}, {3, 0}, {3, 0}, {3, 0}}},
      {"zeros 3 and 11", [] {
         std::vector<uint8_t> v(3, 0);
         v.push_back(2);
         v.insert(v.end(), 11, 0);
         return v;
       }(),
       {{17, 0}, {2, 0}, {18, 0}}},
      {"first length literal", {4, 4, 4, 4}, {{4, 0}, {16, 0}}},
  };
  for (const Row& r : rows) {
    std::vector<uint8_t> sym(r.lengths.size()), extra(r.lengths.size());
    const int n = veks::deflate::run_length_code(r.lengths.data(), static_cast<int>(r.lengths.size()), sym.data(),
                                                 extra.data());
    std::vector<std::pair<int, int>> got;
    for (int i = 0; i < n; ++i) got.emplace_back(sym[i], extra[i]);
    EXPECT_EQ(got, r.want) << r.name;
  }
}

// Fibonacci-shaped frequencies give the deepest trees; lengths must stay
// within the limit and still form a complete code.
TEST(EncodeDynamic, CodeLengthsStayWithinTheLimitAndComplete) {
  struct Row {
    int symbols, used, limit;
  };
  const Row rows[] = {{286, 30, 15}, {286, 286, 15}, {30, 30, 15}, {19, 19, 7}, {19, 12, 7}, {286, 3, 15}};
  for (const Row& r : rows) {
    std::vector<uint32_t> freq(static_cast<size_t>(r.symbols), 0);
    uint32_t a = 1, b = 1;
    for (int i = 0; i < r.used; ++i) {
      // Spread the used symbols over the alphabet; capped to stay in 32 bits.
      freq[static_cast<size_t>(i * r.symbols / r.used)] = a;
      const uint32_t c = a + b > 100000000u ? b : a + b;
      a = b;
      b = c;
    }
    std::vector<uint8_t> lengths(static_cast<size_t>(r.symbols));
    std::vector<veks::deflate::SymFreq> work(static_cast<size_t>(r.symbols));
    veks::deflate::build_code_lengths(freq.data(), r.symbols, r.limit, lengths.data(), work.data());
    double kraft = 0;
    for (int i = 0; i < r.symbols; ++i) {
      EXPECT_LE(lengths[static_cast<size_t>(i)], r.limit);
      EXPECT_EQ(lengths[static_cast<size_t>(i)] != 0, freq[static_cast<size_t>(i)] != 0) << i;
      if (lengths[static_cast<size_t>(i)]) kraft += 1.0 / static_cast<double>(1u << lengths[static_cast<size_t>(i)]);
    }
    EXPECT_DOUBLE_EQ(kraft, 1.0) << r.symbols << "/" << r.used;
  }
}

// A whole block whose literal frequencies follow the Fibonacci numbers
// inflates, through the writer's own header.
TEST(EncodeDynamic, DeepTreeBlockInflates) {
  ZR_NEED_ZLIB();
#if defined(ZR_HAVE_ZLIB)
  Pairs ps;
  uint32_t a = 1, b = 1;
  for (int s = 0; s < 24; ++s) {
    for (uint32_t k = 0; k < a; ++k) ps.push_back(lit(static_cast<uint8_t>(s * 10)));
    const uint32_t c = a + b;
    a = b;
    b = c;
  }
  Encoder e;
  veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, e);
  Bytes out;
  ASSERT_EQ(write_dynamic(e, ps, FlushFinal, out, 3), StatusStreamEnd);
  EXPECT_LE(e.body().dyn.lit_len_codes[0].bits, 15u);
  const Inflated r = inflate_raw(out);
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.data, expand(ps));
#endif
}

}  // namespace
