// Move-to-front and zero-run coding: fixed vectors, split calls, room
// limits and hostile run lengths.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/guarded.h"
#include "support/test_data.h"
#include "zeroro.h"

namespace {

using zrtest::Bytes;

struct Mtf {
  alignas(8) uint8_t raw[256];
  MoveToFrontTable* table() { return reinterpret_cast<MoveToFrontTable*>(raw); }
  Mtf() { EXPECT_EQ(veksMTFInit_8u(table()), StatusOk); }
};

Bytes mtf_fwd(const Bytes& in) {
  Mtf t;
  Bytes out(in.size());
  EXPECT_EQ(veksMTFFwd_8u(in.data(), out.data(), static_cast<int32_t>(in.size()), t.table()), StatusOk);
  return out;
}

// Reference move-to-front on an explicit list.
Bytes mtf_reference(const Bytes& in) {
  std::vector<uint8_t> list(256);
  for (int i = 0; i < 256; ++i) list[i] = static_cast<uint8_t>(i);
  Bytes out;
  for (uint8_t b : in) {
    size_t k = 0;
    while (list[k] != b) ++k;
    out.push_back(static_cast<uint8_t>(k));
    list.erase(list.begin() + static_cast<long>(k));
    list.insert(list.begin(), b);
  }
  return out;
}

TEST(MoveToFront, FixedVectorBothWays) {
  const Bytes in{1, 1, 0, 2};
  EXPECT_EQ(mtf_fwd(in), (Bytes{1, 0, 1, 2}));
  Mtf t;
  Bytes back{1, 0, 1, 2};
  ASSERT_EQ(veksMTFInv_8u(back.data(), back.data(), 4, t.table()), StatusOk);  // in place
  EXPECT_EQ(back, in);
}

TEST(MoveToFront, MatchesReferenceAndSplitCallsContinueTheList) {
  for (const Bytes& in : {zrtest::random_bytes(3000, 1), zrtest::skewed_bytes(3000, 5, 2), zrtest::runs(3000, 3)}) {
    const Bytes expect = mtf_reference(in);
    ASSERT_EQ(mtf_fwd(in), expect);
    for (size_t cut : {size_t{1}, size_t{17}, in.size() - 1}) {
      Mtf fwd, inv;
      Bytes out(in.size()), back(in.size());
      const int32_t n = static_cast<int32_t>(in.size());
      const int32_t c = static_cast<int32_t>(cut);
      ASSERT_EQ(veksMTFFwd_8u(in.data(), out.data(), c, fwd.table()), StatusOk);
      ASSERT_EQ(veksMTFFwd_8u(in.data() + c, out.data() + c, n - c, fwd.table()), StatusOk);
      EXPECT_EQ(out, expect) << cut;
      ASSERT_EQ(veksMTFInv_8u(out.data(), back.data(), c, inv.table()), StatusOk);
      ASSERT_EQ(veksMTFInv_8u(out.data() + c, back.data() + c, n - c, inv.table()), StatusOk);
      EXPECT_EQ(back, in) << cut;
    }
  }
}

// Every position 0..255, each after zero runs of 0..9 (the kernels take
// runs of eight at once and split the list at 16 and 32), decoded in place
// and re-encoded in place, against an explicit list.
TEST(MoveToFront, EveryDepthAroundZeroRunsBothWaysInPlace) {
  Bytes positions;
  for (int round = 0; round < 3; ++round)
    for (int k = 0; k < 256; ++k) {
      const int depth = round == 1 ? 255 - k : (k * 37 + round) % 256;
      positions.insert(positions.end(), static_cast<size_t>((k + round) % 10), 0);
      positions.push_back(static_cast<uint8_t>(depth));
    }
  std::vector<uint8_t> list(256);
  for (int i = 0; i < 256; ++i) list[i] = static_cast<uint8_t>(i);
  Bytes expect;
  for (uint8_t k : positions) {
    const uint8_t v = list[k];
    expect.push_back(v);
    list.erase(list.begin() + k);
    list.insert(list.begin(), v);
  }
  const int32_t n = static_cast<int32_t>(positions.size());
  Bytes data = positions;
  Mtf inv, fwd;
  ASSERT_EQ(veksMTFInv_8u(data.data(), data.data(), n, inv.table()), StatusOk);
  ASSERT_EQ(data, expect);
  EXPECT_EQ(0, std::memcmp(inv.raw, list.data(), 256));  // value by position
  ASSERT_EQ(veksMTFFwd_8u(data.data(), data.data(), n, fwd.table()), StatusOk);
  EXPECT_EQ(data, positions);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(fwd.raw[list[i]], i);  // position by value
}

TEST(MoveToFront, ArgumentChecks) {
  Mtf t;
  uint8_t b[4] = {};
  int32_t size = 0;
  EXPECT_EQ(veksMTFGetSize_8u(&size), StatusOk);
  EXPECT_EQ(size, 256);
  EXPECT_EQ(veksMTFGetSize_8u(nullptr), StatusNullPtr);
  EXPECT_EQ(veksMTFInit_8u(nullptr), StatusNullPtr);
  EXPECT_EQ(veksMTFInitAlloc_8u(nullptr), StatusNullPtr);
  EXPECT_EQ(veksMTFFwd_8u(nullptr, b, 4, t.table()), StatusNullPtr);
  EXPECT_EQ(veksMTFInv_8u(b, b, 4, nullptr), StatusNullPtr);
  EXPECT_EQ(veksMTFFwd_8u(b, b, 0, t.table()), StatusBadSize);
  EXPECT_EQ(veksMTFInv_8u(b, b, -1, t.table()), StatusBadSize);
  MoveToFrontTable* owned = nullptr;
  ASSERT_EQ(veksMTFInitAlloc_8u(&owned), StatusOk);
  const uint8_t in[3] = {7, 7, 3};
  uint8_t out[3];
  ASSERT_EQ(veksMTFFwd_8u(in, out, 3, owned), StatusOk);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 4);
  veksMTFFree_8u(owned);
}

