// libzeroro-z against the system library: streams made by either side are
// read by the other, with every flush mode, piece size, dictionary, header
// field and the calls that copy, prime, resynchronise and stop at blocks.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "zlib_helpers.h"

namespace {

using namespace zrz_test;

// The underscore init functions take the caller's record size, which the zlib.h macros normally
// pass. A size that differs from the library's own is refused with Z_VERSION_ERROR.
constexpr int kSize = static_cast<int>(sizeof(z_stream));

// If symbol look-up led both sides to the same library, the other tests would compare it with
// itself and still pass. Path, version, function address and output bytes are therefore checked on
// their own here.
TEST(ZlibOracle, IsTheSystemLibraryAndNotOurs) {
  ZRZ_NEED_ORACLE();
  EXPECT_NE(zl.path.find("libz.so.1"), std::string::npos) << zl.path;
  EXPECT_STREQ(zl.zlibVersion(), "1.2.13");
  EXPECT_NE(reinterpret_cast<void*>(zl.deflate), reinterpret_cast<void*>(&::deflate));
  // dladdr names the file that holds an address, which shows that a plain call to deflate in this
  // program lands in the library under test.
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&::deflate), &info), 0);
  EXPECT_NE(std::string(info.dli_fname).find("libzeroro-z"), std::string::npos) << info.dli_fname;
  // The two produce different bytes for the same text at level 6.
  const Bytes text = zrtest::text_like(100000, 3);
  EXPECT_NE(deflate_with(ours(), text, {}).data, deflate_with(theirs(), text, {}).data);
}

// Ours to theirs and theirs to ours, over the samples, for each format,
// level and strategy.
TEST(ZlibInterop, EveryLevelStrategyAndWrapBothWays) {
  ZRZ_NEED_ORACLE();
  struct Case {
    int window_bits, strategy;
  };
  // The sign and size of window_bits choose the format: 8 to 15 is a zlib wrapper, a negative
  // value is raw deflate, and 16 more is gzip, so 28 is gzip with a window of 12 bits.
  const Case cases[] = {{15, Z_DEFAULT_STRATEGY}, {-15, Z_DEFAULT_STRATEGY}, {31, Z_DEFAULT_STRATEGY},
                        {15, Z_FILTERED},         {15, Z_HUFFMAN_ONLY},      {-15, Z_RLE},
                        {31, Z_FIXED},            {9, Z_DEFAULT_STRATEGY},   {-10, Z_RLE},
                        {28, Z_FIXED},            {8, Z_DEFAULT_STRATEGY}};
  for (const auto& in : samples(96 * 1024)) {
    for (const Case& c : cases) {
      for (int level = 0; level <= 9; ++level) {
        DeflateOptions o;
        o.level = level;
        o.window_bits = c.window_bits;
        o.strategy = c.strategy;
        SCOPED_TRACE(in.name + " level " + std::to_string(level) + " wbits " + std::to_string(c.window_bits) +
                     " strategy " + std::to_string(c.strategy));
        const Result mine = deflate_with(ours(), in.data, o);
        ASSERT_TRUE(mine.ok) << mine.status;
        // zlib's deflate turns a window of 8 bits into 9 and writes that in the header, so a
        // reader opened with 8 would refuse the stream. Both directions read such streams with 9.
        const Result back = inflate_with(theirs(), mine.data, c.window_bits == 8 ? 9 : c.window_bits);
        ASSERT_TRUE(back.ok) << back.status;
        ASSERT_EQ(back.data, in.data);
        // The other direction runs only for levels 0, 3, 6 and 9, which keeps the time down while
        // still covering stored, fast and slow matching.
        if (level % 3 != 0) continue;
        const Result peer = deflate_with(theirs(), in.data, o);
        ASSERT_TRUE(peer.ok);
        const Result ours_back = inflate_with(ours(), peer.data, c.window_bits == 8 ? 9 : c.window_bits);
        ASSERT_TRUE(ours_back.ok) << ours_back.status;
        ASSERT_EQ(ours_back.data, in.data);
      }
    }
  }
}

// Whole corpus files at the default level, each way, with auto-detection.
TEST(ZlibInterop, WholeSamplesAutoDetected) {
  ZRZ_NEED_ORACLE();
  // Without a corpus the generated samples are up to 1 MiB; with one, up to 8 MiB of each file is
  // used.
  for (const auto& in : samples(0 == zrtest::corpus_files().size() ? 1 << 20 : 8 << 20)) {
    for (int wb : {15, 31}) {
      DeflateOptions o;
      o.window_bits = wb;
      const Result mine = deflate_with(ours(), in.data, o);
      ASSERT_TRUE(mine.ok);
      // 47 is 32 + 15: a full window and detection of a zlib or gzip header. Raw streams have no
      // header to detect, so they are not in the list of formats.
      EXPECT_EQ(inflate_with(theirs(), mine.data, 47).data, in.data) << in.name;
      const Result peer = deflate_with(theirs(), in.data, o);
      const Result r = inflate_with(ours(), peer.data, 47);
      EXPECT_TRUE(r.ok) << in.name << " " << r.status;
      EXPECT_EQ(r.data, in.data) << in.name;
    }
  }
}

// Pieces down to one byte of input and of output, on both coders.
TEST(ZlibInterop, AnyPieceSizesInAndOut) {
  ZRZ_NEED_ORACLE();
  const Bytes data = mixed_sample(60000, 11);
  // Each pair is the input piece and the output piece. {1, 65536} starves the input, {65536, 1}
  // the output, and {3, 7} makes the two boundaries drift against each other.
  const size_t pieces[][2] = {{1, 1}, {1, 65536}, {65536, 1}, {3, 7}, {4096, 17}, {SIZE_MAX, 5}};
  for (const auto& p : pieces) {
    SCOPED_TRACE(std::to_string(p[0]) + "/" + std::to_string(p[1]));
    for (int wb : {15, -15, 31}) {
      DeflateOptions o;
      o.window_bits = wb;
      o.in_piece = p[0];
      o.out_piece = p[1];
      const Result mine = deflate_with(ours(), data, o);
      ASSERT_TRUE(mine.ok) << mine.status;
      EXPECT_EQ(inflate_with(theirs(), mine.data, wb).data, data);
      // The peer writes in one go because this half tests our reader; the small pieces go to
      // inflate_with instead. Each flush value has to give the same data, although Z_FINISH
      // reports Z_BUF_ERROR on the way, which inflate_with accepts.
      o.in_piece = o.out_piece = SIZE_MAX;
      const Result peer = deflate_with(theirs(), data, o);
      for (int flush : {Z_NO_FLUSH, Z_SYNC_FLUSH, Z_FINISH}) {
        const Result r = inflate_with(ours(), peer.data, wb, p[0], p[1], flush);
        ASSERT_TRUE(r.ok) << r.status << " flush " << flush;
        ASSERT_EQ(r.data, data);
      }
    }
  }
}

