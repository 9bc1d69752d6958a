// Inflate table building and the inflate inner loop, alone on small hand-made
// fixtures and through the caller-side inflate driver on zlib's streams.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "accel/inflate_internal.h"
#include "support/guarded.h"
#include "support/test_data.h"
#include "deflate_driver.h"
#include "inflate_driver.h"
#include "zeroro.h"
#if defined(ZR_HAVE_ZLIB)
#include "support/zlib_peer.h"
#endif

namespace {

using zrtest::Bytes;
using veks::deflate::LoopVariant;

// ZR_LOOP_VARIANT=portable runs the suite on the portable build of the fast
// loop (ctest registers it a second time that way), after the library's own
// choice at load.
class LoopVariantFromEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* v = std::getenv("ZR_LOOP_VARIANT");
    if (v != nullptr && std::strcmp(v, "portable") == 0) veks::accel::use_inflate_loops(LoopVariant::kPortable);
  }
};
::testing::Environment* const kLoopVariantEnvironment =
    ::testing::AddGlobalTestEnvironment(new LoopVariantFromEnvironment);

std::vector<DeflateTreeEntry> fixed_lit() {
  std::vector<uint8_t> len(288);
  for (int i = 0; i < 288; ++i) len[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  return zraccel::canonical_tree(len);
}
std::vector<DeflateTreeEntry> fixed_dist() { return zraccel::canonical_tree(std::vector<uint8_t>(32, 5)); }

// Bits of a fixed-code block body (no header).
struct FixedBody {
  Bytes bytes;
  zraccel::BitSink sink{&bytes};
  std::vector<DeflateTreeEntry> lt = fixed_lit(), dt = fixed_dist();
  FixedBody& lit(int b) {
    sink.put(lt[b].freqCode, lt[b].len);
    return *this;
  }
  // Length symbol with its extra bits, distance symbol with its extra bits.
  FixedBody& match(int len_sym, uint32_t len_extra, int len_bits, int dist_sym, uint32_t dist_extra, int dist_bits) {
    sink.put(lt[len_sym].freqCode, lt[len_sym].len);
    if (len_bits) sink.put(len_extra, len_bits);
    sink.put(dt[dist_sym].freqCode, 5);
    if (dist_bits) sink.put(dist_extra, dist_bits);
    return *this;
  }
  FixedBody& end() {
    lit(256);
    sink.align();
    return *this;
  }
};

struct Call {
  InflateState st{};
  uint32_t code = 0, count = 0, mode = 0, wpos = 0;
  Status status = 0;
  Call() { st.tableKind = TableKindFixed; }
  // Runs one call over in[0..n-1] with the given room; returns bytes written.
  uint32_t run(const uint8_t*& in, uint32_t& n, uint8_t* out, uint32_t room, uint32_t offset = 0) {
    uint8_t* dst = out;
    status = veksInflate_8u(&in, &n, &code, &count, wpos, &dst, &room, offset, &mode, &st);
    return static_cast<uint32_t>(dst - out);
  }
};

// ---- veksInflate_8u on fixtures --------------------------------------------------

TEST(Inflate, OneLiteralWithRoomOneAndRoomZero) {
  FixedBody b;
  b.lit('a').end();
  {
    Call c;
    const uint8_t* in = b.bytes.data();
    uint32_t n = static_cast<uint32_t>(b.bytes.size());
    uint8_t out[1] = {0};
    EXPECT_EQ(c.run(in, n, out, 1), 1u);
    EXPECT_EQ(c.status, StatusOk);
    EXPECT_EQ(c.mode, static_cast<uint32_t>(InflateModeBlockEnd));
    EXPECT_EQ(out[0], 'a');
  }
  Call c;
  const uint8_t* in = b.bytes.data();
  uint32_t n = static_cast<uint32_t>(b.bytes.size());
  uint8_t out[1] = {0};
  EXPECT_EQ(c.run(in, n, out, 0), 0u);
  EXPECT_EQ(c.status, StatusOk);
  EXPECT_EQ(c.mode, static_cast<uint32_t>(InflateModeResume));
  EXPECT_EQ(c.st.resumeStep, 6);
  EXPECT_EQ(c.st.resumeValue, 'a');
  EXPECT_EQ(c.run(in, n, out, 1), 1u);
  EXPECT_EQ(c.mode, static_cast<uint32_t>(InflateModeBlockEnd));
  EXPECT_EQ(out[0], 'a');
}

// A match reaching 5 bytes before the output buffer, into a 16-byte circular
// window whose write index is 2: window bytes 13, 14, 15, 0, 1, then the
// 3 bytes before the output pointer, then a repeat of the match's own start.
TEST(Inflate, MatchStraddlesOutputStartAndWindowWrap) {
  FixedBody b;
  b.match(264, 0, 0, 5, 1, 1).end();  // length 10, distance 7 + 1 = 8
  uint8_t window[16];
  for (int i = 0; i < 16; ++i) window[i] = static_cast<uint8_t>('A' + i);
  Call c;
  c.st.window = window;
  c.st.windowSize = 16;
  c.wpos = 2;
  uint8_t buf[3 + 10] = {'x', 'y', 'z'};
  const uint8_t* in = b.bytes.data();
  uint32_t n = static_cast<uint32_t>(b.bytes.size());
  EXPECT_EQ(c.run(in, n, buf + 3, 10, 3), 10u);
  EXPECT_EQ(c.status, StatusOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + 3), 10), "NOPABxyzNO");
}

