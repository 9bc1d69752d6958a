// libzeroro-bz2 against the system bzip2 library. The test program links the
// system library (the peer) and opens ours with dlopen(RTLD_LOCAL), reaching
// it only through dlsym; both are called through the system header's types,
// so the header's ABI is what each call uses. A first test proves the two
// tables reach two different libraries.
#include <bzlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_data.h"

using zrtest::Bytes;

namespace {

struct Api {
  decltype(&BZ2_bzCompressInit) compress_init;
  decltype(&BZ2_bzCompress) compress;
  decltype(&BZ2_bzCompressEnd) compress_end;
  decltype(&BZ2_bzDecompressInit) decompress_init;
  decltype(&BZ2_bzDecompress) decompress;
  decltype(&BZ2_bzDecompressEnd) decompress_end;
  decltype(&BZ2_bzBuffToBuffCompress) b2b_compress;
  decltype(&BZ2_bzBuffToBuffDecompress) b2b_decompress;
  decltype(&BZ2_bzWriteOpen) write_open;
  decltype(&BZ2_bzWrite) write;
  decltype(&BZ2_bzWriteClose64) write_close64;
  decltype(&BZ2_bzWriteClose) write_close;
  decltype(&BZ2_bzReadOpen) read_open;
  decltype(&BZ2_bzRead) read;
  decltype(&BZ2_bzReadGetUnused) read_get_unused;
  decltype(&BZ2_bzReadClose) read_close;
  decltype(&BZ2_bzopen) bzopen;
  decltype(&BZ2_bzdopen) bzdopen;
  decltype(&BZ2_bzread) bzread;
  decltype(&BZ2_bzwrite) bzwrite;
  decltype(&BZ2_bzflush) bzflush;
  decltype(&BZ2_bzclose) bzclose;
  decltype(&BZ2_bzerror) bzerror;
  decltype(&BZ2_bzlibVersion) version;
};

const Api kPeer = {BZ2_bzCompressInit,   BZ2_bzCompress,        BZ2_bzCompressEnd,  BZ2_bzDecompressInit,
                   BZ2_bzDecompress,     BZ2_bzDecompressEnd,   BZ2_bzBuffToBuffCompress,
                   BZ2_bzBuffToBuffDecompress, BZ2_bzWriteOpen, BZ2_bzWrite,        BZ2_bzWriteClose64,
                   BZ2_bzWriteClose,     BZ2_bzReadOpen,        BZ2_bzRead,         BZ2_bzReadGetUnused,
                   BZ2_bzReadClose,      BZ2_bzopen,            BZ2_bzdopen,        BZ2_bzread,
                   BZ2_bzwrite,          BZ2_bzflush,           BZ2_bzclose,        BZ2_bzerror,
                   BZ2_bzlibVersion};

template <class F>
void bind(void* lib, F& f, const char* name) {
  f = reinterpret_cast<F>(dlsym(lib, name));
  if (f == nullptr) {
    ADD_FAILURE() << "our library lacks " << name;
    std::abort();
  }
}

const Api& ours() {
  static const Api api = [] {
    void* lib = dlopen(ZR_BZ2_LIB, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      std::fprintf(stderr, "cannot open %s: %s\n", ZR_BZ2_LIB, dlerror());
      std::abort();
    }
    Api a{};
    bind(lib, a.compress_init, "BZ2_bzCompressInit");
    bind(lib, a.compress, "BZ2_bzCompress");
    bind(lib, a.compress_end, "BZ2_bzCompressEnd");
    bind(lib, a.decompress_init, "BZ2_bzDecompressInit");
    bind(lib, a.decompress, "BZ2_bzDecompress");
    bind(lib, a.decompress_end, "BZ2_bzDecompressEnd");
    bind(lib, a.b2b_compress, "BZ2_bzBuffToBuffCompress");
    bind(lib, a.b2b_decompress, "BZ2_bzBuffToBuffDecompress");
    bind(lib, a.write_open, "BZ2_bzWriteOpen");
    bind(lib, a.write, "BZ2_bzWrite");
    bind(lib, a.write_close64, "BZ2_bzWriteClose64");
    bind(lib, a.write_close, "BZ2_bzWriteClose");
    bind(lib, a.read_open, "BZ2_bzReadOpen");
    bind(lib, a.read, "BZ2_bzRead");
    bind(lib, a.read_get_unused, "BZ2_bzReadGetUnused");
    bind(lib, a.read_close, "BZ2_bzReadClose");
    bind(lib, a.bzopen, "BZ2_bzopen");
    bind(lib, a.bzdopen, "BZ2_bzdopen");
    bind(lib, a.bzread, "BZ2_bzread");
    bind(lib, a.bzwrite, "BZ2_bzwrite");
    bind(lib, a.bzflush, "BZ2_bzflush");
    bind(lib, a.bzclose, "BZ2_bzclose");
    bind(lib, a.bzerror, "BZ2_bzerror");
    bind(lib, a.version, "BZ2_bzlibVersion");
    return a;
  }();
  return api;
}

std::string library_of(const void* f) {
  Dl_info info{};
  if (dladdr(f, &info) == 0 || info.dli_fname == nullptr) return "";
  return info.dli_fname;
}

// Streaming compression: input and output handed over in pieces of the
// given sizes; a flush every flush_every input bytes (0: none).
Bytes compress_stream(const Api& api, const Bytes& in, int level, size_t in_piece, size_t out_piece,
                      size_t flush_every = 0) {
  bz_stream s{};
  EXPECT_EQ(api.compress_init(&s, level, 0, 30), BZ_OK);
  Bytes out;
  std::vector<char> buf(out_piece);
  size_t pos = 0, since_flush = 0;
  auto pump = [&](int action, int done) {
    for (;;) {
      s.next_out = buf.data();
      s.avail_out = static_cast<unsigned>(out_piece);
      const int r = api.compress(&s, action);
      out.insert(out.end(), buf.data(), buf.data() + (out_piece - s.avail_out));
      if (r == done || r < 0) return r;
    }
  };
  while (pos < in.size()) {
    size_t n = std::min(in_piece, in.size() - pos);
    if (flush_every) n = std::min(n, flush_every - since_flush);
    s.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data() + pos));
    s.avail_in = static_cast<unsigned>(n);
    while (s.avail_in > 0) {
      s.next_out = buf.data();
      s.avail_out = static_cast<unsigned>(out_piece);
      EXPECT_EQ(api.compress(&s, BZ_RUN), BZ_RUN_OK);
      out.insert(out.end(), buf.data(), buf.data() + (out_piece - s.avail_out));
    }
    pos += n;
    since_flush += n;
    if (flush_every && since_flush == flush_every) {
      EXPECT_EQ(pump(BZ_FLUSH, BZ_RUN_OK), BZ_RUN_OK);
      since_flush = 0;
    }
  }
  s.avail_in = 0;
  EXPECT_EQ(pump(BZ_FINISH, BZ_STREAM_END), BZ_STREAM_END);
  EXPECT_EQ(s.total_in_lo32, in.size());
  EXPECT_EQ(s.total_out_lo32, out.size());
  EXPECT_EQ(api.compress_end(&s), BZ_OK);
  return out;
}

