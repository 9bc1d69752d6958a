// The deflate-compatible encoder end to end: the caller's pipeline (parse,
// choose, write blocks, trailer) over many inputs and settings, checked by
// inflating with zlib (raw, zlib-wrapped and gzip-wrapped) and, where
// installed, libdeflate and isa-l; output cut into one-byte pieces must equal
// one-shot output.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_data.h"
#include "zeroro.h"

#if defined(ZR_HAVE_ZLIB)
#include "support/zlib_peer.h"
#endif
#if defined(ZR_HAVE_DEFLATE)
#include <libdeflate.h>
#endif
#if defined(ZR_HAVE_ISAL)
#include <isa-l/igzip_lib.h>
#endif

namespace {

using zrtest::Bytes;

// SelectThenDynamic asks the encoder for its choice and then writes a dynamic block whatever the
// answer, which runs the dynamic writer after a selection over the same pairs.
enum class Writer { Select, Fixed, Dynamic, Stored, SelectThenDynamic };

struct Options {
  LZ77Level level = LZ77LevelDefault;
  LZ77Checksum checksum = LZ77ChecksumAdler32;
  Writer writer = Writer::Select;
  // The last chunk ignores this and is parsed with FlushFinal.
  LZ77Flush chunk_flush = FlushNone;  // flush mode at the end of each input chunk
  size_t chunk_bytes = 0;             // 0: the whole input in one chunk
  // Can lower the room offered to the parser but not raise it above the buffer's capacity.
  int32_t pair_room = 0;              // 0: the internal buffer's full capacity
  bool caller_pairs = false;          // point the state at a buffer of our own
  int32_t out_piece = 0;              // 0: ample room; else room per writer call
  Bytes dictionary;
};

// Body and trailer are kept apart so that check_stream can inflate the body raw and also put a
// zlib or gzip header in front of the two.
struct Encoded {
  Bytes body;     // the deflate blocks
  Bytes trailer;  // what Flush wrote
};

// Calls a writer until it stops asking for room, `piece` bytes at a time.
template <class Call>
Status drain_writer(Bytes& out, int32_t piece, Call call) {
  // Grows `out` by one room, lets the writer fill the tail, then trims to what was written. With
  // 100 bytes present, a room of 65536 and 65000 left over, 536 bytes were written and `out` ends
  // at 636.
  for (;;) {
    const size_t before = out.size();
    // "Ample" is 64 KiB: more than most blocks need, and growing the buffer
    // geometrically keeps thousands of small blocks from re-filling memory.
    const int32_t room = piece > 0 ? piece : (1 << 16);
    if (out.capacity() < before + static_cast<size_t>(room)) out.reserve(2 * (before + static_cast<size_t>(room)));
    out.resize(before + static_cast<size_t>(room));
    // Taken after the resize, which may have moved the storage.
    uint8_t* dst = out.data() + before;
    int32_t left = room;
    const Status s = call(&dst, &left);
    out.resize(before + static_cast<size_t>(room - left));
    // The writer reports its progress twice, by pointer and by remaining count, and the two must
    // agree.
    EXPECT_EQ(dst, out.data() + before + (room - left));
    if (s != StatusDstFull) return s;
  }
}

// Runs the encoder in the order it expects: set the LZ77 status, parse, record the pairs, set the
// Huffman status, write one block, and repeat until a writer reports the stream's end. The final
// status and the trailer come last.
Encoded encode(const Bytes& data, const Options& opt) {
  Encoded r;
  LZ77EncodeState* st = nullptr;
  EXPECT_EQ(veksEncodeLZ77InitAlloc_8u(opt.level, opt.checksum, &st), StatusOk);
  // Set before the first parse call, so that the first bytes can already match into it.
  if (!opt.dictionary.empty()) {
    EXPECT_EQ(veksEncodeLZ77SetDictionary_8u(opt.dictionary.data(), static_cast<int32_t>(opt.dictionary.size()), st),
              StatusOk);
  }
  std::vector<LZ77Pair> own(opt.caller_pairs ? 5000 : 0);
  if (opt.caller_pairs) {
    // Hands over an empty buffer: no pairs yet, capacity 5000. `own` has to live as long as the
    // state uses it, which is why it sits at function scope.
    EXPECT_EQ(veksEncodeLZ77SetPairs_8u(own.data(), 0, 5000, st), StatusOk);
  }

  size_t pos = 0;
  const size_t chunk = opt.chunk_bytes ? opt.chunk_bytes : (data.empty() ? 1 : data.size());
  bool ended = false;
  while (!ended) {
    // At this point pos is where the previous chunk ended. 60000 bytes in chunks of 7000 give
    // eight full chunks and a ninth of 4000, which gets FlushFinal. Empty data makes the first
    // chunk the last, so a final block is still written.
    const size_t chunk_end = std::min(data.size(), pos + chunk);
    const bool last_chunk = chunk_end == data.size();
    const LZ77Flush flush = last_chunk ? FlushFinal : opt.chunk_flush;
    // One parse call, then one block for what it produced.
    for (;;) {
      EXPECT_EQ(veksEncodeLZ77SetStatus_8u(DeflateStatusLZ77, st), StatusOk);
      LZ77Pair* pairs;
      int32_t pair_pos, pair_len;
      // Before the parse, pair_len is used as the room in the buffer; after the switch to the
      // Huffman status, the same call's pair_len is used as the number of pairs to write.
      EXPECT_EQ(veksEncodeLZ77GetPairs_8u(&pairs, &pair_pos, &pair_len, st), StatusOk);
      int32_t room = opt.caller_pairs ? 5000 : pair_len;
      if (opt.pair_room > 0 && opt.pair_room < room) room = opt.pair_room;
      const uint8_t* src = data.data() + pos;
      const uint8_t* src_start = src;
      int32_t src_len = static_cast<int32_t>(chunk_end - pos);
      LZ77Pair* out = pairs;
      const Status ps = veksEncodeLZ77_8u(&src, &src_len, &out, &room, flush, st);
      // StatusDstFull means that the pair room ran out. The input not yet taken stays in this
      // chunk for another round, so one chunk can produce several blocks.
      EXPECT_TRUE(ps == StatusOk || ps == StatusDstFull) << ps;
      pos = static_cast<size_t>(src - data.data());
      // Tells the state how many pairs the parse produced; without this, the query below could not
      // report them to the writers.
      EXPECT_EQ(veksEncodeLZ77SetPairs_8u(pairs, static_cast<int32_t>(out - pairs), pair_len, st), StatusOk);
      EXPECT_EQ(veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, st), StatusOk);
      EXPECT_EQ(veksEncodeLZ77GetPairs_8u(&pairs, &pair_pos, &pair_len, st), StatusOk);

      // A stored block's BFINAL follows the flush alone, so the last chunk's
      // FlushFinal is passed on only once the parser has taken all of it.
      const LZ77Flush block_flush = pos == chunk_end ? flush : FlushNone;
      Writer w = opt.writer;
      LZ77HuffMode mode = HuffModeDynamic;
      if (w == Writer::Select || w == Writer::SelectThenDynamic) {
        EXPECT_EQ(veksEncodeLZ77SelectHuffMode_8u(pairs, pair_len, &mode, st), StatusOk);
        if (w == Writer::Select) {
          w = mode == HuffModeFixed ? Writer::Fixed : mode == HuffModeStored ? Writer::Stored : Writer::Dynamic;
        } else {
          w = Writer::Dynamic;
        }
      }
      Status ws;
      // A stored block carries the input itself, so its writer gets the raw bytes this parse call
      // took, from src_start to src, instead of the pairs.
      if (w == Writer::Stored) {
        static const uint8_t kNoBytes[1] = {0};
        // An empty vector's data() may be null; this gives the writer a real address with a length
        // of zero.
        const uint8_t* raw = src_start ? src_start : kNoBytes;
        int32_t raw_len = static_cast<int32_t>(src - src_start);
        // raw and raw_len are captured by reference. Each call moves them on, so a writer that ran
        // out of room resumes where it stopped instead of starting over.
        ws = drain_writer(r.body, opt.out_piece, [&](uint8_t** d, int32_t* left) {
          return veksEncodeLZ77StoredBlock_8u(&raw, &raw_len, d, left, block_flush, st);
        });
        EXPECT_EQ(raw_len, 0);
      } else {
        LZ77Pair* p = pairs;
        int32_t n = pair_len;
        ws = drain_writer(r.body, opt.out_piece, [&](uint8_t** d, int32_t* left) {
          return w == Writer::Fixed ? veksEncodeLZ77FixedHuff_8u(&p, &n, d, left, block_flush, st)
                                    : veksEncodeLZ77DynamicHuff_8u(&p, &n, d, left, block_flush, st);
        });
        // A writer may report that it is done only when every pair has been consumed.
        EXPECT_EQ(n, 0);
      }
      // Leaves the inner loop, and through `ended` the outer one.
      if (ws == StatusStreamEnd) {
        ended = true;
        break;
      }
      EXPECT_EQ(ws, StatusOk);
      if (ws != StatusOk) return r;
      if (pos == chunk_end) break;
    }
    // The last chunk must end the stream; leaving the inner loop in any other way is right only
    // while input remains.
    EXPECT_TRUE(ended || pos < data.size());
  }
  EXPECT_EQ(veksEncodeLZ77SetStatus_8u(DeflateStatusFinal, st), StatusOk);
  EXPECT_EQ(drain_writer(r.trailer, opt.out_piece,
                         [&](uint8_t** d, int32_t* left) { return veksEncodeLZ77Flush_8u(d, left, st); }),
            StatusOk);
  veksLZ77Free_8u(st);
  return r;
}