// Small pieces with every kind of block writer and flush, so that each
// writer is cut off by a full output in every state it can be in.
TEST(ZlibInterop, SmallPiecesAtEveryWriterAndFlush) {
  ZRZ_NEED_ORACLE();
  const Bytes data = mixed_sample(40000, 13);
  struct Case {
    int level, strategy, window_bits, flush;
    size_t in_piece, out_piece;
  };
  // The columns are level, strategy, window bits, flush, input piece and output piece. An output
  // of 1 to 10 bytes makes the writer stop and resume inside block headers, codes and flush
  // markers.
  const Case cases[] = {
      {0, Z_DEFAULT_STRATEGY, 15, Z_NO_FLUSH, 5000, 1},   {0, Z_DEFAULT_STRATEGY, -15, Z_SYNC_FLUSH, 333, 7},
      {1, Z_DEFAULT_STRATEGY, 31, Z_FULL_FLUSH, 1000, 1}, {9, Z_DEFAULT_STRATEGY, 15, Z_NO_FLUSH, 1, 3},
      {6, Z_HUFFMAN_ONLY, -15, Z_BLOCK, 2000, 1},         {6, Z_RLE, 15, Z_PARTIAL_FLUSH, 777, 2},
      {6, Z_FIXED, 31, Z_SYNC_FLUSH, 4096, 1},            {6, Z_DEFAULT_STRATEGY, -9, Z_FULL_FLUSH, 1500, 1},
      {5, Z_FILTERED, 12, Z_NO_FLUSH, 10, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level) + " strategy " + std::to_string(c.strategy) + " flush " +
                 std::to_string(c.flush));
    DeflateOptions o;
    o.level = c.level;
    o.strategy = c.strategy;
    o.window_bits = c.window_bits;
    o.flush_every_kind = c.flush;
    o.in_piece = c.in_piece;
    o.out_piece = c.out_piece;
    const Result mine = deflate_with(ours(), data, o);
    ASSERT_TRUE(mine.ok) << mine.status;
    o.in_piece = o.out_piece = SIZE_MAX;
    // With the whole input as one piece, that piece is also the last and gets Z_FINISH, so the
    // flush kind of the case is not applied at all.
    const Result whole = deflate_with(ours(), data, o);
    // Only without flushes can the bytes be compared. A flush ends a block after every input
    // piece: 40000 bytes in pieces of 333 make 121 pieces and so 120 flushes, none of which the
    // whole run has.
    if (c.flush == Z_NO_FLUSH) {
      EXPECT_EQ(mine.data, whole.data) << "the same bytes whatever the output pieces";
    }
    const Result back = inflate_with(theirs(), mine.data, c.window_bits);
    ASSERT_TRUE(back.ok) << back.status;
    EXPECT_EQ(back.data, data);
  }
}

// After each flush, everything given so far can be read back from the
// output so far; after a full flush, a reader starting there needs nothing
// before it.
TEST(ZlibInterop, FlushModesMakeTheDataReadable) {
  ZRZ_NEED_ORACLE();
  const Bytes data = mixed_sample(200000, 12);
  for (int flush : {Z_PARTIAL_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_BLOCK}) {
    SCOPED_TRACE(flush);
    z_stream d{};
    ASSERT_EQ(deflateInit2_(&d, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION, kSize), Z_OK);
    // deflateBound counts a single finishing call, not the flushes in between. 200000 bytes in
    // steps of 25000 give 8 flushes, and each is allowed 64 more bytes.
    Bytes out(deflateBound(&d, data.size()) + 64 * 8);
    d.next_out = out.data();
    d.avail_out = static_cast<uInt>(out.size());
    size_t last_full = 0, last_full_in = 0;
    for (size_t pos = 0; pos < data.size(); pos += 25000) {
      d.next_in = const_cast<Bytef*>(data.data() + pos);
      d.avail_in = static_cast<uInt>(std::min<size_t>(25000, data.size() - pos));
      ASSERT_EQ(deflate(&d, flush), Z_OK);
      // The output is large enough for everything, so one call has to take the whole piece; input
      // left here would make the sizes below meaningless.
      ASSERT_EQ(d.avail_in, 0u);
      const size_t have = out.size() - d.avail_out;
      const size_t given = pos + 25000 > data.size() ? data.size() : pos + 25000;
      // The peer reads all that was given from the output so far.
      const Result r = inflate_with(theirs(), Bytes(out.begin(), out.begin() + have), -15);
      // The stream has no final block yet, so inflate_with comes back with ok false. The test
      // therefore looks at the decoded bytes and not at the status.
      ASSERT_EQ(r.data.size(), given);
      ASSERT_TRUE(std::equal(r.data.begin(), r.data.end(), data.begin()));
      // The first piece has no earlier flush point to start from. For the second, the tail starts
      // where the first flush ended and has to decode to the 25000 bytes given since then.
      if (flush == Z_FULL_FLUSH && pos > 0) {
        // Starting at the previous full flush point, without history.
        const Bytes tail(out.begin() + last_full, out.begin() + have);
        const Result t = inflate_with(theirs(), tail, -15);
        ASSERT_EQ(t.data.size(), given - last_full_in);
        ASSERT_TRUE(std::equal(t.data.begin(), t.data.end(), data.begin() + last_full_in));
      }
      // Both positions move together, one in the output and one in the input, and only after the
      // check above has used the previous pair.
      last_full = have;
      last_full_in = given;
    }
    // A second flush with no new input has nothing to do.
    EXPECT_EQ(deflate(&d, flush), Z_BUF_ERROR);
    // The flush just refused must not have harmed the stream: it can still be finished and read
    // back in full.
    ASSERT_EQ(deflate(&d, Z_FINISH), Z_STREAM_END);
    out.resize(out.size() - d.avail_out);
    EXPECT_EQ(deflateEnd(&d), Z_OK);
    EXPECT_EQ(inflate_with(theirs(), out, -15).data, data);
  }
}

