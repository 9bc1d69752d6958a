#include "deflate/decode_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "deflate/loop_variants.h"

#if defined(ZR_HAVE_ZLIB)
#include <zlib.h>
#endif

namespace zrdec {

StatePtr make_state() {
  LZ77DecodeState* s = nullptr;
  if (veksDecodeLZ77InitAlloc_8u(LZ77ChecksumNone, &s) != StatusOk) return nullptr;
  return StatePtr(s);
}

namespace {

constexpr uint8_t kCanary = 0xA5;
constexpr long kMaxCalls = 50'000'000;

struct Feed {
  const uint8_t* base;
  const uint8_t* in;
  const uint8_t* end;
  int32_t chunk;
  int32_t len() const { return static_cast<int32_t>(std::min<ptrdiff_t>(chunk, end - in)); }
};

// Output with a canary byte after the room of each call: a write past the
// room shows up as a changed canary.
struct Out {
  Bytes buf;
  size_t pos = 0;
  int32_t chunk;
  Out(size_t expect, int32_t c) : buf(expect + 300, kCanary), chunk(c) {}
  int32_t room() const { return static_cast<int32_t>(std::min<size_t>(chunk, buf.size() - 1 - pos)); }
};

bool canary_ok(const Out& o, int32_t room_given, const uint8_t* old_ptr) {
  const size_t at = static_cast<size_t>(old_ptr - o.buf.data()) + static_cast<size_t>(room_given);
  return at >= o.buf.size() || o.buf[at] == kCanary;
}

DecodeResult fail(std::string why) {
  DecodeResult r;
  r.error = std::move(why);
  return r;
}

}  // namespace

DecodeResult decode_one_pass(const Bytes& stream, size_t expect_size, Chunking c, const Bytes& dict) {
  StatePtr st = make_state();
  if (!dict.empty() && veksDecodeLZ77SetDictionary_8u(dict.data(), static_cast<int32_t>(dict.size()), st.get()) != 0)
    return fail("dictionary");
  Feed f{stream.data(), stream.data(), stream.data() + stream.size(), c.in_bytes};
  Out o(expect_size, c.out_bytes);
  for (long calls = 0; calls < kMaxCalls; ++calls) {
    int32_t len = f.len();
    LZ77HuffMode type = -1;
    Status r = veksDecodeLZ77GetBlockType_8u(&f.in, &len, &type, st.get());
    if (r == StatusSrcExhausted) {
      if (f.in == f.end) return fail("truncated at a block header");
      continue;
    }
    if (r != StatusOk) return fail("block type status " + std::to_string(r));
    len = f.len();
    int32_t room = o.room();
    if (room == 0) return fail("output larger than expected");
    uint8_t* out = o.buf.data() + o.pos;
    uint8_t* const out0 = out;
    const uint8_t* in0 = f.in;
    const int32_t len0 = len;
    if (type == HuffModeFixed) r = veksDecodeLZ77FixedHuffFull_8u(&f.in, &len, &out, &room, FlushNone, st.get());
    else if (type == HuffModeDynamic) r = veksDecodeLZ77DynamicHuffFull_8u(&f.in, &len, &out, &room, FlushNone, st.get());
    else r = veksDecodeLZ77StoredBlock_8u(&f.in, &len, &out, &room, st.get());
    if (!canary_ok(o, static_cast<int32_t>(o.room()), out0)) return fail("write past the room");
    if (f.in - in0 != len0 - len) return fail("pointer and length disagree");
    if (f.in < f.base || f.in > f.end) return fail("input pointer out of range");
    o.pos = static_cast<size_t>(out - o.buf.data());
    if (r == StatusStreamEnd) {
      DecodeResult res;
      res.ok = true;
      res.out.assign(o.buf.begin(), o.buf.begin() + static_cast<ptrdiff_t>(o.pos));
      res.consumed = static_cast<size_t>(f.in - f.base);
      return res;
    }
    if (r < 0) return fail("decode status " + std::to_string(r) + " at output " + std::to_string(o.pos));
    if (r == StatusSrcExhausted && f.in == f.end) return fail("truncated inside a block");
  }
  return fail("no progress");
}

DecodeResult decode_two_stage(const Bytes& stream, size_t expect_size, Chunking c, const Bytes& dict) {
  StatePtr st = make_state();
  if (!dict.empty() && veksDecodeLZ77SetDictionary_8u(dict.data(), static_cast<int32_t>(dict.size()), st.get()) != 0)
    return fail("dictionary");
  Feed f{stream.data(), stream.data(), stream.data() + stream.size(), c.in_bytes};
  Out o(expect_size, c.out_bytes);
  std::vector<LZ77Pair> pairs(static_cast<size_t>(c.pair_room) + 1, LZ77Pair{0xDEAD, 0xBEEF});
  for (long calls = 0; calls < kMaxCalls; ++calls) {
    int32_t len = f.len();
    LZ77HuffMode type = -1;
    Status r = veksDecodeLZ77GetBlockType_8u(&f.in, &len, &type, st.get());
    if (r == StatusSrcExhausted) {
      if (f.in == f.end) return fail("truncated at a block header");
      continue;
    }
    if (r != StatusOk) return fail("block type status " + std::to_string(r));
    len = f.len();
    LZ77Pair* pp = pairs.data();
    int32_t proom = c.pair_room;
    if (type == HuffModeFixed) r = veksDecodeLZ77FixedHuff_8u(&f.in, &len, &pp, &proom, FlushNone, st.get());
    else if (type == HuffModeDynamic) r = veksDecodeLZ77DynamicHuff_8u(&f.in, &len, &pp, &proom, FlushNone, st.get());
    else r = veksDecodeLZ77StoredHuff_8u(&f.in, &len, &pp, &proom, st.get());
    if (pairs[static_cast<size_t>(c.pair_room)].length != 0xDEAD) return fail("pair written past the room");
    if (f.in < f.base || f.in > f.end) return fail("input pointer out of range");
    if (r < 0) return fail("block status " + std::to_string(r));
    const LZ77Pair* q = pairs.data();
    int32_t count = static_cast<int32_t>(pp - pairs.data());
    const bool had_pairs = count > 0;
    Status e = StatusOk;
    for (long k = 0; k < kMaxCalls; ++k) {
      int32_t room = o.room();
      if (room == 0) return fail("output larger than expected");
      uint8_t* out = o.buf.data() + o.pos;
      uint8_t* const out0 = out;
      e = veksDecodeLZ77_8u(&q, &count, &out, &room, FlushNone, st.get());
      if (!canary_ok(o, o.room(), out0)) return fail("expansion wrote past the room");
      o.pos = static_cast<size_t>(out - o.buf.data());
      if (e != StatusDstFull) break;
    }
    if (e < 0) return fail("expand status " + std::to_string(e));
    if (r == StatusStreamEnd) {
      if (type != HuffModeStored && had_pairs && e != StatusStreamEnd) return fail("expansion did not report the end");
      DecodeResult res;
      res.ok = true;
      res.out.assign(o.buf.begin(), o.buf.begin() + static_cast<ptrdiff_t>(o.pos));
      res.consumed = static_cast<size_t>(f.in - f.base);
      return res;
    }
    if (r == StatusSrcExhausted && f.in == f.end) return fail("truncated inside a block");
  }
  return fail("no progress");
}

Bits& Bits::put(uint32_t value, int n) {
  for (int i = 0; i < n; ++i) {
    acc_ |= static_cast<uint64_t>((value >> i) & 1u) << count_;
    if (++count_ == 8) {
      out_.push_back(static_cast<uint8_t>(acc_));
      acc_ = 0;
      count_ = 0;
    }
  }
  return *this;
}

Bits& Bits::code(uint32_t code, int n) {
  for (int i = n - 1; i >= 0; --i) put((code >> i) & 1u, 1);
  return *this;
}

Bits& Bits::align() {
  if (count_ > 0) put(0, 8 - count_);
  return *this;
}

Bytes Bits::bytes() const {
  Bytes b = out_;
  if (count_ > 0) b.push_back(static_cast<uint8_t>(acc_));
  return b;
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

#if defined(ZR_HAVE_ZLIB)
Bytes zlib_raw(const Bytes& data, int level, int strategy, int window_bits, const Bytes& dict, size_t flush_every,
               int flush, int mem_level) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -window_bits, mem_level, strategy) != Z_OK) return {};
  if (!dict.empty()) deflateSetDictionary(&z, dict.data(), static_cast<uInt>(dict.size()));
  Bytes out(deflateBound(&z, data.size()) + 64 + (flush_every ? data.size() / flush_every * 16 : 0));
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  size_t pos = 0;
  do {
    const size_t n = flush_every ? std::min(flush_every, data.size() - pos) : data.size() - pos;
    z.next_in = const_cast<uint8_t*>(data.data() + pos);
    z.avail_in = static_cast<uInt>(n);
    pos += n;
    const int mode = pos == data.size() ? Z_FINISH : flush;
    deflate(&z, mode);
  } while (pos < data.size());
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}
#endif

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
