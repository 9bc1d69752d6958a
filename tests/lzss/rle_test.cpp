/*
 * Checks the run-length encoder and decoder against fixed vectors, by round trip, with too little
 * room and with bad arguments. In the coded form two equal bytes are followed by a count byte of
 * further repeats, 0 to 255, so one group stands for 2 to 257 bytes and a lone byte stands for
 * itself. The data tests go through run(), which makes one coder call on guarded buffers and hands
 * back status, output and input used; the argument test calls the coders directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/guarded.h"
#include "support/test_data.h"
#include "zeroro.h"

namespace {

using zrtest::Bytes;
using Coder = Status (*)(const uint8_t**, int32_t*, uint8_t*, int32_t*);

// Runs coder over `in` with `capacity` bytes of room; source and destination
// sit against guard pages so any over-read or over-write faults.
struct Result {
  Status status;
  Bytes out;
  size_t consumed;
};
Result run(Coder coder, const Bytes& in, size_t capacity) {
  zrtest::GuardedBuffer src(in.data(), in.size());
  // Must come after the constructor has copied the input in; from here a coder that writes to its
  // source faults.
  src.protect();
  zrtest::GuardedBuffer dst(capacity);
  const uint8_t* p = src.data();
  int32_t len = static_cast<int32_t>(in.size());
  int32_t cap = static_cast<int32_t>(capacity);
  // The destination pointer goes in by value, so cap comes back as the number of bytes written,
  // while p and len move together through the source.
  const Status s = coder(&p, &len, dst.data(), &cap);
  EXPECT_EQ(p - src.data(), static_cast<ptrdiff_t>(in.size()) - len);
  EXPECT_LE(cap, static_cast<int32_t>(capacity));
  // A negative status yields empty output. StatusDstFull is not negative, so partial output is
  // kept for the tests that look at it.
  return {s, Bytes(dst.data(), dst.data() + (s >= 0 ? cap : 0)), in.size() - len};
}

Bytes str(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes repeat(size_t n, uint8_t b) { return Bytes(n, b); }
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Rle, ExactEncodings) {
  struct Row {
    const char* what;
    Bytes plain, coded;
  };
  // Rows around 257 show the count byte filling up: 300 is 2 + 255, then 2 + 41 (0x29). At 258 one
  // byte is left over and goes out bare, at 259 a pair is left and needs its own count of 0.
  const Row rows[] = {
      {"abc", str("abc"), str("abc")},
      {"aab", str("aab"), Bytes{'a', 'a', 0, 'b'}},
      {"aaaa", str("aaaa"), Bytes{'a', 'a', 2}},
      {"aa", str("aa"), Bytes{'a', 'a', 0}},
      {"300 A", repeat(300, 0x41), Bytes{0x41, 0x41, 0xFF, 0x41, 0x41, 0x29}},
      {"258 A", repeat(258, 0x41), Bytes{0x41, 0x41, 0xFF, 0x41}},
      {"257 A", repeat(257, 0x41), Bytes{0x41, 0x41, 0xFF}},
      {"259 A", repeat(259, 0x41), Bytes{0x41, 0x41, 0xFF, 0x41, 0x41, 0x00}},
      {"515 A", repeat(515, 0x41), Bytes{0x41, 0x41, 0xFF, 0x41, 0x41, 0xFF, 0x41}},
      {"run then other", cat(repeat(5, 'x'), str("y")), Bytes{'x', 'x', 3, 'y'}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const Result e = run(veksEncodeRLE_8u, r.plain, r.plain.size() * 2);
    EXPECT_EQ(e.status, StatusOk);
    EXPECT_EQ(e.out, r.coded);
    // The spare ten bytes let the decoder finish because its input ends, not because its output is
    // full.
    const Result d = run(veksDecodeRLE_8u, r.coded, r.plain.size() + 10);
    EXPECT_EQ(d.status, StatusOk);
    EXPECT_EQ(d.out, r.plain);
  }
}

TEST(Rle, ExactDecodings) {
  struct Row {
    const char* what;
    Bytes coded, plain;
  };
  // These rows include forms the encoder does not produce. 'a' as a count is 97, giving 2 + 97 =
  // 99 bytes, and a pair with no count byte after it decodes as just the pair.
  const Row rows[] = {
      {"aa1b", Bytes{'a', 'a', 1, 'b'}, str("aaab")},
      {"third a starts a group", Bytes{'a', 'a', 0, 'a'}, str("aaa")},
      {"count byte equal to x", Bytes{'a', 'a', 'a', 'b'}, cat(repeat(99, 'a'), str("b"))},
      {"pair cut at the end", Bytes{'z', 'q', 'q'}, str("zqq")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const Result d = run(veksDecodeRLE_8u, r.coded, 200);
    EXPECT_EQ(d.status, StatusOk);
    EXPECT_EQ(d.out, r.plain);
    EXPECT_EQ(d.consumed, r.coded.size());
  }
}

// Runs of every length 1..600 between other bytes, and mixed data, round
// trip within the n + n/2 bound.
TEST(Rle, RoundTrips) {
  std::vector<Bytes> inputs;
  // The outer bytes put the run at offset 1 and force a literal after it; lengths up to 600 cross
  // the group limits at 257 and 514.
  for (size_t len = 1; len <= 600; ++len) inputs.push_back(cat(cat(str("b"), repeat(len, 'a')), str("c")));
  inputs.push_back(zrtest::runs(30000, 5));
  inputs.push_back(zrtest::random_bytes(5000, 6));
  inputs.push_back(zrtest::skewed_bytes(5000, 2, 7));
  for (const Bytes& in : inputs) {
    SCOPED_TRACE(in.size());
    // The worst growth is a separate pair, two bytes coded as three, so n + n/2 is always enough.
    const Result e = run(veksEncodeRLE_8u, in, in.size() + in.size() / 2);
    ASSERT_EQ(e.status, StatusOk);
    // Room is exactly the plain size, so a decoder that needs slack to finish fails here.
    const Result d = run(veksDecodeRLE_8u, e.out, in.size());
    ASSERT_EQ(d.status, StatusOk);
    ASSERT_EQ(d.out, in);
  }
}

// With too little room both stop before a group that does not fit: what is
// reported consumed decodes to exactly what was written, never past capacity.
TEST(Rle, StopsBeforeGroupThatDoesNotFit) {
  const Bytes plain = zrtest::runs(3000, 8);
  const Result full = run(veksEncodeRLE_8u, plain, plain.size() * 2);
  ASSERT_EQ(full.status, StatusOk);
  for (size_t cap : {size_t{1}, size_t{2}, full.out.size() / 2, full.out.size() - 1}) {
    SCOPED_TRACE(cap);
    const Result e = run(veksEncodeRLE_8u, plain, cap);
    EXPECT_EQ(e.status, StatusDstFull);
    EXPECT_LT(e.consumed, plain.size());
    EXPECT_LE(e.out.size(), cap);
    EXPECT_EQ(e.out, Bytes(full.out.begin(), full.out.begin() + e.out.size()));
    // A zero source length is StatusBadSize, so an empty prefix is not decoded.
    if (!e.out.empty()) {
      const Result d = run(veksDecodeRLE_8u, e.out, plain.size());
      EXPECT_EQ(d.out, Bytes(plain.begin(), plain.begin() + e.consumed));
    }
    // The room stays at least one byte below the plain size, which makes StatusDstFull certain
    // even where cap is larger.
    const Result d = run(veksDecodeRLE_8u, full.out, std::min(cap, plain.size() - 1));
    EXPECT_EQ(d.status, StatusDstFull);
    EXPECT_EQ(d.out, Bytes(plain.begin(), plain.begin() + d.out.size()));
  }
  // A pair whose three-byte group does not fit leaves the pair unwritten.
  const Result e = run(veksEncodeRLE_8u, str("abb"), 2);
  EXPECT_EQ(e.status, StatusDstFull);
  // 'a' takes one of the two bytes; the pair needs 'b', 'b', 0, and one byte is left, so both b's
  // stay unconsumed.
  EXPECT_EQ(e.out, str("a"));
  EXPECT_EQ(e.consumed, 1u);
}

TEST(Rle, ArgumentChecks) {
  const uint8_t in[2] = {1, 1};
  uint8_t out[4];
  for (Coder c : {veksEncodeRLE_8u, veksDecodeRLE_8u}) {
    const uint8_t* p = in;
    const uint8_t* null_src = nullptr;
    int32_t len = 2, cap = 4, zero = 0;
    EXPECT_EQ(c(nullptr, &len, out, &cap), StatusNullPtr);
    EXPECT_EQ(c(&p, &len, nullptr, &cap), StatusNullPtr);
    EXPECT_EQ(c(&p, nullptr, out, &cap), StatusNullPtr);
    EXPECT_EQ(c(&p, &len, out, nullptr), StatusNullPtr);
    // Pointer and length are both bad here; expecting StatusNullPtr fixes the order, null checks
    // before size checks.
    EXPECT_EQ(c(&null_src, &zero, out, &cap), StatusNullPtr);
    EXPECT_EQ(c(&p, &zero, out, &cap), StatusBadSize);
    EXPECT_EQ(c(&p, &len, out, &zero), StatusBadSize);
    // Refused calls must leave the caller's source pointer and length as they were.
    EXPECT_EQ(p, in);
    EXPECT_EQ(len, 2);
  }
}

}  // namespace