TEST(ZlibInterop, PresetDictionariesBothWays) {
  ZRZ_NEED_ORACLE();
  const Bytes dict = zrtest::text_like(40000, 21);
  // The data repeats bytes 5000 to 25000 of the dictionary. A 32 KiB window keeps the dictionary
  // from offset 7232 on (40000 - 32768), so most of that range can be matched there.
  Bytes data(dict.begin() + 5000, dict.begin() + 25000);
  const Bytes more = zrtest::text_like(10000, 22);
  data.insert(data.end(), more.begin(), more.end());
  for (int wb : {15, -15, 12}) {
    SCOPED_TRACE(wb);
    for (bool mine_deflates : {true, false}) {
      z_stream d{};
      // The writer's functions come from one library and the reader's, chosen below, from the
      // other, so each dictionary crosses between the two.
      auto dinit = mine_deflates ? ::deflateInit2_ : Oracle::get().deflateInit2_;
      auto dset = mine_deflates ? ::deflateSetDictionary : Oracle::get().deflateSetDictionary;
      auto ddef = mine_deflates ? ::deflate : Oracle::get().deflate;
      auto dend = mine_deflates ? ::deflateEnd : Oracle::get().deflateEnd;
      ASSERT_EQ(dinit(&d, 6, Z_DEFLATED, wb, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION, kSize), Z_OK);
      ASSERT_EQ(dset(&d, dict.data(), static_cast<uInt>(dict.size())), Z_OK);
      const uLong dict_id = d.adler;
      // A zlib stream names its dictionary by the Adler-32 of all its bytes, even those that do
      // not fit in the window. A raw stream has no place for such an id, so nothing is compared
      // for it.
      if (wb > 0) {
        EXPECT_EQ(dict_id, ::adler32(1, dict.data(), static_cast<uInt>(dict.size())));
      }
      // The oracle table has no deflateGetDictionary, so only our writer is asked. It should
      // return the end of the dictionary, as much as the window holds: 32768 bytes for 15 bits,
      // 4096 for 12.
      if (mine_deflates) {
        Bytes got(32768);
        uInt n = 0;
        ASSERT_EQ(deflateGetDictionary(&d, got.data(), &n), Z_OK);
        const size_t want = std::min<size_t>(dict.size(), size_t{1} << std::abs(wb));
        ASSERT_EQ(n, want);
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, dict.end() - static_cast<long>(n)));
      }
      Bytes out(100000);
      d.next_in = const_cast<Bytef*>(data.data());
      d.avail_in = static_cast<uInt>(data.size());
      d.next_out = out.data();
      d.avail_out = static_cast<uInt>(out.size());
      ASSERT_EQ(ddef(&d, Z_FINISH), Z_STREAM_END);
      out.resize(d.total_out);
      dend(&d);
      EXPECT_LT(out.size(), 12000u) << "the dictionary was used";

      z_stream i{};
      auto iinit = mine_deflates ? Oracle::get().inflateInit2_ : ::inflateInit2_;
      auto iset = mine_deflates ? Oracle::get().inflateSetDictionary : ::inflateSetDictionary;
      auto iinf = mine_deflates ? Oracle::get().inflate : ::inflate;
      auto iend = mine_deflates ? Oracle::get().inflateEnd : ::inflateEnd;
      ASSERT_EQ(iinit(&i, wb, ZLIB_VERSION, kSize), Z_OK);
      Bytes back(data.size() + 10);
      i.next_in = out.data();
      i.avail_in = static_cast<uInt>(out.size());
      i.next_out = back.data();
      i.avail_out = static_cast<uInt>(back.size());
      int r = Z_OK;
      // A zlib reader stops after the header with Z_NEED_DICT and the id in adler, and takes the
      // dictionary then. A raw reader gets no such signal, so it has to be given the dictionary
      // before its first inflate call.
      if (wb > 0) {
        ASSERT_EQ(iinf(&i, Z_NO_FLUSH), Z_NEED_DICT);
        EXPECT_EQ(i.adler, dict_id);
        if (!mine_deflates) {
          EXPECT_EQ(iset(&i, dict.data(), 100), Z_DATA_ERROR) << "a wrong dictionary is refused";
        }
      }
      // After a refused dictionary the stream still waits for one, so the right one has to be
      // accepted on this second try.
      ASSERT_EQ(iset(&i, dict.data(), static_cast<uInt>(dict.size())), Z_OK);
      r = iinf(&i, Z_SYNC_FLUSH);  // (Z_FINISH would leave the window as it was)
      EXPECT_EQ(r, Z_STREAM_END);
      back.resize(i.total_out);
      EXPECT_EQ(back, data);
      if (!mine_deflates) {
        // The window holds the last bytes of the dictionary and the data.
        Bytes all = dict;
        // The data is 30000 bytes, so a 32768-byte window still holds the last 2768 bytes of the
        // dictionary in front of it. With 12 bits the 4096 bytes are all data.
        all.insert(all.end(), data.begin(), data.end());
        Bytes win(32768);
        uInt n = 0;
        ASSERT_EQ(inflateGetDictionary(&i, win.data(), &n), Z_OK);
        ASSERT_EQ(n, std::min<size_t>(all.size(), size_t{1} << std::abs(wb)));
        EXPECT_TRUE(std::equal(win.begin(), win.begin() + n, all.end() - static_cast<long>(n)));
      }
      iend(&i);
    }
  }
}

// A raw stream takes a dictionary again after a flush: the reader, given
// the same dictionary at the same point, reads the rest.
TEST(ZlibInterop, RawDictionaryAfterAFlush) {
  ZRZ_NEED_ORACLE();
  // Random bytes do not shrink by themselves. The 16000 bytes taken from the dictionary can fit in
  // under 1000 only as matches into it.
  const Bytes first = zrtest::text_like(20000, 23), dict = zrtest::random_bytes(20000, 24);
  Bytes second(dict.begin() + 3000, dict.begin() + 19000);
  z_stream d{};
  ASSERT_EQ(deflateInit2_(&d, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION, kSize), Z_OK);
  Bytes out(100000);
  d.next_in = first.data();
  d.avail_in = static_cast<uInt>(first.size());
  d.next_out = out.data();
  d.avail_out = static_cast<uInt>(out.size());
  ASSERT_EQ(deflate(&d, Z_NO_FLUSH), Z_OK);
  // The flush codes all the input given so far and ends on a byte. A raw stream takes a new
  // dictionary only at such a point, and cut is where the reader has to stop for it.
  ASSERT_EQ(deflate(&d, Z_SYNC_FLUSH), Z_OK);
  const size_t cut = d.total_out;
  ASSERT_EQ(deflateSetDictionary(&d, dict.data(), static_cast<uInt>(dict.size())), Z_OK);
  d.next_in = second.data();
  d.avail_in = static_cast<uInt>(second.size());
  ASSERT_EQ(deflate(&d, Z_NO_FLUSH), Z_OK);
  // After the Z_NO_FLUSH call the second part is still being worked on, so the stream is not at a
  // block boundary and the dictionary is refused. The stream has to stay usable for the finish
  // that follows.
  EXPECT_EQ(deflateSetDictionary(&d, dict.data(), 100), Z_STREAM_ERROR) << "not on a byte boundary";
  ASSERT_EQ(deflate(&d, Z_FINISH), Z_STREAM_END);
  out.resize(d.total_out);
  deflateEnd(&d);
  EXPECT_LT(out.size() - cut, 1000u) << "the dictionary was used";

  const Oracle& o = Oracle::get();
  z_stream i{};
  ASSERT_EQ(o.inflateInit2_(&i, -15, ZLIB_VERSION, kSize), Z_OK);
  Bytes back(first.size() + second.size());
  i.next_in = out.data();
  // The reader gets only the bytes before the cut, so it stops just where the writer changed its
  // dictionary. Going further would resolve distances against the wrong history.
  i.avail_in = static_cast<uInt>(cut);
  i.next_out = back.data();
  i.avail_out = static_cast<uInt>(back.size());
  ASSERT_EQ(o.inflate(&i, Z_SYNC_FLUSH), Z_OK);
  ASSERT_EQ(i.total_out, first.size());
  ASSERT_EQ(o.inflateSetDictionary(&i, dict.data(), static_cast<uInt>(dict.size())), Z_OK);
  // next_in already stands at the cut after the first call, so only the count is set for the rest.
  i.avail_in = static_cast<uInt>(out.size() - cut);
  ASSERT_EQ(o.inflate(&i, Z_FINISH), Z_STREAM_END);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), back.begin()));
  EXPECT_TRUE(std::equal(second.begin(), second.end(), back.begin() + first.size()));
  o.inflateEnd(&i);
}