#if defined(ZR_HAVE_ZLIB)
// windowBits -15 raw, 15 zlib, 31 gzip. Returns false on any zlib error or
// if the stream does not end exactly at the end of `in`.
bool zlib_inflate(const Bytes& in, int window_bits, const Bytes& dict, Bytes* out, size_t expect) {
  // The 64 bytes beyond the expected size let a slightly too long result reach `out`, where the
  // callers' comparison with the data fails.
  zrtest::ZlibInflated z = zrtest::zlib_inflate(in, window_bits, expect + 64, dict);
  *out = std::move(z.out);
  return z.ended();
}
#endif

// Checks that every available peer restores `data` from the stream.
void check_stream(const Bytes& data, const Options& opt, const Encoded& e) {
#if defined(ZR_HAVE_ZLIB)
  // The bare blocks are tested first, so a failure here lies in the body and not in a header or
  // trailer.
  Bytes out;
  ASSERT_TRUE(zlib_inflate(e.body, -15, opt.dictionary, &out, data.size())) << "raw inflate";
  ASSERT_EQ(out, data);
  if (opt.checksum == LZ77ChecksumAdler32) {
    ASSERT_EQ(e.trailer.size(), 4u);
    // The second byte carries the preset-dictionary flag, 0x20, and makes the two-byte header a
    // multiple of 31: 0x789C is 31 * 996 and 0x78BB is 31 * 997.
    Bytes z = {0x78, static_cast<uint8_t>(opt.dictionary.empty() ? 0x9C : 0xBB)};
    if (!opt.dictionary.empty()) {
      // The header names the dictionary by its Adler-32, high byte first. Only the last 32768
      // bytes count, the reach of the window: of 40000 bytes the first 7232 are left out. `tail`
      // below must be the same range, because zlib compares its checksum with this one.
      const size_t n = std::min<size_t>(opt.dictionary.size(), 32768);
      const uint32_t id = adler32(1, opt.dictionary.data() + opt.dictionary.size() - n, static_cast<uInt>(n));
      for (int k = 3; k >= 0; --k) z.push_back(static_cast<uint8_t>(id >> (8 * k)));
    }
    z.insert(z.end(), e.body.begin(), e.body.end());
    z.insert(z.end(), e.trailer.begin(), e.trailer.end());
    Bytes tail(opt.dictionary.end() - std::min<ptrdiff_t>(opt.dictionary.size(), 32768), opt.dictionary.end());
    // Inflating with the wrapper also makes zlib verify the Adler-32 in the trailer.
    ASSERT_TRUE(zlib_inflate(z, 15, tail, &out, data.size())) << "zlib stream";
    ASSERT_EQ(out, data);
  } else {
    ASSERT_EQ(e.trailer.size(), 8u);
    const uint32_t crc = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
    // With no checksum chosen, the trailer still has eight bytes, and its first four must be zero.
    const uint32_t want = opt.checksum == LZ77ChecksumCrc32 ? crc : 0u;
    // Low byte first. The top byte is widened to unsigned before the shift so that it cannot run
    // into an int's sign bit.
    EXPECT_EQ(e.trailer[0] | e.trailer[1] << 8 | e.trailer[2] << 16 | uint32_t{e.trailer[3]} << 24, want);
    // The gzip format has no way to name a preset dictionary, so those streams are checked raw
    // only.
    if (opt.checksum == LZ77ChecksumCrc32 && opt.dictionary.empty()) {
      Bytes g = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
      g.insert(g.end(), e.body.begin(), e.body.end());
      g.insert(g.end(), e.trailer.begin(), e.trailer.end());
      ASSERT_TRUE(zlib_inflate(g, 31, {}, &out, data.size())) << "gzip stream";
      ASSERT_EQ(out, data);
    }
  }
#else
  (void)data;
  (void)opt;
  (void)e;
  GTEST_SKIP() << "zlib not available";
#endif
#if defined(ZR_HAVE_DEFLATE)
  if (opt.dictionary.empty()) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    // The extra byte keeps the buffer non-empty for empty data and leaves room for one byte too
    // many to show up.
    Bytes o(data.size() + 1);
    size_t got = 0, in_used = 0;
    ASSERT_EQ(libdeflate_deflate_decompress_ex(d, e.body.data(), e.body.size(), o.data(), o.size(), &in_used, &got),
              LIBDEFLATE_SUCCESS);
    libdeflate_free_decompressor(d);
    o.resize(got);
    ASSERT_EQ(o, data) << "libdeflate";
    // The final block must end in the body's last byte, with nothing left behind it.
    ASSERT_EQ(in_used, e.body.size());
  }