struct Decoded {
  int result;           // the last call's
  Bytes data;
  size_t unused = 0;    // input left at the end
};

// Streaming decompression in pieces; stops at the stream's end, an error,
// or when no input is left and a call made no progress.
Decoded decompress_stream(const Api& api, const Bytes& in, size_t in_piece, size_t out_piece, int small = 0) {
  bz_stream s{};
  EXPECT_EQ(api.decompress_init(&s, 0, small), BZ_OK);
  Decoded d{BZ_OK, {}};
  std::vector<char> buf(out_piece);
  size_t pos = 0;
  s.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
  for (;;) {
    if (s.avail_in == 0 && pos < in.size()) {
      const size_t n = std::min(in_piece, in.size() - pos);
      s.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data() + pos));
      s.avail_in = static_cast<unsigned>(n);
      pos += n;
    }
    s.next_out = buf.data();
    s.avail_out = static_cast<unsigned>(out_piece);
    const unsigned in_before = s.avail_in;
    d.result = api.decompress(&s);
    const size_t got = out_piece - s.avail_out;
    d.data.insert(d.data.end(), buf.data(), buf.data() + got);
    if (d.result != BZ_OK) break;
    if (pos == in.size() && got == 0 && s.avail_in == in_before) break;
  }
  d.unused = s.avail_in + (in.size() - pos);
  EXPECT_EQ(api.decompress_end(&s), BZ_OK);
  return d;
}

Bytes peer_compress(const Bytes& in, int level) { return compress_stream(kPeer, in, level, 1 << 20, 1 << 20); }

std::vector<zrtest::NamedInput> inputs() { return zrtest::standard_inputs(256 << 10); }

TEST(Bz2Compat, TheTwoTablesReachTwoLibraries) {
  EXPECT_NE(library_of(reinterpret_cast<const void*>(kPeer.compress)).find("libbz2.so"), std::string::npos)
      << library_of(reinterpret_cast<const void*>(kPeer.compress));
  EXPECT_NE(library_of(reinterpret_cast<const void*>(ours().compress)).find("libzeroro-bz2.so"), std::string::npos);
  EXPECT_STRNE(kPeer.version(), ours().version());
  // Our coder's bytes differ from the peer's on text, so a round trip
  // below really crosses between the two.
  const Bytes text = zrtest::text_like(200000, 1);
  EXPECT_NE(compress_stream(ours(), text, 9, 1 << 20, 1 << 20), peer_compress(text, 9));
}