// Level and strategy changes between pieces; the peer reads the result.
TEST(ZlibInterop, ParamsChangeMidStream) {
  ZRZ_NEED_ORACLE();
  const Bytes data = mixed_sample(400000, 31);
  const int plan[][2] = {{1, Z_DEFAULT_STRATEGY}, {9, Z_FILTERED}, {0, Z_DEFAULT_STRATEGY}, {4, Z_RLE},
                         {6, Z_HUFFMAN_ONLY},    {2, Z_FIXED},    {7, Z_DEFAULT_STRATEGY}, {8, Z_DEFAULT_STRATEGY}};
  for (int wb : {15, -11, 31}) {
    z_stream d{};
    ASSERT_EQ(deflateInit2_(&d, 3, Z_DEFLATED, wb, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION, kSize), Z_OK);
    // deflateParams may flush what was written under the old settings, and it gives Z_BUF_ERROR
    // when there is no room for that, so the buffer has 1000 bytes to spare.
    Bytes out(deflateBound(&d, data.size()) + 1000);
    d.next_out = out.data();
    d.avail_out = static_cast<uInt>(out.size());
    const size_t piece = data.size() / 8;
    for (int k = 0; k < 8; ++k) {
      d.next_in = const_cast<Bytef*>(data.data() + k * piece);
      d.avail_in = static_cast<uInt>(k == 7 ? data.size() - k * piece : piece);
      ASSERT_EQ(deflate(&d, Z_NO_FLUSH), Z_OK);
      // The settings change after each piece, so the first 50000 bytes are written at level 3 from
      // the init call and entry k takes effect from piece k + 1.
      ASSERT_EQ(deflateParams(&d, plan[k][0], plan[k][1]), Z_OK);
    }
    ASSERT_EQ(deflate(&d, Z_FINISH), Z_STREAM_END);
    out.resize(d.total_out);
    EXPECT_EQ(deflateEnd(&d), Z_OK);
    const Result r = inflate_with(theirs(), out, wb);
    ASSERT_TRUE(r.ok) << wb;
    EXPECT_EQ(r.data, data);
  }
  z_stream d{};
  ASSERT_EQ(deflateInit_(&d, 6, ZLIB_VERSION, kSize), Z_OK);
  // Levels end at 9 and strategies at Z_FIXED, which is 4, so 10 and 5 are each one past the
  // range.
  EXPECT_EQ(deflateParams(&d, 10, 0), Z_STREAM_ERROR);
  EXPECT_EQ(deflateParams(&d, 5, 5), Z_STREAM_ERROR);
  EXPECT_EQ(deflateTune(&d, 8, 16, 128, 1024), Z_OK);
  deflateEnd(&d);
}

// A copy taken mid-stream finishes on its own, and both say the same.
TEST(ZlibInterop, CopiesGoOnIndependently) {
  ZRZ_NEED_ORACLE();
  const Bytes data = mixed_sample(700000, 41);
  const size_t first = 650000;
  for (int wb : {15, 31, -9}) {
    SCOPED_TRACE(wb);
    z_stream a{};
    ASSERT_EQ(deflateInit2_(&a, 6, Z_DEFLATED, wb, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION, kSize), Z_OK);
    Bytes head(300);  // a small output, so the copy is taken with a block half written
    a.next_in = data.data();
    a.avail_in = static_cast<uInt>(first);
    a.next_out = head.data();
    a.avail_out = static_cast<uInt>(head.size());
    ASSERT_EQ(deflate(&a, Z_NO_FLUSH), Z_OK);
    // A full output with input left shows that the writer was stopped midway. The copy then has to
    // carry over pending output and unread input, not just the window.
    ASSERT_EQ(a.avail_out, 0u);
    z_stream b{};
    // The copy takes over next_in and avail_in as well, so both writers go on from the same input
    // byte. Each gets an output buffer of its own in the loop.
    ASSERT_EQ(deflateCopy(&b, &a), Z_OK);
    Bytes outs[2];
    // The first writer is finished and freed before the second one runs, so a copy that shared
    // memory with its source would fail here.
    for (int k = 0; k < 2; ++k) {
      z_stream* s = k ? &b : &a;
      Bytes buf(800000);
      s->next_out = buf.data();
      s->avail_out = static_cast<uInt>(buf.size());
      while (s->avail_in > 0) ASSERT_EQ(deflate(s, Z_NO_FLUSH), Z_OK);
      s->next_in = data.data() + first;
      s->avail_in = static_cast<uInt>(data.size() - first);
      ASSERT_EQ(deflate(s, Z_FINISH), Z_STREAM_END);
      // Both outputs start with the same 300 bytes, written before the copy was made.
      outs[k] = head;
      outs[k].insert(outs[k].end(), buf.data(), s->next_out);
      EXPECT_EQ(deflateEnd(s), Z_OK);
    }
    EXPECT_EQ(outs[0], outs[1]);
    EXPECT_EQ(inflate_with(theirs(), outs[1], wb).data, data);

    // inflateCopy half way through reading it.
    z_stream i{};
    ASSERT_EQ(inflateInit2_(&i, wb, ZLIB_VERSION, kSize), Z_OK);
    Bytes part(100000);
    i.next_in = outs[0].data();
    i.avail_in = static_cast<uInt>(outs[0].size() / 2);
    i.next_out = part.data();
    i.avail_out = static_cast<uInt>(part.size());
    ASSERT_EQ(inflate(&i, Z_NO_FLUSH), Z_OK);
    z_stream j{};
    ASSERT_EQ(inflateCopy(&j, &i), Z_OK);
    for (z_stream* s : {&i, &j}) {
      // What was decoded before the copy belongs to both readers, so each result starts with the
      // used part of that buffer, found from the reader's own avail_out.
      Bytes got(part.begin(), part.begin() + (part.size() - s->avail_out));
      Bytes rest(data.size());
      // Goes back over input that was offered but not read. If the half is 1000 bytes and 200 are
      // unread, reading goes on at 800. This has to come before the next line, which overwrites
      // avail_in.
      s->next_in = outs[0].data() + outs[0].size() / 2 - s->avail_in;
      s->avail_in = static_cast<uInt>(outs[0].size() - (outs[0].size() / 2 - s->avail_in));
      s->next_out = rest.data();
      s->avail_out = static_cast<uInt>(rest.size());
      ASSERT_EQ(inflate(s, Z_FINISH), Z_STREAM_END);
      got.insert(got.end(), rest.data(), s->next_out);
      EXPECT_EQ(got, data);
      EXPECT_EQ(inflateEnd(s), Z_OK);
    }
  }
}