// ---- zero-run coding ------------------------------------------------------

struct EncodeResult {
  Status status;
  std::vector<uint16_t> symbols;
  int32_t consumed;
};

EncodeResult z1z2_encode(const Bytes& in, int32_t room, uint32_t* freq) {
  std::vector<uint16_t> out(static_cast<size_t>(room));
  const uint8_t* src = in.data();
  int32_t src_len = static_cast<int32_t>(in.size());
  int32_t dst_len = room;
  const Status st = veksEncodeZ1Z2_BZ2_8u16u(&src, &src_len, out.data(), &dst_len, freq);
  out.resize(static_cast<size_t>(dst_len));
  EXPECT_EQ(src - in.data() + src_len, static_cast<long>(in.size()));
  return {st, out, static_cast<int32_t>(src - in.data())};
}

TEST(ZeroRun, EncoderVectorsAndFrequencies) {
  struct Case {
    Bytes in;
    std::vector<uint16_t> out;
  };
  const Case cases[] = {
      {{0, 0, 0, 5}, {0, 0, 6}},
      {{0, 0, 5}, {1, 6}},
      {{5, 0}, {6, 0}},
      {{0}, {0}},
      {{255, 1}, {256, 2}},
      {{0, 0, 0, 0, 0, 0, 2}, {1, 1, 3}},
  };
  for (const Case& c : cases) {
    uint32_t freq[258] = {};
    freq[257] = 99;  // beyond the 257 counters: untouched
    const EncodeResult r = z1z2_encode(c.in, 64, freq);
    EXPECT_EQ(r.status, StatusOk);
    EXPECT_EQ(r.symbols, c.out);
    uint32_t expect[258] = {};
    for (uint16_t s : c.out) ++expect[s];
    expect[257] = 99;
    EXPECT_EQ(0, std::memcmp(freq, expect, sizeof(freq)));
  }
}