// Every input both ways at the smallest and largest block size, and text
// long enough for several blocks at every block size.
TEST(Bz2Compat, StreamsCrossBothWaysAtEveryLevel) {
  std::vector<zrtest::NamedInput> all = inputs();
  all.push_back({"text 450 kB", zrtest::text_like(450000, 21)});
  for (const auto& in : all) {
    for (int level = 1; level <= 9; ++level) {
      if (in.name != "text 450 kB" && level != 1 && level != 9) continue;
      SCOPED_TRACE(in.name + " level " + std::to_string(level));
      const Bytes z = compress_stream(ours(), in.data, level, 1 << 20, 1 << 20);
      ASSERT_EQ(z.size() >= 4 ? z[3] : 0, '0' + level);
      Decoded back = decompress_stream(kPeer, z, 1 << 20, 1 << 20);
      ASSERT_EQ(back.result, BZ_STREAM_END);
      ASSERT_EQ(back.data, in.data);
      back = decompress_stream(ours(), peer_compress(in.data, level), 1 << 20, 1 << 20);
      ASSERT_EQ(back.result, BZ_STREAM_END);
      ASSERT_EQ(back.data, in.data);
    }
  }
}

// Pieces down to one byte in and out, with and without flushes; each
// stream is read by the peer, and the peer's by ours in the same pieces.
TEST(Bz2Compat, AnyPiecesAndFlushes) {
  const Bytes data = zrtest::text_like(150000, 7);
  const Bytes small = zrtest::text_like(3000, 8);
  struct Case {
    const Bytes* in;
    size_t in_piece, out_piece, flush_every;
    int level;
  } cases[] = {
      {&small, 1, 1, 0, 1},      {&small, 1, 1, 1000, 9},    {&data, 7, 13, 0, 1},
      {&data, 4096, 1, 50000, 2}, {&data, 1, 4096, 0, 3},    {&data, 65536, 65536, 1, 1},
      {&data, 100000, 3, 99999, 9}, {&small, 3000, 5000, 3000, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("pieces " + std::to_string(c.in_piece) + "/" + std::to_string(c.out_piece) + " flush " +
                 std::to_string(c.flush_every));
    const Bytes& in = c.flush_every == 1 ? small : *c.in;
    const Bytes z = compress_stream(ours(), in, c.level, c.in_piece, c.out_piece, c.flush_every);
    Decoded back = decompress_stream(kPeer, z, 1 << 20, 1 << 20);
    ASSERT_EQ(back.result, BZ_STREAM_END);
    ASSERT_EQ(back.data, in);
    const Bytes pz = compress_stream(kPeer, in, c.level, c.in_piece, c.out_piece, c.flush_every);
    back = decompress_stream(ours(), pz, c.in_piece, c.out_piece);
    ASSERT_EQ(back.result, BZ_STREAM_END);
    ASSERT_EQ(back.data, in);
    back = decompress_stream(ours(), z, c.out_piece, c.in_piece, 1);
    ASSERT_EQ(back.result, BZ_STREAM_END);
    ASSERT_EQ(back.data, in);
  }
}

// The same calls give the same results from both libraries: the action
// state machine, its sequence errors, and calls that cannot progress.
TEST(Bz2Compat, ActionStateMachineMatchesThePeer) {
  const Bytes data = zrtest::text_like(20000, 3);
  struct Step {
    int action;
    unsigned in_bytes;   // offered from the current input position
    unsigned out_bytes;  // room for this call
  };
  const std::vector<std::vector<Step>> scripts = {
      {{BZ_RUN, 0, 100}},                                            // nothing to do
      {{BZ_RUN, 100, 0}, {BZ_RUN, 100, 0}},                          // input taken with no room
      {{BZ_RUN, 5000, 100}, {BZ_FLUSH, 5000, 10}, {BZ_RUN, 0, 10}},  // run while flushing
      {{BZ_RUN, 5000, 100}, {BZ_FLUSH, 0, 10}, {BZ_FLUSH, 100, 10}},  // input changed during flush
      {{BZ_RUN, 5000, 100}, {BZ_FLUSH, 0, 10}, {BZ_FLUSH, 0, 100000}, {BZ_RUN, 10, 100}},
      {{BZ_FINISH, 100, 5}, {BZ_FINISH, 0, 5}, {BZ_FLUSH, 0, 5}},     // flush while finishing
      {{BZ_FINISH, 100, 0}},                                         // finish with no room
      {{BZ_FINISH, 100, 100000}, {BZ_FINISH, 0, 100}, {BZ_RUN, 0, 100}},  // after the end
      {{BZ_FINISH, 0, 100000}},                                      // empty stream
      {{BZ_RUN, 10, 10}, {7, 0, 10}},                                // unknown action
      {{BZ_FINISH, 3000, 1}, {BZ_FINISH, 0, 1}, {BZ_FINISH, 0, 100000}, {BZ_FINISH, 0, 100}},
  };
  for (size_t k = 0; k < scripts.size(); ++k) {
    SCOPED_TRACE("script " + std::to_string(k));
    std::vector<int> got[2];
    Bytes streams[2];
    const Api* apis[2] = {&kPeer, &ours()};
    for (int w = 0; w < 2; ++w) {
      bz_stream s{};
      ASSERT_EQ(apis[w]->compress_init(&s, 1, 0, 0), BZ_OK);
      size_t pos = 0;
      std::vector<char> out(200000);
      size_t out_pos = 0;
      for (const Step& st : scripts[k]) {
        // In flushing and finishing modes, the input left from the last
        // call plus what the step offers.
        const unsigned left = s.avail_in;
        s.next_in = const_cast<char*>(reinterpret_cast<const char*>(data.data() + pos - 0));
        s.avail_in = std::min<unsigned>(left + st.in_bytes, static_cast<unsigned>(data.size() - pos));
        s.next_out = out.data() + out_pos;
        s.avail_out = st.out_bytes;
        got[w].push_back(apis[w]->compress(&s, st.action));
        pos = static_cast<size_t>(s.next_in - reinterpret_cast<const char*>(data.data()));
        out_pos = static_cast<size_t>(s.next_out - out.data());
      }
      streams[w].assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(out_pos));
      EXPECT_EQ(apis[w]->compress_end(&s), BZ_OK);
      EXPECT_EQ(apis[w]->compress_end(&s), BZ_PARAM_ERROR);
    }
    EXPECT_EQ(got[0], got[1]);
  }
  bz_stream s{};
  EXPECT_EQ(ours().compress(nullptr, BZ_RUN), BZ_PARAM_ERROR);
  EXPECT_EQ(ours().compress(&s, BZ_RUN), BZ_PARAM_ERROR);
  EXPECT_EQ(ours().decompress(&s), BZ_PARAM_ERROR);
  for (int bad : {0, 10, -1}) EXPECT_EQ(ours().compress_init(&s, bad, 0, 0), BZ_PARAM_ERROR);
  EXPECT_EQ(ours().compress_init(&s, 9, 0, 251), BZ_PARAM_ERROR);
  EXPECT_EQ(ours().decompress_init(&s, 0, 2), BZ_PARAM_ERROR);
  EXPECT_EQ(ours().decompress_init(&s, 5, 0), BZ_PARAM_ERROR);
}

