// Streaming: every chunking of input and output gives the bytes of the
// one-call path, flushes cut the stream where asked, and decoders given
// one byte at a time (either side) finish exactly.
#include <zeroro/formats.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "support/test_data.h"

namespace {

using zrtest::Bytes;

const zr_format kFormats[] = {ZR_FORMAT_GZIP, ZR_FORMAT_ZLIB, ZR_FORMAT_DEFLATE, ZR_FORMAT_BZIP2, ZR_FORMAT_LZOP};

struct Chunking {
  size_t in, out;
};

// Runs a stream over `in` in pieces of the given sizes (the last call with
// ZR_FINISH); returns the result of the last call.
int run_chunked(zr_stream* s, const Bytes& in, Chunking c, Bytes* out, size_t max_out = SIZE_MAX) {
  size_t at = 0;
  std::vector<uint8_t> room(c.out);
  int r = ZR_OK;
  for (int guard = 0; guard < 100000000; ++guard) {
    const size_t n = std::min(c.in, in.size() - at);
    const void* ip = in.data() + at;
    size_t il = n;
    void* op = room.data();
    size_t ol = room.size();
    const zr_flush flush = at + n == in.size() ? ZR_FINISH : ZR_NO_FLUSH;
    r = zr_stream_run(s, &ip, &il, &op, &ol, flush);
    at += n - il;
    out->insert(out->end(), room.data(), static_cast<uint8_t*>(op));
    if (out->size() > max_out) return -100;
    if (r != ZR_OK) return r;
    // No progress with input and room to spare would loop for ever.
    if (il == n && ol == room.size() && n > 0) return -101;
  }
  return -102;
}

Bytes one_call(zr_format f, const Bytes& in, int level) {
  Bytes out(zr_compress_bound(f, in.size()));
  size_t n = 0;
  zr_options o;
  zr_options_init(&o);
  o.level = level;
  o.threads = 1;
  EXPECT_EQ(zr_compress(f, in.data(), in.size(), out.data(), out.size(), &n, &o), ZR_OK);
  out.resize(n);
  return out;
}

TEST(FormatsStream, EncoderOutputDoesNotDependOnChunking) {
  Bytes in = zrtest::text_like((1u << 20) + 777, 21);
  Bytes r = zrtest::random_bytes(100000, 22);
  in.insert(in.end(), r.begin(), r.end());
  for (zr_format f : kFormats) {
    const Bytes want = one_call(f, in, 6);
    for (Chunking c : {Chunking{1 << 20, 1}, Chunking{4093, 17}, Chunking{65536, 65536}, Chunking{1, 1 << 16}}) {
      zr_options o;
      zr_options_init(&o);
      o.level = 6;
      o.threads = c.in == 4093 ? 3 : 1;
      zr_stream* s = nullptr;
      ASSERT_EQ(zr_encoder_create(f, &o, &s), ZR_OK);
      Bytes got;
      EXPECT_EQ(run_chunked(s, in, c, &got), ZR_STREAM_END) << f;
      EXPECT_TRUE(got == want) << "format " << f << " chunks " << c.in << "/" << c.out;
      EXPECT_EQ(zr_stream_total_in(s), in.size());
      EXPECT_EQ(zr_stream_total_out(s), want.size());
      zr_stream_free(s);
    }
  }
}

TEST(FormatsStream, DecoderOnEveryChunking) {
  const Bytes in = zrtest::text_like(200000, 23);
  for (zr_format f : kFormats) {
    const Bytes c = one_call(f, in, 6);
    for (Chunking ch : {Chunking{1, 1}, Chunking{1, 100000}, Chunking{100000, 1}, Chunking{7, 3}, Chunking{c.size(), in.size()}}) {
      for (zr_format as : {f, ZR_FORMAT_AUTO}) {
        if (as == ZR_FORMAT_AUTO && f == ZR_FORMAT_DEFLATE) continue;
        if (ch.in == 1 && ch.out == 1 && f == ZR_FORMAT_BZIP2 && as == ZR_FORMAT_AUTO) continue;  // slow, covered above
        zr_options o;
        zr_options_init(&o);
        o.threads = ch.in == 7 ? 3 : 1;
        zr_stream* s = nullptr;
        ASSERT_EQ(zr_decoder_create(as, &o, &s), ZR_OK);
        Bytes got;
        EXPECT_EQ(run_chunked(s, c, ch, &got, in.size()), ZR_STREAM_END) << "format " << f << " " << ch.in << "/" << ch.out;
        EXPECT_TRUE(got == in) << "format " << f << " chunks " << ch.in << "/" << ch.out;
        EXPECT_EQ(zr_stream_format(s), f);
        zr_stream_free(s);
      }
    }
  }
}

TEST(FormatsStream, DecoderReportsTruncationOnlyAtFinish) {
  const Bytes in = zrtest::text_like(50000, 24);
  for (zr_format f : kFormats) {
    const Bytes c = one_call(f, in, 6);
    const Bytes half(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(c.size() / 2));
    zr_stream* s = nullptr;
    ASSERT_EQ(zr_decoder_create(f, nullptr, &s), ZR_OK);
    Bytes out(in.size());
    const void* ip = half.data();
    size_t il = half.size();
    void* op = out.data();
    size_t ol = out.size();
    EXPECT_EQ(zr_stream_run(s, &ip, &il, &op, &ol, ZR_NO_FLUSH), ZR_OK) << f;
    EXPECT_EQ(zr_stream_run(s, &ip, &il, &op, &ol, ZR_FINISH), ZR_E_TRUNCATED) << f;
    // Errors stick until a reset.
    EXPECT_EQ(zr_stream_run(s, &ip, &il, &op, &ol, ZR_FINISH), ZR_E_STATE);
    ASSERT_EQ(zr_stream_reset(s), ZR_OK);
    Bytes got;
    EXPECT_EQ(run_chunked(s, c, Chunking{999, 4096}, &got), ZR_STREAM_END);
    EXPECT_TRUE(got == in);
    zr_stream_free(s);
  }
}

// Sync flushes make everything given so far decodable at once.
TEST(FormatsStream, SyncFlushDeliversEverythingSoFar) {
  const Bytes part = zrtest::text_like(30000, 25);
  for (zr_format f : {ZR_FORMAT_GZIP, ZR_FORMAT_ZLIB, ZR_FORMAT_DEFLATE, ZR_FORMAT_LZOP}) {
    zr_stream* e = nullptr;
    zr_stream* d = nullptr;
    ASSERT_EQ(zr_encoder_create(f, nullptr, &e), ZR_OK);
    ASSERT_EQ(zr_decoder_create(f, nullptr, &d), ZR_OK);
    Bytes decoded;
    for (int round = 0; round < 3; ++round) {
      Bytes coded(zr_compress_bound(f, part.size()) + 64);
      const void* ip = part.data();
      size_t il = part.size();
      void* op = coded.data();
      size_t ol = coded.size();
      ASSERT_EQ(zr_stream_run(e, &ip, &il, &op, &ol, ZR_SYNC_FLUSH), ZR_OK);
      ASSERT_EQ(il, 0u);
      ASSERT_GT(ol, 0u);
      coded.resize(coded.size() - ol);
      Bytes out(part.size() + 10);
      ip = coded.data();
      il = coded.size();
      op = out.data();
      ol = out.size();
      ASSERT_EQ(zr_stream_run(d, &ip, &il, &op, &ol, ZR_NO_FLUSH), ZR_OK);
      EXPECT_EQ(out.size() - ol, part.size()) << "format " << f << " round " << round;
      decoded.insert(decoded.end(), out.data(), static_cast<uint8_t*>(op));
    }
    zr_stream_free(e);
    zr_stream_free(d);
  }
}

}  // namespace