TEST(Inflate, CutInsideExtraBitsResumesExactly) {
  FixedBody b;
  b.lit('q').lit('r').match(284, 17, 5, 0, 0, 0).end();  // length 227 + 17 = 244, distance 1
  Bytes want(1, 'q');
  want.insert(want.end(), 245, 'r');
  for (size_t cut = 1; cut < b.bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    Call c;
    Bytes out(300);
    const uint8_t* in = b.bytes.data();
    uint32_t n = static_cast<uint32_t>(cut);
    uint32_t got = c.run(in, n, out.data(), 300);
    ASSERT_EQ(c.status, StatusOk);
    ASSERT_NE(c.mode, static_cast<uint32_t>(InflateModeBlockEnd));
    EXPECT_EQ(n, 0u);
    n = static_cast<uint32_t>(b.bytes.size() - cut);
    got += c.run(in, n, out.data() + got, 300 - got, got);
    EXPECT_EQ(c.status, StatusOk);
    EXPECT_EQ(c.mode, static_cast<uint32_t>(InflateModeBlockEnd));
    out.resize(got);
    EXPECT_EQ(out, want);
  }
  // The cut right after the length code stops inside the symbol.
  Call c;
  Bytes out(300);
  const uint8_t* in = b.bytes.data();
  uint32_t n = 3;  // 8 + 8 + 8 bits: the two literals and the length code, no extra bits
  c.run(in, n, out.data(), 300);
  EXPECT_EQ(c.mode, static_cast<uint32_t>(InflateModeResume));
  EXPECT_EQ(c.st.resumeStep, 2);
  EXPECT_EQ(c.st.resumeValue, 227);
  EXPECT_EQ(c.st.resumeInfo, 5);
}

