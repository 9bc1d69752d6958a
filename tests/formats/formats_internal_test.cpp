// The engines behind the format library, reached directly: the bzip2
// magic scan, and threaded bzip2 decoding when the scan also reports
// places where no block starts (as a magic inside a block's data would).
#include <gtest/gtest.h>

#include <cstring>

#include "support/test_data.h"
#include "formats_internal.h"

namespace {

using zrtest::Bytes;

// Slow reference for the scan: tries each bit offset from `from` up and returns the first where
// either 48-bit magic starts, or UINT64_MAX if none fits.
uint64_t brute_find(const uint8_t* p, size_t n, uint64_t from) {
  for (uint64_t pos = from; pos + 48 <= 8ull * n; ++pos) {
    uint64_t v = 0;
    for (int i = 0; i < 48; ++i) {
      const uint64_t b = pos + static_cast<uint64_t>(i);
      // Bits count from the top of each byte: b = 10 is byte 1 shifted right by 5.
      v = (v << 1) | ((p[b / 8] >> (7 - b % 8)) & 1u);
    }
    if (v == zrf::kBz2BlockMagic || v == zrf::kBz2EndMagic) return pos;
  }
  return UINT64_MAX;
}

// Overwrites 48 bits at any bit offset, clearing as well as setting, so what was there before
// doesn't matter. The caller keeps pos + 48 within the buffer.
void plant(Bytes& b, uint64_t pos, uint64_t magic) {
  for (int i = 0; i < 48; ++i) {
    const uint64_t bit = pos + static_cast<uint64_t>(i);
    const uint8_t m = static_cast<uint8_t>(0x80u >> (bit % 8));
    if ((magic >> (47 - i)) & 1) b[bit / 8] |= m;
    else b[bit / 8] &= static_cast<uint8_t>(~m);
  }
}

TEST(Bz2MagicScan, FindsEveryOffsetAsABitwiseSearchDoes) {
  zrtest::Rng rng(3);
  for (int round = 0; round < 300; ++round) {
    // At the minimum of 6 bytes exactly one position fits, and `8 * n - 47` is then 1, so the
    // plant lands at bit 0.
    const size_t n = 6 + rng.next() % 60;
    Bytes b = zrtest::random_bytes(n, static_cast<uint32_t>(round));
    const int planted = static_cast<int>(rng.next() % 3);
    for (int k = 0; k < planted; ++k)
      plant(b, rng.next() % (8 * n - 47), (rng.next() & 1) ? zrf::kBz2BlockMagic : zrf::kBz2EndMagic);
    // Runs on past the last offset where 48 bits fit, so the not-found result is compared too.
    for (uint64_t from = 0; from < 8 * n; from += 1 + rng.next() % 9)
      ASSERT_EQ(zrf::find_bz2_magic(b.data(), n, from), brute_find(b.data(), n, from)) << round << " " << from;
  }
}

// Reports every real magic and, in between, a position every 4,001 bits.
uint64_t scan_with_false_starts(const uint8_t* p, size_t n, uint64_t from) {
  const uint64_t real = zrf::find_bz2_magic(p, n, from);
  // Strictly after `from`, so a repeated scan moves on: 0 gives 4001, and 4001 gives 8002.
  uint64_t fake = (from / 4001 + 1) * 4001;
  if (fake + 48 > 8ull * n) fake = UINT64_MAX;
  return std::min(real, fake);
}

// Returns the bytes produced up to the first result other than ZR_OK. That result is dropped, so
// callers must compare the output.
Bytes run_decoder(zr_format f, const Bytes& c, int threads, size_t in_chunk, size_t expect) {
  zrf::StreamOptions o;
  o.threads = threads;
  auto d = zrf::make_bzip2_decoder(o);
  Bytes out;
  std::vector<uint8_t> room(1 << 16);
  size_t at = 0;
  for (;;) {
    const uint8_t* ip = c.data() + at;
    size_t il = std::min(in_chunk, c.size() - at);
    const size_t given = il;
    uint8_t* op = room.data();
    size_t ol = room.size();
    int r = d->run(ip, il, op, ol, at + given == c.size() ? ZR_FINISH : ZR_NO_FLUSH);
    at += given - il;
    out.insert(out.end(), room.data(), op);
    // The size check ends a run that produces more than expected.
    if (r != ZR_OK || out.size() > expect) break;
  }
  return out;
}

TEST(Bz2ThreadedDecode, StartsWhereNoBlockStartsAreDropped) {
  Bytes in = zrtest::text_like(1500000, 31);
  Bytes r = zrtest::random_bytes(300000, 32);
  in.insert(in.end(), r.begin(), r.end());
  Bytes c(zr_bzip2_compress_bound(in.size()));
  size_t n = 0;
  ASSERT_EQ(zr_bzip2_compress(in.data(), in.size(), c.data(), c.size(), &n, 1), ZR_OK);
  c.resize(n);
  // The scanner is shared state, put back below; the loop uses EXPECT, since a failing ASSERT
  // would return before that.
  zrf::bz2_block_scanner = scan_with_false_starts;
  for (int threads : {2, 4}) {
    for (size_t chunk : {c.size(), size_t{100000}, size_t{4099}}) {
      Bytes got = run_decoder(ZR_FORMAT_BZIP2, c, threads, chunk, in.size());
      EXPECT_TRUE(got == in) << "threads " << threads << " chunk " << chunk;
    }
  }
  zrf::bz2_block_scanner = zrf::find_bz2_magic;
}

}  // namespace