// A stream's end leaves what follows it with the caller, exactly where the
// peer leaves it, whatever the pieces; a second call is a sequence error.
TEST(Bz2Compat, StopsAtTheStreamEnd) {
  const Bytes a = zrtest::text_like(300000, 4), b = zrtest::random_bytes(1000, 5);
  Bytes two = compress_stream(ours(), a, 1, 1 << 20, 1 << 20);
  const size_t first = two.size();
  const Bytes second = peer_compress(b, 9);
  two.insert(two.end(), second.begin(), second.end());
  for (size_t piece : {size_t{1}, size_t{999}, size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    for (const Api* api : {&kPeer, &ours()}) {
      const Decoded d = decompress_stream(*api, two, piece, 70000);
      EXPECT_EQ(d.result, BZ_STREAM_END);
      EXPECT_EQ(d.data, a);
      EXPECT_EQ(d.unused, two.size() - first);
    }
  }
  for (const Api* api : {&kPeer, &ours()}) {
    bz_stream s{};
    std::vector<char> out(400000);
    ASSERT_EQ(api->decompress_init(&s, 0, 0), BZ_OK);
    s.next_in = reinterpret_cast<char*>(two.data());
    s.avail_in = static_cast<unsigned>(two.size());
    s.next_out = out.data();
    s.avail_out = static_cast<unsigned>(out.size());
    EXPECT_EQ(api->decompress(&s), BZ_STREAM_END);
    EXPECT_EQ(s.total_in_lo32, first);
    EXPECT_EQ(s.total_out_lo32, a.size());
    EXPECT_EQ(api->decompress(&s), BZ_SEQUENCE_ERROR);
    api->decompress_end(&s);
  }
}

// Output that has no room keeps the input after it with the caller (a
// caller may stop feeding once all input is taken): here the second block
// of a stream given all but its last bytes, with room for 100 bytes.
TEST(Bz2Compat, InputWaitsWhileOutputDoes) {
  const Bytes text = zrtest::text_like(131072, 6);
  const Bytes z = compress_stream(ours(), text, 1, 1 << 20, 1 << 20);
  for (const Api* api : {&kPeer, &ours()}) {
    bz_stream s{};
    ASSERT_EQ(api->decompress_init(&s, 0, 0), BZ_OK);
    Bytes out(100);
    s.next_in = const_cast<char*>(reinterpret_cast<const char*>(z.data()));
    s.avail_in = static_cast<unsigned>(z.size() - 64);
    s.next_out = reinterpret_cast<char*>(out.data());
    s.avail_out = 100;
    EXPECT_EQ(api->decompress(&s), BZ_OK);
    EXPECT_EQ(s.avail_out, 0u);
    EXPECT_GT(s.avail_in, 0u);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), text.begin()));
    api->decompress_end(&s);
  }
}