TEST(ZeroRun, RoomLimitsCutRunsAtCodeBoundaries) {
  // 2^21 zeros then a value: 21 digits plus the value need 22 elements.
  Bytes in(size_t{1} << 21, 0);
  in.push_back(9);
  uint32_t freq[257] = {};
  EncodeResult r = z1z2_encode(in, 22, freq);
  EXPECT_EQ(r.status, StatusOk);
  EXPECT_EQ(r.symbols.size(), 22u);
  EXPECT_EQ(r.symbols.back(), 10);
  r = z1z2_encode(in, 21, freq);
  EXPECT_EQ(r.status, StatusDstFull);
  EXPECT_EQ(r.symbols.size(), 21u);
  EXPECT_EQ(r.consumed, 1 << 21);  // the run fits, its value does not

  // With room r only 2^(r+1) - 2 zeros can be coded.
  Bytes zeros(100, 0);
  for (int32_t room : {1, 2, 3, 5}) {
    r = z1z2_encode(zeros, room, freq);
    EXPECT_EQ(r.status, StatusDstFull);
    EXPECT_EQ(r.consumed, (1 << (room + 1)) - 2) << room;
    EXPECT_EQ(static_cast<int32_t>(r.symbols.size()), room);
  }
  // Far more room than data: a run that ends the source is coded whole.
  r = z1z2_encode(zeros, 1000, freq);
  EXPECT_EQ(r.status, StatusOk);
  EXPECT_EQ(r.consumed, 100);
}

struct DecodeStep {
  Status status;
  int32_t consumed, written;
};

DecodeStep z1z2_decode(const std::vector<uint16_t>& in, size_t from, uint8_t* dst, int32_t room) {
  const uint16_t* src = in.data() + from;
  int32_t src_len = static_cast<int32_t>(in.size() - from);
  int32_t dst_len = room;
  const Status st = veksDecodeZ1Z2_BZ2_16u8u(&src, &src_len, dst, &dst_len);
  return {st, static_cast<int32_t>(src - (in.data() + from)), dst_len};
}

TEST(ZeroRun, DecoderVectorsAndResumption) {
  const std::vector<uint16_t> syms{1, 1, 3};
  uint8_t out[16];
  DecodeStep s = z1z2_decode(syms, 0, out, 16);
  EXPECT_EQ(s.status, StatusOk);
  ASSERT_EQ(s.written, 7);
  EXPECT_EQ(0, std::memcmp(out, "\0\0\0\0\0\0\2", 7));

  // Too little room for the run: nothing of it written or consumed.
  s = z1z2_decode(syms, 0, out, 5);
  EXPECT_EQ(s.status, StatusDstFull);
  EXPECT_EQ(s.consumed, 0);
  EXPECT_EQ(s.written, 0);
  // Room for the run but not its value: the run is taken, the value left.
  s = z1z2_decode(syms, 0, out, 6);
  EXPECT_EQ(s.status, StatusDstFull);
  EXPECT_EQ(s.consumed, 2);
  EXPECT_EQ(s.written, 6);
  s = z1z2_decode(syms, 2, out, 1);
  EXPECT_EQ(s.status, StatusOk);
  EXPECT_EQ(s.written, 1);
  EXPECT_EQ(out[0], 2);

  // Symbols above 256 wrap to a byte.
  const std::vector<uint16_t> wide{258, 600};
  s = z1z2_decode(wide, 0, out, 2);
  EXPECT_EQ(s.status, StatusOk);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], static_cast<uint8_t>(599));
}

TEST(ZeroRun, HostileRunLengthsNeverWritePastTheDestination) {
  // 40 and 70 digits in a row mean more zeros than any destination: the
  // length must saturate, not wrap into a small value that passes the check.
  for (size_t digits : {size_t{31}, size_t{32}, size_t{40}, size_t{70}}) {
    for (bool with_value : {false, true}) {
      std::vector<uint16_t> in(digits, 1);
      if (with_value) in.push_back(5);
      zrtest::GuardedBuffer dst(64);
      const DecodeStep s = z1z2_decode(in, 0, dst.data(), 64);
      EXPECT_EQ(s.status, StatusDstFull);
      EXPECT_EQ(s.consumed, 0);
      EXPECT_EQ(s.written, 0);
    }
  }
}

