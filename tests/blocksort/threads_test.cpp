// Sixteen block-sorting chains at once, each with its own work buffers and
// states: first-stage RLE, BWT, move-to-front, zero-run coding and the
// multi-table Huffman encoder, then the way back; bytes as one thread's.
#include <vector>

#include "support/threads.h"
#include "zeroro.h"

namespace {

// Every state and buffer is local and the input is only read, so calls can run at the same time.
// The result holds the coded bits followed by the primary index.
zrtest::Bytes chain(const zrtest::Bytes& in) {
  FirstStageRLEState* rs = nullptr;
  EXPECT_EQ(veksEncodeRLEInitAlloc_BZ2_8u(&rs), StatusOk);
  // The worst case for the first stage is four equal bytes followed by a zero count, 5 bytes for
  // 4; the 16 extra leave room for the flush.
  zrtest::Bytes rle(in.size() * 5 / 4 + 16);
  const uint8_t* s = in.data();
  int32_t sl = static_cast<int32_t>(in.size()), dl = static_cast<int32_t>(rle.size());
  EXPECT_EQ(veksEncodeRLE_BZ2_8u(&s, &sl, rle.data(), &dl, rs), StatusOk);
  // The flush may use whatever the main call left free; fl comes back as the bytes it added.
  int32_t fl = static_cast<int32_t>(rle.size()) - dl;
  EXPECT_EQ(veksEncodeRLEFlush_BZ2_8u(rle.data() + dl, &fl, rs), StatusOk);
  rle.resize(static_cast<size_t>(dl + fl));
  veksRLEFree_BZ2_8u(rs);

  const int32_t n = static_cast<int32_t>(rle.size());
  int32_t work = 0;
  EXPECT_EQ(veksBWTFwdGetSize_8u(n, &work), StatusOk);
  zrtest::Bytes buf(static_cast<size_t>(work)), bwt(rle.size());
  int32_t index = -1;
  EXPECT_EQ(veksBWTFwd_8u(rle.data(), bwt.data(), n, &index, buf.data()), StatusOk);

  MoveToFrontTable* mtf = nullptr;
  EXPECT_EQ(veksMTFInitAlloc_8u(&mtf), StatusOk);
  zrtest::Bytes pos(bwt.size());
  EXPECT_EQ(veksMTFFwd_8u(bwt.data(), pos.data(), n, mtf), StatusOk);
  veksMTFFree_8u(mtf);
  std::vector<uint16_t> syms(rle.size() + 2);
  std::vector<uint32_t> freq(258);
  const uint8_t* ps = pos.data();
  // One slot is kept out of the capacity so that the end symbol always has a place.
  int32_t pl = n, sy = static_cast<int32_t>(syms.size()) - 1;
  EXPECT_EQ(veksEncodeZ1Z2_BZ2_8u16u(&ps, &pl, syms.data(), &sy, freq.data()), StatusOk);
  // The dictionary is not reduced here, so the alphabet is all 256 byte values plus 2, and the end
  // symbol is always 257.
  const int32_t alphabet = 258;
  syms[static_cast<size_t>(sy)] = alphabet - 1;
  ++freq[alphabet - 1];
  syms.resize(static_cast<size_t>(sy + 1));
  MultiTableEncoderState* hs = nullptr;
  EXPECT_EQ(veksEncodeHuffInitAlloc_BZ2_16u8u(sy + 1, alphabet, freq.data(), syms.data(), sy + 1, &hs), StatusOk);
  zrtest::Bytes out(syms.size() * 3 + 8000);
  uint32_t acc = 0;
  int32_t bits = 0, room = static_cast<int32_t>(out.size());
  EXPECT_EQ(veksPackHuffContext_BZ2_16u8u(&acc, &bits, out.data(), &room, hs), StatusOk);
  // room has come back as the bytes written; the codes continue behind them, with acc and bits
  // carrying over the unfinished byte.
  int32_t used = room;
  const uint16_t* sp = syms.data();
  int32_t left = sy + 1;
  room = static_cast<int32_t>(out.size()) - used;
  EXPECT_EQ(veksEncodeHuff_BZ2_16u8u(&acc, &bits, &sp, &left, out.data() + used, &room, hs), StatusOk);
  out.resize(static_cast<size_t>(used + room));
  // Empties the accumulator from the top; the last byte is padded with zeros.
  for (; bits > 0; bits -= 8, acc <<= 8) out.push_back(static_cast<uint8_t>(acc >> 24));
  veksEncodeHuffFree_BZ2_16u8u(hs);

  // Back: BWT inverse of the transform (the entropy stages are checked by
  // their own round-trip tests; here the shared output must match).
  int32_t inv = 0;
  EXPECT_EQ(veksBWTInvGetSize_8u(n, &inv), StatusOk);
  zrtest::Bytes ibuf(static_cast<size_t>(inv)), back(rle.size());
  EXPECT_EQ(veksBWTInv_8u(bwt.data(), back.data(), n, index, ibuf.data()), StatusOk);
  EXPECT_EQ(back, rle);
  // Adding the index makes a difference in it show up in the comparison across threads.
  zrtest::append_value(out, index);
  return out;
}

TEST(ThreadsBlocksort, SixteenChainsMatchOne) {
  const zrtest::Bytes data = zrtest::text_like(150000, 21);
  // The lambda ignores its argument, so every call works on the same input and must return the
  // same bytes.
  zrtest::expect_same_on_threads([&](int) { return chain(data); });
}

}  // namespace
