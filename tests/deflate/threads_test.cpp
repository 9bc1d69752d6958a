// Sixteen deflate encoders and decoders, each on its own state, at once: the
// bytes each thread produces are those of one thread alone.
#include <cstring>
#include <vector>

#include "support/inflate_blocks.h"
#include "support/threads.h"
#include "zeroro.h"

namespace {

// A whole stream at the thread's level through our encoder (one block per
// parse, dynamic or whatever the encoder picks), then our one-pass decoder.
zrtest::Bytes encode_then_decode(const zrtest::Bytes& in, LZ77Level level) {
  LZ77EncodeState* st = nullptr;
  EXPECT_EQ(veksEncodeLZ77InitAlloc_8u(level, LZ77ChecksumCrc32, &st), StatusOk);
  zrtest::Bytes out(in.size() + in.size() / 8 + 1024);
  const uint8_t* src = in.data();
  int32_t src_len = static_cast<int32_t>(in.size());
  uint8_t* o = out.data();
  int32_t room = static_cast<int32_t>(out.size());
  Status ws = StatusOk;
  do {
    LZ77Pair *pairs, *p;
    int32_t pos, len, n;
    veksEncodeLZ77SetStatus_8u(DeflateStatusLZ77, st);
    veksEncodeLZ77GetPairs_8u(&pairs, &pos, &len, st);
    p = pairs;
    int32_t proom = len;
    veksEncodeLZ77_8u(&src, &src_len, &p, &proom, FlushFinal, st);
    veksEncodeLZ77SetPairs_8u(pairs, static_cast<int32_t>(p - pairs), len, st);
    veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, st);
    veksEncodeLZ77GetPairs_8u(&pairs, &pos, &n, st);
    LZ77HuffMode mode;
    veksEncodeLZ77SelectHuffMode_8u(pairs, n, &mode, st);
    p = pairs;
    ws = mode == HuffModeFixed ? veksEncodeLZ77FixedHuff_8u(&p, &n, &o, &room, FlushFinal, st)
                               : veksEncodeLZ77DynamicHuff_8u(&p, &n, &o, &room, FlushFinal, st);
  } while (src_len > 0);
  EXPECT_EQ(ws, StatusStreamEnd);
  veksEncodeLZ77SetStatus_8u(DeflateStatusFinal, st);
  EXPECT_EQ(veksEncodeLZ77Flush_8u(&o, &room, st), StatusOk);
  veksLZ77Free_8u(st);
  out.resize(static_cast<size_t>(o - out.data()));

  LZ77DecodeState* ds = nullptr;
  EXPECT_EQ(veksDecodeLZ77InitAlloc_8u(LZ77ChecksumNone, &ds), StatusOk);
  zrtest::Bytes back(in.size());
  const zrtest::InflateResult r = zrtest::inflate_blocks(ds, out.data(), out.size(), back.data(), back.size());
  EXPECT_TRUE(r.ended()) << r.why();
  EXPECT_EQ(r.out_bytes, back.size());
  EXPECT_EQ(back, in);
  veksLZ77Free_8u(ds);
  return out;
}

TEST(ThreadsDeflate, SixteenEncodersAndDecodersMatchOne) {
  const zrtest::Bytes text = zrtest::text_like(200000, 3);
  for (LZ77Level level : {LZ77LevelFast, LZ77LevelDefault, LZ77LevelBest})
    zrtest::expect_same_on_threads([&](int) { return encode_then_decode(text, level); });
}

}  // namespace