namespace {

int threads_now() {
#if defined(_WIN32)
  return -1;  // (wine would show the Linux file of its own process)
#endif
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  int n = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "Threads: %d", &n) == 1) break;
  std::fclose(f);
  return n;
}

// One thread means the caller's thread: no worker is started, by any
// format in either direction; a count of N starts at most N - 1 workers
// (the caller is the Nth), and some when there is work for them.
TEST(FormatsStream, ThreadCountIsWhatTheCallerGave) {
  if (threads_now() < 0) GTEST_SKIP() << "no /proc/self/status";
  const Bytes in = zrtest::text_like(3u << 20, 26);
  {
    // A first round, so that a runtime's own helper thread (a sanitizer's)
    // has started before the count is taken.
    Bytes c(zr_compress_bound(ZR_FORMAT_GZIP, in.size()));
    size_t n = 0;
    zr_options o;
    zr_options_init(&o);
    o.threads = 2;
    zr_compress(ZR_FORMAT_GZIP, in.data(), in.size(), c.data(), c.size(), &n, &o);
  }
  const int base = threads_now();
  for (zr_format f : kFormats) {
    for (int threads : {1, 3}) {
      zr_options o;
      zr_options_init(&o);
      o.threads = threads;
      zr_stream* e = nullptr;
      ASSERT_EQ(zr_encoder_create(f, &o, &e), ZR_OK);
      Bytes c(zr_compress_bound(f, in.size()));
      const void* ip = in.data();
      size_t il = in.size();
      void* op = c.data();
      size_t ol = c.size();
      ASSERT_EQ(zr_stream_run(e, &ip, &il, &op, &ol, ZR_FINISH), ZR_STREAM_END);
      const int during = threads_now();
      zr_stream_free(e);
      c.resize(c.size() - ol);
      if (threads == 1) {
        EXPECT_EQ(during, base) << "encoder format " << f;
      } else {
        EXPECT_GE(during - base, 1) << "encoder format " << f;
        EXPECT_LE(during - base, threads - 1) << "encoder format " << f;
      }
      zr_stream* d = nullptr;
      ASSERT_EQ(zr_decoder_create(f, &o, &d), ZR_OK);
      Bytes back(in.size());
      ip = c.data();
      il = c.size();
      op = back.data();
      ol = back.size();
      ASSERT_EQ(zr_stream_run(d, &ip, &il, &op, &ol, ZR_FINISH), ZR_STREAM_END);
      const int decoding = threads_now();
      zr_stream_free(d);
      EXPECT_TRUE(back == in);
      // The deflate family decodes on the calling thread at any count.
      const bool threaded = f == ZR_FORMAT_BZIP2 || f == ZR_FORMAT_LZOP;
      if (threads == 1 || !threaded) {
        EXPECT_EQ(decoding, base) << "decoder format " << f;
      } else {
        EXPECT_LE(decoding - base, threads - 1) << "decoder format " << f;
      }
    }
  }
  EXPECT_EQ(threads_now(), base);
}

}  // namespace

