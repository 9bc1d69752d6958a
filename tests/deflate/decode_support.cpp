#include "deflate/decode_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "deflate/loop_variants.h"
#include "support/inflate_blocks.h"

namespace zrdec {

StatePtr make_state() {
  LZ77DecodeState* s = nullptr;
  if (veksDecodeLZ77InitAlloc_8u(LZ77ChecksumNone, &s) != StatusOk) return nullptr;
  return StatePtr(s);
}

namespace {

// Decodes through the shared loop into a buffer with room to spare (a write
// past any call's room shows in the byte behind it) and, two-stage, a pair
// buffer with one watched entry past its room.
DecodeResult run(zrtest::InflatePath path, const Bytes& stream, size_t expect_size, Chunking c, const Bytes& dict) {
  DecodeResult res;
  StatePtr st = make_state();
  if (!dict.empty() && veksDecodeLZ77SetDictionary_8u(dict.data(), static_cast<int32_t>(dict.size()), st.get()) != 0) {
    res.error = "dictionary";
    return res;
  }
  Bytes out(expect_size + 300, 0xA5);
  std::vector<LZ77Pair> pairs(static_cast<size_t>(c.pair_room) + 1, LZ77Pair{0xDEAD, 0xBEEF});
  zrtest::InflateOptions opt;
  opt.path = path;
  opt.in_piece_bytes = c.in_bytes;
  opt.out_piece_bytes = c.out_bytes;
  opt.pairs = pairs.data();
  opt.pair_room = c.pair_room;
  opt.watch_past_pairs = true;
  const zrtest::InflateResult r = zrtest::inflate_blocks(st.get(), stream.data(), stream.size(), out.data(),
                                                         out.size() - 1, opt);
  if (!r.ended()) {
    res.error = r.why();
    return res;
  }
  res.ok = true;
  res.out.assign(out.begin(), out.begin() + static_cast<ptrdiff_t>(r.out_bytes));
  res.consumed = r.in_bytes;
  return res;
}

}  // namespace

DecodeResult decode_one_pass(const Bytes& stream, size_t expect_size, Chunking c, const Bytes& dict) {
  return run(zrtest::InflatePath::kOnePass, stream, expect_size, c, dict);
}

DecodeResult decode_two_stage(const Bytes& stream, size_t expect_size, Chunking c, const Bytes& dict) {
  return run(zrtest::InflatePath::kTwoStage, stream, expect_size, c, dict);
}

void fixed_literal(Bits& b, uint32_t lit) {
  if (lit < 144) b.code(0x30 + lit, 8);
  else b.code(0x190 + (lit - 144), 9);
}

void fixed_end(Bits& b) { b.code(0, 7); }

void fixed_match(Bits& b, uint32_t length, uint32_t dist) {
  static const uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                        31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static const uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  static const uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                         193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  static const uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
  int li = 28;
  while (li > 0 && (kLenBase[li] > length || (li == 28 && length != 258))) --li;
  const uint32_t sym = 257 + static_cast<uint32_t>(li);
  if (sym < 280) b.code(sym - 256, 7);
  else b.code(0xC0 + (sym - 280), 8);
  b.put(length - kLenBase[li], kLenExtra[li]);
  int di = 29;
  while (kDistBase[di] > dist) --di;
  b.code(static_cast<uint32_t>(di), 5);
  b.put(dist - kDistBase[di], kDistExtra[di]);
}


}  // namespace zrdec

namespace {

// ZR_LOOP_VARIANT=portable runs every decoder test on the portable build of
// the fast loops (ctest registers the suite a second time that way). Set in
// a test environment, so it comes after the library's own choice at load.
class LoopVariantFromEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* v = std::getenv("ZR_LOOP_VARIANT");
    if (v != nullptr && std::strcmp(v, "portable") == 0)
      veks::deflate::use_decoder_loops(veks::deflate::LoopVariant::kPortable);
  }
};
::testing::Environment* const kLoopVariantEnvironment =
    ::testing::AddGlobalTestEnvironment(new LoopVariantFromEnvironment);

}  // namespace