// Damaged streams: a clear error or a truncated stream, never a crash or
// a read past the input (the tests also run under AddressSanitizer); the
// peer's verdict on the same bytes where both are certain.
TEST(Bz2Compat, MalformedInput) {
  const Bytes data = zrtest::text_like(120000, 9);
  const Bytes z = compress_stream(ours(), data, 1, 1 << 20, 1 << 20);
  // Wrong header bytes: the magic error, from both.
  for (const char* head : {"BZh0", "BZx9", "XZh9", "BZh:"}) {
    Bytes bad = z;
    std::memcpy(bad.data(), head, 4);
    EXPECT_EQ(decompress_stream(ours(), bad, 1 << 20, 1 << 20).result, BZ_DATA_ERROR_MAGIC) << head;
    EXPECT_EQ(decompress_stream(kPeer, bad, 1 << 20, 1 << 20).result, BZ_DATA_ERROR_MAGIC) << head;
  }
  // Every truncation of a small stream, and some of a large one: no end
  // reached, and the one-call function says the input ended.
  const Bytes zs = compress_stream(ours(), zrtest::text_like(2000, 2), 9, 1 << 20, 1 << 20);
  for (const Bytes* src : {&zs, &z}) {
    const size_t step = src == &zs ? 1 : 997;
    for (size_t n = 0; n < src->size(); n += step) {
      Bytes cut(src->begin(), src->begin() + static_cast<std::ptrdiff_t>(n));
      const Decoded d = decompress_stream(ours(), cut, 1 << 20, 1 << 20);
      ASSERT_NE(d.result, BZ_STREAM_END) << n;
      ASSERT_TRUE(d.result == BZ_OK || d.result == BZ_DATA_ERROR || d.result == BZ_DATA_ERROR_MAGIC) << n;
      std::vector<char> out(data.size() + 1);
      unsigned out_len = static_cast<unsigned>(out.size());
      const int r = ours().b2b_decompress(out.data(), &out_len, reinterpret_cast<char*>(cut.data()),
                                          static_cast<unsigned>(n), 0, 0);
      unsigned peer_len = static_cast<unsigned>(out.size());
      const int pr = kPeer.b2b_decompress(out.data(), &peer_len, reinterpret_cast<char*>(cut.data()),
                                          static_cast<unsigned>(n), 0, 0);
      if (pr == BZ_UNEXPECTED_EOF) ASSERT_EQ(r, BZ_UNEXPECTED_EOF) << n;
      else ASSERT_LT(r, 0) << n;
    }
  }
  // A stream cut right after its last block: that block's output comes
  // with the input that completes it, in whole and in pieces down to one
  // byte, as the peer gives it (also after earlier blocks, a flush apart);
  // and an origin pointer past the block size is bad data at once.
  const Bytes one = compress_stream(ours(), zrtest::text_like(5000, 3), 9, 1 << 20, 1 << 20);
  const Bytes two = compress_stream(ours(), zrtest::text_like(5000, 3), 9, 1 << 20, 1 << 20, 2000);
  for (const Bytes* stream : {&one, &two}) {
    const Bytes no_trailer(stream->begin(), stream->end() - 10);
    for (size_t piece : {size_t{1} << 20, size_t{8192}, size_t{100}, size_t{1}}) {
      const Decoded a = decompress_stream(ours(), no_trailer, piece, 1 << 20);
      const Decoded b = decompress_stream(kPeer, no_trailer, piece, 1 << 20);
      EXPECT_EQ(a.result, BZ_OK) << piece;
      EXPECT_EQ(a.data, b.data) << piece;
      EXPECT_EQ(a.data.size(), 5000u) << piece;
    }
  }
  Bytes far_origin = one;
  // The 24-bit origin pointer follows the header (32 bits), the magic
  // (48), the CRC (32) and the randomised flag (1).
  for (int bit = 113; bit < 137; ++bit) far_origin[bit / 8] |= static_cast<uint8_t>(0x80u >> (bit % 8));
  const Bytes head(far_origin.begin(), far_origin.begin() + 40);
  EXPECT_EQ(decompress_stream(ours(), head, 1 << 20, 1 << 20).result, BZ_DATA_ERROR);
  EXPECT_EQ(decompress_stream(kPeer, head, 1 << 20, 1 << 20).result, BZ_DATA_ERROR);

  // Flipped bits all over: an error, or (where the change hit nothing that
  // matters) the original bytes; and the peer agrees on success.
  zrtest::Rng rng(11);
  for (int k = 0; k < 300; ++k) {
    Bytes bad = z;
    const size_t at = 4 + rng.below(static_cast<uint32_t>(bad.size() - 4));
    bad[at] ^= static_cast<uint8_t>(1u << rng.below(8));
    const Decoded d = decompress_stream(ours(), bad, 1 + rng.below(70000), 1 + rng.below(70000));
    const Decoded p = decompress_stream(kPeer, bad, 1 << 20, 1 << 20);
    if (d.result == BZ_STREAM_END) {
      EXPECT_EQ(d.data, data) << at;
      EXPECT_EQ(p.result, BZ_STREAM_END) << at;
    } else {
      EXPECT_TRUE(d.result == BZ_DATA_ERROR || d.result == BZ_OK) << at << " " << d.result;
    }
  }
}