TEST(ZlibInterop, PrimedBitsOnBothSides) {
  ZRZ_NEED_ORACLE();
  const Bytes data = zrtest::text_like(30000, 51);
  // An empty fixed block (10 bits) primed in front of the data, twice.
  z_stream d{};
  ASSERT_EQ(deflateInit2_(&d, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION, kSize), Z_OK);
  // Bits go in from the lowest up. The value 2 gives 0 for "not the last block", then 1 and 0 for
  // the fixed type, and the seven zero bits left are the end-of-block code.
  ASSERT_EQ(deflatePrime(&d, 10, 2), Z_OK);
  ASSERT_EQ(deflatePrime(&d, 10, 2), Z_OK);
  int bits = -1;
  unsigned pending = 0;
  ASSERT_EQ(deflatePending(&d, &pending, &bits), Z_OK);
  // Two blocks of 10 bits make 20: two whole bytes are pending and 4 bits are left over.
  EXPECT_EQ(bits, 4);
  // At most 16 bits can be primed in one call. The refused call must add nothing, or the stream
  // read back below would be damaged.
  EXPECT_EQ(deflatePrime(&d, 17, 0), Z_BUF_ERROR);
  Bytes out(40000);
  d.next_in = const_cast<Bytef*>(data.data());
  d.avail_in = static_cast<uInt>(data.size());
  d.next_out = out.data();
  d.avail_out = static_cast<uInt>(out.size());
  ASSERT_EQ(deflate(&d, Z_FINISH), Z_STREAM_END);
  out.resize(d.total_out);
  deflateEnd(&d);
  EXPECT_EQ(inflate_with(theirs(), out, -15).data, data);

  // Bits primed mid-stream follow the data before them, which is first
  // brought to a byte; the peer reads both parts.
  for (int level : {0, 1, 6}) {
    z_stream m{};
    ASSERT_EQ(deflateInit2_(&m, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION, kSize), Z_OK);
    Bytes mid(80000);
    m.next_in = data.data();
    m.avail_in = 10000;
    m.next_out = mid.data();
    m.avail_out = static_cast<uInt>(mid.size());
    ASSERT_EQ(deflate(&m, Z_NO_FLUSH), Z_OK);
    ASSERT_EQ(deflatePrime(&m, 10, 2), Z_OK);
    // next_in already stands after the first 10000 bytes, so only the count is set. The primed
    // block is empty and adds nothing to the data read back.
    m.avail_in = static_cast<uInt>(data.size() - 10000);
    ASSERT_EQ(deflate(&m, Z_FINISH), Z_STREAM_END);
    mid.resize(m.total_out);
    deflateEnd(&m);
    EXPECT_EQ(inflate_with(theirs(), mid, -15).data, data) << level;
  }

  // The reader is given the first byte (or two) by inflatePrime instead.
  const Result peer = deflate_with(theirs(), data, {6, -15});
  for (int n : {1, 2}) {
    z_stream i{};
    ASSERT_EQ(inflateInit2_(&i, -15, ZLIB_VERSION, kSize), Z_OK);
    // Deflate reads each byte from its lowest bit, so the first byte goes in the low half: bytes
    // 0x34 and 0x12 are primed as 0x1234 with 16 bits.
    const int value = n == 1 ? peer.data[0] : peer.data[0] | (peer.data[1] << 8);
    ASSERT_EQ(inflatePrime(&i, 8 * n, value), Z_OK);
    EXPECT_EQ(inflatePrime(&i, 17, 0), Z_STREAM_ERROR);
    Bytes back(data.size());
    // The primed bytes are skipped in the input, since the reader would otherwise see them twice.
    i.next_in = const_cast<Bytef*>(peer.data.data() + n);
    i.avail_in = static_cast<uInt>(peer.data.size() - n);
    i.next_out = back.data();
    i.avail_out = static_cast<uInt>(back.size());
    EXPECT_EQ(inflate(&i, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(back, data);
    inflateEnd(&i);
  }
}

// gzip header fields written by one side are read by the other, including
// when the header arrives one byte at a time.
TEST(ZlibInterop, GzipHeaderFieldsBothWays) {
  ZRZ_NEED_ORACLE();
  const Bytes data = zrtest::text_like(5000, 61);
  unsigned char extra[] = "\x41\x42\x04\x00xtra";
  unsigned char name[] = "file name.txt";
  unsigned char comment[] = "a comment";
  for (bool mine_deflates : {true, false}) {
    for (int hcrc : {0, 1}) {
      // The writer keeps the pointer to this record and reads it when the header is written, so
      // the record and its strings have to live until deflate has run.
      gz_header h{};
      h.text = 1;
      h.time = 1234567890;
      h.os = 11;
      h.extra = extra;
      // The field contains a zero byte, so its length has to be given in full; the null that
      // closes the literal is not counted.
      h.extra_len = 8;
      h.name = name;
      h.comment = comment;
      h.hcrc = hcrc;
      z_stream d{};
      const Oracle& o = Oracle::get();
      ASSERT_EQ((mine_deflates ? ::deflateInit2_ : o.deflateInit2_)(&d, 6, Z_DEFLATED, 31, 8, 0, ZLIB_VERSION, kSize), Z_OK);
      // The header has to be set after init and before the first deflate call, which writes it.
      ASSERT_EQ((mine_deflates ? ::deflateSetHeader : o.deflateSetHeader)(&d, &h), Z_OK);
      Bytes out(10000);
      d.next_in = const_cast<Bytef*>(data.data());
      d.avail_in = static_cast<uInt>(data.size());
      d.next_out = out.data();
      d.avail_out = static_cast<uInt>(out.size());
      ASSERT_EQ((mine_deflates ? ::deflate : o.deflate)(&d, Z_FINISH), Z_STREAM_END);
      out.resize(d.total_out);
      (mine_deflates ? ::deflateEnd : o.deflateEnd)(&d);

      // One byte per call stops the reader inside every header field, so its progress through each
      // of them has to survive between calls.
      for (size_t piece : {size_t{1}, out.size()}) {
        z_stream i{};
        auto init = mine_deflates ? o.inflateInit2_ : ::inflateInit2_;
        auto inf = mine_deflates ? o.inflate : ::inflate;
        ASSERT_EQ(init(&i, 47, ZLIB_VERSION, kSize), Z_OK);
        gz_header g{};
        unsigned char gx[4], gn[64], gc[64];
        g.extra = gx;
        // Only the first 4 of the 8 bytes fit, and the rest must be dropped without writing past
        // gx. extra_len still reports the full 8, which tells a caller that the field was cut.
        g.extra_max = sizeof(gx);  // shorter than the field: cut
        g.name = gn;
        g.name_max = sizeof(gn);
        g.comment = gc;
        g.comm_max = sizeof(gc);
        ASSERT_EQ((mine_deflates ? o.inflateGetHeader : ::inflateGetHeader)(&i, &g), Z_OK);
        Bytes back(data.size());
        i.next_out = back.data();
        i.avail_out = static_cast<uInt>(back.size());
        int r = Z_OK;
        for (size_t pos = 0; pos < out.size() && r == Z_OK;) {
          const size_t n = std::min(piece, out.size() - pos);
          i.next_in = out.data() + pos;
          i.avail_in = static_cast<uInt>(n);
          r = inf(&i, Z_NO_FLUSH);
          // Moves on by what was consumed. The loop also ends on any result but Z_OK, so an error
          // shows up in the check below it.
          pos += n - i.avail_in;
        }
        EXPECT_EQ(r, Z_STREAM_END);
        EXPECT_EQ(back, data);
        EXPECT_EQ(g.done, 1);
        EXPECT_EQ(g.text, 1);
        EXPECT_EQ(g.time, 1234567890u);
        EXPECT_EQ(g.os, 11);
        EXPECT_EQ(g.extra_len, 8u);
        EXPECT_EQ(std::memcmp(gx, extra, 4), 0);
        EXPECT_STREQ(reinterpret_cast<char*>(gn), "file name.txt");
        EXPECT_STREQ(reinterpret_cast<char*>(gc), "a comment");
        EXPECT_EQ(g.hcrc, hcrc);
        // For a gzip stream adler holds the CRC-32 of the output, not an Adler-32.
        EXPECT_EQ(i.adler, ::crc32(0, data.data(), static_cast<uInt>(data.size())));
        (mine_deflates ? o.inflateEnd : ::inflateEnd)(&i);
      }
    }
  }
}

// Damage inside one full-flush segment: inflateSync finds the next one and
// the rest reads back exactly.
TEST(ZlibInterop, SyncRecoversAfterDamage) {
  ZRZ_NEED_ORACLE();
  const Bytes data = mixed_sample(120000, 71);
  for (bool mine_deflates : {true, false}) {
    DeflateOptions o;
    o.window_bits = -15;
    // 120000 bytes in pieces of 30000 give three full flushes and a finishing piece, so there are
    // four segments that can be read on their own.
    o.in_piece = 30000;
    o.flush_every_kind = Z_FULL_FLUSH;
    Bytes z = deflate_with(mine_deflates ? ours() : theirs(), data, o).data;
    // Where the segments start: just after each 00 00 FF FF marker.
    std::vector<size_t> marks;
    for (size_t k = 0; k + 4 <= z.size(); ++k)
      if (z[k] == 0 && z[k + 1] == 0 && z[k + 2] == 0xFF && z[k + 3] == 0xFF) marks.push_back(k + 4);
    ASSERT_GE(marks.size(), 3u);
    // Damages every seventh byte of the first segment but stays 10 bytes away from both ends, so
    // the marker that inflateSync looks for is still there.
    for (size_t k = 10; k < marks[0] - 10; k += 7) z[k] ^= 0x5A;
    z_stream i{};
    ASSERT_EQ(inflateInit2_(&i, -15, ZLIB_VERSION, kSize), Z_OK);
    // Damaged codes can decode to more than the original, so there is room for twice the data and
    // the reader is not stopped by a full buffer instead of an error.
    Bytes out(data.size() * 2);
    i.next_in = z.data();
    i.avail_in = static_cast<uInt>(z.size());
    i.next_out = out.data();
    i.avail_out = static_cast<uInt>(out.size());
    int r = inflate(&i, Z_NO_FLUSH);
    int syncs = 0;
    size_t resumed_at = 0;
    // A resumed reader could meet an error again, so the sync is repeated, with a limit that keeps
    // the test from running on.
    while (r == Z_DATA_ERROR && syncs < 50) {
      EXPECT_NE(i.msg, nullptr);
      ASSERT_EQ(inflateSync(&i), Z_OK);
      ++syncs;
      resumed_at = i.total_out;
      // Output from before the sync is worthless, so the buffer starts again and in the end holds
      // only what was decoded after the last sync.
      out.assign(out.size(), 0);
      i.next_out = out.data();
      i.avail_out = static_cast<uInt>(out.size());
      r = inflate(&i, Z_NO_FLUSH);
    }
    ASSERT_EQ(r, Z_STREAM_END);
    ASSERT_GE(syncs, 1);
    // The output after the sync is the tail from some segment start.
    const size_t got = out.size() - i.avail_out;
    ASSERT_GT(got, 0u);
    // Each segment holds 30000 bytes of input and recovery starts at a segment, so the recovered
    // length is a multiple of that: 90000 if only the first one is lost.
    ASSERT_EQ(got % 30000, 0u);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + got, data.end() - static_cast<long>(got)));
    (void)resumed_at;
    inflateEnd(&i);
  }
  z_stream i{};
  ASSERT_EQ(inflateInit2_(&i, -15, ZLIB_VERSION, kSize), Z_OK);
  // With no input there is nothing to search, which is a buffer error. Input without a marker is a
  // data error instead, and all of it counts as read.
  EXPECT_EQ(inflateSync(&i), Z_BUF_ERROR);
  const Bytes noise = zrtest::random_bytes(1000, 5);
  i.next_in = noise.data();
  i.avail_in = 1000;
  EXPECT_EQ(inflateSync(&i), Z_DATA_ERROR);
  EXPECT_EQ(i.avail_in, 0u);
  inflateEnd(&i);
}

