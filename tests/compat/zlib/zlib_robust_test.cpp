// libzeroro-z on bad input and bad calls: damaged streams end in a data
// error with a message and never reach outside the caller's buffers; the
// caller's allocator carries every state and a failing one is reported;
// misuse gives the documented codes.
#include <gtest/gtest.h>

#include <algorithm>

#include "zlib_helpers.h"

namespace {

using namespace zrz_test;

// Drives the zlib-compatible C interface directly through z_stream records and compares return
// codes, messages, counters and output. The damaged-stream tests pass their input through
// guarded_inflate, which feeds it in small pieces and inspects the memory around the output; where
// the peer library is present, its verdict on the same bytes is compared as well. The allocator
// tests hook Counting into a stream's zalloc, zfree and opaque and expect its live count to be
// back at zero after the matching End calls. The remaining tests walk single streams through wrong
// or unusual call orders. No state passes from one test to another.
constexpr int kSize = static_cast<int>(sizeof(z_stream));

// Takes ints so that character literals and values such as 0xE9 can share one list without
// narrowing errors; the cast keeps just the low eight bits.
Bytes hex(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<uint8_t>(x));
  return b;
}

// A zlib stream of `deflate` data around the given raw bytes (no check).
Bytes zwrap(const Bytes& raw) {
  // Two more bytes make room for the header. 0x789C is 30876, or 31 * 996, so it passes the
  // header's divisibility check.
  Bytes b(raw.size() + 2);
  b[0] = 0x78;
  b[1] = 0x9C;
  std::copy(raw.begin(), raw.end(), b.begin() + 2);
  return b;
}

// Runs our inflate over in, pieces of in_piece, into a buffer with guard
// bytes on both sides of every room given; returns the final status.
int guarded_inflate(const Bytes& in, int wbits, size_t in_piece, size_t room, std::string* msg, Bytes* out) {
  z_stream s{};
  EXPECT_EQ(inflateInit2_(&s, wbits, ZLIB_VERSION, kSize), Z_OK);
  // The room sits in the middle of the buffer with 32 bytes of 0xA5 before and after it, hence the
  // extra 64.
  Bytes buf(room + 64, 0xA5);
  const Bytes in_copy = in;
  size_t pos = 0;
  int r = Z_OK;
  // Z_BUF_ERROR is no reason to stop, since it also occurs when a piece was too small. The loop
  // gives up after three calls in a row that found the input used up and produced nothing, so
  // truncated or empty input still ends.
  for (int idle = 0; idle < 3;) {
    const size_t n = std::min(in_piece, in.size() - pos);
    s.next_in = in.data() + pos;
    s.avail_in = static_cast<uInt>(n);
    s.next_out = buf.data() + 32;
    s.avail_out = static_cast<uInt>(room);
    r = inflate(&s, Z_NO_FLUSH);
    // Advances by what inflate consumed, not by what was offered, so unread bytes are offered
    // again in the next round.
    pos += n - s.avail_in;
    const size_t got = static_cast<size_t>(s.next_out - (buf.data() + 32));
    EXPECT_LE(got, room);
    // The guards are checked after every call, because the same room is reused each time and a
    // stray write should be noticed where it happens.
    for (size_t k = 0; k < 32; ++k) {
      EXPECT_EQ(buf[k], 0xA5) << "written before the room";
      EXPECT_EQ(buf[32 + room + k], 0xA5) << "written after the room";
    }
    // Must be copied out now: the next call writes over the same room.
    if (out) out->insert(out->end(), buf.data() + 32, s.next_out);
    // Z_STREAM_END, Z_DATA_ERROR and every other code apart from these two are final.
    if (r != Z_OK && r != Z_BUF_ERROR) break;
    idle = (pos == in.size() && got == 0) ? idle + 1 : 0;
  }
  EXPECT_EQ(in, in_copy) << "the input was changed";
  if (msg) *msg = s.msg ? s.msg : "";
  inflateEnd(&s);
  return r;
}