TEST(Bz2Compat, OneCallFunctions) {
  const Bytes data = zrtest::text_like(250000, 12);
  std::vector<char> z(data.size() + data.size() / 100 + 600);
  for (int level : {1, 6, 9}) {
    unsigned z_len = static_cast<unsigned>(z.size());
    ASSERT_EQ(ours().b2b_compress(z.data(), &z_len, const_cast<char*>(reinterpret_cast<const char*>(data.data())),
                                  static_cast<unsigned>(data.size()), level, 0, 0),
              BZ_OK);
    std::vector<char> back(data.size());
    unsigned back_len = static_cast<unsigned>(back.size());
    ASSERT_EQ(kPeer.b2b_decompress(back.data(), &back_len, z.data(), z_len, 0, 0), BZ_OK);
    ASSERT_EQ(back_len, data.size());
    ASSERT_EQ(0, std::memcmp(back.data(), data.data(), data.size()));
    // Exactly the room needed, then one byte less, both ways.
    back_len = static_cast<unsigned>(data.size());
    ASSERT_EQ(ours().b2b_decompress(back.data(), &back_len, z.data(), z_len, 1, 0), BZ_OK);
    back_len = static_cast<unsigned>(data.size() - 1);
    EXPECT_EQ(ours().b2b_decompress(back.data(), &back_len, z.data(), z_len, 0, 0), BZ_OUTBUFF_FULL);
    unsigned tight = z_len;
    std::vector<char> z2(z_len);
    EXPECT_EQ(ours().b2b_compress(z2.data(), &tight, const_cast<char*>(reinterpret_cast<const char*>(data.data())),
                                  static_cast<unsigned>(data.size()), level, 0, 0),
              BZ_OK);
    tight = z_len - 1;
    EXPECT_EQ(ours().b2b_compress(z2.data(), &tight, const_cast<char*>(reinterpret_cast<const char*>(data.data())),
                                  static_cast<unsigned>(data.size()), level, 0, 0),
              BZ_OUTBUFF_FULL);
  }
  // (Defined bytes: the rows whose arguments pass decode one of them.)
  char buf[64] = {};
  unsigned len = sizeof buf;
  struct {
    char* dest;
    unsigned* len;
    char* src;
    int block, verbosity, work;
  } bad[] = {{nullptr, &len, buf, 9, 0, 0}, {buf, nullptr, buf, 9, 0, 0}, {buf, &len, nullptr, 9, 0, 0},
             {buf, &len, buf, 0, 0, 0},     {buf, &len, buf, 9, 5, 0},     {buf, &len, buf, 9, 0, 251}};
  for (const auto& b : bad) {
    EXPECT_EQ(ours().b2b_compress(b.dest, b.len, b.src, 1, b.block, b.verbosity, b.work),
              kPeer.b2b_compress(b.dest, b.len, b.src, 1, b.block, b.verbosity, b.work));
    EXPECT_EQ(ours().b2b_decompress(b.dest, b.len, b.src, 1, b.block == 0 ? 2 : 0, b.verbosity),
              kPeer.b2b_decompress(b.dest, b.len, b.src, 1, b.block == 0 ? 2 : 0, b.verbosity));
  }
}

// The caller's allocator holds the states (its opaque pointer is passed
// back), everything it gave is returned at the end, and a refusal is a
// memory error.
struct Counting {
  int live = 0, calls = 0;
  bool refuse = false;
  static void* alloc(void* opaque, int items, int size) {
    auto* c = static_cast<Counting*>(opaque);
    ++c->calls;
    if (c->refuse) return nullptr;
    ++c->live;
    return std::malloc(static_cast<size_t>(items) * static_cast<size_t>(size));
  }
  static void release(void* opaque, void* p) {
    auto* c = static_cast<Counting*>(opaque);
    if (p) --c->live;
    std::free(p);
  }
};