// Z_BLOCK stops after the header and at every block end; Z_TREES also after
// each block header. data_type tells where the reader is.
TEST(ZlibInterop, BlockStopsAndDataType) {
  ZRZ_NEED_ORACLE();
  const Bytes data = mixed_sample(300000, 81);
  DeflateOptions o;
  o.window_bits = 15;
  const Bytes z = deflate_with(theirs(), data, o).data;
  for (int flush : {Z_BLOCK, Z_TREES}) {
    z_stream i{};
    ASSERT_EQ(inflateInit2_(&i, 15, ZLIB_VERSION, kSize), Z_OK);
    Bytes out(data.size());
    i.next_in = const_cast<Bytef*>(z.data());
    i.avail_in = static_cast<uInt>(z.size());
    i.next_out = out.data();
    i.avail_out = static_cast<uInt>(out.size());
    // The first call reads just the two bytes of the zlib header and stops before any block, with
    // bit 128 of data_type set as at a block end.
    int r = inflate(&i, flush);
    ASSERT_EQ(r, Z_OK);
    EXPECT_EQ(i.total_out, 0u) << "the first stop is after the header";
    EXPECT_EQ(i.total_in, 2u);
    EXPECT_EQ(i.data_type & 128, 128);
    int block_ends = 0, header_ends = 0;
    bool saw_last = false;
    while (r == Z_OK) {
      r = inflate(&i, flush);
      // Bit 128 marks a block end, 64 that the block is the last one, and 256 the end of a block
      // header. The low bits count the unused bits of the last byte read.
      if (i.data_type & 128) {
        ++block_ends;
        EXPECT_LT(i.data_type & 63, 8);
        // A reader started here, given the unused bits and the last 32 KiB
        // as its dictionary, reads the rest.
        if (!(i.data_type & 64) && r == Z_OK && block_ends <= 4) {
          const int bits = i.data_type & 7;
          const size_t at = i.total_in, done = i.total_out;
          z_stream j{};
          ASSERT_EQ(inflateInit2_(&j, -15, ZLIB_VERSION, kSize), Z_OK);
          if (bits) {
            // A block can end inside a byte, and its unused bits are the high ones. With 3 bits
            // left the byte is shifted right by 5, and those 3 bits are primed before the next
            // whole byte is read.
            ASSERT_EQ(inflatePrime(&j, bits, z[at - 1] >> (8 - bits)), Z_OK);
          }
          // Early in the stream less than a full window has been decoded, so the dictionary is
          // then just what there is.
          const size_t dict = std::min<size_t>(done, 32768);
          ASSERT_EQ(inflateSetDictionary(&j, data.data() + done - dict, static_cast<uInt>(dict)), Z_OK);
          Bytes rest(data.size() - done);
          j.next_in = z.data() + at;
          // The new reader is raw, so it ends at the last block and leaves the checksum at the end
          // of the zlib stream unread.
          j.avail_in = static_cast<uInt>(z.size() - at);
          j.next_out = rest.data();
          j.avail_out = static_cast<uInt>(rest.size());
          EXPECT_EQ(inflate(&j, Z_FINISH), Z_STREAM_END);
          EXPECT_TRUE(std::equal(rest.begin(), rest.end(), data.begin() + done)) << "restart at " << at;
          inflateEnd(&j);
        }
      }
      if (i.data_type & 256) ++header_ends;
      if (i.data_type & 64) saw_last = true;
    }
    ASSERT_EQ(r, Z_STREAM_END);
    EXPECT_TRUE(saw_last);
    EXPECT_GE(block_ends, 3);
    if (flush == Z_TREES) {
      EXPECT_GE(header_ends, block_ends - 1);
    } else {
      EXPECT_EQ(header_ends, 0);
    }
    EXPECT_EQ(out, data);
    inflateEnd(&i);
  }
}