TEST(Inflate, ArgumentAndDataChecks) {
  FixedBody ok;
  ok.lit('a').end();
  FixedBody far;
  far.lit('a').match(257, 0, 0, 4, 0, 1).end();  // distance 5 after 1 byte of output
  FixedBody sym30;
  sym30.lit('a').match(257, 0, 0, 30, 0, 0).end();
  uint8_t window[8] = {};
  struct Case {
    const char* name;
    const FixedBody* body;
    uint32_t count, wpos, kind, offset;
    const uint8_t* window;
    uint32_t wsize;
    Status want;
  } cases[] = {
      {"bit count 33", &ok, 33, 0, 0, 0, nullptr, 0, StatusBadSize},
      {"window position above size", &ok, 0, 9, 0, 0, window, 8, StatusBadSize},
      {"table kind 3", &ok, 0, 0, 3, 0, nullptr, 0, StatusBadCode},
      {"fixed distance symbol 30", &sym30, 0, 0, 0, 0, nullptr, 0, StatusBadCode},
      {"distance beyond output, no window", &far, 0, 0, 0, 3, nullptr, 0, StatusBadCode},
      {"distance beyond output and window", &far, 0, 0, 0, 1, window, 2, StatusBadCode},
      {"distance just covered by the window", &far, 0, 3, 0, 1, window, 3, StatusOk},
      {"distance just covered by the offset", &far, 0, 0, 0, 4, nullptr, 0, StatusOk},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Call c;
    c.count = t.count;
    c.wpos = t.wpos;
    c.st.tableKind = t.kind;
    c.st.window = t.window;
    c.st.windowSize = t.wsize;
    c.mode = 7;  // neither argument errors nor data errors change the mode word
    zrtest::GuardedBuffer outbuf(16 + t.offset, true);
    zrtest::GuardedBuffer input(t.body->bytes.data(), t.body->bytes.size());
    const uint8_t* in = input.data();
    uint32_t n = static_cast<uint32_t>(input.size());
    c.run(in, n, outbuf.data() + t.offset, 16, t.offset);
    EXPECT_EQ(c.status, t.want);
    if (t.want != StatusOk) {
      EXPECT_EQ(c.mode, 7u);
    }
  }
  // Resume words from caller memory that no call could have saved.
  const int32_t bad_resume[][4] = {{0, 3, 0, 1}, {7, 3, 0, 1}, {5, 3, 14, 1}, {5, 3, 0, 0},
                                   {5, 3, 0, 32769}, {6, 256, 0, 1}, {5, 259, 0, 1}};
  for (const auto& w : bad_resume) {
    Call c;
    c.mode = InflateModeResume;
    c.st.resumeStep = w[0];
    c.st.resumeValue = w[1];
    c.st.resumeInfo = w[2];
    c.st.resumeDistance = w[3];
    const uint8_t* in = ok.bytes.data();
    uint32_t n = static_cast<uint32_t>(ok.bytes.size());
    uint8_t out[16];
    c.run(in, n, out, 16, 0);
    EXPECT_EQ(c.status, StatusBadCode) << w[0] << " " << w[1] << " " << w[2] << " " << w[3];
    EXPECT_EQ(n, ok.bytes.size());
  }
  // Null pointers.
  Call c;
  const uint8_t* in = ok.bytes.data();
  const uint8_t* null_in = nullptr;
  uint32_t n = 4, room = 4, code = 0, count = 0, mode = 0;
  uint8_t out[4];
  uint8_t* dst = out;
  uint8_t* null_dst = nullptr;
  EXPECT_EQ(veksInflate_8u(&null_in, &n, &code, &count, 0, &dst, &room, 0, &mode, &c.st), StatusNullPtr);
  EXPECT_EQ(veksInflate_8u(&in, &n, &code, &count, 0, &null_dst, &room, 0, &mode, &c.st), StatusNullPtr);
  EXPECT_EQ(veksInflate_8u(&in, &n, &code, nullptr, 0, &dst, &room, 0, &mode, &c.st), StatusNullPtr);
  EXPECT_EQ(veksInflate_8u(&in, &n, &code, &count, 0, &dst, &room, 0, &mode, nullptr), StatusNullPtr);
}

// ---- table building ------------------------------------------------------------