// Each case runs four times, with pieces of 1 byte or 1 MiB and rooms of 1 byte or 64 KiB, so the
// error has to be found both in one go and when inflate is suspended at nearly every byte.
TEST(ZlibMalformed, HandMadeStreamsGiveDataErrorsWithMessages) {
  const Bytes good_raw = deflate_with(ours(), zrtest::text_like(3000, 1), {6, -15}).data;
  // wbits picks the format the reader expects: 15 for zlib, -15 for raw deflate, 31 for gzip, and
  // 9 for zlib with a window of at most 512 bytes.
  struct Case {
    const char* what;
    int wbits;
    Bytes data;
  };
  Bytes bad_adler = deflate_with(ours(), zrtest::text_like(3000, 1), {6, 15}).data;
  // A zlib stream ends in its Adler-32, so this leaves the compressed data intact and spoils just
  // the check value.
  bad_adler.back() ^= 1;
  Bytes bad_crc = deflate_with(ours(), zrtest::text_like(3000, 1), {6, 31}).data;
  // The gzip trailer is four CRC bytes followed by four length bytes. Size - 6 falls in the CRC,
  // and size - 2 below falls in the length.
  bad_crc[bad_crc.size() - 6] ^= 1;
  Bytes bad_len = deflate_with(ours(), zrtest::text_like(3000, 1), {6, 31}).data;
  bad_len[bad_len.size() - 2] ^= 1;
  // Flag value 2 announces a header CRC; 0x12, 0x34 is a wrong one, and 3, 0 after it is an empty
  // final block.
  Bytes bad_hcrc = {0x1f, 0x8b, 8, 2, 0, 0, 0, 0, 0, 3, 0x12, 0x34, 3, 0};
  // Some rows decoded: 0x789D is 30877, which leaves 1 when divided by 31. In the stored block the
  // length is 0x0005 but its complement reads 0xFEFA instead of 0xFFFA. 0xFD starts a dynamic
  // block whose five count bits are 31, giving 257 + 31 = 288 symbols where 286 is the limit. The
  // far distance row emits one literal and then asks for a copy from 2 bytes back.
  const Case cases[] = {
      {"header check", 15, hex({0x78, 0x9D, 3, 0})},
      {"method", 15, hex({0x79, 0x1C, 3, 0})},
      {"window size", 9, hex({0x78, 0x9C, 3, 0})},
      {"block type 3", -15, hex({0x07, 0})},
      {"stored lengths", -15, hex({0x01, 0x05, 0x00, 0xFA, 0xFE, 1, 2, 3, 4, 5})},
      {"too many symbols", -15, hex({0xFD, 0xFF, 0xFF, 0xFF})},
      {"code lengths over-subscribed", -15, hex({0x05, 0xE0, 0x93, 0x24, 0x49, 0x92, 0x24, 0x49, 0x92, 0x00})},
      {"repeat at start", -15, hex({0x05, 0x00, 0x24, 0x49, 0x02, 0x00, 0x00})},
      {"distance too far back", -15, hex({0x63, 0x00, 0x42, 0x00, 0x00})},
      {"gzip method", 31, hex({0x1f, 0x8b, 7, 0, 0, 0, 0, 0, 0, 3, 3, 0})},
      {"gzip reserved flags", 31, hex({0x1f, 0x8b, 8, 0xE0, 0, 0, 0, 0, 0, 3, 3, 0})},
      {"gzip header crc", 31, bad_hcrc},
      {"adler", 15, bad_adler},
      {"crc", 31, bad_crc},
      {"length", 31, bad_len},
      {"raw as zlib", 15, good_raw},
      {"zlib as gzip only", 31, zwrap(good_raw)},
  };
  const Oracle& zl = Oracle::get();
  for (const Case& c : cases) {
    // The peer agrees that each one is bad.
    if (zl.ok()) {
      EXPECT_EQ(inflate_with(theirs(), c.data, c.wbits).status, Z_DATA_ERROR) << c.what;
    }
    for (size_t piece : {size_t{1}, size_t{1} << 20}) {
      for (size_t room : {size_t{1}, size_t{1} << 16}) {
        std::string msg;
        EXPECT_EQ(guarded_inflate(c.data, c.wbits, piece, room, &msg, nullptr), Z_DATA_ERROR)
            << c.what << " piece " << piece << " room " << room;
        EXPECT_FALSE(msg.empty()) << c.what;
      }
    }
  }
  // A cut stream is not an error until the caller says it is all there.
  Bytes cut = deflate_with(ours(), zrtest::text_like(30000, 1), {6, 15}).data;
  // Half the stream is valid as far as it goes, so the reader runs out of input rather than
  // finding damage.
  cut.resize(cut.size() / 2);
  EXPECT_EQ(guarded_inflate(cut, 15, 100, 4096, nullptr, nullptr), Z_BUF_ERROR);
  z_stream s{};
  ASSERT_EQ(inflateInit_(&s, ZLIB_VERSION, kSize), Z_OK);
  Bytes out(100000);
  s.next_in = cut.data();
  s.avail_in = static_cast<uInt>(cut.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  // The output has room for all 30000 bytes, so Z_BUF_ERROR here can only come from the missing
  // input.
  EXPECT_EQ(inflate(&s, Z_FINISH), Z_BUF_ERROR);
  inflateEnd(&s);
}

// Random damage: never a fault, never a write outside the room; a stream we
// accept is one the peer accepts with the same bytes.
TEST(ZlibMalformed, RandomDamageAgreesWithThePeer) {
  ZRZ_NEED_ORACLE();
  const Bytes data = mixed_sample(20000, 3);
  zrtest::Rng rng(77);
  // Streams with dynamic, fixed and stored blocks and distance-1 runs.
  struct Source {
    // Chooses which library compresses the sample, so that damaged streams from both encoders are
    // tried.
    bool peer;
    int level, strategy;
  };
  const Source sources[] = {{true, 6, Z_DEFAULT_STRATEGY}, {false, 1, Z_FIXED}, {false, 0, 0}, {false, 6, Z_RLE}};
  for (const Source& src : sources) {
    for (int wb : {15, -15, 31}) {
      DeflateOptions o;
      o.level = src.level;
      o.strategy = src.strategy;
      o.window_bits = wb;
      const Bytes z = deflate_with(src.peer ? theirs() : ours(), data, o).data;
      for (int trial = 0; trial < 100; ++trial) {
        Bytes bad = z;
        const int hits = 1 + static_cast<int>(rng.below(4));
        // The mask is 1 to 255 and never 0, so each hit really changes its byte, though a later
        // hit on the same byte may undo it.
        for (int h = 0; h < hits; ++h) bad[rng.below(static_cast<uint32_t>(bad.size()))] ^= 1 + rng.below(255);
        // Every fifth trial is also cut, possibly down to nothing.
        if (trial % 5 == 0) bad.resize(rng.below(static_cast<uint32_t>(bad.size())));
        Bytes mine;
        std::string msg;
        // The piece size follows trial % 3 and the room trial % 2, so every six trials cover all
        // four pairings of small and large.
        const size_t piece = trial % 3 == 0 ? 1 : 997;
        const int r = guarded_inflate(bad, wb, piece, trial % 2 ? 1 : 8192, &msg, &mine);
        ASSERT_TRUE(r == Z_STREAM_END || r == Z_DATA_ERROR || r == Z_BUF_ERROR) << r;
        if (r == Z_DATA_ERROR) {
          EXPECT_FALSE(msg.empty());
        }
        const Result peer = inflate_with(theirs(), bad, wb);
        // Compares acceptance alone: damage may show up as Z_DATA_ERROR on one side and as missing
        // input on the other.
        EXPECT_EQ(r == Z_STREAM_END, peer.ok) << "trial " << trial << " wbits " << wb << " ours " << r << " " << msg;
        if (r == Z_STREAM_END && peer.ok) {
          EXPECT_EQ(mine, peer.data);
        }
      }
    }
  }
}

struct Counting {
  // live is the number of blocks not yet released and total the number granted. With fail_at = k
  // the first k requests succeed and all later ones fail; -1 never fails.
  long live = 0, total = 0, fail_at = -1;
  // Static, because zlib takes plain function pointers; the counter itself arrives through opaque.
  static voidpf alloc(voidpf opaque, uInt items, uInt size) {
    Counting* c = static_cast<Counting*>(opaque);
    if (c->fail_at >= 0 && c->total >= c->fail_at) return Z_NULL;
    ++c->total;
    ++c->live;
    // Widened before multiplying, so the product isn't computed in the narrower uInt.
    return std::malloc(static_cast<size_t>(items) * size);
  }
  static void release(voidpf opaque, voidpf p) {
    --static_cast<Counting*>(opaque)->live;
    std::free(p);
  }
};

// One counter serves five streams: a deflater, its copy, an inflater, its copy, and an inflateBack
// reader. Its final live count therefore covers all of them together.
TEST(ZlibAllocator, EveryStateIsTheCallersAndAllIsFreed) {
  const Bytes data = mixed_sample(200000, 5);
  Counting c;
  z_stream d{};
  d.zalloc = Counting::alloc;
  d.zfree = Counting::release;
  d.opaque = &c;
  ASSERT_EQ(deflateInit2_(&d, 6, Z_DEFLATED, 31, 8, 0, ZLIB_VERSION, kSize), Z_OK);
  EXPECT_GE(c.total, 3);
  z_stream d2{};
  // The bound is asked for after init, since it depends on the stream's settings and gzip wrapper.
  Bytes out(deflateBound(&d, data.size()));
  d.next_in = const_cast<Bytef*>(data.data());
  d.avail_in = 100000;
  d.next_out = out.data();
  d.avail_out = static_cast<uInt>(out.size());
  ASSERT_EQ(deflate(&d, Z_NO_FLUSH), Z_OK);
  // Copied in mid-stream, when there is real state to duplicate; the copy must use the same
  // allocator and opaque.
  ASSERT_EQ(deflateCopy(&d2, &d), Z_OK);
  EXPECT_EQ(d2.opaque, &c);
  // next_in is not set again: deflate has already moved it past the first 100000 bytes.
  d.avail_in = static_cast<uInt>(data.size() - 100000);
  ASSERT_EQ(deflate(&d, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(deflateEnd(&d), Z_OK);
  // The copy never reached Z_FINISH, so ending it reports discarded data; its memory must be
  // released all the same, which the live count at the end confirms.
  EXPECT_EQ(deflateEnd(&d2), Z_DATA_ERROR) << "freed before the end";
  // Cut to the true compressed length, because the halves fed to inflate below are computed from
  // out.size().
  out.resize(d.total_out);

  z_stream i{};
  i.zalloc = Counting::alloc;
  i.zfree = Counting::release;
  i.opaque = &c;
  ASSERT_EQ(inflateInit2_(&i, 31, ZLIB_VERSION, kSize), Z_OK);
  Bytes back(data.size());
  i.next_in = out.data();
  i.avail_in = static_cast<uInt>(out.size() / 2);
  i.next_out = back.data();
  i.avail_out = static_cast<uInt>(back.size());
  ASSERT_EQ(inflate(&i, Z_NO_FLUSH), Z_OK);
  z_stream j{};
  ASSERT_EQ(inflateCopy(&j, &i), Z_OK);
  i.avail_in = static_cast<uInt>(out.size() - out.size() / 2);
  ASSERT_EQ(inflate(&i, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(back, data);
  EXPECT_EQ(inflateEnd(&i), Z_OK);
  // Unlike deflateEnd, inflateEnd returns Z_OK for a stream stopped halfway.
  EXPECT_EQ(inflateEnd(&j), Z_OK);
  // inflateBack works in a window supplied by the caller, here 32 KiB to match 15 window bits.
  unsigned char window[1 << 15];
  z_stream b{};
  b.zalloc = Counting::alloc;
  b.zfree = Counting::release;
  b.opaque = &c;
  ASSERT_EQ(inflateBackInit_(&b, 15, window, ZLIB_VERSION, kSize), Z_OK);
  EXPECT_EQ(inflateBackEnd(&b), Z_OK);
  EXPECT_EQ(c.live, 0);
}

// The k-th allocation fails: the call that needed it says Z_MEM_ERROR and
// whatever was allocated is given back.
TEST(ZlibAllocator, FailingAllocatorGivesMemError) {
  const Bytes data = zrtest::text_like(50000, 6);
  // The test doesn't need to know how many allocations a call makes: small k hits init, and larger
  // k hits later calls or nothing.
  for (long k = 0; k < 8; ++k) {
    SCOPED_TRACE(k);
    Counting c;
    c.fail_at = k;
    z_stream d{};
    d.zalloc = Counting::alloc;
    d.zfree = Counting::release;
    d.opaque = &c;
    int r = deflateInit2_(&d, 6, Z_DEFLATED, 31, 8, 0, ZLIB_VERSION, kSize);
    if (r == Z_OK) {
      Bytes out(deflateBound(&d, data.size()));
      d.next_in = const_cast<Bytef*>(data.data());
      d.avail_in = static_cast<uInt>(data.size());
      d.next_out = out.data();
      d.avail_out = static_cast<uInt>(out.size());
      // Either result is accepted, as memory may also be requested after init.
      r = deflate(&d, Z_FINISH);
      EXPECT_TRUE(r == Z_STREAM_END || r == Z_MEM_ERROR) << r;
      deflateEnd(&d);
    } else {
      // No End call follows a failed init, so init itself has to return what it had already
      // obtained.
      EXPECT_EQ(r, Z_MEM_ERROR);
    }
    EXPECT_EQ(c.live, 0);

    // A fresh counter, so that k counts the inflater's own requests from zero.
    Counting ci;
    ci.fail_at = k;
    z_stream i{};
    i.zalloc = Counting::alloc;
    i.zfree = Counting::release;
    i.opaque = &ci;
    const Bytes z = deflate_with(ours(), data, {6, 15}).data;
    r = inflateInit_(&i, ZLIB_VERSION, kSize);
    if (r == Z_OK) {
      Bytes back(data.size());
      i.next_in = const_cast<Bytef*>(z.data());
      // Only half the input, so the stream can't finish in this call and its history has to be
      // kept for a next one.
      i.avail_in = static_cast<uInt>(z.size() / 2);
      i.next_out = back.data();
      i.avail_out = static_cast<uInt>(back.size());
      r = inflate(&i, Z_NO_FLUSH);  // needs the window to go on
      EXPECT_TRUE(r == Z_OK || r == Z_MEM_ERROR) << r;
      inflateEnd(&i);
    } else {
      EXPECT_EQ(r, Z_MEM_ERROR);
    }
    EXPECT_EQ(ci.live, 0);
  }
}

TEST(ZlibCalls, MisuseGivesTheDocumentedCodes) {
  z_stream s{};
  // Init: version and record size, parameters.
  EXPECT_EQ(deflateInit_(&s, 6, "2.0.0", kSize), Z_VERSION_ERROR);
  EXPECT_EQ(deflateInit_(&s, 6, ZLIB_VERSION, kSize - 8), Z_VERSION_ERROR);
  EXPECT_EQ(inflateInit_(&s, nullptr, kSize), Z_VERSION_ERROR);
  EXPECT_EQ(deflateInit_(nullptr, 6, ZLIB_VERSION, kSize), Z_STREAM_ERROR);
  EXPECT_EQ(inflateInit_(nullptr, ZLIB_VERSION, kSize), Z_STREAM_ERROR);
  struct Bad {
    int level, method, wbits, mem, strategy;
  };
  // Each row takes the valid set 6, 8, 15, 8, 0 and spoils one field. 16 + 8 and -8 show that
  // window bits of 8 are refused for gzip and raw streams, while the zlib form is accepted below.
  for (const Bad& b : {Bad{10, 8, 15, 8, 0}, Bad{6, 7, 15, 8, 0}, Bad{6, 8, 16 + 8, 8, 0}, Bad{6, 8, -8, 8, 0},
                       Bad{6, 8, 7, 8, 0}, Bad{6, 8, 15, 0, 0}, Bad{6, 8, 15, 10, 0}, Bad{6, 8, 15, 8, 5},
                       Bad{-2, 8, 15, 8, 0}, Bad{6, 8, -16, 8, 0}})
    EXPECT_EQ(deflateInit2_(&s, b.level, b.method, b.wbits, b.mem, b.strategy, ZLIB_VERSION, kSize), Z_STREAM_ERROR)
        << b.level << " " << b.wbits;
  for (int wb : {7, -7, -16, 16 + 7, 64})
    EXPECT_EQ(inflateInit2_(&s, wb, ZLIB_VERSION, kSize), Z_STREAM_ERROR) << wb;

  // windowBits 8 for a zlib stream is made 9, and the header says so.
  ASSERT_EQ(deflateInit2_(&s, 6, Z_DEFLATED, 8, 8, 0, ZLIB_VERSION, kSize), Z_OK);
  Bytes out(64);
  s.next_in = reinterpret_cast<const Bytef*>("abc");
  s.avail_in = 3;
  s.next_out = out.data();
  s.avail_out = 64;
  ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  // The low digit 8 is the deflate method; the high digit 1 means a window of 2^(1 + 8) = 512
  // bytes, that is 9 bits.
  EXPECT_EQ(out[0], 0x18);
  EXPECT_EQ(deflate(&s, Z_NO_FLUSH), Z_STREAM_ERROR) << "only Z_FINISH after the end";
  // Repeating Z_FINISH on a finished stream is harmless and gives the same answer.
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(deflateEnd(&s), Z_OK);

  // Calls on a stream that was never made, or after its end.
  z_stream none{};
  EXPECT_EQ(deflate(&none, Z_NO_FLUSH), Z_STREAM_ERROR);
  EXPECT_EQ(inflate(&none, Z_NO_FLUSH), Z_STREAM_ERROR);
  EXPECT_EQ(deflateEnd(&none), Z_STREAM_ERROR);
  EXPECT_EQ(inflateEnd(&none), Z_STREAM_ERROR);
  EXPECT_EQ(inflateReset(nullptr), Z_STREAM_ERROR);
  EXPECT_EQ(inflateMark(nullptr), -65536L);
  EXPECT_EQ(inflateCodesUsed(nullptr), static_cast<unsigned long>(-1));

  // No progress possible: Z_BUF_ERROR, and the stream goes on.
  ASSERT_EQ(deflateInit_(&s, 6, ZLIB_VERSION, kSize), Z_OK);
  s.next_out = out.data();
  s.avail_out = 0;
  // Any readable byte will do as input, since with no output room the call is refused.
  s.next_in = out.data();
  s.avail_in = 1;
  EXPECT_EQ(deflate(&s, Z_NO_FLUSH), Z_BUF_ERROR);
  EXPECT_EQ(deflateSetHeader(&s, nullptr), Z_STREAM_ERROR) << "not a gzip stream";
  EXPECT_EQ(deflate(&s, 7), Z_STREAM_ERROR);
  // With room again and no new input the call succeeds, which shows that the earlier errors did
  // not spoil the stream.
  s.avail_out = 64;
  s.avail_in = 0;
  EXPECT_EQ(deflate(&s, Z_NO_FLUSH), Z_OK);
  EXPECT_EQ(deflateSetDictionary(&s, out.data(), 10), Z_STREAM_ERROR) << "a zlib dictionary after the start";
  EXPECT_EQ(deflateReset(&s), Z_OK);
  EXPECT_EQ(s.total_in, 0u);
  EXPECT_EQ(deflateEnd(&s), Z_OK);

  ASSERT_EQ(inflateInit_(&s, ZLIB_VERSION, kSize), Z_OK);
  // A null input pointer is allowed as long as avail_in is 0; the result is lack of progress, not
  // misuse.
  s.next_in = nullptr;
  s.avail_in = 0;
  s.next_out = out.data();
  s.avail_out = 64;
  EXPECT_EQ(inflate(&s, Z_NO_FLUSH), Z_BUF_ERROR);
  EXPECT_EQ(inflateGetHeader(&s, nullptr), Z_STREAM_ERROR) << "not a gzip reader";
  EXPECT_EQ(inflateSetDictionary(&s, out.data(), 4), Z_STREAM_ERROR) << "no dictionary asked for";
  EXPECT_EQ(inflateUndermine(&s, 1), Z_DATA_ERROR);
  EXPECT_EQ(inflateValidate(&s, 0), Z_OK);
  // The refused window size must leave the stream usable, as the next call switches the same one
  // to raw deflate.
  EXPECT_EQ(inflateReset2(&s, 5), Z_STREAM_ERROR);
  EXPECT_EQ(inflateReset2(&s, -15), Z_OK);
  EXPECT_EQ(inflateResetKeep(&s), Z_OK);
  EXPECT_EQ(inflateSyncPoint(&s), 0);
  EXPECT_EQ(inflateEnd(&s), Z_OK);

  // inflateValidate(0) lets a wrong check value through.
  Bytes z = deflate_with(ours(), zrtest::text_like(1000, 2), {6, 15}).data;
  // The last byte belongs to the Adler-32, so the data still decodes and only the check is wrong.
  z.back() ^= 0xFF;
  ASSERT_EQ(inflateInit_(&s, ZLIB_VERSION, kSize), Z_OK);
  ASSERT_EQ(inflateValidate(&s, 0), Z_OK);
  Bytes back(2000);
  s.next_in = z.data();
  s.avail_in = static_cast<uInt>(z.size());
  s.next_out = back.data();
  s.avail_out = static_cast<uInt>(back.size());
  EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(inflateEnd(&s), Z_OK);
}

// deflate's data type guess: text, or binary for control codes.
TEST(ZlibCalls, DeflateGuessesTheDataType) {
  struct Case {
    Bytes data;
    int type;
  };
  // Tab, line ends and bytes from 0x80 up go with text, whereas a single 0x01 makes the data
  // binary. The codes in the last row don't rule out text by themselves, but with no text byte
  // beside them the answer is binary.
  const Case cases[] = {{zrtest::text_like(5000, 1), Z_TEXT},
                        {zrtest::random_bytes(5000, 2), Z_BINARY},
                        {hex({'a', '\t', 'b', '\r', '\n', 0xE9}), Z_TEXT},
                        {hex({'a', 'b', 0x01}), Z_BINARY},
                        {hex({7, 8, 11, 12, 26, 27}), Z_BINARY}};
  for (const Case& c : cases) {
    z_stream s{};
    ASSERT_EQ(deflateInit_(&s, 6, ZLIB_VERSION, kSize), Z_OK);
    // The guess is made during compression, so init leaves it open.
    EXPECT_EQ(s.data_type, Z_UNKNOWN);
    Bytes out(10000);
    s.next_in = c.data.data();
    s.avail_in = static_cast<uInt>(c.data.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(s.data_type, c.type) << c.data.size();
    deflateEnd(&s);
  }
}

// What follows a stream stays in the caller's input, and the totals count
// exactly the stream, as readers of concatenated members need.
TEST(ZlibCalls, BytesAfterTheStreamStayUnread) {
  const Bytes data = zrtest::text_like(20000, 9);
  for (int wb : {15, -15, 31}) {
    Bytes z = deflate_with(ours(), data, {6, wb}).data;
    const size_t stream = z.size();
    // Ten bytes that belong to no stream; stream above keeps the length before them.
    z.insert(z.end(), {9, 8, 7, 6, 5, 4, 3, 2, 1, 0});
    for (size_t piece : {size_t{1}, size_t{5}, z.size()}) {
      z_stream s{};
      ASSERT_EQ(inflateInit2_(&s, wb, ZLIB_VERSION, kSize), Z_OK);
      Bytes back(data.size());
      s.next_out = back.data();
      // Set once for the whole loop: the output buffer fits the data exactly, and inflate moves
      // next_out along itself.
      s.avail_out = static_cast<uInt>(back.size());
      size_t pos = 0;
      int r = Z_OK;
      // Any status but Z_OK ends the loop, so a stall with Z_BUF_ERROR fails the check below
      // instead of looping forever.
      while (r == Z_OK) {
        const size_t n = std::min(piece, z.size() - pos);
        s.next_in = z.data() + pos;
        s.avail_in = static_cast<uInt>(n);
        r = inflate(&s, Z_NO_FLUSH);
        pos += n - s.avail_in;
      }
      EXPECT_EQ(r, Z_STREAM_END);
      // Raw deflate has no trailer to absorb bytes read ahead, so whole bytes taken in beyond the
      // last code must be handed back for this to hold.
      EXPECT_EQ(pos, stream) << "wbits " << wb << " piece " << piece;
      EXPECT_EQ(s.total_in, stream);
      EXPECT_EQ(s.total_out, data.size());
      EXPECT_EQ(back, data);
      inflateEnd(&s);
    }
  }
}

}  // namespace
