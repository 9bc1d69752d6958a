// First-stage run-length coding: exact bytes of the run rules, runs split
// across calls and output room, the decoder's stop points, round trips and
// argument checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/guarded.h"
#include "support/test_data.h"
#include "frame/core_test_hooks.h"
#include "zeroro/blocksort_transform.h"

namespace {

using zrtest::Bytes;

struct RleState {
  alignas(8) uint8_t raw[264 + 1];
  // Deliberately misaligned: the state promises any alignment.
  FirstStageRLEState* get() { return reinterpret_cast<FirstStageRLEState*>(raw + 1); }
  RleState() { EXPECT_EQ(veksEncodeRLEInit_BZ2_8u(get()), StatusOk); }
};

Bytes rep(uint8_t v, size_t n) { return Bytes(n, v); }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Encodes src in source pieces of src_step and output room of dst_step
// (0: all at once), then flushes.
Bytes encode(const Bytes& src, FirstStageRLEState* st, size_t src_step = 0, size_t dst_step = 0) {
  Bytes out;
  size_t at = 0;
  while (at < src.size()) {
    const size_t piece = src_step ? std::min(src_step, src.size() - at) : src.size() - at;
    const uint8_t* p = src.data() + at;
    int32_t left = static_cast<int32_t>(piece);
    while (left > 0) {
      uint8_t room[2048];
      int32_t room_len = static_cast<int32_t>(dst_step ? dst_step : sizeof(room));
      const Status s = veksEncodeRLE_BZ2_8u(&p, &left, room, &room_len, st);
      EXPECT_TRUE(s == StatusOk || s == StatusDstFull) << s;
      EXPECT_EQ(s == StatusDstFull, left > 0);
      out.insert(out.end(), room, room + room_len);
    }
    at += piece;
  }
  uint8_t tail[1];
  int32_t tail_len = 1;
  EXPECT_EQ(veksEncodeRLEFlush_BZ2_8u(tail, &tail_len, st), StatusOk);
  out.insert(out.end(), tail, tail + tail_len);
  return out;
}

Bytes decode(const Bytes& coded, size_t room, Status* status = nullptr) {
  zrtest::GuardedBuffer dst(room ? room : 1);
  zrtest::GuardedBuffer src(coded.data(), coded.size());
  src.protect();
  const uint8_t* p = coded.empty() ? reinterpret_cast<const uint8_t*>("") : src.data();
  int32_t left = static_cast<int32_t>(coded.size());
  int32_t len = static_cast<int32_t>(room);
  const Status s = veksDecodeRLE_BZ2_8u(&p, &left, dst.data(), &len);
  if (status) *status = s;
  return Bytes(dst.data(), dst.data() + (s < 0 ? 0 : len));
}

TEST(Rle1Encode, RunRulesGiveExactBytes) {
  struct Case {
    const char* name;
    Bytes in;
    Bytes out;
  };
  const Case cases[] = {
      {"A x4", rep('A', 4), cat({rep('A', 4), {0}})},
      {"A x3", rep('A', 3), rep('A', 3)},
      {"A x259", rep('A', 259), cat({rep('A', 4), {255}})},
      {"A x260", rep('A', 260), cat({rep('A', 4), {255}, {'A'}})},
      {"A x263 B", cat({rep('A', 263), {'B'}}), cat({rep('A', 4), {255}, rep('A', 4), {0}, {'B'}})},
      {"A x5 B", cat({rep('A', 5), {'B'}}), cat({rep('A', 4), {1}, {'B'}})},
      {"ABAB", {'A', 'B', 'A', 'B'}, {'A', 'B', 'A', 'B'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RleState st;
    EXPECT_EQ(encode(c.in, st.get()), c.out);
    // Same bytes for every split of input and of output room.
    for (size_t step : {1, 2, 3, 5}) {
      RleState a, b;
      EXPECT_EQ(encode(c.in, a.get(), step, 0), c.out);
      EXPECT_EQ(encode(c.in, b.get(), 0, step), c.out);
    }
  }
}

// The run rules one byte at a time, as the format states them.
Bytes reference_rle(const Bytes& in) {
  Bytes out;
  for (size_t i = 0; i < in.size();) {
    size_t run = 1;
    while (i + run < in.size() && run < 259 && in[i + run] == in[i]) ++run;
    const size_t literal = std::min<size_t>(run, 4);
    out.insert(out.end(), literal, in[i]);
    if (run >= 4) out.push_back(static_cast<uint8_t>(run - 4));
    i += run;
  }
  return out;
}

// Long inputs that mix stretches without equal neighbours (which the
// encoder copies eight bytes at a time) with pairs, triples and long runs
// at every offset, against the reference, whole and in pieces of source
// and of output room that cut the eight-byte steps anywhere.
TEST(Rle1Encode, LongMixedInputsMatchTheRules) {
  zrtest::Rng rng(20261225);
  for (int round = 0; round < 6; ++round) {
    Bytes in;
    while (in.size() < 20000) {
      const uint32_t kind = rng.below(10);
      if (kind < 6) {
        for (uint32_t k = 0, n = 1 + rng.below(40); k < n; ++k) in.push_back(static_cast<uint8_t>(rng.below(round < 3 ? 256 : 4)));
      } else {
        in.insert(in.end(), kind == 9 ? 1 + rng.below(600) : 2 + rng.below(4), static_cast<uint8_t>(rng.below(3)));
      }
    }
    const Bytes expect = reference_rle(in);
    SCOPED_TRACE(round);
    for (const auto& [src_step, dst_step] : std::vector<std::pair<size_t, size_t>>{
             {0, 0}, {1, 0}, {7, 0}, {8, 0}, {9, 0}, {4093, 0}, {0, 1}, {0, 8}, {0, 13}, {5, 11}}) {
      RleState st;
      EXPECT_EQ(encode(in, st.get(), src_step, dst_step), expect) << src_step << " " << dst_step;
      uint8_t in_use[256];
      ASSERT_EQ(veksRLEGetInUseTable_8u(in_use, st.get()), StatusOk);
      for (int v = 0; v < 256; ++v) {
        const bool used = std::find(expect.begin(), expect.end(), static_cast<uint8_t>(v)) != expect.end();
        ASSERT_EQ(in_use[v], used ? 1 : 0) << v;
      }
    }
  }
}

TEST(Rle1Encode, InUseMarksLiteralsAndCounts) {
  RleState st;
  encode(rep('A', 4), st.get());
  uint8_t in_use[256];
  ASSERT_EQ(veksRLEGetInUseTable_8u(in_use, st.get()), StatusOk);
  for (int v = 0; v < 256; ++v) EXPECT_EQ(in_use[v], (v == 'A' || v == 0) ? 1 : 0) << v;
}

TEST(Rle1Encode, PendingRunsAcrossCallsAndFlush) {
  // A x5 B into 4 bytes: A x4 and a pending run, then [1] B.
  RleState st;
  const Bytes src = cat({rep('A', 5), {'B'}});
  const uint8_t* p = src.data();
  int32_t left = 6;
  uint8_t out[8];
  int32_t room = 4;
  EXPECT_EQ(veksEncodeRLE_BZ2_8u(&p, &left, out, &room, st.get()), StatusDstFull);
  EXPECT_EQ(room, 4);
  EXPECT_EQ(left, 2);
  room = 8;
  EXPECT_EQ(veksEncodeRLE_BZ2_8u(&p, &left, out, &room, st.get()), StatusOk);
  EXPECT_EQ(Bytes(out, out + room), (Bytes{1, 'B'}));

  // A x260: one A pending after the coded run, so Flush writes nothing.
  RleState st2;
  const Bytes a260 = rep('A', 260);
  p = a260.data();
  left = 260;
  room = 8;
  EXPECT_EQ(veksEncodeRLE_BZ2_8u(&p, &left, out, &room, st2.get()), StatusOk);
  EXPECT_EQ(room, 6);
  room = 8;
  EXPECT_EQ(veksEncodeRLEFlush_BZ2_8u(out, &room, st2.get()), StatusOk);
  EXPECT_EQ(room, 0);
}

TEST(Rle1Decode, StopsAndStatuses) {
  const Bytes a4c3 = cat({rep('A', 4), {3}});
  Status s;
  EXPECT_EQ(decode(a4c3, 8, &s), rep('A', 7));
  EXPECT_EQ(s, StatusOk);
  EXPECT_EQ(decode(a4c3, 7, &s), rep('A', 7));
  EXPECT_EQ(s, StatusDstFull);  // exactly full counts as full
  EXPECT_EQ(decode(cat({rep('A', 4), {0}, {'A'}}), 16, &s), rep('A', 5));
  EXPECT_EQ(s, StatusOk);
  // A run that does not fit: four copies out, count byte consumed, no copies.
  {
    const Bytes coded = cat({rep('A', 4), {10}, {'B'}});
    const uint8_t* p = coded.data();
    int32_t left = static_cast<int32_t>(coded.size());
    uint8_t out[8];
    int32_t room = 8;
    EXPECT_EQ(veksDecodeRLE_BZ2_8u(&p, &left, out, &room), StatusDstFull);
    EXPECT_EQ(room, 4);
    EXPECT_EQ(left, 1);
  }
  // Four equal bytes at the very end: no count byte to read.
  EXPECT_EQ(decode(rep('Z', 4), 10, &s), rep('Z', 4));
  EXPECT_EQ(s, StatusOk);
  EXPECT_EQ(decode({}, 4, &s), Bytes{});
  EXPECT_EQ(s, StatusOk);
}

TEST(Rle1, RoundTripsSampleData) {
  for (const auto& in : zrtest::standard_inputs(64 << 10)) {
    if (in.data.empty()) continue;
    SCOPED_TRACE(in.name);
    const Bytes data(in.data.begin(), in.data.begin() + std::min<size_t>(in.data.size(), 64 << 10));
    RleState st;
    const Bytes coded = encode(data, st.get());
    RleState st1;
    if (data.size() <= 4096) {
      EXPECT_EQ(encode(data, st1.get(), 1, 1), coded);
    }
    Status s;
    EXPECT_EQ(decode(coded, data.size() + 1, &s), data);
    EXPECT_EQ(s, StatusOk);
    // Runs up to the 255 count, which other decoders also accept.
    uint8_t in_use[256];
    ASSERT_EQ(veksRLEGetInUseTable_8u(in_use, st.get()), StatusOk);
    for (uint8_t b : coded) EXPECT_EQ(in_use[b], 1);
  }
}

TEST(Rle1, ArgumentChecks) {
  RleState st;
  uint8_t buf[4] = {1, 2, 3, 4}, out[4];
  const uint8_t* p = buf;
  const uint8_t* null_src = nullptr;
  int32_t one = 1, zero = 0, four = 4, neg = -1, size = 0;
  struct Case {
    const char* what;
    Status got;
    Status want;
  };
  const Case cases[] = {
      {"size null", veksRLEGetSize_BZ2_8u(nullptr), StatusNullPtr},
      {"size", veksRLEGetSize_BZ2_8u(&size), StatusOk},
      {"init null", veksEncodeRLEInit_BZ2_8u(nullptr), StatusNullPtr},
      {"alloc null", veksEncodeRLEInitAlloc_BZ2_8u(nullptr), StatusNullPtr},
      {"enc src null", veksEncodeRLE_BZ2_8u(nullptr, &four, out, &four, st.get()), StatusNullPtr},
      {"enc *src null", veksEncodeRLE_BZ2_8u(&null_src, &four, out, &four, st.get()), StatusNullPtr},
      {"enc state null", veksEncodeRLE_BZ2_8u(&p, &four, out, &four, nullptr), StatusNullPtr},
      {"enc empty src", veksEncodeRLE_BZ2_8u(&p, &zero, out, &four, st.get()), StatusBadSize},
      {"enc no room", veksEncodeRLE_BZ2_8u(&p, &one, out, &zero, st.get()), StatusBadSize},
      {"flush null", veksEncodeRLEFlush_BZ2_8u(out, &one, nullptr), StatusNullPtr},
      {"flush no room", veksEncodeRLEFlush_BZ2_8u(out, &zero, st.get()), StatusBadSize},
      {"table null", veksRLEGetInUseTable_8u(nullptr, st.get()), StatusNullPtr},
      {"dec dst null", veksDecodeRLE_BZ2_8u(&p, &one, nullptr, &one), StatusNullPtr},
      {"dec *src null", veksDecodeRLE_BZ2_8u(&null_src, &one, out, &one), StatusNullPtr},
      {"dec no room", veksDecodeRLE_BZ2_8u(&p, &one, out, &zero), StatusBadSize},
      {"dec negative src", veksDecodeRLE_BZ2_8u(&p, &neg, out, &one), StatusBadSize},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(size, 264);

  FirstStageRLEState* made = nullptr;
  ASSERT_EQ(veksEncodeRLEInitAlloc_BZ2_8u(&made), StatusOk);
  ASSERT_NE(made, nullptr);
  veksRLEFree_BZ2_8u(made);
  veks::test::ScopedAllocFailure fail;
  made = reinterpret_cast<FirstStageRLEState*>(buf);
  EXPECT_EQ(veksEncodeRLEInitAlloc_BZ2_8u(&made), StatusNullPtr);
  EXPECT_EQ(made, nullptr);
}

}  // namespace