// Short runs are stored in overlapping pieces by length class: each length
// must set exactly its bytes, between values and at the very end of the
// destination (against a guard page), over a buffer that is not zero.
TEST(ZeroRun, EveryRunLengthSetsExactlyItsBytes) {
  for (uint32_t run = 0; run <= 70; run += run < 40 ? 1 : 23) {
    SCOPED_TRACE(run);
    Bytes in{9};
    in.insert(in.end(), run, 0);
    in.push_back(7);
    in.insert(in.end(), run, 0);
    uint32_t freq[257] = {};
    const EncodeResult enc = z1z2_encode(in, static_cast<int32_t>(in.size()), freq);
    ASSERT_EQ(enc.status, StatusOk);
    zrtest::GuardedBuffer dst(in.size());
    std::memset(dst.data(), 0xAA, in.size());
    const DecodeStep s = z1z2_decode(enc.symbols, 0, dst.data(), static_cast<int32_t>(in.size()));
    EXPECT_EQ(s.status, StatusOk);
    ASSERT_EQ(s.written, static_cast<int32_t>(in.size()));
    EXPECT_EQ(Bytes(dst.data(), dst.data() + in.size()), in);
  }
}

TEST(ZeroRun, RoundTripUnderEveryDecoderRoom) {
  zrtest::Rng rng(7);
  Bytes in;
  while (in.size() < 4000) {
    const uint32_t run = rng.below(4) == 0 ? rng.below(300) : rng.below(3);
    in.insert(in.end(), run, 0);
    in.push_back(static_cast<uint8_t>(1 + rng.below(255)));
  }
  in.insert(in.end(), 77, 0);  // ends in a run
  uint32_t freq[257] = {};
  const EncodeResult enc = z1z2_encode(in, static_cast<int32_t>(in.size()) + 1, freq);
  ASSERT_EQ(enc.status, StatusOk);
  for (int32_t room : {1, 2, 7, 64, 100000}) {
    Bytes out;
    size_t pos = 0;
    int guard = 0;
    while (pos < enc.symbols.size() && ++guard < 100000) {
      std::vector<uint8_t> chunk(static_cast<size_t>(room));
      const DecodeStep s = z1z2_decode(enc.symbols, pos, chunk.data(), room);
      ASSERT_TRUE(s.status == StatusOk || s.status == StatusDstFull);
      out.insert(out.end(), chunk.begin(), chunk.begin() + s.written);
      pos += static_cast<size_t>(s.consumed);
      // A run larger than the room can never be decoded: grow the room.
      if (s.consumed == 0 && s.written == 0) room *= 2;
    }
    EXPECT_EQ(out, in) << room;
  }
}

TEST(ZeroRun, ArgumentChecks) {
  const uint8_t bytes[2] = {1, 2};
  const uint8_t* b = bytes;
  const uint8_t* nb = nullptr;
  uint16_t syms[4] = {2, 3};
  const uint16_t* s = syms;
  uint8_t out[4];
  uint32_t freq[257] = {};
  int32_t two = 2, zero = 0, four = 4;
  EXPECT_EQ(veksEncodeZ1Z2_BZ2_8u16u(nullptr, &two, syms, &four, freq), StatusNullPtr);
  EXPECT_EQ(veksEncodeZ1Z2_BZ2_8u16u(&nb, &two, syms, &four, freq), StatusNullPtr);
  EXPECT_EQ(veksEncodeZ1Z2_BZ2_8u16u(&b, &two, syms, &four, nullptr), StatusNullPtr);
  EXPECT_EQ(veksEncodeZ1Z2_BZ2_8u16u(&b, &zero, syms, &four, freq), StatusBadSize);
  EXPECT_EQ(veksEncodeZ1Z2_BZ2_8u16u(&b, &two, syms, &zero, freq), StatusBadSize);
  EXPECT_EQ(veksDecodeZ1Z2_BZ2_16u8u(&s, &two, nullptr, &four), StatusNullPtr);
  EXPECT_EQ(veksDecodeZ1Z2_BZ2_16u8u(&s, &zero, out, &four), StatusBadSize);
  EXPECT_EQ(veksDecodeZ1Z2_BZ2_16u8u(&s, &two, out, &zero), StatusBadSize);
}

}  // namespace