TEST(Bz2Compat, CallersAllocator) {
  const Bytes data = zrtest::text_like(50000, 13);
  Bytes z;
  {
    Counting c;
    bz_stream s{};
    s.bzalloc = Counting::alloc;
    s.bzfree = Counting::release;
    s.opaque = &c;
    ASSERT_EQ(ours().compress_init(&s, 3, 0, 0), BZ_OK);
    EXPECT_GT(c.live, 0);
    std::vector<char> out(100000);
    s.next_in = const_cast<char*>(reinterpret_cast<const char*>(data.data()));
    s.avail_in = static_cast<unsigned>(data.size());
    s.next_out = out.data();
    s.avail_out = static_cast<unsigned>(out.size());
    ASSERT_EQ(ours().compress(&s, BZ_FINISH), BZ_STREAM_END);
    z.assign(out.begin(), out.begin() + s.total_out_lo32);
    EXPECT_EQ(ours().compress_end(&s), BZ_OK);
    EXPECT_EQ(c.live, 0);
    EXPECT_EQ(s.state, nullptr);
  }
  {
    Counting c;
    bz_stream s{};
    s.bzalloc = Counting::alloc;
    s.bzfree = Counting::release;
    s.opaque = &c;
    ASSERT_EQ(ours().decompress_init(&s, 0, 0), BZ_OK);
    EXPECT_GT(c.live, 0);
    std::vector<char> out(data.size());
    s.next_in = reinterpret_cast<char*>(z.data());
    s.avail_in = static_cast<unsigned>(z.size());
    s.next_out = out.data();
    s.avail_out = static_cast<unsigned>(out.size());
    ASSERT_EQ(ours().decompress(&s), BZ_STREAM_END);
    EXPECT_EQ(0, std::memcmp(out.data(), data.data(), data.size()));
    EXPECT_EQ(ours().decompress_end(&s), BZ_OK);
    EXPECT_EQ(c.live, 0);
  }
  for (bool decompress : {false, true}) {
    Counting c;
    c.refuse = true;
    bz_stream s{};
    s.bzalloc = Counting::alloc;
    s.bzfree = Counting::release;
    s.opaque = &c;
    EXPECT_EQ(decompress ? ours().decompress_init(&s, 0, 0) : ours().compress_init(&s, 9, 0, 0), BZ_MEM_ERROR);
    EXPECT_EQ(c.calls, 1);
  }
}

FILE* temp_file() {
  FILE* f = std::tmpfile();
  if (f == nullptr) std::abort();
  return f;
}

Bytes file_bytes(FILE* f) {
  std::fflush(f);
  std::rewind(f);
  Bytes b;
  int c;
  while ((c = std::fgetc(f)) != EOF) b.push_back(static_cast<uint8_t>(c));
  std::rewind(f);
  return b;
}

// BZFILE over FILE*: written by one library in pieces, read by the other
// in pieces, with the counts, the unused bytes after a stream, and the
// end of file inside a stream.
TEST(Bz2Compat, FileFunctionsOverStdio) {
  const Bytes data = zrtest::text_like(400000, 14);
  const Api* pairs[2][2] = {{&ours(), &kPeer}, {&kPeer, &ours()}};
  for (auto& pair : pairs) {
    const Api& writer = *pair[0];
    const Api& reader = *pair[1];
    FILE* f = temp_file();
    int err = -99;
    BZFILE* w = writer.write_open(&err, f, 2, 0, 0);
    ASSERT_EQ(err, BZ_OK);
    for (size_t pos = 0; pos < data.size();) {
      const int n = static_cast<int>(std::min<size_t>(data.size() - pos, 1 + pos % 50000));
      writer.write(&err, w, const_cast<uint8_t*>(data.data() + pos), n);
      ASSERT_EQ(err, BZ_OK);
      pos += static_cast<size_t>(n);
    }
    unsigned in_lo = 0, in_hi = 9, out_lo = 0, out_hi = 9;
    writer.write_close64(&err, w, 0, &in_lo, &in_hi, &out_lo, &out_hi);
    ASSERT_EQ(err, BZ_OK);
    EXPECT_EQ(in_lo, data.size());
    EXPECT_EQ(in_hi, 0u);
    EXPECT_EQ(out_hi, 0u);
    Bytes stored = file_bytes(f);
    EXPECT_EQ(out_lo, stored.size());
    // A second stream and some bytes after it, as a reader must hand on.
    std::fseek(f, 0, SEEK_END);
    std::fwrite(stored.data(), 1, stored.size(), f);
    std::fwrite("tail", 1, 4, f);
    std::rewind(f);

    BZFILE* r = reader.read_open(&err, f, 0, 0, nullptr, 0);
    ASSERT_EQ(err, BZ_OK);
    Bytes back;
    std::vector<char> buf(7777);
    int got;
    do {
      got = reader.read(&err, r, buf.data(), static_cast<int>(buf.size()));
      back.insert(back.end(), buf.data(), buf.data() + got);
    } while (err == BZ_OK);
    ASSERT_EQ(err, BZ_STREAM_END);
    EXPECT_EQ(back, data);
    void* unused = nullptr;
    int n_unused = -1;
    reader.read_get_unused(&err, r, &unused, &n_unused);
    ASSERT_EQ(err, BZ_OK);
    ASSERT_GT(n_unused, 0);
    Bytes rest(static_cast<uint8_t*>(unused), static_cast<uint8_t*>(unused) + n_unused);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), stored.begin())) << "unused bytes start the next stream";
    reader.read_close(&err, r);
    EXPECT_EQ(err, BZ_OK);

    // A file that ends inside the stream.
    FILE* g = temp_file();
    std::fwrite(stored.data(), 1, stored.size() / 2, g);
    std::rewind(g);
    r = reader.read_open(&err, g, 0, 1, nullptr, 0);
    do {
      got = reader.read(&err, r, buf.data(), static_cast<int>(buf.size()));
    } while (err == BZ_OK);
    EXPECT_EQ(err, BZ_UNEXPECTED_EOF);
    reader.read_close(&err, r);
    std::fclose(g);
    std::fclose(f);
  }
  // Calls in the wrong direction or with bad arguments, as the peer answers.
  FILE* f = temp_file();
  for (const Api* api : {&kPeer, &ours()}) {
    int err = 0;
    EXPECT_EQ(api->write_open(&err, nullptr, 9, 0, 0), nullptr);
    EXPECT_EQ(err, BZ_PARAM_ERROR);
    EXPECT_EQ(api->write_open(&err, f, 10, 0, 0), nullptr);
    EXPECT_EQ(err, BZ_PARAM_ERROR);
    EXPECT_EQ(api->read_open(&err, f, 0, 0, nullptr, 5), nullptr);
    EXPECT_EQ(err, BZ_PARAM_ERROR);
    BZFILE* w = api->write_open(&err, f, 9, 0, 0);
    char c = 0;
    EXPECT_EQ(api->read(&err, w, &c, 1), 0);
    EXPECT_EQ(err, BZ_SEQUENCE_ERROR);
    int errnum = 0;
    EXPECT_STREQ(api->bzerror(w, &errnum), "SEQUENCE_ERROR");
    EXPECT_EQ(errnum, BZ_SEQUENCE_ERROR);
    api->write_close(&err, w, 1, nullptr, nullptr);
    EXPECT_EQ(err, BZ_OK);
  }
  std::fclose(f);
}