#endif
#if defined(ZR_HAVE_ISAL)
  if (opt.dictionary.empty()) {
    inflate_state s;
    isal_inflate_init(&s);
    // The body is copied because next_in is not a pointer to const.
    Bytes in = e.body, o(data.size() + 16);
    s.next_in = in.data();
    s.avail_in = static_cast<uint32_t>(in.size());
    s.next_out = o.data();
    s.avail_out = static_cast<uint32_t>(o.size());
    // Selects raw deflate, with no header or trailer; set after the init call, which resets the
    // field.
    s.crc_flag = ISAL_DEFLATE;
    ASSERT_EQ(isal_inflate_stateless(&s), ISAL_DECOMP_OK);
    o.resize(s.total_out);
    ASSERT_EQ(o, data) << "isa-l";
  }
#endif
}

std::vector<zrtest::NamedInput> inputs() {
  std::vector<zrtest::NamedInput> v;
  v.push_back({"empty", {}});
  v.push_back({"one_byte", {0x41}});
  v.push_back({"abc", {'a', 'b', 'c'}});
  // Longer than 65535 bytes, the most one stored block can hold, so the stored writer has to split
  // it.
  v.push_back({"zeros_70k", Bytes(70000, 0)});
  v.push_back({"random_20k", zrtest::random_bytes(20000, 1)});
  v.push_back({"text_90k", zrtest::text_like(90000, 2)});
  v.push_back({"skewed_30k", zrtest::skewed_bytes(30000, 7, 3)});
  v.push_back({"runs_40k", zrtest::runs(40000, 4)});
  for (const auto& name : zrtest::corpus_files()) {
    // Keep the matrix small: two corpus samples of the text and binary kind.
    if (name == "alice29.txt" || name == "kppkn.gtb" || name == "fireworks.jpeg")
      v.push_back({"corpus_" + name, zrtest::read_corpus_file(name, 120000)});
  }
  return v;
}

