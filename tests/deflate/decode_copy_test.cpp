// The match copies every decoding loop relies on, against a byte-at-a-time
// reference: the exact copy touches nothing past the match, the wide copy of
// the fast loops nothing past its 31-byte allowance, for every short
// distance (each has its own pattern route) and lengths around the chunk
// sizes.
#include <gtest/gtest.h>

#include <string>

#include "common/test_data.h"
#include "deflate/match_copy.h"

namespace {

using zrtest::Bytes;

constexpr size_t kBefore = 300;  // history in front of the match
constexpr size_t kSlack = 64;
constexpr uint8_t kCanary = 0xC3;

Bytes reference(const Bytes& buf, uint32_t dist, uint32_t len) {
  Bytes r = buf;
  for (uint32_t i = 0; i < len; ++i) r[kBefore + i] = r[kBefore + i - dist];
  return r;
}

TEST(DecodeCopy, ExactAndWideCopiesMatchTheReference) {
  const uint32_t lengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 40, 63, 64, 65, 100, 257, 258};
  for (uint32_t dist = 1; dist <= 70; ++dist) {
    for (uint32_t len : lengths) {
      Bytes buf = zrtest::random_bytes(kBefore, dist * 1000 + len);
      buf.resize(kBefore + len + kSlack, kCanary);
      const Bytes want = reference(buf, dist, len);
      const std::string where = "dist " + std::to_string(dist) + " len " + std::to_string(len);

      Bytes exact = buf;
      veks::deflate::copy_match(exact.data() + kBefore, dist, len);
      ASSERT_EQ(exact, want) << where << ": exact copy";

      Bytes wide = buf;
      veks::deflate::copy_match_wide(wide.data() + kBefore, dist, len);
      ASSERT_TRUE(std::equal(want.begin(), want.begin() + kBefore + len, wide.begin())) << where << ": wide copy";
      for (size_t i = kBefore + len + 31; i < wide.size(); ++i) ASSERT_EQ(wide[i], kCanary) << where << " at " << i;
    }
  }
}

// A match whose source starts in a circular history (wrapping at its end)
// and runs on into the output, possibly repeating.
TEST(DecodeCopy, FromCircularWindowIntoOutput) {
  constexpr uint32_t kWin = 64;
  const Bytes window = zrtest::random_bytes(kWin, 5);
  for (uint32_t pos : {0u, 10u, 63u, 64u}) {
    for (uint32_t produced : {0u, 5u}) {
      for (uint32_t dist : {produced + 1, produced + 3, produced + 40, produced + kWin}) {
        for (uint32_t len : {3u, 20u, 130u}) {
          // The history as one line: window bytes oldest first, then the output.
          Bytes line;
          for (uint32_t k = kWin; k >= 1; --k) line.push_back(window[(pos + kWin - k) % kWin]);
          const Bytes out_head = zrtest::random_bytes(produced, 9);
          line.insert(line.end(), out_head.begin(), out_head.end());
          const size_t at = line.size();
          for (uint32_t i = 0; i < len; ++i) line.push_back(line[at + i - dist]);

          Bytes out(produced + len + 8, kCanary);
          std::copy(out_head.begin(), out_head.end(), out.begin());
          veks::deflate::copy_match_with_window(out.data() + produced, out.data(), dist, len, window.data(), kWin,
                                                pos);
          const std::string where = "pos " + std::to_string(pos) + " produced " + std::to_string(produced) +
                                    " dist " + std::to_string(dist) + " len " + std::to_string(len);
          ASSERT_TRUE(std::equal(line.begin() + kWin, line.end(), out.begin())) << where;
          ASSERT_EQ(out[produced + len], kCanary) << where;
        }
      }
    }
  }
}

}  // namespace
