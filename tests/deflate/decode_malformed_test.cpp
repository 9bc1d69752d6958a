// Malformed streams: a clear negative status (or a request for more input),
// never an access outside the caller's buffers, on both paths. Input and
// output sit against guard pages, so a stray read or write faults at once.
#include <gtest/gtest.h>

#include <string>

#include "support/guarded.h"
#include "support/test_data.h"
#include "deflate/decode_support.h"
#include "support/inflate_blocks.h"

namespace {

using zrdec::Bits;
using zrdec::Bytes;
using zrdec::make_state;

// Runs `stream` through one path with GetBlockType dispatch until the end, an
// error, or no more input; returns the last status. Output room is `room`.
Status run_guarded(const Bytes& stream, bool one_pass, int32_t room_bytes, Bytes* produced = nullptr) {
  zrtest::GuardedBuffer in(stream.data(), stream.size());
  in.protect();
  zrtest::GuardedBuffer out(static_cast<size_t>(room_bytes));
  zrtest::GuardedBuffer pairs_buf(sizeof(LZ77Pair) * 64);
  auto st = make_state();
  zrtest::InflateOptions opt;
  opt.path = one_pass ? zrtest::InflatePath::kOnePass : zrtest::InflatePath::kTwoStage;
  opt.pairs = reinterpret_cast<LZ77Pair*>(pairs_buf.data());
  opt.pair_room = 64;
  opt.reuse_output = true;  // the history stays in the state
  opt.max_calls = 1000000;
  const zrtest::InflateResult r = zrtest::inflate_blocks(st.get(), in.data(), in.size(), out.data(), out.size(), opt);
  EXPECT_EQ(r.fault, "");
  if (produced) produced->assign(out.data(), out.data() + r.out_bytes);
  return r.status;
}

// One dynamic block header: counts, code-length code lengths (in transmission
// order), and nothing more; the caller appends the coded lengths.
Bits dynamic_header(int hlit, int hdist, const std::vector<int>& cl_lengths_by_symbol) {
  static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  int hclen = 19;
  while (hclen > 4 && cl_lengths_by_symbol[order[hclen - 1]] == 0) --hclen;
  Bits b;
  b.put(1, 1).put(2, 2).put(hlit - 257, 5).put(hdist - 1, 5).put(hclen - 4, 4);
  for (int i = 0; i < hclen; ++i) b.put(cl_lengths_by_symbol[order[i]], 3);
  return b;
}

TEST(DecodeMalformed, DynamicHeaders) {
  // Code-length code with symbols 0, 1, 2, 18 of 2 bits: codes 00, 01, 10, 11.
  std::vector<int> cl(19, 0);
  cl[0] = cl[1] = cl[2] = cl[18] = 2;
  auto sym1 = [](Bits& b) { b.code(1, 2); };
  auto sym2 = [](Bits& b) { b.code(2, 2); };
  auto zeros = [](Bits& b, int n) { b.code(3, 2).put(static_cast<uint32_t>(n - 11), 7); };
  // Literal 'A' with a 1-bit code, end of block with 2 bits, one 1-bit distance code.
  auto small_code = [&](Bits& b) {
    zeros(b, 65);
    sym1(b);
    zeros(b, 138);
    zeros(b, 52);
    sym2(b);
    sym1(b);
  };
  struct Case {
    std::string name;
    Bytes stream;
    Status want;
    std::string out;
  };
  std::vector<Case> cases;
  {  // valid: the RFC's single one-bit distance code decodes normally
    Bits b = dynamic_header(257, 1, cl);
    small_code(b);
    b.code(0, 1).code(0, 1).code(2, 2);
    cases.push_back({"incomplete codes, valid data", b.bytes(), StatusStreamEnd, "AA"});
  }
  {
    Bits b = dynamic_header(257, 1, cl);
    small_code(b);
    b.code(0, 1).code(3, 2).put(0, 16);
    cases.push_back({"pattern with no code", b.bytes(), StatusBadSize, "A"});
  }
  {
    std::vector<int> over(19, 1);
    Bits b = dynamic_header(257, 1, over);
    b.put(0, 32);
    cases.push_back({"over-subscribed code-length code", b.bytes(), StatusBadSize, ""});
  }
  {
    std::vector<int> with16 = cl;
    with16[2] = 0;
    with16[16] = 2;  // symbols 0, 1, 16, 18 -> 00, 01, 10, 11
    Bits b = dynamic_header(257, 1, with16);
    b.code(2, 2).put(0, 2).put(0, 32);
    cases.push_back({"repeat with no previous length", b.bytes(), StatusBadSize, ""});
  }
  {
    Bits b = dynamic_header(257, 1, cl);
    zeros(b, 138);
    zeros(b, 120);
    zeros(b, 11);  // 269 > 258 lengths
    b.put(0, 32);
    cases.push_back({"repeat past the declared count", b.bytes(), StatusBadSize, ""});
  }
  {
    Bits b = dynamic_header(257, 1, cl);
    for (int i = 0; i < 258; ++i) sym2(b);  // 258 codes of 2 bits
    b.put(0, 32);
    cases.push_back({"over-subscribed literal/length code", b.bytes(), StatusBadSize, ""});
  }
  {
    std::vector<int> none(19, 0);
    Bits b = dynamic_header(257, 1, none);
    b.put(0, 32);
    cases.push_back({"empty code-length code", b.bytes(), StatusBadSize, ""});
  }
  {
    Bits b;
    b.put(1, 1).put(1, 2).code(0xC6, 8).put(0, 16);
    cases.push_back({"fixed literal/length 286", b.bytes(), StatusBadSize, ""});
  }
  {
    Bits b;
    b.put(1, 1).put(1, 2);
    zrdec::fixed_literal(b, 'x');
    b.code(1, 7).code(31, 5).put(0, 16);  // length 3, distance symbol 31
    cases.push_back({"fixed distance 31", b.bytes(), StatusBadSize, "x"});
  }
  for (const Case& c : cases) {
    for (bool one_pass : {true, false}) {
      Bytes out;
      EXPECT_EQ(run_guarded(c.stream, one_pass, 64, &out), c.want) << c.name << (one_pass ? " one-pass" : " two-stage");
      EXPECT_EQ(std::string(out.begin(), out.end()), c.out) << c.name << (one_pass ? " one-pass" : " two-stage");
    }
  }
}

#if defined(ZR_HAVE_ZLIB)
// Every truncation of a real stream is reported as needing more input or as
// malformed, never as a finished stream; bit flips and random bytes never
// fault. Small and large output rooms exercise the careful and fast loops.
TEST(DecodeMalformed, TruncatedFlippedAndRandom) {
  const Bytes data = zrtest::text_like(6000, 17);
  std::vector<Bytes> streams = {zrtest::zlib_raw_deflate(data, 6), zrtest::zlib_raw_deflate(data, 1, 15, 4 /* Z_FIXED */),
                                zrtest::zlib_raw_deflate(data, 0)};
  for (const Bytes& comp : streams) {
    for (size_t cut = 0; cut < comp.size(); cut += 1 + cut / 64) {
      const Bytes prefix(comp.begin(), comp.begin() + static_cast<ptrdiff_t>(cut));
      for (bool one_pass : {true, false}) {
        const Status r = run_guarded(prefix, one_pass, one_pass ? 7000 : 300);
        EXPECT_TRUE(r == StatusSrcExhausted || r < 0) << "cut " << cut << " status " << r;
      }
    }
  }
  zrtest::Rng rng(99);
  for (int i = 0; i < 300; ++i) {
    Bytes s = streams[i % 2];
    const int flips = 1 + static_cast<int>(rng.below(3));
    for (int f = 0; f < flips; ++f) s[rng.below(static_cast<uint32_t>(s.size()))] ^= static_cast<uint8_t>(1u << rng.below(8));
    run_guarded(s, true, i % 3 == 0 ? 100 : 8000);
    run_guarded(s, false, 513);
  }
  for (int i = 0; i < 200; ++i) {
    const Bytes s = zrtest::random_bytes(1 + rng.below(2000), static_cast<uint32_t>(i));
    run_guarded(s, true, 4096);
    run_guarded(s, false, 50);
  }
}
#endif

}  // namespace