const char* writer_name(Writer w) {
  switch (w) {
    case Writer::Select: return "select";
    case Writer::Fixed: return "fixed";
    case Writer::Dynamic: return "dynamic";
    case Writer::Stored: return "stored";
    default: return "select+dynamic";
  }
}

TEST(EncodeStream, PeersRestoreEveryLevelWriterAndChecksum) {
  const auto in = inputs();
  for (LZ77Level level : {LZ77LevelFast, LZ77LevelDefault, LZ77LevelBest}) {
    for (Writer w : {Writer::Select, Writer::Fixed, Writer::Dynamic, Writer::Stored}) {
      for (LZ77Checksum cs : {LZ77ChecksumNone, LZ77ChecksumAdler32, LZ77ChecksumCrc32}) {
        for (const auto& item : in) {
          SCOPED_TRACE(item.name + " level " + std::to_string(level) + " " + writer_name(w) + " checksum " +
                       std::to_string(cs));
          Options o;
          o.level = level;
          o.writer = w;
          o.checksum = cs;
          check_stream(item.data, o, encode(item.data, o));
          // A failed ASSERT in check_stream returns only from that function, so the loops have to
          // be stopped here.
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

// Flush patterns, pair-buffer sizes and a dictionary, over two inputs.
TEST(EncodeStream, PeersRestoreFlushPatternsPairRoomsAndDictionary) {
  const Bytes text = zrtest::text_like(60000, 9);
  // 8000 random bytes, 30000 of text and 5000 equal ones, so the best kind of block changes along
  // the input.
  const Bytes mixed = [] {
    Bytes m = zrtest::random_bytes(8000, 5);
    const Bytes t = zrtest::text_like(30000, 6);
    m.insert(m.end(), t.begin(), t.end());
    m.insert(m.end(), 5000, 0x55);
    return m;
  }();
  struct Row {
    const char* name;
    LZ77Flush flush;
    size_t chunk;
    int32_t pair_room;
    bool caller_pairs;
    bool dictionary;
  };
  // A pair room of 7 makes very many tiny blocks, while chunks of 333 without a flush end blocks
  // often and leave matches free to reach back across them.
  const Row rows[] = {
      {"sync every 1000", FlushSync, 1000, 0, false, false},
      {"full every 7000", FlushFull, 7000, 0, false, false},
      {"none every 333", FlushNone, 333, 0, false, false},
      {"final only, tiny pair room", FlushNone, 0, 7, false, false},
      {"sync every 4096, caller pairs", FlushSync, 4096, 0, true, false},
      {"dictionary", FlushNone, 0, 0, false, true},
      {"dictionary, full every 5000", FlushFull, 5000, 0, false, true},
  };
  for (const Row& row : rows) {
    for (LZ77Level level : {LZ77LevelFast, LZ77LevelDefault, LZ77LevelBest}) {
      for (Writer w : {Writer::Select, Writer::Fixed, Writer::Dynamic}) {
        for (LZ77Checksum cs : {LZ77ChecksumAdler32, LZ77ChecksumCrc32}) {
          for (const Bytes* data : {&text, &mixed}) {
            SCOPED_TRACE(std::string(row.name) + " level " + std::to_string(level) + " " + writer_name(w) +
                         " checksum " + std::to_string(cs));
            Options o;
            o.level = level;
            o.writer = w;
            o.checksum = cs;
            o.chunk_flush = row.flush;
            o.chunk_bytes = row.chunk;
            o.pair_room = row.pair_room;
            o.caller_pairs = row.caller_pairs;
            // At 40000 bytes it is longer than the 32 KiB window, so the cut to the last 32768
            // bytes in check_stream is exercised too.
            if (row.dictionary) o.dictionary = zrtest::text_like(40000, 9);  // shares words with `text`
            check_stream(*data, o, encode(*data, o));
            if (HasFatalFailure()) return;
          }
        }
      }
    }
  }
}

TEST(EncodeStream, DictionaryShortensOutput) {
  const Bytes dict = zrtest::text_like(20000, 11);
  // The data repeats the dictionary's last 5000 bytes, so every byte has its copy exactly 5000
  // back, and the output must come to less than a third of the plain one.
  const Bytes data(dict.end() - 5000, dict.end());
  Options plain, with;
  with.dictionary = dict;
  EXPECT_LT(encode(data, with).body.size() * 3, encode(data, plain).body.size());
}

// Resumable writers: one byte of room per call must give the same bytes.
TEST(EncodeStream, OneByteRoomEqualsAmpleRoom) {
  // 3700 bytes in chunks of 900 make five chunks, the last of 100. The random tail brings in bytes
  // that hardly compress.
  const Bytes data = [] {
    Bytes d = zrtest::text_like(3000, 21);
    const Bytes r = zrtest::random_bytes(700, 22);
    d.insert(d.end(), r.begin(), r.end());
    return d;
  }();
  for (Writer w : {Writer::Fixed, Writer::Dynamic, Writer::Stored, Writer::SelectThenDynamic}) {
    for (LZ77Flush f : {FlushNone, FlushSync}) {
      SCOPED_TRACE(std::string(writer_name(w)) + " flush " + std::to_string(f));
      Options o;
      o.writer = w;
      o.chunk_flush = f;
      o.chunk_bytes = 900;
      o.checksum = LZ77ChecksumCrc32;
      const Encoded ample = encode(data, o);
      // Nothing but the output room changes between the two runs, so any difference comes from a
      // writer stopping and resuming.
      o.out_piece = 1;
      const Encoded tiny = encode(data, o);
      EXPECT_EQ(tiny.body, ample.body);
      EXPECT_EQ(tiny.trailer, ample.trailer);
      check_stream(data, o, tiny);
    }
  }
}

// Compression ratio stays near zlib's at the matching level.
TEST(EncodeStream, RatioCloseToZlib) {
#if defined(ZR_HAVE_ZLIB)
  Bytes data = zrtest::read_corpus_file("alice29.txt", 150000);
  if (data.empty()) data = zrtest::text_like(150000, 31);
  const std::pair<LZ77Level, int> levels[] = {{LZ77LevelFast, 1}, {LZ77LevelDefault, 6}, {LZ77LevelBest, 9}};
  for (const auto& [level, zl] : levels) {
    Options o;
    o.level = level;
    const size_t ours = encode(data, o).body.size();
    z_stream z{};
    // Negative window bits give raw deflate, so zlib's total has no header or trailer and compares
    // directly with our body.
    deflateInit2(&z, zl, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The bound is asked for after the init because it depends on the settings; it is large enough
    // for the single Z_FINISH call to complete.
    Bytes out(deflateBound(&z, data.size()));
    z.next_in = data.data();
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    const size_t theirs = z.total_out;
    deflateEnd(&z);
    SCOPED_TRACE("level " + std::to_string(level));
    // Allows 15 percent over zlib: against 50000 bytes ours must stay below 57500.
    EXPECT_LT(static_cast<double>(ours), 1.15 * static_cast<double>(theirs));
  }
#else
  GTEST_SKIP() << "zlib not available";
#endif
}

// The gzip length field counts all input, across full flushes.
TEST(EncodeStream, GzipLengthCountsInputAcrossFullFlushes) {
  // Chunks of 6000 give eight full flushes and a final 2000 bytes. A count restarted at a flush
  // would come out as 2000 instead of 50000.
  const Bytes data = zrtest::text_like(50000, 41);
  Options o;
  o.checksum = LZ77ChecksumCrc32;
  o.chunk_flush = FlushFull;
  o.chunk_bytes = 6000;
  const Encoded e = encode(data, o);
  ASSERT_EQ(e.trailer.size(), 8u);
  // The length is the trailer's second field, low byte first: 50000 is 0xC350, stored as 50 C3 00
  // 00.
  const uint32_t isize = e.trailer[4] | e.trailer[5] << 8 | e.trailer[6] << 16 | uint32_t{e.trailer[7]} << 24;
  EXPECT_EQ(isize, data.size());
  check_stream(data, o, e);

  // The standard program accepts the file, once.
  if (std::system("gzip --version > /dev/null 2>&1") == 0) {
    const std::string path = ::testing::TempDir() + "zr_encode_test.gz";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const uint8_t header[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
    std::fwrite(header, 1, 10, f);
    std::fwrite(e.body.data(), 1, e.body.size(), f);
    std::fwrite(e.trailer.data(), 1, e.trailer.size(), f);
    std::fclose(f);
    // The -t option decompresses without writing output and checks the CRC and the length, so a
    // zero exit status covers the whole file.
    EXPECT_EQ(std::system(("gzip -t " + path).c_str()), 0);
    std::remove(path.c_str());
  }
}

}  // namespace
