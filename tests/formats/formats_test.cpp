// One-call functions: round trips at every level, the bounds, exact-size
// output, the distinct failures, header fields, several members, and the
// peers of each format reading ours and ours reading theirs.
#include <zeroro/formats.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/test_data.h"

#ifdef ZR_HAVE_ZLIB
#include "support/zlib_peer.h"
#endif
#ifdef ZR_HAVE_BZ2
#include <bzlib.h>
#endif

namespace {

using zrtest::Bytes;

// ZR_FORMAT_AUTO is left out on purpose: these sweeps compress first, and ArgumentsChecked expects
// compression with it to be refused.
const zr_format kFormats[] = {ZR_FORMAT_GZIP, ZR_FORMAT_ZLIB, ZR_FORMAT_DEFLATE, ZR_FORMAT_BZIP2, ZR_FORMAT_LZOP};

const char* name_of(zr_format f) {
  switch (f) {
    case ZR_FORMAT_GZIP: return "gzip";
    case ZR_FORMAT_ZLIB: return "zlib";
    case ZR_FORMAT_DEFLATE: return "deflate";
    case ZR_FORMAT_BZIP2: return "bzip2";
    case ZR_FORMAT_LZOP: return "lzop";
    default: return "auto";
  }
}

// Sizes the buffer by the bound for the same header, so every test that compresses also checks
// that the bound was enough. The checks are EXPECT because ASSERT cannot be used in a function
// that returns a value; after a failure the caller still gets whatever n bytes were reported.
Bytes compress(zr_format f, const Bytes& in, int level, int threads = 1, const zr_header* h = nullptr) {
  zr_options o;
  zr_options_init(&o);
  o.level = level;
  o.threads = threads;
  o.header = h;
  // The header has to be passed here as well as in the options, because the name, comment and
  // extra field it carries take room in the output.
  const size_t bound = zr_compress_bound_header(f, in.size(), h);
  Bytes out(bound);
  size_t n = 0;
  int r = zr_compress(f, in.data(), in.size(), out.data(), out.size(), &n, &o);
  EXPECT_EQ(r, ZR_OK) << name_of(f) << " level " << level;
  EXPECT_LE(n, bound);
  out.resize(n);
  return out;
}

// Returns the status instead of checking it, so the failure tests can use it too. `cap` is the
// exact room offered, and afterwards `out` is cut to the length the call reported, whatever the
// status was.
int decompress(zr_format f, const Bytes& in, size_t cap, Bytes* out, int threads = 1) {
  zr_options o;
  zr_options_init(&o);
  o.threads = threads;
  // The non-zero fill makes a byte that was counted but not written differ from the expected data
  // in nearly every case; a zero fill could hide it in zero runs.
  out->assign(cap, 0xA5);
  size_t n = 0;
  int r = zr_decompress(f, in.data(), in.size(), out->data(), out->size(), &n, &o);
  out->resize(n);
  return r;
}

std::vector<zrtest::NamedInput> inputs() {
  auto v = zrtest::standard_inputs(1 << 20);
  // Text, random bytes and runs of 1 MiB each, joined into one input so that a single stream has
  // to cope with data that changes character midway. The lambda is called on the spot to build the
  // value.
  v.push_back({"mixed_3mb", [] {
                 Bytes b = zrtest::text_like(1 << 20, 7);
                 Bytes r = zrtest::random_bytes(1 << 20, 8);
                 Bytes u = zrtest::runs(1 << 20, 9);
                 b.insert(b.end(), r.begin(), r.end());
                 b.insert(b.end(), u.begin(), u.end());
                 return b;
               }()});
  return v;
}

// Every format and level: the output fits the bound and decodes into a
// buffer of exactly the decoded size.
TEST(FormatsOneCall, RoundTripEveryLevelIntoExactSize) {
  for (const auto& in : inputs()) {
    for (zr_format f : kFormats) {
      for (int level = 0; level <= 9; ++level) {
        // Inputs above 1 MiB run only at levels 0, 1, 3, 6 and 9; one of exactly 1 MiB still runs
        // at all ten.
        if (in.data.size() > (1 << 20) && level % 3 != 0 && level != 1) continue;  // keep the big one short
        Bytes c = compress(f, in.data, level);
        Bytes d;
        // There is no spare byte of room, so the decoder must reach the end of the stream and
        // finish its checks with the output already full. For an empty input the room is 0 and the
        // result must still be ZR_OK.
        ASSERT_EQ(decompress(f, c, in.data.size(), &d), ZR_OK) << in.name << " " << name_of(f) << " " << level;
        ASSERT_TRUE(d == in.data) << in.name << " " << name_of(f) << " " << level;
        // Auto-detection finds every format with a magic.
        if (f != ZR_FORMAT_DEFLATE && level == 6) {
          ASSERT_EQ(decompress(ZR_FORMAT_AUTO, c, in.data.size(), &d), ZR_OK) << in.name << " " << name_of(f);
          ASSERT_TRUE(d == in.data);
        }
      }
    }
  }
}

// The bound holds on the data that compresses worst: random bytes, and
// short random pieces between runs that tempt the block choice.
TEST(FormatsOneCall, BoundHoldsOnIncompressibleData) {
  std::vector<Bytes> worst;
  // The sizes sit on both sides of block limits. A stored deflate block holds at most 65535 bytes,
  // so 65536 needs a second one, and the overhead per block is what the bound must count.
  for (size_t n : {size_t{0}, size_t{1}, size_t{100}, size_t{65535}, size_t{65536}, size_t{1} << 20,
                   (size_t{1} << 20) + 1, size_t{3} << 20})
    worst.push_back(zrtest::random_bytes(n, static_cast<uint32_t>(n)));
  Bytes alternating;
  zrtest::Rng rng(5);
  while (alternating.size() < (2u << 20)) {
    // Each round adds 1 to 300 random bytes and then 0 to 4 copies of 'x'. Seeding with the
    // current size gives each piece its own seed, since the size grows every round.
    Bytes r = zrtest::random_bytes(rng.next() % 300 + 1, static_cast<uint32_t>(alternating.size()));
    alternating.insert(alternating.end(), r.begin(), r.end());
    alternating.insert(alternating.end(), rng.next() % 5, 'x');
  }
  worst.push_back(alternating);
  for (const Bytes& in : worst) {
    for (zr_format f : kFormats) {
      for (int level = 0; level <= 9; ++level) {
        // Above 1 MiB only levels 0, 1, 6 and 9 run, which limits the time spent on the large
        // inputs.
        if (in.size() > (1 << 20) && level != 0 && level != 1 && level != 6 && level != 9) continue;
        for (int threads : {1, 3}) {
          Bytes c = compress(f, in, level, threads);
          // compress() has checked the header form of the bound with a null header; this holds the
          // plain form to the same promise, with one thread and with three.
          ASSERT_LE(c.size(), zr_compress_bound(f, in.size())) << name_of(f) << " " << level << " n=" << in.size();
        }
      }
    }
  }
}

// The one-thread output is the reference: however the work is shared out, the stream must not
// depend on the thread count. The 6 MiB input leaves enough data to divide, and the random tail
// adds a part that hardly compresses.
TEST(FormatsOneCall, SameBytesForEveryThreadCount) {
  Bytes in = zrtest::text_like(5u << 20, 11);
  Bytes r = zrtest::random_bytes(1u << 20, 12);
  in.insert(in.end(), r.begin(), r.end());
  for (zr_format f : kFormats) {
    for (int level : {1, 6, 9}) {
      Bytes one = compress(f, in, level, 1);
      for (int threads : {2, 3, 4, 8}) {
        ASSERT_TRUE(compress(f, in, level, threads) == one) << name_of(f) << " " << level << " T" << threads;
      }
      Bytes d;
      // Only `one` needs decoding, as the other outputs were just shown to be identical to it.
      for (int threads : {1, 4}) {
        ASSERT_EQ(decompress(f, one, in.size(), &d, threads), ZR_OK);
        ASSERT_TRUE(d == in) << name_of(f) << " decode T" << threads;
      }
    }
  }
}

// Short output, truncated input and corrupt data are told apart, and a
// failed call writes nothing outside the buffer it was given.
TEST(FormatsOneCall, DistinctFailures) {
  const Bytes in = zrtest::text_like(300000, 3);
  for (zr_format f : kFormats) {
    const Bytes c = compress(f, in, 6);
    Bytes d;
    // The stream is intact here, so a single missing byte of room must be reported as lack of room
    // and not as damage.
    EXPECT_EQ(decompress(f, c, in.size() - 1, &d), ZR_E_SHORT_OUTPUT) << name_of(f);
    EXPECT_EQ(decompress(f, c, 0, &d), ZR_E_SHORT_OUTPUT) << name_of(f);
    // The cuts leave nothing, one byte, part of the header (gzip's fixed part is 10 bytes), a
    // third of the stream, and all but the last byte. Even the empty input must count as truncated
    // and not as a wrong format.
    for (size_t cut : {size_t{0}, size_t{1}, size_t{5}, c.size() / 3, c.size() - 1}) {
      Bytes t(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(cut));
      int r = decompress(f, t, in.size(), &d);
      if (f == ZR_FORMAT_DEFLATE && cut == c.size() - 1) {
        // Raw deflate carries no length: the last byte may hold only padding.
        EXPECT_TRUE(r == ZR_E_TRUNCATED || r == ZR_OK) << cut;
        continue;
      }
      EXPECT_EQ(r, ZR_E_TRUNCATED) << name_of(f) << " cut at " << cut << " of " << c.size();
    }
    // Raw deflate is left out because it has no check value: a changed byte can still decode to
    // the end as different data.
    if (f != ZR_FORMAT_DEFLATE) {
      // A changed byte in the middle: caught by the format or its checks.
      Bytes bad = c;
      bad[bad.size() / 2] ^= 0x55;
      // Damage can show up in three ways: as an invalid code or failed check, as a stream that
      // runs past its input, or as output that outgrows even the 1000 spare bytes.
      int r = decompress(f, bad, in.size() + 1000, &d);
      EXPECT_TRUE(r == ZR_E_CORRUPT || r == ZR_E_TRUNCATED || r == ZR_E_SHORT_OUTPUT) << name_of(f) << " " << r;
      // A changed check value at the end.
      bad = c;
      // Gzip ends with a 4-byte CRC and a 4-byte length, so the fifth byte from the end is the
      // last one of the CRC. Zlib ends with its 4-byte checksum. Bzip2 follows its CRC with at
      // most 7 padding bits, so the second byte from the end lies wholly inside the CRC.
      bad[bad.size() - (f == ZR_FORMAT_LZOP ? 12 : f == ZR_FORMAT_GZIP ? 5 : 2)] ^= 1;
      EXPECT_EQ(decompress(f, bad, in.size() + 1000, &d), ZR_E_CORRUPT) << name_of(f);
    }
    Bytes junk = {'n', 'o', 't', ' ', 'c', 'o', 'm', 'p', 'r', 'e', 's', 's', 'e', 'd'};
    // Raw deflate has no magic, so it has nothing by which to call these bytes a wrong format.
    if (f != ZR_FORMAT_DEFLATE) {
      EXPECT_EQ(decompress(f, junk, 100, &d), ZR_E_FORMAT) << name_of(f);
    }
  }
  Bytes d;
  Bytes junk(100, 'q');
  EXPECT_EQ(decompress(ZR_FORMAT_AUTO, junk, 100, &d), ZR_E_FORMAT);
  // No input at all is truncated rather than unknown, since the bytes to come could still be a
  // valid magic.
  EXPECT_EQ(decompress(ZR_FORMAT_AUTO, Bytes{}, 100, &d), ZR_E_TRUNCATED);
}

TEST(FormatsOneCall, TrailingDataIsReportedWithTheDataKept) {
  const Bytes in = zrtest::text_like(50000, 4);
  for (zr_format f : kFormats) {
    Bytes c = compress(f, in, 6);
    Bytes withjunk = c;
    for (char ch : std::string("garbage")) withjunk.push_back(static_cast<uint8_t>(ch));
    Bytes d;
    // ZR_TRAILING_DATA is not a failure: the decoded data must be complete and its length
    // reported.
    EXPECT_EQ(decompress(f, withjunk, in.size(), &d), ZR_TRAILING_DATA) << name_of(f);
    EXPECT_TRUE(d == in) << name_of(f);
    if (f == ZR_FORMAT_GZIP) {
      Bytes padded = c;
      // Zero padding after a gzip member is the exception to the trailing data rule and gives
      // plain ZR_OK.
      padded.insert(padded.end(), 1000, 0);
      EXPECT_EQ(decompress(f, padded, in.size(), &d), ZR_OK);
      EXPECT_TRUE(d == in);
    }
  }
}

TEST(FormatsOneCall, SeveralMembersAndStreams) {
  const Bytes a = zrtest::text_like(70000, 1), b = zrtest::random_bytes(3000, 2), e;
  Bytes ab = a;
  ab.insert(ab.end(), b.begin(), b.end());
  for (zr_format f : {ZR_FORMAT_GZIP, ZR_FORMAT_BZIP2}) {
    // The empty member stands between the two others, so a decoder that took a member without
    // output for the end would lose `b`.
    Bytes c = compress(f, a, 6), c2 = compress(f, e, 6), c3 = compress(f, b, 1);
    c.insert(c.end(), c2.begin(), c2.end());
    c.insert(c.end(), c3.begin(), c3.end());
    Bytes d;
    ASSERT_EQ(decompress(f, c, ab.size(), &d), ZR_OK) << name_of(f);
    EXPECT_TRUE(d == ab);
    for (int threads : {3}) {
      ASSERT_EQ(decompress(f, c, ab.size(), &d, threads), ZR_OK);
      EXPECT_TRUE(d == ab);
    }
    // Asked for one member only, the rest is left as trailing data.
    zr_options o;
    zr_options_init(&o);
    o.single_member = 1;
    d.assign(ab.size(), 0);
    size_t n = 0;
    EXPECT_EQ(zr_decompress(f, c.data(), c.size(), d.data(), d.size(), &n, &o), ZR_TRAILING_DATA);
    // There is room for all 73000 bytes, so stopping at 70000 comes from single_member and not
    // from a full buffer.
    EXPECT_EQ(n, a.size());
  }
}

TEST(FormatsOneCall, GrowingBuffer) {
  const Bytes in = zrtest::runs(3u << 20, 5);
  for (zr_format f : kFormats) {
    Bytes c = compress(f, in, 6);
    void* out = nullptr;
    size_t n = 0;
    // The library allocates the result, so it must be released with zr_free. The cap argument of 0
    // sets no limit that 3 MiB would exceed, while the second call's 1 MiB does.
    ASSERT_EQ(zr_decompress_alloc(f, c.data(), c.size(), &out, &n, 0, nullptr), ZR_OK) << name_of(f);
    ASSERT_EQ(n, in.size());
    EXPECT_EQ(std::memcmp(out, in.data(), n), 0);
    zr_free(out);
    // A cap below the decoded size stops the growth.
    EXPECT_EQ(zr_decompress_alloc(f, c.data(), c.size(), &out, &n, 1 << 20, nullptr), ZR_E_SHORT_OUTPUT);
    // `out` still held the block freed above, so null here shows that the failing call stored it
    // and leaves no stale pointer with the caller.
    EXPECT_EQ(out, nullptr);
  }
}

TEST(FormatsOneCall, HeaderFieldsWrittenAndRead) {
  const Bytes in = zrtest::text_like(10000, 6);
  const std::string name = "report.txt", comment = "made by a test";
  // One well-formed gzip subfield: two id bytes, the length 4 as a little-endian 16-bit value,
  // then four data bytes.
  const uint8_t extra[] = {'A', 'B', 4, 0, 1, 2, 3, 4};
  zr_header h{};
  h.mtime = 1700000000;
  // With -1 the library picks the value itself, and it is read back below as 3.
  h.os = -1;
  h.name = reinterpret_cast<const uint8_t*>(name.data());
  h.name_len = name.size();
  h.comment = reinterpret_cast<const uint8_t*>(comment.data());
  h.comment_len = comment.size();
  h.extra = extra;
  h.extra_len = sizeof extra;
  h.header_crc = 1;
  Bytes c = compress(ZR_FORMAT_GZIP, in, 6, 1, &h);
  zr_header got{};
  ASSERT_EQ(zr_read_header(ZR_FORMAT_GZIP, c.data(), c.size(), &got), ZR_OK);
  EXPECT_EQ(got.mtime, 1700000000);
  EXPECT_EQ(got.os, 3);
  EXPECT_EQ(got.header_crc, 1);
  ASSERT_EQ(got.name_len, name.size());
  EXPECT_EQ(std::memcmp(got.name, name.data(), name.size()), 0);
  // A name that points into the compressed bytes cannot lie below their start. `c` is therefore
  // left unchanged while `got` is read, and the damage further down is done to a copy.
  EXPECT_GE(got.name, c.data());
  ASSERT_EQ(got.comment_len, comment.size());
  EXPECT_EQ(std::memcmp(got.comment, comment.data(), comment.size()), 0);
  ASSERT_EQ(got.extra_len, sizeof extra);
  EXPECT_EQ(std::memcmp(got.extra, extra, sizeof extra), 0);
  Bytes d;
  ASSERT_EQ(decompress(ZR_FORMAT_GZIP, c, in.size(), &d), ZR_OK);
  EXPECT_TRUE(d == in);
  // A damaged header CRC is caught.
  Bytes bad = c;
  // The CRC in the trailer covers only the decoded data, so this flip is noticed only because
  // header_crc was set when compressing.
  bad[4] ^= 1;  // inside MTIME
  EXPECT_EQ(decompress(ZR_FORMAT_GZIP, bad, in.size(), &d), ZR_E_CORRUPT);

  zr_header lz{};
  // `got` is reused and still holds the gzip result, so a different time is needed to prove that
  // this one was really read.
  lz.mtime = 1600000000;
  lz.mode = 0100600;
  lz.name = h.name;
  lz.name_len = h.name_len;
  Bytes l = compress(ZR_FORMAT_LZOP, in, 7, 1, &lz);
  ASSERT_EQ(zr_read_header(ZR_FORMAT_LZOP, l.data(), l.size(), &got), ZR_OK);
  EXPECT_EQ(got.mtime, 1600000000);
  EXPECT_EQ(got.mode, 0100600u);
  // lz.level was left at 0, so the 7 comes from the compression options.
  EXPECT_EQ(got.level, 7);
  ASSERT_EQ(got.name_len, name.size());
  EXPECT_EQ(std::memcmp(got.name, name.data(), name.size()), 0);
}

TEST(FormatsOneCall, ArgumentsChecked) {
  Bytes buf(100);
  size_t n = 0;
  zr_options o;
  zr_options_init(&o);
  // Levels run from 0 to 9, so 10 is the first value outside.
  o.level = 10;
  EXPECT_EQ(zr_compress(ZR_FORMAT_GZIP, buf.data(), 10, buf.data(), buf.size(), &n, &o), ZR_E_ARG);
  EXPECT_EQ(zr_compress(ZR_FORMAT_AUTO, buf.data(), 10, buf.data(), buf.size(), &n, nullptr), ZR_E_ARG);
  // An unknown format must be refused on both sides of the valid range, so a check of the upper
  // end alone would not pass.
  EXPECT_EQ(zr_compress(static_cast<zr_format>(42), buf.data(), 10, buf.data(), buf.size(), &n, nullptr), ZR_E_ARG);
  EXPECT_EQ(zr_compress(static_cast<zr_format>(-3), buf.data(), 10, buf.data(), buf.size(), &n, nullptr), ZR_E_ARG);
  zr_stream* s = nullptr;
  ASSERT_EQ(zr_decoder_create(ZR_FORMAT_GZIP, nullptr, &s), ZR_OK);
  const void* ip = buf.data();
  // The pointers and sizes are in order, which leaves the flush value 7 as the only thing to
  // refuse.
  size_t il = 0;
  void* op = buf.data();
  size_t ol = buf.size();
  EXPECT_EQ(zr_stream_run(s, &ip, &il, &op, &ol, static_cast<zr_flush>(7)), ZR_E_ARG);
  zr_stream_free(s);
  EXPECT_EQ(zr_compress(ZR_FORMAT_GZIP, nullptr, 10, buf.data(), buf.size(), &n, nullptr), ZR_E_ARG);
  EXPECT_EQ(zr_compress(ZR_FORMAT_GZIP, buf.data(), 10, buf.data(), buf.size(), nullptr, nullptr), ZR_E_ARG);
  // Valid arguments with too little room: 5 bytes cannot hold even the 10-byte gzip header, and
  // that is a short output, not an argument error.
  EXPECT_EQ(zr_compress(ZR_FORMAT_GZIP, buf.data(), 10, buf.data(), 5, &n, nullptr), ZR_E_SHORT_OUTPUT);
  EXPECT_STRNE(zr_result_text(ZR_E_CORRUPT), zr_result_text(ZR_E_TRUNCATED));
  EXPECT_GE(zr_default_threads(), 1);
}

#ifdef ZR_HAVE_ZLIB
// Offers one byte more than expected, so output that is too long shows up as a size mismatch in
// the caller's comparison instead of being cut to fit.
Bytes zlib_inflate(const Bytes& c, int window_bits, size_t expect) {
  zrtest::ZlibInflated z = zrtest::zlib_inflate(c, window_bits, expect + 1);
  EXPECT_EQ(z.rc, Z_STREAM_END);
  return std::move(z.out);
}

// Compresses in a single call. window_bits selects the wrapper: 31 is gzip (15 + 16), 15 is zlib
// and -15 is raw deflate.
Bytes zlib_deflate(const Bytes& in, int level, int window_bits) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound must come after deflateInit2, because its result depends on the wrapper and
  // settings stored in the stream. With that much room one Z_FINISH call is enough to reach
  // Z_STREAM_END.
  Bytes out(deflateBound(&z, in.size()) + 64);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(FormatsPeers, ZlibReadsOursAndWeReadZlibs) {
  for (const auto& in : inputs()) {
    for (int level : {0, 1, 4, 6, 9}) {
      // Two threads here, so zlib also gets to read a stream made with more than one thread.
      const Bytes gz = compress(ZR_FORMAT_GZIP, in.data, level, 2);
      EXPECT_TRUE(zlib_inflate(gz, 31, in.data.size()) == in.data) << in.name << " " << level;
      const Bytes zl = compress(ZR_FORMAT_ZLIB, in.data, level);
      EXPECT_TRUE(zlib_inflate(zl, 15, in.data.size()) == in.data) << in.name << " " << level;
      const Bytes raw = compress(ZR_FORMAT_DEFLATE, in.data, level);
      EXPECT_TRUE(zlib_inflate(raw, -15, in.data.size()) == in.data) << in.name << " " << level;
    }
    for (int level : {1, 6, 9}) {
      Bytes d;
      ASSERT_EQ(decompress(ZR_FORMAT_GZIP, zlib_deflate(in.data, level, 31), in.data.size(), &d), ZR_OK) << in.name;
      EXPECT_TRUE(d == in.data);
      ASSERT_EQ(decompress(ZR_FORMAT_ZLIB, zlib_deflate(in.data, level, 15), in.data.size(), &d), ZR_OK);
      EXPECT_TRUE(d == in.data);
      ASSERT_EQ(decompress(ZR_FORMAT_DEFLATE, zlib_deflate(in.data, level, -15), in.data.size(), &d), ZR_OK);
      EXPECT_TRUE(d == in.data);
    }
  }
}

TEST(FormatsPeers, ZlibReadsOurHeaderFields) {
  const Bytes in = zrtest::text_like(5000, 9);
  const std::string name = "n.txt";
  zr_header h{};
  h.mtime = 12345;
  // An explicit value, unlike the -1 above, must reach the header unchanged.
  h.os = 11;
  h.name = reinterpret_cast<const uint8_t*>(name.data());
  h.name_len = name.size();
  h.header_crc = 1;
  Bytes c = compress(ZR_FORMAT_GZIP, in, 6, 1, &h);
  z_stream z{};
  ASSERT_EQ(inflateInit2(&z, 31), Z_OK);
  gz_header gh{};
  Bytef namebuf[64] = {};
  gh.name = namebuf;
  gh.name_max = sizeof namebuf;
  // zlib accepts this only after inflateInit2 and fills the fields while inflate runs, so `gh` and
  // `namebuf` must outlive that call. name_max keeps the copy within the 64 bytes.
  ASSERT_EQ(inflateGetHeader(&z, &gh), Z_OK);
  Bytes out(in.size());
  z.next_in = c.data();
  z.avail_in = static_cast<uInt>(c.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(gh.time, 12345u);
  EXPECT_EQ(gh.os, 11);
  EXPECT_EQ(gh.hcrc, 1);
  EXPECT_STREQ(reinterpret_cast<char*>(namebuf), "n.txt");
  inflateEnd(&z);
}
#endif

#ifdef ZR_HAVE_BZ2
TEST(FormatsPeers, LibbzReadsOursAndWeReadLibbzs) {
  auto cases = inputs();
  // A bzip2 block holds about level times 100,000 bytes, so this input gives roughly 25 blocks at
  // level 1 and three at level 9.
  Bytes big = zrtest::text_like(2500000, 13);
  cases.push_back({"multi_block", big});
  for (const auto& in : cases) {
    for (int level : {1, 9}) {
      const Bytes c = compress(ZR_FORMAT_BZIP2, in.data, level, 3);
      Bytes d(in.data.size() + 1);
      // `n` carries the room in and the length out, so it has to be set again before each libbz2
      // call.
      unsigned int n = static_cast<unsigned int>(d.size());
      ASSERT_EQ(BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(d.data()), &n,
                                           const_cast<char*>(reinterpret_cast<const char*>(c.data())),
                                           static_cast<unsigned int>(c.size()), 0, 0),
                BZ_OK)
          << in.name << " " << level;
      d.resize(n);
      EXPECT_TRUE(d == in.data) << in.name;

      if (in.data.empty()) continue;  // libbz2 takes no empty source
      // libbz2 needs room for the source plus 1% and 600 bytes in the worst case; 2% and 1000
      // stays above that at any size.
      Bytes theirs(in.data.size() + in.data.size() / 50 + 1000);
      n = static_cast<unsigned int>(theirs.size());
      ASSERT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(theirs.data()), &n,
                                         const_cast<char*>(reinterpret_cast<const char*>(in.data.data())),
                                         static_cast<unsigned int>(in.data.size()), level, 0, 30),
                BZ_OK);
      theirs.resize(n);
      // Streams written by libbz2 must decode alike on one thread and on several, not just those
      // written by this library.
      for (int threads : {1, 4}) {
        ASSERT_EQ(decompress(ZR_FORMAT_BZIP2, theirs, in.data.size(), &d, threads), ZR_OK) << in.name;
        EXPECT_TRUE(d == in.data) << in.name;
      }
    }
  }
}
#endif

}  // namespace