// Both callbacks of inflateBack share this record. It does not own the input, which has to outlive
// the call; pos counts the bytes handed out, not those decoded.
struct BackIo {
  const Bytes* in;
  size_t pos = 0, piece;
  Bytes out;
};
// Lends a slice of the input without copying it. At the end the length is 0, which inflateBack
// takes as no more input.
unsigned back_in(void* d, const unsigned char** buf) {
  BackIo* io = static_cast<BackIo*>(d);
  const size_t n = std::min(io->piece, io->in->size() - io->pos);
  *buf = io->in->data() + io->pos;
  io->pos += n;
  return static_cast<unsigned>(n);
}
// The bytes lie in the window, which is used again, so they are copied out at once. Returning 0
// lets decoding go on; any other value would stop it.
int back_out(void* d, unsigned char* p, unsigned n) {
  static_cast<BackIo*>(d)->out.insert(static_cast<BackIo*>(d)->out.end(), p, p + n);
  return 0;
}

TEST(ZlibInterop, InflateBackReadsRawStreams) {
  ZRZ_NEED_ORACLE();
  const Bytes data = mixed_sample(250000, 91);
  DeflateOptions o;
  o.window_bits = -15;
  for (bool mine : {true, false}) {
    Bytes z = deflate_with(mine ? ours() : theirs(), data, o).data;
    z.insert(z.end(), {1, 2, 3, 4, 5, 6, 7, 8});  // what follows the stream stays unread
    for (size_t piece : {size_t{1}, size_t{13}, size_t{65536}}) {
      // The caller supplies the window, and it has to hold 1 << 15 bytes for the 15 bits given
      // below.
      unsigned char window[32768];
      z_stream s{};
      ASSERT_EQ(inflateBackInit_(&s, 15, window, ZLIB_VERSION, kSize), Z_OK);
      BackIo io{&z, 0, piece, {}};
      EXPECT_EQ(inflateBack(&s, back_in, &io, back_out, &io), Z_STREAM_END);
      EXPECT_EQ(io.out, data);
      // Unread input is in two places: bytes lent to the decoder but not used, and bytes never
      // asked for. Their sum has to be the 8 added ones, whatever the piece size.
      const size_t unread = s.avail_in + (z.size() - io.pos);
      EXPECT_EQ(unread, 8u) << piece;
      EXPECT_EQ(inflateBackEnd(&s), Z_OK);
    }
  }
  // Bad data stops with a data error and a message; cut data with a
  // buffer error once the input function has no more.
  Bytes cut = deflate_with(ours(), data, o).data;
  cut.resize(cut.size() / 2);
  const Bytes bad[] = {{0x07, 0x00}, {0x63, 0x00, 0x42, 0x00, 0x00}, cut};
  for (const Bytes& z : bad) {
    unsigned char window[32768];
    z_stream s{};
    ASSERT_EQ(inflateBackInit_(&s, 15, window, ZLIB_VERSION, kSize), Z_OK);
    BackIo io{&z, 0, 4096, {}};
    const int r = inflateBack(&s, back_in, &io, back_out, &io);
    // The size tells the cut stream from the two short damaged ones.
    if (z.size() > 100) {
      EXPECT_EQ(r, Z_BUF_ERROR);
      // inflateBack gives Z_BUF_ERROR for a failed output function too; a null next_in says that
      // it was the input that ran out.
      EXPECT_EQ(s.next_in, nullptr);
    } else {
      EXPECT_EQ(r, Z_DATA_ERROR);
      EXPECT_NE(s.msg, nullptr);
    }
    EXPECT_EQ(inflateBackEnd(&s), Z_OK);
  }
}

// Every level and strategy stays within deflateBound, and the one-call
// functions within compressBound.
TEST(ZlibBound, HoldsAtEveryLevelAndStrategy) {
  std::vector<Bytes> inputs = {{}, {7}, zrtest::random_bytes(100, 1), zrtest::random_bytes(70000, 2),
                               zrtest::random_bytes(600000, 3), Bytes(300000, 0), mixed_sample(500000, 4)};
  for (const Bytes& in : inputs) {
    for (int wb : {15, -15, 31, 9}) {
      for (int strategy = 0; strategy <= Z_FIXED; ++strategy) {
        // Inputs over 100000 bytes run only at levels 0, 3, 6 and 9; the smaller ones run at all
        // ten.
        for (int level = 0; level <= 9; level += (in.size() > 100000 ? 3 : 1)) {
          z_stream d{};
          ASSERT_EQ(deflateInit2_(&d, level, Z_DEFLATED, wb, 8, strategy, ZLIB_VERSION, kSize), Z_OK);
          // The bound depends on the wrapper and settings of this stream, so it is asked for after
          // init. The output gets exactly that many bytes, and one Z_FINISH call has to be enough.
          const uLong bound = deflateBound(&d, in.size());
          Bytes out(bound);
          d.next_in = const_cast<Bytef*>(in.data());
          d.avail_in = static_cast<uInt>(in.size());
          d.next_out = out.data();
          d.avail_out = static_cast<uInt>(out.size());
          ASSERT_EQ(deflate(&d, Z_FINISH), Z_STREAM_END)
              << "size " << in.size() << " level " << level << " strategy " << strategy << " wbits " << wb;
          deflateEnd(&d);
        }
      }
    }
    uLong n = compressBound(in.size());
    Bytes out(n);
    for (int level = 0; level <= 9; level += 3) {
      // The length goes in as the room and comes back as the size used, so it is set again for
      // every level; otherwise the next one would get only the last compressed size.
      n = out.size();
      ASSERT_EQ(compress2(out.data(), &n, in.data(), in.size(), level), Z_OK);
      // The spare byte keeps the buffer from being empty when the input is.
      Bytes back(in.size() + 1);
      uLong m = back.size();
      ASSERT_EQ(uncompress(back.data(), &m, out.data(), n), Z_OK);
      ASSERT_EQ(m, in.size());
      EXPECT_TRUE(std::equal(in.begin(), in.end(), back.begin()));
    }
  }
}