// BZ2_bzopen by path and BZ2_bzdopen by descriptor, each library reading
// the other's file.
TEST(Bz2Compat, PathAndDescriptorFunctions) {
  const Bytes data = zrtest::text_like(120000, 15);
  char path[] = "/tmp/zr_bz2_compat_XXXXXX";
  const int fd0 = mkstemp(path);
  ASSERT_GE(fd0, 0);
  close(fd0);
  const Api* pairs[2][2] = {{&ours(), &kPeer}, {&kPeer, &ours()}};
  for (auto& pair : pairs) {
    for (bool by_fd : {false, true}) {
      SCOPED_TRACE(by_fd ? "descriptor" : "path");
      const int wfd = by_fd ? open(path, O_WRONLY | O_TRUNC) : -1;
      BZFILE* w = by_fd ? pair[0]->bzdopen(wfd, "w3") : pair[0]->bzopen(path, "wb3");
      ASSERT_NE(w, nullptr);
      ASSERT_EQ(pair[0]->bzwrite(w, const_cast<uint8_t*>(data.data()), 70000), 70000);
      EXPECT_EQ(pair[0]->bzflush(w), 0);
      ASSERT_EQ(pair[0]->bzwrite(w, const_cast<uint8_t*>(data.data() + 70000), static_cast<int>(data.size() - 70000)),
                static_cast<int>(data.size() - 70000));
      pair[0]->bzclose(w);
      const int rfd = by_fd ? open(path, O_RDONLY) : -1;
      BZFILE* r = by_fd ? pair[1]->bzdopen(rfd, "r") : pair[1]->bzopen(path, "rb");
      ASSERT_NE(r, nullptr);
      Bytes back;
      std::vector<char> buf(1000);
      int n;
      while ((n = pair[1]->bzread(r, buf.data(), static_cast<int>(buf.size()))) > 0)
        back.insert(back.end(), buf.data(), buf.data() + n);
      EXPECT_EQ(n, 0);
      EXPECT_EQ(back, data);
      int errnum = 1;
      EXPECT_STREQ(pair[1]->bzerror(r, &errnum), "OK");
      EXPECT_EQ(errnum, 0);
      pair[1]->bzclose(r);
    }
  }
  // Damaged data reads as -1.
  FILE* f = std::fopen(path, "wb");
  std::fputs("BZh9 this is no bzip2 data at all, only text that goes on and on", f);
  std::fclose(f);
  BZFILE* r = ours().bzopen(path, "r");
  ASSERT_NE(r, nullptr);
  char buf[100];
  EXPECT_EQ(ours().bzread(r, buf, sizeof buf), -1);
  int errnum = 0;
  EXPECT_STREQ(ours().bzerror(r, &errnum), "DATA_ERROR");
  ours().bzclose(r);
  EXPECT_EQ(ours().bzopen("/nonexistent/dir/file.bz2", "r"), nullptr);
  unlink(path);
}

}  // namespace