TEST(InflateBuildHuffTable, ShapesAndRefusals) {
  std::vector<uint16_t> fixed(288 + 32);
  for (int i = 0; i < 288; ++i) fixed[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  for (int i = 0; i < 32; ++i) fixed[288 + i] = 5;
  InflateState st{};
  st.litLenBits = 77;
  st.tableKind = 9;
  EXPECT_EQ(veksInflateBuildHuffTable(fixed.data(), 288, 30, &st), StatusBadSize);
  EXPECT_EQ(veksInflateBuildHuffTable(fixed.data(), 286, 31, &st), StatusBadSize);
  EXPECT_EQ(veksInflateBuildHuffTable(nullptr, 999, 999, &st), StatusNullPtr);
  EXPECT_EQ(st.tableKind, 9u);

  std::vector<uint16_t> lens(fixed.begin(), fixed.begin() + 286);
  lens.insert(lens.end(), 30, 5);
  EXPECT_EQ(veksInflateBuildHuffTable(lens.data(), 286, 30, &st), StatusOk);
  EXPECT_EQ(st.tableKind, static_cast<uint32_t>(TableKindOneLevel));
  EXPECT_EQ(st.litLenBits, 9);
  EXPECT_EQ(st.distBits, 5);
  // The one-level entry format, at the indices of a few fixed codes (bit-
  // reversed; a 7-bit code also fills the index 128 above it).
  uint16_t lit_at[512];
  std::memcpy(lit_at, st.tables, sizeof lit_at);
  const struct {
    int index;
    uint16_t entry;
  } lit_entries[] = {
      {12, 0x0008},    // literal 0: 00110000, 8 bits
      {0, 0x00F7},     // end of block: 0000000, 7 bits
      {128, 0x00F7},   // the same code with the ninth bit set
      {163, 0xFF88},   // 285: 11000101, base 258 - 3, no extra bits
      {72, 0x0897},    // 265: 0001001, base 11 - 3, one extra bit
      {447, 0xFF09},   // literal 255: 111111011 (286/287 absent shift the 9-bit codes)
      {511, 0x0079},   // unassigned: invalid, claiming all 9 bits
  };
  for (const auto& c : lit_entries) EXPECT_EQ(lit_at[c.index], c.entry) << c.index;
  uint16_t base29;
  std::memcpy(&base29, st.tables + 1024 + 1024 + 2 * 23, 2);
  EXPECT_EQ(st.tables[1024 + 23], 0xD5);  // distance 29: 11101, 13 extra bits
  EXPECT_EQ(base29, 24577);

  // One 12-bit literal/length code: two-level, litLenBits untouched.
  std::vector<uint16_t> deep(257 + 1, 0);
  for (int i = 0; i < 11; ++i) deep[i] = static_cast<uint16_t>(i + 1);
  deep[11] = 12;
  deep[256] = 12;
  deep[257] = 1;
  st.litLenBits = 77;
  EXPECT_EQ(veksInflateBuildHuffTable(deep.data(), 257, 1, &st), StatusOk);
  EXPECT_EQ(st.tableKind, static_cast<uint32_t>(TableKindTwoLevel));
  EXPECT_EQ(st.litLenBits, 77);

  // One-level shape without an end-of-block code.
  std::vector<uint16_t> no_eob(258, 0);
  no_eob[65] = 1;
  no_eob[257] = 1;
  st.tableKind = 9;
  EXPECT_EQ(veksInflateBuildHuffTable(no_eob.data(), 257, 1, &st), StatusBadCode);
  EXPECT_EQ(st.tableKind, 9u);

  // Over-subscribed codes, both shapes, in a guarded record: refused, record unchanged.
  zrtest::GuardedBuffer rec(sizeof(InflateState));
  auto* g = reinterpret_cast<InflateState*>(rec.data());
  std::memset(g, 0x3C, sizeof *g);
  const uint32_t kind_before = g->tableKind;
  for (uint16_t bits : {uint16_t{3}, uint16_t{13}}) {
    std::vector<uint16_t> over(286 + 30, bits);
    over[0] = over[1] = over[2] = 1;
    EXPECT_EQ(veksInflateBuildHuffTable(over.data(), 286, 30, g), StatusBadCode) << bits;
    EXPECT_EQ(g->tableKind, kind_before);
    EXPECT_EQ(g->tables[0], 0x3C);
  }
  std::vector<uint16_t> too_long(lens);
  too_long[3] = 16;
  EXPECT_EQ(veksInflateBuildHuffTable(too_long.data(), 286, 30, g), StatusBadSize);
  std::vector<uint16_t> no_lit(260, 0);
  EXPECT_EQ(veksInflateBuildHuffTable(no_lit.data(), 257, 3, g), StatusBadCode);
}

// Incomplete codes: patterns no code covers decode as errors, not as symbols
// left over from an earlier block's tables.
TEST(InflateBuildHuffTable, UnassignedPatternsAreErrorsInBothShapes) {
  for (uint16_t eob_bits : {uint16_t{2}, uint16_t{12}}) {
    SCOPED_TRACE(eob_bits);
    InflateState st{};
    // An earlier block whose tables cover every pattern.
    std::vector<uint16_t> full(286 + 30, 0);
    for (int i = 0; i < 256; ++i) full[i] = 8;
    EXPECT_EQ(veksInflateBuildHuffTable(full.data(), 256, 30, &st), StatusBadCode);  // no end of block
    for (int i = 0; i < 256; ++i) full[i] = 9;
    for (int i = 256; i < 286; ++i) full[i] = 9;
    for (int i = 0; i < 30; ++i) full[286 + i] = 5;
    ASSERT_EQ(veksInflateBuildHuffTable(full.data(), 286, 30, &st), StatusOk);
    // Now: 'a' = 1 bit (code 0), end of block = eob_bits (code 10…0), the
    // rest of the code space unassigned.
    std::vector<uint16_t> part(257 + 1, 0);
    part['a'] = 1;
    part[256] = eob_bits;
    ASSERT_EQ(veksInflateBuildHuffTable(part.data(), 257, 1, &st), StatusOk);
    // Input: 'a' (bit 0) then all ones: an unassigned pattern.
    const uint8_t in_bytes[4] = {0xFE, 0xFF, 0xFF, 0xFF};
    const uint8_t* in = in_bytes;
    uint32_t n = 4, code = 0, count = 0, mode = 0, room = 8;
    uint8_t out[8] = {};
    uint8_t* dst = out;
    EXPECT_EQ(veksInflate_8u(&in, &n, &code, &count, 0, &dst, &room, 0, &mode, &st), StatusBadCode);
    EXPECT_EQ(dst - out, 1);
    EXPECT_EQ(out[0], 'a');
  }
}

// A literal-only dynamic block with a single zero distance length: valid deflate.
Bytes literal_only_block(const Bytes& text) {
  Bytes z;
  zraccel::BitSink s{&z};
  s.put(1, 1);
  s.put(2, 2);
  s.put(0, 5);   // 257 literal/length codes
  s.put(0, 5);   // one distance code
  s.put(15, 4);  // all 19 code-length code lengths
  static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  for (int i = 0; i < 19; ++i) s.put(kOrder[i] < 16 ? 4 : 0, 3);  // lengths 0..15 each get 4 bits
  const auto cl = zraccel::canonical_tree(std::vector<uint8_t>{4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 0, 0, 0});
  std::vector<uint8_t> lens(257, 8);
  lens[255] = lens[256] = 9;
  for (uint8_t l : lens) s.put(cl[l].freqCode, 4);
  s.put(cl[0].freqCode, 4);  // the distance length: 0
  const auto lt = zraccel::canonical_tree(lens);
  for (uint8_t c : text) s.put(lt[c].freqCode, lt[c].len);
  s.put(lt[256].freqCode, lt[256].len);
  s.align();
  return z;
}

TEST(InflateDriver, LiteralOnlyBlockWithoutDistanceCodes) {
  const Bytes text = zrtest::text_like(3000, 5);
  const Bytes z = literal_only_block(text);
#if defined(ZR_HAVE_ZLIB)
  {
    z_stream s{};
    inflateInit2(&s, -15);
    Bytes out(text.size());
    s.next_in = const_cast<Bytef*>(z.data());
    s.avail_in = static_cast<uInt>(z.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END);
    inflateEnd(&s);
    EXPECT_EQ(out, text);
  }
#endif
  zraccel::InflateDriver d;
  const uint8_t* in = z.data();
  size_t n = z.size(), written = 0;
  Bytes out(text.size());
  EXPECT_EQ(d.run(in, n, out.data(), out.size(), &written), zraccel::InflateDriver::kDone);
  EXPECT_EQ(out, text);
}

// The widest match deflate has: a 15-bit length code with 5 extra bits and a
// 15-bit distance code with 13, 48 bits in all, so after one the fast loop
// may count fewer bits than its next table lookup reads (it then relies on
// the rest of the word it loaded). Literals of 9 bits between the matches
// put them at every bit offset. Decoded whole (the fast loop) and checked
// against a byte-by-byte expansion and, when present, zlib.
TEST(InflateDriver, WidestMatchesAtEveryBitOffset) {
  std::vector<uint8_t> lit_lens(286, 0), dist_lens(30, 0);
  for (int i = 0; i < 256; ++i) lit_lens[i] = 9;
  for (int k = 0; k < 13; ++k) lit_lens[256 + k] = static_cast<uint8_t>(2 + k);  // 256..268: 2..14 bits
  lit_lens[284] = lit_lens[285] = 15;
  for (int k = 0; k < 14; ++k) dist_lens[k] = static_cast<uint8_t>(1 + k);  // 0..13: 1..14 bits
  dist_lens[28] = dist_lens[29] = 15;

  Bytes z;
  zraccel::BitSink s{&z};
  s.put(1, 1);
  s.put(2, 2);
  s.put(286 - 257, 5);
  s.put(30 - 1, 5);
  s.put(15, 4);  // all 19 code-length code lengths; 0..15 get 4 bits each
  static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  for (int i = 0; i < 19; ++i) s.put(kOrder[i] < 16 ? 4 : 0, 3);
  const auto cl = zraccel::canonical_tree(std::vector<uint8_t>(16, 4));
  for (uint8_t l : lit_lens) s.put(cl[l].freqCode, 4);
  for (uint8_t l : dist_lens) s.put(cl[l].freqCode, 4);
  const auto lt = zraccel::canonical_tree(lit_lens), dt = zraccel::canonical_tree(dist_lens);

  Bytes want;
  zrtest::Rng rng(7);
  auto literal = [&](uint8_t c) {
    s.put(lt[c].freqCode, lt[c].len);
    want.push_back(c);
  };
  for (int i = 0; i < 32768; ++i) literal(static_cast<uint8_t>(rng.below(256)));
  for (int m = 0; m < 64; ++m) {
    const uint32_t len_extra = 30 - m % 3, dist_extra = 8191 - static_cast<uint32_t>(m) * 97;
    const uint32_t length = 227 + len_extra, dist = 24577 + dist_extra;
    s.put(lt[284].freqCode, 15);
    s.put(len_extra, 5);
    s.put(dt[29].freqCode, 15);
    s.put(dist_extra, 13);
    for (uint32_t i = 0; i < length; ++i) want.push_back(want[want.size() - dist]);
    for (int i = 0; i < m % 8; ++i) literal(static_cast<uint8_t>(rng.below(256)));
  }
  s.put(lt[256].freqCode, lt[256].len);
  s.align();

#if defined(ZR_HAVE_ZLIB)
  {
    z_stream zs{};
    inflateInit2(&zs, -15);
    Bytes out(want.size());
    zs.next_in = const_cast<Bytef*>(z.data());
    zs.avail_in = static_cast<uInt>(z.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
    inflateEnd(&zs);
    EXPECT_TRUE(out == want) << "the fixture itself";
  }
#endif
  zraccel::InflateDriver d;
  const uint8_t* in = z.data();
  size_t n = z.size(), written = 0;
  Bytes out(want.size() + 300);
  EXPECT_EQ(d.run(in, n, out.data(), out.size(), &written), zraccel::InflateDriver::kDone);
  out.resize(written);
  EXPECT_TRUE(out == want);
  EXPECT_EQ(d.two_level_blocks(), 1);
}

// ---- the caller-side inflate driver on zlib streams -------------------------------

#if defined(ZR_HAVE_ZLIB)
using zrtest::zlib_raw_deflate;

// Decodes z with input pieces from in_sizes and output pieces from
// out_sizes (cycled; 0 = a call with no room).
int g_one_level = 0, g_two_level = 0;

Bytes inflate_pieces(const Bytes& z, size_t expect, const std::vector<size_t>& in_sizes,
                     const std::vector<size_t>& out_sizes, zraccel::InflateDriver::Result* result) {
  zraccel::InflateDriver d;
  Bytes out(expect + 1);
  size_t at_in = 0, written = 0, k = 0;
  *result = zraccel::InflateDriver::kNeedMore;
  for (size_t guard = 0; guard < 4 * (z.size() + expect) + 100; ++guard, ++k) {
    const size_t in_n = std::min(in_sizes[k % in_sizes.size()], z.size() - at_in);
    const size_t room = std::min(out_sizes[k % out_sizes.size()], out.size() - written);
    const uint8_t* in = z.data() + at_in;
    size_t n = in_n;
    *result = d.run(in, n, out.data() + written, room, &written);
    at_in += in_n - n;
    if (*result != zraccel::InflateDriver::kNeedMore) break;
  }
  out.resize(written);
  g_one_level += d.one_level_blocks();
  g_two_level += d.two_level_blocks();
  return out;
}

TEST(InflateDriver, ZlibStreamsAtEveryChunking) {
  Bytes small = zrtest::text_like(2500, 3);
  const Bytes rnd = zrtest::random_bytes(700, 4);
  small.insert(small.end(), rnd.begin(), rnd.end());
  small.insert(small.end(), 600, 'z');
  struct Params {
    int level, wbits, strategy;
  };
  std::vector<Params> params;
  for (int level = 0; level <= 9; ++level) params.push_back({level, 15, Z_DEFAULT_STRATEGY});
  for (int st : {Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) params.push_back({6, 15, st});
  for (int wbits : {9, 12}) params.push_back({9, wbits, Z_DEFAULT_STRATEGY});
  const std::vector<std::pair<std::vector<size_t>, std::vector<size_t>>> chunkings = {
      {{1u << 30}, {1u << 30}}, {{1}, {1u << 30}}, {{1u << 30}, {1}}, {{1}, {1}},
      {{3, 1, 17, 2}, {0, 5, 1, 0, 300}}, {{8, 9}, {258, 1, 259}}};
  for (const auto& p : params) {
    const Bytes z = zlib_raw_deflate(small, p.level, p.wbits, p.strategy);
    for (size_t c = 0; c < chunkings.size(); ++c) {
      SCOPED_TRACE(testing::Message() << "level " << p.level << " wbits " << p.wbits << " strategy " << p.strategy
                                      << " chunking " << c);
      zraccel::InflateDriver::Result r;
      EXPECT_EQ(inflate_pieces(z, small.size(), chunkings[c].first, chunkings[c].second, &r), small);
      EXPECT_EQ(r, zraccel::InflateDriver::kDone);
    }
  }
}

TEST(InflateDriver, LargerInputsInRandomPiecesUseBothTableShapes) {
  std::vector<zrtest::NamedInput> inputs = zrtest::standard_inputs(128 << 10);
  g_one_level = g_two_level = 0;
  zrtest::Rng rng(99);
  for (const auto& in : inputs) {
    for (int level : {1, 6, 9}) {
      SCOPED_TRACE(testing::Message() << in.name << " level " << level);
      const Bytes z = zlib_raw_deflate(in.data, level, 15, Z_DEFAULT_STRATEGY);
      std::vector<size_t> ins, outs;
      for (int i = 0; i < 16; ++i) {
        ins.push_back(1 + rng.below(5000));
        outs.push_back(rng.below(70000));
      }
      zraccel::InflateDriver::Result r;
      EXPECT_EQ(inflate_pieces(z, in.data.size(), {1u << 30}, {1u << 30}, &r), in.data);
      EXPECT_EQ(r, zraccel::InflateDriver::kDone);
      EXPECT_EQ(inflate_pieces(z, in.data.size(), ins, outs, &r), in.data);
      EXPECT_EQ(r, zraccel::InflateDriver::kDone);
    }
  }
  EXPECT_GT(g_one_level, 0);
  EXPECT_GT(g_two_level, 0);
}

TEST(InflateDriver, RoundTripsOurDeflateDriver) {
  const Bytes data = zrtest::text_like(150000, 17);
  for (int level : {1, 5, 9}) {
    zraccel::DeflateDriver d(level);
    Bytes z;
    ASSERT_TRUE(d.compress(data.data(), data.size(), &z));
    zraccel::InflateDriver::Result r;
    EXPECT_EQ(inflate_pieces(z, data.size(), {777}, {4096, 0, 1}, &r), data) << level;
  }
}

// Truncated and corrupted zlib streams: an error or a request for more, never
// an access outside the input, the output or the window.
TEST(InflateDriver, DamagedStreamsStayInBounds) {
  const Bytes data = zrtest::text_like(20000, 8);
  const Bytes z = zlib_raw_deflate(data, 6, 15, Z_DEFAULT_STRATEGY);
  zrtest::Rng rng(5);
  int errors = 0;
  for (int t = 0; t < 300; ++t) {
    Bytes bad = z;
    for (int e = 0; e < 3; ++e) bad[rng.below(static_cast<uint32_t>(bad.size()))] ^= static_cast<uint8_t>(1 + rng.below(255));
    if (t % 3 == 0) bad.resize(rng.below(static_cast<uint32_t>(bad.size())));
    zrtest::GuardedBuffer in(bad.data(), bad.size());
    in.protect();
    zrtest::GuardedBuffer out(data.size());
    zraccel::InflateDriver d;
    const uint8_t* p = in.data();
    size_t n = in.size(), written = 0;
    const auto r = d.run(p, n, out.data(), out.size(), &written);
    errors += r == zraccel::InflateDriver::kError;
    EXPECT_LE(written, out.size());
  }
  EXPECT_GT(errors, 0);
}

// The BMI2 build of the fast loop gives what the portable one gives, byte for
// byte and stop for stop, on whole and damaged streams in pieces.
TEST(InflateDriver, EveryLoopBuildAgreesWithThePortableOne) {
  const LoopVariant before = veks::accel::current_inflate_loops();
  if (!veks::accel::use_inflate_loops(LoopVariant::kBmi2)) GTEST_SKIP() << "only the portable loop here";
  Bytes data = zrtest::text_like(60000, 12);
  const Bytes mix = zrtest::skewed_bytes(20000, 40, 13);
  data.insert(data.end(), mix.begin(), mix.end());
  std::vector<Bytes> streams = {zlib_raw_deflate(data, 6, 15, Z_DEFAULT_STRATEGY), zlib_raw_deflate(data, 9, 15, Z_FIXED),
                                zlib_raw_deflate(data, 1, 15, Z_DEFAULT_STRATEGY)};
  zrtest::Rng rng(21);
  for (int t = 0; t < 60; ++t) {
    Bytes bad = streams[static_cast<size_t>(t) % 3];
    for (int e = 0; e < 2; ++e) bad[rng.below(static_cast<uint32_t>(bad.size()))] ^= static_cast<uint8_t>(1u << rng.below(8));
    streams.push_back(std::move(bad));
  }
  const std::vector<std::pair<std::vector<size_t>, std::vector<size_t>>> chunkings = {
      {{1u << 30}, {1u << 30}}, {{3, 1, 700}, {0, 5, 4096, 300}}};
  for (size_t i = 0; i < streams.size(); ++i) {
    for (const auto& c : chunkings) {
      zraccel::InflateDriver::Result want_r, got_r;
      ASSERT_TRUE(veks::accel::use_inflate_loops(LoopVariant::kPortable));
      const Bytes want = inflate_pieces(streams[i], data.size(), c.first, c.second, &want_r);
      ASSERT_TRUE(veks::accel::use_inflate_loops(LoopVariant::kBmi2));
      const Bytes got = inflate_pieces(streams[i], data.size(), c.first, c.second, &got_r);
      EXPECT_EQ(got_r, want_r) << "stream " << i;
      EXPECT_TRUE(got == want) << "stream " << i;
    }
  }
  veks::accel::use_inflate_loops(before);
}
#endif

}  // namespace