namespace {

// A block start followed by data with no end: the decoder gives up within
// the most a coded block can take, rather than buffering all of it.
TEST(FormatsStream, Bzip2DecoderBuffersNoMoreThanABlockCanTake) {
  Bytes start = {'B', 'Z', 'h', '9', 0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
  const Bytes chunk(1 << 20, 0);
  for (int threads : {1, 3}) {
    zr_options o;
    zr_options_init(&o);
    o.threads = threads;
    zr_stream* s = nullptr;
    ASSERT_EQ(zr_decoder_create(ZR_FORMAT_BZIP2, &o, &s), ZR_OK);
    Bytes out(4096);
    int r = ZR_OK;
    for (int i = 0; i < 40 && r == ZR_OK; ++i) {
      const Bytes& piece = i == 0 ? start : chunk;
      const void* ip = piece.data();
      size_t il = piece.size();
      void* op = out.data();
      size_t ol = out.size();
      r = zr_stream_run(s, &ip, &il, &op, &ol, ZR_NO_FLUSH);
    }
    EXPECT_EQ(r, ZR_E_CORRUPT) << "threads " << threads;
    EXPECT_LE(zr_stream_total_in(s), 6u << 20) << "threads " << threads;
    zr_stream_free(s);
  }
}

}  // namespace