TEST(ZlibOneCall, CompressAndUncompressResults) {
  ZRZ_NEED_ORACLE();
  const Bytes data = zrtest::text_like(50000, 101);
  Bytes z(compressBound(data.size()));
  uLong zn = z.size();
  ASSERT_EQ(compress(z.data(), &zn, data.data(), data.size()), Z_OK);
  z.resize(zn);
  EXPECT_EQ(inflate_with(theirs(), z, 15).data, data);
  uLong small = 100;
  Bytes tiny(100);
  EXPECT_EQ(compress(tiny.data(), &small, data.data(), data.size()), Z_BUF_ERROR);
  EXPECT_EQ(compress2(tiny.data(), &small, data.data(), data.size(), 12), Z_STREAM_ERROR);

  Bytes back(data.size());
  // The source length works both ways as well: it goes in 10 bytes too long and has to come back
  // as the length of the stream alone.
  uLong n = back.size(), src = z.size() + 10;  // a longer source: uncompress2 says what it used
  Bytes padded = z;
  padded.resize(z.size() + 10, 0xEE);
  ASSERT_EQ(uncompress2(back.data(), &n, padded.data(), &src), Z_OK);
  EXPECT_EQ(src, z.size());
  EXPECT_EQ(back, data);
  n = 1000;
  EXPECT_EQ(uncompress(back.data(), &n, z.data(), z.size()), Z_BUF_ERROR);
  // The spare room decides the result. Three missing bytes cut into the 4-byte checksum, so all
  // the data is decoded with 100 bytes left over, and the fault can only lie in the input. With a
  // full output it would be Z_BUF_ERROR.
  Bytes roomy(data.size() + 100);
  n = roomy.size();
  EXPECT_EQ(uncompress(roomy.data(), &n, z.data(), z.size() - 3), Z_DATA_ERROR) << "truncated";
  Bytes bad = z;
  // Changes the compression method in the first header byte, so the stream is refused before any
  // data is decoded.
  bad[0] ^= 1;
  n = back.size();
  EXPECT_EQ(uncompress(back.data(), &n, bad.data(), bad.size()), Z_DATA_ERROR);
  n = 0;
  EXPECT_EQ(uncompress(back.data(), &n, z.data(), z.size()), Z_BUF_ERROR);
}

TEST(ZlibChecksums, AgreeWithThePeer) {
  ZRZ_NEED_ORACLE();
  const Bytes data = zrtest::random_bytes(200000, 111);
  EXPECT_EQ(std::memcmp(get_crc_table(), zl.get_crc_table(), 256 * sizeof(z_crc_t)), 0);
  // A null buffer asks for the start value, which is 1 for Adler-32 and 0 for CRC-32.
  EXPECT_EQ(adler32(0, nullptr, 0), 1u);
  EXPECT_EQ(crc32(0, nullptr, 0), 0u);
  zrtest::Rng rng(5);
  for (int k = 0; k < 50; ++k) {
    // Two lengths below 100000 keep a + b inside the 200000 bytes of data.
    const size_t a = rng.below(100000), b = rng.below(100000);
    const uLong start = rng.next() & 0xFFFFFFFF;
    // Both 16-bit halves of an Adler-32 are remainders modulo 65521, so the random start is
    // reduced before it is put in each half; a larger half would not be a valid checksum.
    const uLong seed_a = zl.adler32(start % 65521 | ((start % 65521) << 16), data.data(), static_cast<uInt>(a));
    EXPECT_EQ(adler32(start % 65521 | ((start % 65521) << 16), data.data(), static_cast<uInt>(a)), seed_a);
    EXPECT_EQ(adler32_z(1, data.data(), a), zl.adler32(1, data.data(), static_cast<uInt>(a)));
    EXPECT_EQ(crc32(start, data.data(), static_cast<uInt>(a)), zl.crc32(start, data.data(), static_cast<uInt>(a)));
    EXPECT_EQ(crc32_z(0, data.data(), a), zl.crc32(0, data.data(), static_cast<uInt>(a)));
    const uLong c1 = crc32(0, data.data(), static_cast<uInt>(a));
    // The second part starts from a fresh checksum, as if computed elsewhere. Combining needs only
    // the two values and the length of the second part.
    const uLong c2 = crc32(0, data.data() + a, static_cast<uInt>(b));
    const uLong whole = crc32(0, data.data(), static_cast<uInt>(a + b));
    EXPECT_EQ(crc32_combine(c1, c2, static_cast<z_off_t>(b)), whole);
    EXPECT_EQ(crc32_combine64(c1, c2, static_cast<z_off64_t>(b)), whole);
    // The same combination in two steps: an operator is made from the length alone and then
    // applied to the two values.
    EXPECT_EQ(crc32_combine_op(c1, c2, crc32_combine_gen(static_cast<z_off_t>(b))), whole);
    EXPECT_EQ(crc32_combine_op(c1, c2, crc32_combine_gen64(static_cast<z_off64_t>(b))), whole);
    const uLong a1 = adler32(1, data.data(), static_cast<uInt>(a));
    const uLong a2 = adler32(1, data.data() + a, static_cast<uInt>(b));
    EXPECT_EQ(adler32_combine(a1, a2, static_cast<z_off_t>(b)), adler32(1, data.data(), static_cast<uInt>(a + b)));
    EXPECT_EQ(adler32_combine64(a1, a2, static_cast<z_off64_t>(b)), zl.adler32_combine(a1, a2, static_cast<z_off_t>(b)));
  }
  EXPECT_STREQ(zlibVersion(), "1.2.13");
  auto code = [](size_t n) -> uLong { return n == 4 ? 1 : n == 8 ? 2 : 3; };
  // The low byte holds four sizes of two bits each. With a 4-byte uInt and 8 bytes for the other
  // three it is 1 + 8 + 32 + 128 = 169.
  EXPECT_EQ(zlibCompileFlags() & 0xFF,
            code(sizeof(uInt)) | code(sizeof(uLong)) << 2 | code(sizeof(void*)) << 4 | code(sizeof(z_off_t)) << 6);
  EXPECT_STREQ(zError(Z_DATA_ERROR), "data error");
  EXPECT_STREQ(zError(Z_NEED_DICT), "need dictionary");
}

}  // namespace
