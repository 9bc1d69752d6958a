// zeroro-bench: our gzip, zlib, raw deflate, .bz2 and lzop streams (through
// libzeroro-formats) beside the peer libraries found at build time, on the
// same data in one process. It is a program of its own, not installed, so
// the shipped tool links no peer library.
//
// Every measurement of a file runs interleaved with all the others in
// rounds whose order alternates, because the machine is usually shared:
// a burst of load then hits every codec alike instead of one of them.
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "support/bench.h"
#include "support/test_data.h"
#include "zeroro.h"
#include "zeroro/formats.h"

#ifdef ZR_HAVE_ZLIB
#include <zlib.h>
#endif
#ifdef ZR_HAVE_DEFLATE
#include <libdeflate.h>
#endif
#ifdef ZR_HAVE_ISAL
#include <isa-l.h>
#endif
#ifdef ZR_HAVE_BZ2
#include <bzlib.h>
#endif
#ifdef ZR_HAVE_LZO2
#include <lzo/lzo1x.h>
#endif
#ifdef ZR_HAVE_ZSTD
#include <zstd.h>
#endif
#ifdef ZR_HAVE_LZ4
#include <lz4.h>
#include <lz4hc.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// A codec call that failed (bad return, output too small); the job is
// reported as failed and the others go on.
struct CodecError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A bad command line: one line on stderr and exit status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

const char* const kProgram = "zeroro-bench";

// The attribute makes the compiler check the arguments against the format string, as it does for
// printf.
std::string strf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string strf(const char* fmt, ...) {
  // Longer results are cut to 511 characters, so this is meant for short pieces; long text should
  // be put together with string appends.
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// ---- Codecs ----------------------------------------------------------------

enum class Fmt { kGzip, kZlib, kDeflate, kBzip2, kLzop, kZstd, kLz4 };
// The list behind --formats: its entries are matched by fmt_name, and the word all inserts every
// one of them. A new format has to be added here to be selectable.
const Fmt kAllFmts[] = {Fmt::kGzip, Fmt::kZlib, Fmt::kDeflate, Fmt::kBzip2, Fmt::kLzop, Fmt::kZstd, Fmt::kLz4};

// These names are also the accepted spellings of --formats and the format column of the CSV and
// JSON output, so changing one changes the command line and the data files.
const char* fmt_name(Fmt f) {
  switch (f) {
    case Fmt::kGzip: return "gzip";
    case Fmt::kZlib: return "zlib";
    case Fmt::kDeflate: return "deflate";
    case Fmt::kBzip2: return "bzip2";
    case Fmt::kLzop: return "lzop";
    case Fmt::kZstd: return "zstd";
    case Fmt::kLz4: return "lz4";
  }
  return "?";
}

// The peers our speed is set against for each format (zstd and lz4 rows
// are there for orientation only).
std::vector<std::string> reference_libs(Fmt f) {
  // The strings have to equal Codec::lib, as add_versus compares them. print_csv keeps its own
  // list of the same peers for its columns; a peer added here needs adding there too, or its
  // figures do not reach the CSV.
  switch (f) {
    case Fmt::kGzip:
    case Fmt::kZlib:
    case Fmt::kDeflate: return {"zlib", "libdeflate"};
    case Fmt::kBzip2: return {"libbz2"};
    case Fmt::kLzop: return {"liblzo2"};
    default: return {};
  }
}

using BoundFn = std::function<size_t(size_t)>;
using CompressFn = std::function<size_t(const uint8_t*, size_t, uint8_t*, size_t, int level, int threads)>;
using DecompressFn = std::function<size_t(const uint8_t*, size_t, uint8_t*, size_t, int threads)>;

// One library and format pair behind a common interface. compress and decompress do a complete
// one-shot call, including any set-up and tear-down of the library's context, return the bytes
// written and throw CodecError on failure. That lets run_file time them all with the same code.
struct Codec {
  std::string lib, name;
  Fmt fmt;
  bool ours = false;
  bool threaded = false;  // the thread count changes what the codec does
  int lo = -1, hi = -1;   // level range; -1: the codec has no levels
  std::vector<int> defaults;
  // Larger inputs are marked as skipped by run_file. Codecs with 32-bit or int lengths set it, so
  // that the casts in their calls cannot cut a length short.
  size_t max_input = SIZE_MAX;
  // An upper limit on the output for n input bytes. The shared output buffer is as large as the
  // largest bound among the jobs.
  BoundFn bound;
  CompressFn compress;
  DecompressFn decompress;
};

// Only meaningful for the five formats our library handles; zstd and lz4 would fall through to
// lzop, so add_ours leaves them out.
zr_format zr_fmt(Fmt f) {
  switch (f) {
    case Fmt::kGzip: return ZR_FORMAT_GZIP;
    case Fmt::kZlib: return ZR_FORMAT_ZLIB;
    case Fmt::kDeflate: return ZR_FORMAT_DEFLATE;
    case Fmt::kBzip2: return ZR_FORMAT_BZIP2;
    default: return ZR_FORMAT_LZOP;
  }
}

// Adds one codec per format our library writes. The lambdas capture the library's format constant
// by value, because they live on in the codec list after the loop variable is gone.
void add_ours(std::vector<Codec>& v) {
  for (Fmt f : {Fmt::kGzip, Fmt::kZlib, Fmt::kDeflate, Fmt::kBzip2, Fmt::kLzop}) {
    Codec c;
    c.lib = "zeroro";
    c.name = std::string("zeroro ") + fmt_name(f);
    c.fmt = f;
    c.ours = true;
    // Makes make_jobs run every requested thread count; a codec without this flag is run once, at
    // one thread.
    c.threaded = true;
    const zr_format zf = zr_fmt(f);
    if (f == Fmt::kBzip2) {
      c.lo = 1, c.hi = 9, c.defaults = {1, 9};
    } else if (f == Fmt::kLzop) {
      c.lo = 1, c.hi = 9, c.defaults = {3};
    } else {
      c.lo = 0, c.hi = 9, c.defaults = {1, 6, 9};
    }
    c.bound = [zf](size_t n) { return zr_compress_bound(zf, n); };
    c.compress = [zf](const uint8_t* src, size_t n, uint8_t* dst, size_t cap, int level, int threads) {
      // The options are filled with the library's defaults first and then only level and threads
      // are changed, so other fields keep valid values.
      zr_options o;
      zr_options_init(&o);
      o.level = level;
      o.threads = threads;
      size_t written = 0;
      int r = zr_compress(zf, src, n, dst, cap, &written, &o);
      if (r != ZR_OK) throw CodecError(strf("zr_compress: %s (%d)", zr_result_text(r), r));
      return written;
    };
    c.decompress = [zf](const uint8_t* src, size_t n, uint8_t* dst, size_t cap, int threads) {
      zr_options o;
      zr_options_init(&o);
      // The level plays no part in decoding, so only the thread count is set.
      o.threads = threads;
      size_t written = 0;
      int r = zr_decompress(zf, src, n, dst, cap, &written, &o);
      if (r != ZR_OK) throw CodecError(strf("zr_decompress: %s (%d)", zr_result_text(r), r));
      return written;
    };
    v.push_back(std::move(c));
  }
}

#ifdef ZR_HAVE_ZLIB
// zlib chooses the wrapper by this number: 15 is the full 32 KiB window with a zlib header, 16
// more (31) asks for gzip, and a negative value means raw deflate.
int zlib_window_bits(Fmt f) { return f == Fmt::kGzip ? 31 : f == Fmt::kZlib ? 15 : -15; }

// zlib counts in 32-bit units: larger buffers go in by pieces.
constexpr size_t kZlibPiece = size_t(1) << 30;

// Tops up the stream's input and output windows from what is left.
void feed_pieces(z_stream& z, size_t& in_left, size_t& out_left) {
  // Refills a side only when zlib has used it up. The pointers need no change, since zlib moves
  // next_in and next_out itself and the buffers are contiguous. An input of 2.5 GiB goes in as
  // pieces of 1, 1 and 0.5 GiB.
  if (z.avail_in == 0 && in_left) {
    z.avail_in = static_cast<uInt>(std::min(in_left, kZlibPiece));
    in_left -= z.avail_in;
  }
  if (z.avail_out == 0 && out_left) {
    z.avail_out = static_cast<uInt>(std::min(out_left, kZlibPiece));
    out_left -= z.avail_out;
  }
}

// Adds zlib for the three deflate wrappers, which differ only in the window-bits number that both
// lambdas capture.
void add_zlib(std::vector<Codec>& v) {
  for (Fmt f : {Fmt::kGzip, Fmt::kZlib, Fmt::kDeflate}) {
    Codec c;
    c.lib = "zlib";
    c.name = std::string("zlib ") + fmt_name(f);
    c.fmt = f;
    c.lo = 0, c.hi = 9, c.defaults = {1, 6, 9};
    // About half a percent, 5 bytes per 16 KiB and 64 more. For 1 MiB that is 1,048,576 + 5,240 +
    // 320 + 64 = 1,054,200 bytes.
    c.bound = [](size_t n) { return n + n / 1000 * 5 + (n >> 14) * 5 + 64; };
    const int bits = zlib_window_bits(f);
    c.compress = [bits](const uint8_t* src, size_t n, uint8_t* dst, size_t cap, int level, int) {
      z_stream z{};
      if (deflateInit2(&z, level, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw CodecError("deflateInit2 failed");
      z.next_in = const_cast<Bytef*>(src);
      z.next_out = dst;
      size_t in_left = n, out_left = cap;
      int r = Z_OK;
      while (r == Z_OK) {
        feed_pieces(z, in_left, out_left);
        // Z_FINISH is given as soon as the last piece has been handed over, which for inputs up to
        // 1 GiB is the very first call. When the output is full, zlib stops making progress and
        // returns an error code, which ends the loop.
        r = deflate(&z, in_left ? Z_NO_FLUSH : Z_FINISH);
      }
      // The length is taken and the stream freed before the result is judged, so a failed call
      // throws without leaking zlib's memory.
      size_t out = static_cast<size_t>(z.next_out - dst);
      deflateEnd(&z);
      if (r != Z_STREAM_END) throw CodecError(strf("deflate returned %d", r));
      return out;
    };
    c.decompress = [bits](const uint8_t* src, size_t n, uint8_t* dst, size_t cap, int) {
      z_stream z{};
      if (inflateInit2(&z, bits) != Z_OK) throw CodecError("inflateInit2 failed");
      z.next_in = const_cast<Bytef*>(src);
      z.next_out = dst;
      size_t in_left = n, out_left = cap;
      int r = Z_OK;
      // Runs until zlib reports the end of the stream or an error. A stream that is cut off, or
      // one that needs more than cap bytes, stops making progress and ends in the throw below.
      while (r == Z_OK) {
        feed_pieces(z, in_left, out_left);
        r = inflate(&z, Z_NO_FLUSH);
      }
      size_t out = static_cast<size_t>(z.next_out - dst);
      inflateEnd(&z);
      if (r != Z_STREAM_END) throw CodecError(strf("inflate returned %d", r));
      return out;
    };
    v.push_back(std::move(c));
  }
}
#endif

#ifdef ZR_HAVE_DEFLATE
void add_libdeflate(std::vector<Codec>& v) {
  // Level 0 (stored blocks) is missing from older releases.
  libdeflate_compressor* probe = libdeflate_alloc_compressor(0);
  // The request for level 0 gives null where the level is not supported, and the range then starts
  // at 1.
  const int lo = probe ? 0 : 1;
  libdeflate_free_compressor(probe);
  for (Fmt f : {Fmt::kGzip, Fmt::kZlib, Fmt::kDeflate}) {
    Codec c;
    c.lib = "libdeflate";
    c.name = std::string("libdeflate ") + fmt_name(f);
    c.fmt = f;
    c.lo = lo, c.hi = 12, c.defaults = {1, 6, 9, 12};
    // The bound for gzip serves all three formats, as its header and trailer are the largest of
    // the three wrappers. The compressor is only needed for the query.
    c.bound = [](size_t n) {
      libdeflate_compressor* k = libdeflate_alloc_compressor(1);
      size_t b = libdeflate_gzip_compress_bound(k, n) + 64;
      libdeflate_free_compressor(k);
      return b;
    };
    c.compress = [f](const uint8_t* src, size_t n, uint8_t* dst, size_t cap, int level, int) {
      // A fresh compressor for every call puts its allocation into the timing and the memory
      // figure, as with the other codecs.
      libdeflate_compressor* k = libdeflate_alloc_compressor(level);
      if (!k) throw CodecError("libdeflate_alloc_compressor failed");
      size_t r = f == Fmt::kGzip   ? libdeflate_gzip_compress(k, src, n, dst, cap)
                 : f == Fmt::kZlib ? libdeflate_zlib_compress(k, src, n, dst, cap)
                                   : libdeflate_deflate_compress(k, src, n, dst, cap);
      libdeflate_free_compressor(k);
      // libdeflate returns 0 when the output does not fit, not a negative code.
      if (r == 0) throw CodecError("libdeflate: output does not fit");
      return r;
    };
    // The decompressor is freed before the result is checked, so the throw leaks nothing. Passing
    // a pointer for the actual size lets the output be shorter than cap; run_file then compares
    // the length.
    c.decompress = [f](const uint8_t* src, size_t n, uint8_t* dst, size_t cap, int) {
      libdeflate_decompressor* d = libdeflate_alloc_decompressor();
      if (!d) throw CodecError("libdeflate_alloc_decompressor failed");
      size_t got = 0;
      libdeflate_result r = f == Fmt::kGzip   ? libdeflate_gzip_decompress(d, src, n, dst, cap, &got)
                            : f == Fmt::kZlib ? libdeflate_zlib_decompress(d, src, n, dst, cap, &got)
                                              : libdeflate_deflate_decompress(d, src, n, dst, cap, &got);
      libdeflate_free_decompressor(d);
      if (r != LIBDEFLATE_SUCCESS) throw CodecError(strf("libdeflate decompress returned %d", int(r)));
      return got;
    };
    v.push_back(std::move(c));
  }
}
#endif

#ifdef ZR_HAVE_ISAL
void add_isal(std::vector<Codec>& v) {
  for (Fmt f : {Fmt::kGzip, Fmt::kZlib, Fmt::kDeflate}) {
    Codec c;
    c.lib = "isa-l";
    c.name = std::string("isa-l ") + fmt_name(f);
    c.fmt = f;
    c.lo = 0, c.hi = ISAL_DEF_MAX_LEVEL, c.defaults = {1, 3};
    // The library counts input in 32 bits and the whole input is given in one piece.
    c.max_input = UINT32_MAX;
    c.bound = [](size_t n) { return n + n / 16 + 4096; };
    // Compression and decompression use separate constants for the same choice of wrapper; a zero
    // gzip_flag writes raw deflate.
    const uint16_t gzip_flag = f == Fmt::kGzip ? IGZIP_GZIP : f == Fmt::kZlib ? IGZIP_ZLIB : 0;
    const uint32_t crc_flag = f == Fmt::kGzip ? ISAL_GZIP : f == Fmt::kZlib ? ISAL_ZLIB : ISAL_DEFLATE;
    c.compress = [gzip_flag](const uint8_t* src, size_t n, uint8_t* dst, size_t cap, int level, int) {
      static const uint32_t level_buf_sizes[] = {ISAL_DEF_LVL0_DEFAULT, ISAL_DEF_LVL1_DEFAULT,
                                                 ISAL_DEF_LVL2_DEFAULT, ISAL_DEF_LVL3_DEFAULT};
      isal_zstream s;
      isal_deflate_init(&s);
      std::unique_ptr<uint8_t[]> level_buf;
      s.level = static_cast<uint32_t>(level);
      // Levels whose table entry is nonzero need a work buffer from the caller. It is held by the
      // unique_ptr and so lives until the lambda returns or throws. The level indexes the table
      // directly; make_jobs keeps it between c.lo and c.hi.
      if (level_buf_sizes[level]) {
        level_buf.reset(new uint8_t[level_buf_sizes[level]]);
        s.level_buf = level_buf.get();
        s.level_buf_size = level_buf_sizes[level];
      }
      s.gzip_flag = gzip_flag;
      // The whole input is present from the start, so the stream is marked as complete before the
      // first call.
      s.end_of_stream = 1;
      s.flush = NO_FLUSH;
      s.next_in = const_cast<uint8_t*>(src);
      s.avail_in = static_cast<uint32_t>(n);
      s.next_out = dst;
      s.avail_out = static_cast<uint32_t>(std::min<size_t>(cap, UINT32_MAX));
      while (s.internal_state.state != ZSTATE_END) {
        int r = isal_deflate(&s);
        if (r != COMP_OK) throw CodecError(strf("isal_deflate returned %d", r));
        // With no output room left and the stream unfinished, another call could not advance. This
        // turns that into an error rather than an endless loop.
        if (s.avail_out == 0 && s.internal_state.state != ZSTATE_END) throw CodecError("isa-l: output does not fit");
      }
      return static_cast<size_t>(s.next_out - dst);
    };
    c.decompress = [crc_flag](const uint8_t* src, size_t n, uint8_t* dst, size_t cap, int) {
      // The decoder state is large, so it goes on the heap and not on the stack.
      auto st = std::make_unique<inflate_state>();
      isal_inflate_init(st.get());
      st->crc_flag = crc_flag;
      st->next_in = const_cast<uint8_t*>(src);
      st->avail_in = static_cast<uint32_t>(n);
      st->next_out = dst;
      st->avail_out = static_cast<uint32_t>(std::min<size_t>(cap, UINT32_MAX));
      while (st->block_state != ISAL_BLOCK_FINISH) {
        // A call that neither takes input nor writes output while the last block is unfinished
        // will not do better next time: the stream is cut off or the output is full. Comparing
        // both counters catches either case.
        uint32_t before_in = st->avail_in, before_out = st->avail_out;
        int r = isal_inflate(st.get());
        if (r < 0) throw CodecError(strf("isal_inflate returned %d", r));
        if (st->block_state != ISAL_BLOCK_FINISH && st->avail_in == before_in && st->avail_out == before_out)
          throw CodecError("isal_inflate: stream ends early");
      }
      return static_cast<size_t>(st->next_out - dst);
    };
    v.push_back(std::move(c));
  }
}
#endif

#ifdef ZR_HAVE_BZ2
void add_libbz2(std::vector<Codec>& v) {
  Codec c;
  c.lib = "libbz2";
  c.name = "libbz2";
  c.fmt = Fmt::kBzip2;
  c.lo = 1, c.hi = 9, c.defaults = {1, 9};
  // Half the 32-bit range leaves room for the extra 1 percent and 1,024 bytes of the bound to fit
  // in an unsigned length as well.
  c.max_input = UINT_MAX / 2;
  c.bound = [](size_t n) { return n + n / 100 + 1024; };
  // The block size is the level. No messages are asked for, and the work factor of 30 is the value
  // the library uses by default.
  c.compress = [](const uint8_t* src, size_t n, uint8_t* dst, size_t cap, int level, int) {
    unsigned len = static_cast<unsigned>(std::min<size_t>(cap, UINT_MAX));
    int r = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(dst), &len,
                                     const_cast<char*>(reinterpret_cast<const char*>(src)),
                                     static_cast<unsigned>(n), level, 0, 30);
    if (r != BZ_OK) throw CodecError(strf("BZ2_bzBuffToBuffCompress returned %d", r));
    return size_t(len);
  };
  c.decompress = [](const uint8_t* src, size_t n, uint8_t* dst, size_t cap, int) {
    // The capacity is limited to what the library's 32-bit length can hold; on return the variable
    // holds the decoded size.
    unsigned len = static_cast<unsigned>(std::min<size_t>(cap, UINT_MAX));
    int r = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(dst), &len,
                                       const_cast<char*>(reinterpret_cast<const char*>(src)),
                                       static_cast<unsigned>(n), 0, 0);
    if (r != BZ_OK) throw CodecError(strf("BZ2_bzBuffToBuffDecompress returned %d", r));
    return size_t(len);
  };
  v.push_back(std::move(c));
}
#endif

#ifdef ZR_HAVE_LZO2
// liblzo2 has no container: to do the work an lzop stream costs, it runs
// on 256 KiB blocks, each with its lengths and the Adler-32 of its data,
// and a block that does not shrink is stored.
constexpr size_t kLzoBlock = 256 * 1024;

// Fixed big-endian order, so the block headers do not depend on the machine's byte order. get_be32
// reads them back.
void put_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}
// Each byte is widened before the shift; shifted as an int, a first byte of 0x80 or more would run
// into the sign bit.
uint32_t get_be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void add_liblzo2(std::vector<Codec>& v) {
  // If the library does not initialise, it is left out of the codec list and the other peers still
  // run. The level range is left unset here, so this codec gets one job with level -1.
  if (lzo_init() != LZO_E_OK) return;
  Codec c;
  c.lib = "liblzo2";
  c.name = "liblzo2 lzo1x_1";
  c.fmt = Fmt::kLzop;
  // Counts 12 header bytes and 67 bytes of slack for each block, and 4 for the end mark. For
  // 600,000 bytes: 3 blocks, so 600,000 + 37,500 + 237 + 4 = 637,741.
  c.bound = [](size_t n) {
    size_t blocks = n / kLzoBlock + 1;
    return n + n / 16 + blocks * (12 + 67) + 4;
  };
  c.compress = [](const uint8_t* src, size_t n, uint8_t* dst, size_t cap, int, int) {
    std::unique_ptr<uint8_t[]> work(new uint8_t[LZO1X_1_MEM_COMPRESS]);
    uint8_t* out = dst;
    const uint8_t* end = dst + cap;
    for (size_t pos = 0; pos < n; pos += kLzoBlock) {
      size_t len = std::min(kLzoBlock, n - pos);
      // The worst case is checked before the call because lzo1x_1_compress does not take an output
      // limit. The 12 bytes are the block's header, filled in afterwards when the packed size is
      // known.
      if (size_t(end - out) < 12 + len + len / 16 + 67) throw CodecError("liblzo2: output does not fit");
      lzo_uint packed = len + len / 16 + 67;
      if (lzo1x_1_compress(src + pos, len, out + 12, &packed, work.get()) != LZO_E_OK)
        throw CodecError("lzo1x_1_compress failed");
      // The plain bytes overwrite the longer result, and packed is set equal to len. That equality
      // is the only sign of a stored block, so a compressed block must be strictly shorter.
      if (packed >= len) {
        std::memcpy(out + 12, src + pos, len);
        packed = len;
      }
      // Header layout: original length, packed length, then the Adler-32 of the original bytes,
      // all big-endian.
      put_be32(out, uint32_t(len));
      put_be32(out + 4, uint32_t(packed));
      put_be32(out + 8, uint32_t(lzo_adler32(1, src + pos, len)));
      out += 12 + packed;
    }
    if (end - out < 4) throw CodecError("liblzo2: output does not fit");
    // A zero length marks the end. It cannot be mistaken for a block, as the loop does not run for
    // zero remaining bytes.
    put_be32(out, 0);
    return size_t(out + 4 - dst);
  };
  c.decompress = [](const uint8_t* src, size_t n, uint8_t* dst, size_t cap, int) {
    const uint8_t* in = src;
    const uint8_t* in_end = src + n;
    size_t pos = 0;
    for (;;) {
      if (in_end - in < 4) throw CodecError("liblzo2: truncated");
      // Only four bytes are required up to here, since the end mark is a length with no further
      // header fields.
      uint32_t len = get_be32(in);
      if (len == 0) break;
      if (in_end - in < 12) throw CodecError("liblzo2: truncated");
      uint32_t packed = get_be32(in + 4), sum = get_be32(in + 8);
      in += 12;
      // The three limits are tested before any byte is copied or decoded: the packed bytes must be
      // present, the block no larger than the format's 256 KiB, and the output must have room.
      if (size_t(in_end - in) < packed || len > kLzoBlock || cap - pos < len) throw CodecError("liblzo2: bad block");
      if (packed == len) {
        std::memcpy(dst + pos, in, len);
      } else {
        // Given as the room for this block and returned as the decoded length; a block that comes
        // out short is an error even if the library reports success.
        lzo_uint got = len;
        if (lzo1x_decompress_safe(in, packed, dst + pos, &got, nullptr) != LZO_E_OK || got != len)
          throw CodecError("lzo1x_decompress_safe failed");
      }
      // Checked for stored and compressed blocks alike. Compression computed the same sum, so both
      // directions carry the checksum cost.
      if (lzo_adler32(1, dst + pos, len) != sum) throw CodecError("liblzo2: checksum mismatch");
      in += packed;
      pos += len;
    }
    return pos;
  };
  v.push_back(std::move(c));
}
#endif

#ifdef ZR_HAVE_ZSTD
void add_zstd(std::vector<Codec>& v) {
  Codec c;
  c.lib = "zstd";
  c.name = "zstd";
  c.fmt = Fmt::kZstd;
  // 20 to 22 need the "ultra" window sizes and much memory: left out.
  c.lo = 1, c.hi = 19, c.defaults = {1, 3, 9};
  {
    ZSTD_CCtx* k = ZSTD_createCCtx();
    // A library built without threading refuses this parameter. The codec then counts as
    // single-threaded and gets one job, not several identical ones.
    c.threaded = !ZSTD_isError(ZSTD_CCtx_setParameter(k, ZSTD_c_nbWorkers, 2));
    ZSTD_freeCCtx(k);
  }
  c.bound = [](size_t n) { return ZSTD_compressBound(n); };
  c.compress = [](const uint8_t* src, size_t n, uint8_t* dst, size_t cap, int level, int threads) {
    ZSTD_CCtx* k = ZSTD_createCCtx();
    if (!k) throw CodecError("ZSTD_createCCtx failed");
    ZSTD_CCtx_setParameter(k, ZSTD_c_compressionLevel, level);
    // With one thread the worker count stays at its default of 0, which compresses in the calling
    // thread instead of starting a worker.
    if (threads > 1) ZSTD_CCtx_setParameter(k, ZSTD_c_nbWorkers, threads);
    size_t r = ZSTD_compress2(k, dst, cap, src, n);
    // The context is freed before the error test; the error is carried in r, so nothing is lost.
    ZSTD_freeCCtx(k);
    if (ZSTD_isError(r)) throw CodecError(std::string("zstd: ") + ZSTD_getErrorName(r));
    return r;
  };
  c.decompress = [](const uint8_t* src, size_t n, uint8_t* dst, size_t cap, int) {
    ZSTD_DCtx* d = ZSTD_createDCtx();
    if (!d) throw CodecError("ZSTD_createDCtx failed");
    size_t r = ZSTD_decompressDCtx(d, dst, cap, src, n);
    ZSTD_freeDCtx(d);
    if (ZSTD_isError(r)) throw CodecError(std::string("zstd: ") + ZSTD_getErrorName(r));
    return r;
  };
  v.push_back(std::move(c));
}
#endif

#ifdef ZR_HAVE_LZ4
void add_lz4(std::vector<Codec>& v) {
  Codec c;
  c.lib = "lz4";
  c.name = "lz4";
  c.fmt = Fmt::kLz4;
  // 1: the fast coder; 2 and up: the high-compression coder at that level.
  c.lo = 1, c.hi = LZ4HC_CLEVEL_MAX, c.defaults = {1, 9};
  c.max_input = LZ4_MAX_INPUT_SIZE;
  // The library takes an int, so the size is limited first. Inputs beyond that limit are skipped
  // by run_file anyway.
  c.bound = [](size_t n) { return size_t(LZ4_compressBound(int(std::min<size_t>(n, LZ4_MAX_INPUT_SIZE)))) + 16; };
  c.compress = [](const uint8_t* src, size_t n, uint8_t* dst, size_t cap, int level, int) {
    const char* s = reinterpret_cast<const char*>(src);
    char* d = reinterpret_cast<char*>(dst);
    int room = int(std::min<size_t>(cap, INT_MAX));
    // Zero means the output did not fit, so it counts as failure here, while decompression fails
    // only on a negative value.
    int r = level <= 1 ? LZ4_compress_default(s, d, int(n), room) : LZ4_compress_HC(s, d, int(n), room, level);
    if (r <= 0) throw CodecError("lz4 compress failed");
    return size_t(r);
  };
  c.decompress = [](const uint8_t* src, size_t n, uint8_t* dst, size_t cap, int) {
    int r = LZ4_decompress_safe(reinterpret_cast<const char*>(src), reinterpret_cast<char*>(dst), int(n),
                                int(std::min<size_t>(cap, INT_MAX)));
    if (r < 0) throw CodecError("LZ4_decompress_safe failed");
    return size_t(r);
  };
  v.push_back(std::move(c));
}
#endif

// Builds the codec list once per run. Jobs refer to it by index and rows by pointer, so the vector
// must neither change nor go away while they are in use.
std::vector<Codec> all_codecs() {
  std::vector<Codec> v;
  add_ours(v);
#ifdef ZR_HAVE_ZLIB
  add_zlib(v);
#endif
#ifdef ZR_HAVE_DEFLATE
  add_libdeflate(v);
#endif
#ifdef ZR_HAVE_ISAL
  add_isal(v);
#endif
#ifdef ZR_HAVE_BZ2
  add_libbz2(v);
#endif
#ifdef ZR_HAVE_LZO2
  add_liblzo2(v);
#endif
#ifdef ZR_HAVE_ZSTD
  add_zstd(v);
#endif
#ifdef ZR_HAVE_LZ4
  add_lz4(v);
#endif
  return v;
}

// Sets the order of rows within one format and level, and is also the list of names --libs
// accepts.
const char* const kLibOrder[] = {"zeroro", "zlib", "libdeflate", "isa-l", "libbz2", "liblzo2", "zstd", "lz4"};

// An unknown name gets the array's length, which sorts last. parse_args uses that value to reject
// a library name, so it must stay distinct from every real rank.
int lib_rank(const std::string& lib) {
  for (size_t i = 0; i < std::size(kLibOrder); ++i)
    if (lib == kLibOrder[i]) return int(i);
  return int(std::size(kLibOrder));
}

std::string peer_versions() {
  std::vector<std::string> v;
#ifdef ZR_HAVE_ZLIB
  v.push_back(std::string("zlib ") + zlibVersion());
#endif
#ifdef ZR_HAVE_DEFLATE
  v.push_back("libdeflate " LIBDEFLATE_VERSION_STRING);
#endif
#ifdef ZR_HAVE_ISAL
  v.push_back(strf("isa-l %d.%d.%d", ISAL_MAJOR_VERSION, ISAL_MINOR_VERSION, ISAL_PATCH_VERSION));
#endif
#ifdef ZR_HAVE_BZ2
  {
    std::string s = BZ2_bzlibVersion();
    // libbz2 reports its version followed by a comma and a date; only the part before the comma is
    // kept.
    v.push_back("libbz2 " + s.substr(0, s.find(',')));
  }
#endif
#ifdef ZR_HAVE_LZO2
  v.push_back(std::string("liblzo2 ") + lzo_version_string());
#endif
#ifdef ZR_HAVE_ZSTD
  v.push_back(std::string("zstd ") + ZSTD_versionString() + " (orientation)");
#endif
#ifdef ZR_HAVE_LZ4
  v.push_back(std::string("lz4 ") + LZ4_versionString() + " (orientation)");
#endif
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ", ") + s;
  return out.empty() ? "none found at build time" : out;
}

// ---- Machine ---------------------------------------------------------------

// The CPUs this process may run on (its affinity mask), which is what a
// taskset or a container gives it, unlike the machine's count.
int usable_cpus() {
  // The kernel refuses with EINVAL a mask smaller than its own, so the size doubles from 1,024 up
  // to 65,536 CPUs until the call succeeds. Any other error gives up, and the answer is then 1.
  for (int size = 1024; size <= 65536; size *= 2) {
    cpu_set_t* set = CPU_ALLOC(size);
    if (!set) break;
    size_t bytes = CPU_ALLOC_SIZE(size);
    CPU_ZERO_S(bytes, set);
    if (sched_getaffinity(0, bytes, set) == 0) {
      int n = CPU_COUNT_S(bytes, set);
      CPU_FREE(set);
      return n > 0 ? n : 1;
    }
    CPU_FREE(set);
    if (errno != EINVAL) break;
  }
  return 1;
}

std::string cpu_model() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  // Different architectures use different field names, so the file is searched once for each key,
  // in order of preference.
  for (const char* key : {"model name", "Model", "cpu model", "Hardware"}) {
    // Reading to the end leaves the stream in a failed state; it has to be cleared before the
    // seek, or the second key would find nothing.
    in.clear();
    in.seekg(0);
    while (std::getline(in, line)) {
      if (line.compare(0, std::strlen(key), key) != 0) continue;
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string v = line.substr(colon + 1);
      // Drops the blanks after the colon. A value made of blanks only becomes empty and the search
      // goes on.
      v.erase(0, v.find_first_not_of(" \t"));
      if (!v.empty()) return v;
    }
  }
  return "unknown";
}

std::string compiler() {
#ifdef __clang__
  // clang is tested first because it also defines __GNUC__.
  return __VERSION__;
#elif defined(__GNUC__)
  return std::string("gcc ") + __VERSION__;
#else
  return "unknown";
#endif
}

std::string utc_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return buf;
}

// Peak memory of one call: the kernel's high-water mark of resident pages
// is reset through /proc/self/clear_refs before the call and read after, so
// the difference is what the call touched beyond what was resident (the
// input and the output buffers are, beforehand). Where the reset is not
// allowed, the growth of getrusage's ru_maxrss stands in, which only sees
// calls that go past every earlier peak.
class MemProbe {
 public:
  // Tries the reset once at the start. The answer decides which method measure() uses, and exact()
  // lets the report name it.
  MemProbe() : exact_(reset_peak()) {}
  bool exact() const { return exact_; }

  // KiB, or -1 when the call threw.
  long measure(const std::function<void()>& fn) {
    // Hands free heap pages back to the system first. Otherwise memory kept from an earlier call
    // would already be resident, and its reuse by this call would not show up.
    malloc_trim(0);
    if (exact_ && reset_peak()) {
      // The base is taken after the reset, so peak minus base is what fn added. If either reading
      // fails, the result is -1. An exception from fn passes through to the caller.
      long base = status_kb("VmRSS:");
      fn();
      long peak = status_kb("VmHWM:");
      return base >= 0 && peak >= 0 ? std::max(0L, peak - base) : -1;
    }
    rusage a{}, b{};
    getrusage(RUSAGE_SELF, &a);
    fn();
    getrusage(RUSAGE_SELF, &b);
    return std::max(0L, b.ru_maxrss - a.ru_maxrss);
  }

 private:
  static bool reset_peak() {
    // Writing 5 to this file is the Linux request to reset the peak resident size to the current
    // one.
    int fd = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = write(fd, "5", 1) == 1;
    close(fd);
    return ok;
  }
  // Read with plain syscalls into a stack buffer so that the reading
  // allocates nothing itself.
  static long status_kb(const char* key) {
    int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buf[8192];
    // One byte is kept back for the terminator that strstr needs.
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return -1;
    buf[n] = 0;
    const char* p = std::strstr(buf, key);
    // strtol skips the blanks between the key and the number and stops at the unit, so a line with
    // 1234 kB gives 1234.
    return p ? std::strtol(p + std::strlen(key), nullptr, 10) : -1;
  }
  bool exact_;
};

// ---- Inputs ----------------------------------------------------------------

struct Input {
  std::string name;
  Bytes data;
};

// English-like text: words built from syllables, drawn with a Zipf-like
// skew, in sentences and wrapped lines.
Bytes text_part(size_t n) {
  static const char* const syl[] = {"ka", "ri", "to", "en", "mo", "la", "ser", "in", "de", "an", "ta", "co",
                                    "ver", "al", "st", "pro", "ne", "ma", "re", "ti", "on", "is", "ur", "ed",
                                    "th", "ing", "ch", "ou", "ly", "wa", "be", "ge"};
  // A constant start value makes the text the same on every run and machine with the same math
  // library results.
  uint64_t s = 0x9e3779b97f4a7c15ull;
  // The vocabulary is fixed first and then drawn from, so words repeat as they do in real text and
  // give the codecs matches to find.
  std::vector<std::string> words(4096);
  for (auto& w : words) {
    int parts = 1 + int(zrtest::xorshift64(s) % 3) + (zrtest::xorshift64(s) % 5 == 0);
    for (int i = 0; i < parts; ++i) w += syl[zrtest::xorshift64(s) % std::size(syl)];
  }
  const double log_v = std::log(double(words.size()));
  Bytes out;
  out.reserve(n + 128);
  size_t col = 0;
  int sentence = 0;
  while (out.size() < n) {
    int len = 4 + int(zrtest::xorshift64(s) % 16);
    for (int i = 0; i < len; ++i) {
      // The upper 53 bits of the draw give a fraction from 0 up to but not including 1.
      double u = double(zrtest::xorshift64(s) >> 11) / double(1ull << 53);
      // Raising the vocabulary size to the power u favours low ranks: u = 0 gives rank 0 and u =
      // 0.5 gives about 63 of 4,096, so half of all draws fall on some 64 words. The min guards
      // the upper end against rounding.
      size_t rank = std::min(words.size() - 1, size_t(std::exp(u * log_v)) - 1);
      std::string w = words[rank];
      if (i == 0) w[0] = char(std::toupper(static_cast<unsigned char>(w[0])));
      if (i + 1 == len) w += zrtest::xorshift64(s) % 8 == 0 ? "?" : ".";
      else if (zrtest::xorshift64(s) % 9 == 0) w += ",";
      // Breaks before a word that would take the line past 72 characters, counting the blank in
      // front of it. At the start of a line no blank is written.
      if (col + w.size() + 1 > 72) {
        out.push_back('\n');
        col = 0;
      } else if (col > 0) {
        out.push_back(' ');
        ++col;
      }
      out.insert(out.end(), w.begin(), w.end());
      col += w.size();
    }
    // Every seventh sentence ends a paragraph with two newlines, and the column starts again at 0.
    if (++sentence % 7 == 0) {
      out.push_back('\n');
      out.push_back('\n');
      col = 0;
    }
  }
  out.resize(n);
  return out;
}

// Binary records as a program writes them: counters, slowly moving
// values, floats, a few tags, zero padding.
Bytes records_part(size_t n) {
  static const char tags[8][8] = {"sensor", "gateway", "pump-a", "pump-b", "valve", "meter", "relay", "probe"};
  uint64_t s = 0x2545f4914f6cdd1dull;
  // The spare 32 bytes let the last record be written whole even when n is not a multiple of 32;
  // the resize at the end cuts it off.
  Bytes out(n + 32);
  uint32_t t = 1700000000u;
  int16_t a = 0;
  size_t pos = 0;
  for (uint32_t id = 0; pos < n; ++id, pos += 32) {
    uint64_t r = zrtest::xorshift64(s);
    // The time field rises by 1 to 50 per record, so its upper bytes rarely change.
    t += 1 + uint32_t(r % 50);
    a = int16_t(a + int(r >> 8) % 7 - 3);
    int16_t b = int16_t(a / 2 + int(r >> 16) % 3);
    float value = float(std::sin(id * 0.01) * 100.0 + double((r >> 24) % 1000) / 1000.0);
    uint8_t kind = uint8_t((r >> 40) % 6), flags = uint8_t((r >> 48) % 16 == 0 ? 1 : 0);
    uint8_t* p = out.data() + pos;
    // Bytes 18, 19 and 28 to 31 are not written afterwards and stay zero as padding. Fields are
    // stored with memcpy, so they keep the machine's own byte order.
    std::memset(p, 0, 32);
    std::memcpy(p, &id, 4);
    std::memcpy(p + 4, &t, 4);
    std::memcpy(p + 8, &a, 2);
    std::memcpy(p + 10, &b, 2);
    std::memcpy(p + 12, &value, 4);
    p[16] = kind;
    p[17] = flags;
    std::memcpy(p + 20, tags[(r >> 52) % 8], 8);
  }
  out.resize(n);
  return out;
}

// Bytes that do not compress, as in media or archives already packed.
Bytes noise_part(size_t n) {
  uint64_t s = 0xd1b54a32d192ed03ull;
  Bytes out(n);
  // Eight bytes per draw; the last copy is shortened when n is not a multiple of 8.
  for (size_t i = 0; i < n; i += 8) {
    uint64_t r = zrtest::xorshift64(s);
    std::memcpy(out.data() + i, &r, std::min<size_t>(8, n - i));
  }
  return out;
}

std::vector<Input> builtin_inputs() {
  // 2 + 1 + 1 + 0.5 MiB makes the 4.5 MiB that the help text states; change both together.
  return {{"builtin:text", text_part(2u << 20)},
          {"builtin:records", records_part(1u << 20)},
          {"builtin:mixed", zrbench::builtin_sample(1u << 20)},
          {"builtin:noise", noise_part(512u << 10)}};
}

// Failures are thrown as usage errors, so a wrong file name ends with one line on stderr and
// status 2.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UsageError("cannot open '" + path + "'");
  Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw UsageError("cannot read '" + path + "'");
  return data;
}

// The regular files of a folder (not its subfolders), in name order.
std::vector<std::string> folder_files(const std::string& dir) {
  std::vector<std::string> names;
  // With the error code given, a folder that cannot be opened yields an empty list here and does
  // not throw.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.is_regular_file(ec)) names.push_back(e.path().string());
  // A directory is listed in no fixed order; sorting keeps the tables of two runs in the same
  // order.
  std::sort(names.begin(), names.end());
  return names;
}

// ---- Settings --------------------------------------------------------------

enum class Out { kText, kJson, kCsv, kMarkdown };

constexpr double kDefaultBudget = 0.25;  // seconds per measurement

// The parsed command line. The initial values are the defaults shown in the help, except for
// threads, which parse_args fills in because it depends on the CPU count.
struct Settings {
  Out out = Out::kText;
  std::string svg;
  bool builtin = false, total_only = false;
  std::vector<std::string> paths;
  // levels is read only in the kList mode; the other two take their levels from each codec.
  enum { kDefault, kAll, kList } level_mode = kDefault;
  std::vector<int> levels;
  std::vector<int> threads;
  int repeat = 0;        // 0: rounds until the time budget is spent
  double budget = kDefaultBudget;
  // The zlib and raw deflate wrappers are left out by default, as they carry the same deflate
  // coding as gzip.
  std::set<Fmt> formats = {Fmt::kGzip, Fmt::kBzip2, Fmt::kLzop, Fmt::kZstd, Fmt::kLz4};
  std::set<std::string> libs;  // empty: every library found
};

const char* const kUsage =
    "usage: zeroro-bench [--builtin] [--levels L] [--threads T] [--repeat N] [--time S]\n"
    "                    [--formats F] [--libs L] [--format text|json|csv|markdown] [--svg FILE]\n"
    "                    [--total-only] [FILE|FOLDER...]";

void print_help(int cpus) {
  // The CPU count is passed twice, for the range of --threads all and for the default; the
  // arguments must stay in the order of the conversions in the text.
  std::printf(
      "%s\n\n"
      "Compresses and decompresses each input with our formats and with the peer\n"
      "libraries found at build time, interleaved in alternating rounds, and prints\n"
      "speed, size and peak memory per file and in total. Every round trip is checked.\n\n"
      "Inputs: files, or folders (their regular files). --builtin adds a generated\n"
      "sample (text, binary records, mixed, incompressible; 4.5 MiB). With neither,\n"
      "the corpus folder %s if present, else the built-in sample.\n\n"
      "  --levels L      default, all, or a list such as 1,6,9 or 1-9: each codec runs\n"
      "                  the listed levels it has (all: every level; zstd up to 19)\n"
      "  --threads T     a list such as 1,2,4, or all (1, 2, 4, ... and the CPUs this\n"
      "                  process may run on: %d); default 1,%d. Peers that run on one\n"
      "                  thread only are measured once, at 1\n"
      "  --repeat N      N rounds per measurement (default: rounds until %.2g s of\n"
      "                  each measurement, at least 3)\n"
      "  --time S        the time per measurement when --repeat is not given\n"
      "  --formats F     compressed formats to run, from gzip,zlib,deflate,bzip2,lzop,\n"
      "                  zstd,lz4 (default gzip,bzip2,lzop,zstd,lz4), or all\n"
      "  --libs L        libraries to run, from zeroro,zlib,libdeflate,isa-l,libbz2,\n"
      "                  liblzo2,zstd,lz4 (default: all found)\n"
      "  --format F      output: text (default), json, csv or markdown\n"
      "  --svg FILE      also write a chart of compression speed against ratio\n"
      "  --total-only    leave out the per-file rows\n\n"
      "Speeds are MB/s (10^6 bytes) of original data: the best round and the median.\n"
      "\"vs\" gives our speed over the reference peer's at the same level, the peer on\n"
      "one thread (compress/decompress): zlib and libdeflate for gzip, zlib and\n"
      "deflate, libbz2 for bzip2, liblzo2 for lzop (lzo1x_1 on 256 KiB blocks with\n"
      "Adler-32, as lzop does). \"runs\": the rounds of compression/decompression.\n"
      "Peak: resident memory a single call adds beyond its input and output buffers.\n"
      "Peers found: %s.\n",
      kUsage, ZERORO_CORPUS_DIR, cpus, cpus, kDefaultBudget, peer_versions().c_str());
}

// "1,6,9", "1-9", "3" (ranges inclusive). Values outside [lo, hi] are errors.
std::vector<int> parse_int_list(const std::string& what, const std::string& s, int lo, int hi) {
  // The result is sorted and free of duplicates: 7,1,6-8 gives 1, 6, 7, 8. An empty list is an
  // error.
  std::vector<int> v;
  std::stringstream ss(s);
  std::string item;
  auto number = [&](const std::string& t) {
    // Only digits pass, and at most six of them, so stoi below can neither throw nor overflow.
    if (t.empty() || t.size() > 6 || t.find_first_not_of("0123456789") != std::string::npos)
      throw UsageError("bad " + what + " '" + s + "'");
    int x = std::stoi(t);
    if (x < lo || x > hi) throw UsageError(strf("%s %d out of range %d..%d", what.c_str(), x, lo, hi));
    return x;
  };
  while (std::getline(ss, item, ',')) {
    // The search starts at the second character, so a leading minus is not taken for a range. An
    // item such as -3 then goes to number(), which rejects it.
    size_t dash = item.find('-', 1);
    if (dash == std::string::npos) {
      v.push_back(number(item));
    } else {
      int a = number(item.substr(0, dash)), b = number(item.substr(dash + 1));
      if (a > b) throw UsageError("bad " + what + " range '" + item + "'");
      for (int x = a; x <= b; ++x) v.push_back(x);
    }
  }
  if (v.empty()) throw UsageError("empty " + what + " list");
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// Empty items are dropped, so a doubled or trailing comma does no harm; callers test for an empty
// result.
std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> v;
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, ','))
    if (!item.empty()) v.push_back(item);
  return v;
}

// Reads options and paths in any order. help is only set, not acted on, so the rest of the line is
// still checked and a wrong option next to --help is reported.
Settings parse_args(int argc, char** argv, int cpus, bool& help) {
  Settings s;
  bool threads_given = false, options_done = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Everything after -- is a path, and so are an empty argument and a lone minus sign.
    if (options_done || a.empty() || a[0] != '-' || a == "-") {
      s.paths.push_back(a);
      continue;
    }
    if (a == "--") {
      options_done = true;
      continue;
    }
    std::string value;
    bool has_value = false;
    size_t eq = a.find('=');
    // Splits the --option=value form. From here on a holds the bare option name, which the
    // comparisons below rely on.
    if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
      has_value = true;
    }
    // Returns the value after the equals sign, or takes the next argument and moves i past it. It
    // must be called at most once per option.
    auto take = [&]() -> std::string {
      if (has_value) return value;
      if (i + 1 >= argc) throw UsageError("option " + a + " needs a value");
      return argv[++i];
    };
    if (a == "-h" || a == "--help") {
      help = true;
    } else if (a == "--builtin") {
      s.builtin = true;
    } else if (a == "--total-only") {
      s.total_only = true;
    } else if (a == "--format") {
      std::string f = take();
      if (f == "text") s.out = Out::kText;
      else if (f == "json") s.out = Out::kJson;
      else if (f == "csv") s.out = Out::kCsv;
      else if (f == "markdown" || f == "md") s.out = Out::kMarkdown;
      else throw UsageError("unknown output format '" + f + "' (text, json, csv, markdown; --formats picks compressed formats)");
    } else if (a == "--svg") {
      s.svg = take();
      if (s.svg.empty()) throw UsageError("--svg needs a file name");
    } else if (a == "--levels") {
      // A list may name levels from 0 to 22 although no single codec need have them all; make_jobs
      // later drops the ones outside a codec's range.
      std::string l = take();
      if (l == "all") s.level_mode = Settings::kAll;
      else if (l == "default") s.level_mode = Settings::kDefault;
      else s.level_mode = Settings::kList, s.levels = parse_int_list("level", l, 0, 22);
    } else if (a == "--threads") {
      std::string t = take();
      threads_given = true;
      if (t == "all") {
        s.threads.clear();
        // Powers of two below the CPU count, then the count itself: 6 CPUs give 1, 2, 4, 6 and 8
        // give 1, 2, 4, 8, without a duplicate.
        for (int x = 1; x < cpus; x *= 2) s.threads.push_back(x);
        s.threads.push_back(cpus);
      } else {
        s.threads = parse_int_list("thread count", t, 1, 4096);
      }
    } else if (a == "--repeat") {
      // Reuses the list parser for its checks; given several numbers, the largest counts.
      s.repeat = parse_int_list("repeat count", take(), 1, 100000).back();
    } else if (a == "--time") {
      std::string t = take();
      char* end = nullptr;
      double x = std::strtod(t.c_str(), &end);
      // Written as a negated comparison so that a NaN, which strtod accepts as text, is refused
      // too. The test of *end rejects trailing characters.
      if (t.empty() || *end || !(x > 0) || x > 3600) throw UsageError("bad time '" + t + "' (seconds, above 0)");
      s.budget = x;
    } else if (a == "--formats") {
      std::string f = take();
      // The first use of the option's value replaces the default set instead of adding to it.
      s.formats.clear();
      for (const auto& name : split(f)) {
        if (name == "all") {
          s.formats.insert(std::begin(kAllFmts), std::end(kAllFmts));
          continue;
        }
        bool found = false;
        for (Fmt x : kAllFmts)
          if (name == fmt_name(x)) s.formats.insert(x), found = true;
        if (!found) throw UsageError("unknown compressed format '" + name + "'");
      }
      if (s.formats.empty()) throw UsageError("empty --formats list");
    } else if (a == "--libs") {
      for (const auto& name : split(take())) {
        // Checks against the known names, not against the libraries found at build time; a known
        // but absent one simply yields no jobs.
        if (lib_rank(name) == int(std::size(kLibOrder))) throw UsageError("unknown library '" + name + "'");
        s.libs.insert(name);
      }
      if (s.libs.empty()) throw UsageError("empty --libs list");
    } else {
      throw UsageError("unknown option '" + a + "'");
    }
    // Comes after the comparisons, when the name is known to be valid, so that --builtin=1 is an
    // error rather than silently accepted.
    if (has_value && (a == "-h" || a == "--help" || a == "--builtin" || a == "--total-only"))
      throw UsageError("option " + a + " takes no value");
  }
  // Without --threads, one thread and all usable CPUs are run, or just one thread on a single CPU.
  if (!threads_given) {
    s.threads = {1};
    if (cpus > 1) s.threads.push_back(cpus);
  }
  return s;
}

// ---- Measuring -------------------------------------------------------------

struct Job {
  // An index into the codec vector; results are kept in a parallel vector with the same positions
  // as the jobs.
  size_t codec;
  int level;  // -1: the codec has no levels
  int threads;
};

// Turns the settings into one job for each codec, level and thread count that remains after the
// filters. A codec with no level in the requested list contributes no job.
std::vector<Job> make_jobs(const std::vector<Codec>& codecs, const Settings& s) {
  std::vector<Job> jobs;
  for (size_t i = 0; i < codecs.size(); ++i) {
    const Codec& c = codecs[i];
    if (!s.formats.count(c.fmt) || (!s.libs.empty() && !s.libs.count(c.lib))) continue;
    std::vector<int> levels;
    // A codec without levels runs once whatever --levels says, so the lzo1x_1 reference stays in
    // the table.
    if (c.lo < 0) levels = {-1};
    else if (s.level_mode == Settings::kDefault) levels = c.defaults;
    else if (s.level_mode == Settings::kAll) for (int l = c.lo; l <= c.hi; ++l) levels.push_back(l);
    else for (int l : s.levels) if (l >= c.lo && l <= c.hi) levels.push_back(l);
    std::vector<int> threads = c.threaded ? s.threads : std::vector<int>{1};
    for (int l : levels)
      for (int t : threads) jobs.push_back({i, l, t});
  }
  // Rows of one format and level sit together, ours first.
  std::stable_sort(jobs.begin(), jobs.end(), [&](const Job& a, const Job& b) {
    const Codec &ca = codecs[a.codec], &cb = codecs[b.codec];
    auto key = [](const Codec& c, const Job& j) {
      // Sorts by format, level, library and then threads. Level -1 is mapped to the largest int,
      // which puts codecs without levels at the end of their format.
      return std::make_tuple(int(c.fmt), j.level < 0 ? INT_MAX : j.level, lib_rank(c.lib), j.threads);
    };
    return key(ca, a) < key(cb, b);
  });
  return jobs;
}

struct Samples {
  std::vector<double> secs;  // one per round: the time of one call
  double spent = 0;          // seconds of calls in all rounds
};

// Anything but kOk takes the job out of further measuring. A note can also go with kOk, for output
// that varied between calls. packed is the size from the first call, not from the timed ones.
struct Result {
  enum Status { kOk, kSkipped, kFailed, kMismatch } status = kOk;
  std::string note;
  size_t packed = 0;
  Samples c, d;
  long c_peak_kb = -1, d_peak_kb = -1;
};

double seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Each sample repeats a call that short until it lasts this long, so that
// small files are not timed at the clock's grain.
constexpr double kMinSample = 0.01;
// A limit for the time-budget mode only, so that very short samples cannot run on for thousands of
// rounds.
constexpr int kMaxRounds = 200;

// A first call of 3 ms gives ceil(10 / 3) = 4 calls per sample. The floor of a nanosecond avoids a
// division by zero, and a million calls is the ceiling.
int calls_per_sample(double one_call) {
  if (one_call >= kMinSample) return 1;
  return int(std::min(1e6, std::ceil(kMinSample / std::max(one_call, 1e-9))));
}

// Returns n when the two ranges are equal; check() calls it only after memcmp has found a
// difference.
size_t first_difference(const uint8_t* a, const uint8_t* b, size_t n) {
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// Gives labels such as zlib gzip -6, or zeroro gzip -6 T4 for a threaded codec.
std::string job_label(const Codec& c, const Job& j) {
  std::string s = c.name;
  if (j.level >= 0) s += strf(" -%d", j.level);
  if (c.threaded) s += strf(" T%d", j.threads);
  return s;
}

// Takes every job through three stages on one input: a checked first call, a memory measurement,
// and timed rounds. The result vector is parallel to jobs. A job that fails or does not round-trip
// keeps its status and note and drops out, while the others go on.
std::vector<Result> run_file(const Input& in, const std::vector<Codec>& codecs, const std::vector<Job>& jobs,
                             const Settings& s, MemProbe& mem) {
  const size_t n = in.data.size();
  const uint8_t* src = in.data.data();
  std::vector<Result> res(jobs.size());
  std::vector<Bytes> packed(jobs.size());
  // Calls per sample for compression and decompression, kept apart because the two can differ
  // widely in speed.
  std::vector<int> kc(jobs.size(), 1), kd(jobs.size(), 1);

  // One output buffer of each kind for every job, touched once so that
  // neither the timing nor the memory probe sees its first-use faults.
  size_t cap = 64;
  // Jobs that will be skipped are left out, so a bound is not asked for a length the codec cannot
  // take.
  for (const Job& j : jobs)
    if (n <= codecs[j.codec].max_input) cap = std::max(cap, codecs[j.codec].bound(n));
  Bytes scratch(cap, 0), back(n + 1, 0);

  auto loud = [&](const Job& j, const std::string& what) {
    std::fprintf(stderr, "%s: %s on %s: %s\n", kProgram, job_label(codecs[j.codec], j).c_str(), in.name.c_str(),
                 what.c_str());
  };
  // Before each checked decode every byte of the output buffer is made
  // wrong, so a decoder that leaves bytes unwritten cannot pass on what an
  // earlier call put there.
  auto spoil = [&] {
    // The complement differs from the right byte at every position, so even one byte left
    // unwritten is found.
    for (size_t i = 0; i < n; ++i) back[i] = uint8_t(~src[i]);
  };
  // Returns whether the round trip held, and on failure records the reason and prints it at once.
  // The length is tested first, so the memcmp covers exactly the decoded bytes.
  auto check = [&](size_t j, size_t got) {
    if (got == n && std::memcmp(back.data(), src, n) == 0) return true;
    res[j].status = Result::kMismatch;
    res[j].note = got != n ? strf("decoded %zu bytes, not %zu", got, n)
                           : strf("decoded bytes differ from the input at offset %zu",
                                  first_difference(back.data(), src, n));
    loud(jobs[j], "ROUND TRIP MISMATCH: " + res[j].note);
    return false;
  };

  // A first call of each: the stream kept for decoding, the round trip
  // checked, and the calls per sample chosen.
  for (size_t j = 0; j < jobs.size(); ++j) {
    const Codec& c = codecs[jobs[j].codec];
    const int level = jobs[j].level, threads = jobs[j].threads;
    if (n > c.max_input) {
      res[j].status = Result::kSkipped;
      res[j].note = "input too large for this codec";
      continue;
    }
    try {
      auto t0 = Clock::now();
      size_t m = c.compress(src, n, scratch.data(), cap, level, threads);
      // Chosen from a single call and then fixed, so that every sample of a job does the same
      // amount of work.
      kc[j] = calls_per_sample(seconds(t0));
      // A copy is needed because the next job writes over the shared scratch buffer. Every later
      // decode and the comparisons between calls use this copy.
      packed[j].assign(scratch.begin(), scratch.begin() + m);
      res[j].packed = m;
      spoil();
      t0 = Clock::now();
      // The decoder gets exactly n bytes of room, though the buffer has one more.
      size_t got = c.decompress(packed[j].data(), m, back.data(), n, threads);
      kd[j] = calls_per_sample(seconds(t0));
      check(j, got);
    } catch (const std::exception& e) {
      res[j].status = Result::kFailed;
      res[j].note = e.what();
      loud(jobs[j], std::string("FAILED: ") + e.what());
    }
  }

  // Peak memory, one call of each.
  for (size_t j = 0; j < jobs.size(); ++j) {
    if (res[j].status != Result::kOk) continue;
    const Codec& c = codecs[jobs[j].codec];
    const int level = jobs[j].level, threads = jobs[j].threads;
    try {
      res[j].c_peak_kb = mem.measure([&] { c.compress(src, n, scratch.data(), cap, level, threads); });
      size_t got = 0;
      // Done outside the probe. It also writes every page of the output, so they are resident
      // before the base is read.
      spoil();
      res[j].d_peak_kb =
          mem.measure([&] { got = c.decompress(packed[j].data(), packed[j].size(), back.data(), n, threads); });
      // This decode is checked as well, as it may run differently from the first call.
      check(j, got);
    } catch (const std::exception& e) {
      res[j].status = Result::kFailed;
      res[j].note = e.what();
      loud(jobs[j], std::string("FAILED: ") + e.what());
    }
  }

  // Rounds: every measurement still running takes one sample of each
  // direction not yet done per round; the order turns round every other
  // round. The two directions finish apart, so that a fast decoder does not
  // keep a slow encoder running.
  auto done = [&](const Samples& x) {
    // With --repeat only the round count matters. Otherwise a direction is done after at least 3
    // rounds and the time budget, or after 200 rounds. At 0.1 s per sample and a budget of 0.25 s
    // it stops after 3.
    size_t got = x.secs.size();
    return s.repeat > 0 ? got >= size_t(s.repeat) : (got >= 3 && x.spent >= s.budget) || got >= kMaxRounds;
  };
  std::vector<size_t> active;
  for (size_t j = 0; j < jobs.size(); ++j)
    if (res[j].status == Result::kOk) active.push_back(j);
  for (int round = 0; !active.empty(); ++round) {
    std::vector<size_t> order = active;
    // Odd rounds run backwards, so no job always comes right after the same neighbour or always at
    // the end of a round.
    if (round & 1) std::reverse(order.begin(), order.end());
    for (size_t j : order) {
      const Codec& c = codecs[jobs[j].codec];
      const int level = jobs[j].level, threads = jobs[j].threads;
      try {
        if (!done(res[j].c)) {
          size_t m = 0;
          auto t0 = Clock::now();
          for (int k = 0; k < kc[j]; ++k) m = c.compress(src, n, scratch.data(), cap, level, threads);
          double t = seconds(t0);
          // The sample is stored as the time of one call, while spent adds the whole time, which
          // is what the budget limits.
          res[j].c.secs.push_back(t / kc[j]);
          res[j].c.spent += t;
          // Our streams are meant to be the same bytes on every call and
          // thread count; a call that differs gets its own round trip.
          if (c.ours && (m != packed[j].size() || std::memcmp(scratch.data(), packed[j].data(), m) != 0)) {
            // Printed the first time only; the note that is set next keeps later rounds quiet.
            if (res[j].note.empty()) loud(jobs[j], "note: output differs from the first call's");
            res[j].note = "output differs between calls";
            spoil();
            size_t got = c.decompress(scratch.data(), m, back.data(), n, threads);
            // A mismatch has set the status, so the decoding sample of this round is skipped and
            // the job leaves the active list below.
            if (!check(j, got)) continue;
          }
        }
        if (!done(res[j].d)) {
          size_t got = 0;
          // Before the clock starts, so the fill is not timed. With several calls per sample, the
          // check after it sees the state left by the last one.
          spoil();
          auto t0 = Clock::now();
          for (int k = 0; k < kd[j]; ++k)
            got = c.decompress(packed[j].data(), packed[j].size(), back.data(), n, threads);
          double t = seconds(t0);
          res[j].d.secs.push_back(t / kd[j]);
          res[j].d.spent += t;
          check(j, got);
        }
      } catch (const std::exception& e) {
        // Also reached from the timed calls: a codec that fails only now and then still ends up as
        // failed, even though it has samples.
        res[j].status = Result::kFailed;
        res[j].note = e.what();
        loud(jobs[j], std::string("FAILED: ") + e.what());
      }
    }
    std::vector<size_t> still;
    // A job stays while either direction needs more samples. Jobs are kept in their order, which
    // the reversal above relies on.
    for (size_t j : active)
      if (res[j].status == Result::kOk && !(done(res[j].c) && done(res[j].d))) still.push_back(j);
    active.swap(still);
  }

  // Our streams should not depend on the thread count either.
  for (size_t a = 0; a < jobs.size(); ++a)
    for (size_t b = a + 1; b < jobs.size(); ++b)
      if (jobs[a].codec == jobs[b].codec && jobs[a].level == jobs[b].level && codecs[jobs[a].codec].ours &&
          res[a].status == Result::kOk && res[b].status == Result::kOk && packed[a] != packed[b])
        loud(jobs[b], strf("note: output differs from the one on %d threads", jobs[a].threads));
  return res;
}

// ---- Rows ------------------------------------------------------------------

struct Versus {
  std::string lib;
  double c = 0, d = 0;  // our speed over the peer's
};

// One printed line. codec points into the vector made by all_codecs, which must outlive the row.
// The speeds are derived from call times, so best is the fastest round, and the spreads stay NaN
// where none was computed.
struct Row {
  const Codec* codec;
  Job job;
  Result::Status status;
  std::string note;
  uint64_t orig = 0, packed = 0;
  double c_best = 0, c_med = 0, c_worst = 0, c_sd = NAN;  // MB/s
  double d_best = 0, d_med = 0, d_worst = 0, d_sd = NAN;
  long c_peak_kb = -1, d_peak_kb = -1;
  size_t c_rounds = 0, d_rounds = 0;
  std::vector<Versus> vs;
  bool ok() const { return status == Result::kOk; }
  // Compressed over original, so smaller is better; the chart shows the inverse.
  double ratio() const { return orig ? double(packed) / double(orig) : 0; }
};

// The rows of one input, or of all inputs together under the name total. table_title recognises
// the total by that name.
struct Table {
  std::string name;
  uint64_t bytes = 0;
  size_t files = 1;
  std::vector<Row> rows;
};

// Takes a copy, so the caller's samples keep their order. For an even count the two middle values
// are averaged: 1, 2, 3, 10 gives 2.5. No values give 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Best, median and worst call time, and the spread of the MB/s.
struct Stat {
  double best = 0, med = 0, worst = 0, sd = NAN;
};
// The three times are in seconds, the best being the smallest, while sd is the spread of the
// speeds and not of the times. It divides by n - 1; a single sample gives 0, and no sample leaves
// NaN.
Stat stat_of(const std::vector<double>& secs, uint64_t bytes) {
  Stat st;
  if (secs.empty()) return st;
  st.best = *std::min_element(secs.begin(), secs.end());
  st.med = median(secs);
  st.worst = *std::max_element(secs.begin(), secs.end());
  double mean = 0, sq = 0;
  for (double t : secs) mean += bytes / t / 1e6;
  mean /= secs.size();
  for (double t : secs) sq += (bytes / t / 1e6 - mean) * (bytes / t / 1e6 - mean);
  st.sd = secs.size() > 1 ? std::sqrt(sq / (secs.size() - 1)) : 0;
  return st;
}

// Zero stands for no measurement and is printed as a dash or left blank.
double mbps(uint64_t bytes, double secs) { return secs > 0 ? double(bytes) / secs / 1e6 : 0; }

// Gives each good row of ours a comparison with every reference library that has a matching row.
// Rows must be complete before this is called, as it reads the speeds of the others.
void add_versus(Table& t) {
  for (Row& r : t.rows) {
    if (!r.codec->ours || !r.ok()) continue;
    for (const std::string& lib : reference_libs(r.codec->fmt)) {
      for (const Row& p : t.rows) {
        // The peer must have the same format, have succeeded and have run on one thread. Our row
        // may be at any thread count, so our multi-threaded rows are also set against a
        // single-threaded peer.
        if (p.codec->lib != lib || p.codec->fmt != r.codec->fmt || !p.ok() || p.job.threads != 1) continue;
        // A peer without levels, here liblzo2, matches each of our levels.
        if (p.job.level >= 0 && p.job.level != r.job.level) continue;
        // Speed over speed from the best rounds: 300 MB/s against 100 gives 3. A peer speed of
        // zero gives 0 instead of a division by zero.
        r.vs.push_back({lib, p.c_best > 0 ? r.c_best / p.c_best : 0, p.d_best > 0 ? r.d_best / p.d_best : 0});
        break;
      }
    }
  }
}

// Turns the call times of one input into speeds, row by row in the order of the jobs. Jobs that
// failed or were skipped get a row too, with their status and note.
Table file_table(const Input& in, const std::vector<Codec>& codecs, const std::vector<Job>& jobs,
                 const std::vector<Result>& res) {
  Table t;
  t.name = in.name;
  t.bytes = in.data.size();
  for (size_t j = 0; j < jobs.size(); ++j) {
    const Result& r = res[j];
    Row row;
    row.codec = &codecs[jobs[j].codec];
    row.job = jobs[j];
    row.status = r.status;
    row.note = r.note;
    row.orig = t.bytes;
    row.packed = r.packed;
    Stat c = stat_of(r.c.secs, t.bytes), d = stat_of(r.d.secs, t.bytes);
    row.c_best = mbps(t.bytes, c.best), row.c_med = mbps(t.bytes, c.med), row.c_worst = mbps(t.bytes, c.worst);
    row.d_best = mbps(t.bytes, d.best), row.d_med = mbps(t.bytes, d.med), row.d_worst = mbps(t.bytes, d.worst);
    row.c_sd = c.sd, row.d_sd = d.sd;
    row.c_peak_kb = r.c_peak_kb, row.d_peak_kb = r.d_peak_kb;
    row.c_rounds = r.c.secs.size(), row.d_rounds = r.d.secs.size();
    t.rows.push_back(row);
  }
  add_versus(t);
  return t;
}

// The total of one job over all files: bytes over the summed times (best
// and median per file), sizes summed, the largest peak.
Table total_table(const std::vector<Input>& inputs, const std::vector<Codec>& codecs, const std::vector<Job>& jobs,
                  const std::vector<std::vector<Result>>& all) {
  if (inputs.size() == 1) {
    // One file: its own rows, spread included.
    Table t = file_table(inputs[0], codecs, jobs, all[0]);
    t.name = "total";
    return t;
  }
  Table t;
  t.name = "total";
  t.files = inputs.size();
  for (const Input& in : inputs) t.bytes += in.data.size();
  for (size_t j = 0; j < jobs.size(); ++j) {
    Row row;
    row.codec = &codecs[jobs[j].codec];
    row.job = jobs[j];
    row.status = Result::kOk;
    row.orig = t.bytes;
    // Starts at the largest value so that the minimum over the files can be taken; it is put back
    // to 0 when no file gave a result.
    row.c_rounds = row.d_rounds = SIZE_MAX;
    double cb = 0, cm = 0, cw = 0, db = 0, dm = 0, dw = 0;
    for (size_t f = 0; f < inputs.size(); ++f) {
      const Result& r = all[f][j];
      if (r.status != Result::kOk) {
        // The first problem is kept with its file's name, but a mismatch takes the place of
        // anything noted before it, as wrong output is the more serious finding.
        if (row.status == Result::kOk || r.status == Result::kMismatch) {
          row.status = r.status;
          row.note = inputs[f].name + ": " + r.note;
        }
        continue;
      }
      const uint64_t b = inputs[f].data.size();
      Stat c = stat_of(r.c.secs, b), d = stat_of(r.d.secs, b);
      // Times are added and the speed is worked out at the end, so large files weigh more. 10 MB
      // in 0.1 s and 10 MB in 0.3 s make 20 MB in 0.4 s, or 50 MB/s, not the mean of 100 and 33.
      cb += c.best, cm += c.med, cw += c.worst, db += d.best, dm += d.med, dw += d.worst;
      row.packed += r.packed;
      row.c_peak_kb = std::max(row.c_peak_kb, r.c_peak_kb);
      row.d_peak_kb = std::max(row.d_peak_kb, r.d_peak_kb);
      row.c_rounds = std::min(row.c_rounds, r.c.secs.size());
      row.d_rounds = std::min(row.d_rounds, r.d.secs.size());
    }
    if (row.c_rounds == SIZE_MAX) row.c_rounds = row.d_rounds = 0;
    // The byte count covers all files, so these speeds hold only if every file succeeded; a row
    // with another status is printed without its figures.
    row.c_best = mbps(t.bytes, cb), row.c_med = mbps(t.bytes, cm), row.c_worst = mbps(t.bytes, cw);
    row.d_best = mbps(t.bytes, db), row.d_med = mbps(t.bytes, dm), row.d_worst = mbps(t.bytes, dw);
    t.rows.push_back(row);
  }
  add_versus(t);
  return t;
}

// ---- Output ----------------------------------------------------------------

struct Header {
  std::vector<std::pair<std::string, std::string>> lines;
};

// Two decimals below 10 MB/s, one from there on, so slow codecs keep enough digits.
std::string fmt_mbps(double v) { return v <= 0 ? "-" : v < 10 ? strf("%.2f", v) : strf("%.1f", v); }
std::string fmt_peak(long kb) {
  if (kb < 0) return "-";
  // Below 10,240 KiB the figure stays in KiB; from there on it is in MiB, so 10,240 becomes 10.0M.
  if (kb < 10240) return strf("%ldK", kb);
  return strf("%.1fM", kb / 1024.0);
}
std::string fmt_level(const Job& j) { return j.level < 0 ? "-" : std::to_string(j.level); }
std::string fmt_status(const Row& r) {
  switch (r.status) {
    case Result::kOk: return "";
    case Result::kSkipped: return "skipped: " + r.note;
    case Result::kFailed: return "FAILED: " + r.note;
    case Result::kMismatch: return "MISMATCH: " + r.note;
  }
  return "";
}
// Gives, for each peer, compression and then decompression, such as zlib 1.50x/2.00x.
std::string fmt_vs(const Row& r) {
  std::string s;
  for (const Versus& v : r.vs) s += (s.empty() ? "" : "  ") + strf("%s %.2fx/%.2fx", v.lib.c_str(), v.c, v.d);
  return s;
}

// Columns of the text and markdown tables.
std::vector<std::string> table_head() {
  return {"codec", "level", "thr", "comp MB/s", "med", "dec MB/s", "med", "size", "comp/orig", "c peak", "d peak",
          "runs", "vs reference (comp/dec)"};
}

// Must return as many cells as table_head has columns. A row that did not succeed shows dashes for
// its figures and the reason in the last column.
std::vector<std::string> table_cells(const Row& r) {
  if (!r.ok()) {
    return {r.codec->name, fmt_level(r.job), std::to_string(r.job.threads), "-", "-", "-", "-", "-", "-", "-", "-",
            "-", fmt_status(r)};
  }
  return {r.codec->name,
          fmt_level(r.job),
          std::to_string(r.job.threads),
          fmt_mbps(r.c_best),
          fmt_mbps(r.c_med),
          fmt_mbps(r.d_best),
          fmt_mbps(r.d_med),
          std::to_string(r.packed),
          strf("%.4f", r.ratio()),
          fmt_peak(r.c_peak_kb),
          fmt_peak(r.d_peak_kb),
          strf("%zu/%zu", r.c_rounds, r.d_rounds),
          fmt_vs(r) + (r.note.empty() ? "" : (r.vs.empty() ? "" : "  ") + ("note: " + r.note))};
}

std::string table_title(const Table& t) {
  if (t.name == "total") return strf("total: %zu file%s, %llu bytes", t.files, t.files == 1 ? "" : "s",
                                     static_cast<unsigned long long>(t.bytes));
  return strf("%s: %llu bytes", t.name.c_str(), static_cast<unsigned long long>(t.bytes));
}

void print_text(const Header& h, const std::vector<Table>& tables) {
  for (const auto& [k, v] : h.lines) std::printf("%-9s %s\n", (k + ":").c_str(), v.c_str());
  const auto head = table_head();
  for (const Table& t : tables) {
    std::vector<std::vector<std::string>> cells = {head};
    for (const Row& r : t.rows) cells.push_back(table_cells(r));
    std::vector<size_t> w(head.size(), 0);
    // The last column is left out of the widths, since it is free text that nothing has to line up
    // after.
    for (const auto& row : cells)
      for (size_t i = 0; i + 1 < row.size(); ++i) w[i] = std::max(w[i], row[i].size());
    std::printf("\n== %s ==\n", table_title(t).c_str());
    Fmt last = t.rows.empty() ? Fmt::kGzip : t.rows[0].codec->fmt;
    for (size_t ri = 0; ri < cells.size(); ++ri) {
      if (ri > 0 && t.rows[ri - 1].codec->fmt != last) {
        std::printf("\n");
        last = t.rows[ri - 1].codec->fmt;
      }
      std::string line;
      for (size_t i = 0; i < cells[ri].size(); ++i) {
        const std::string& c = cells[ri][i];
        if (i + 1 == cells[ri].size()) {
          line += c;
        } else if (i == 0) {
          // The codec name is padded on the right, the figures on the left so that their digits
          // line up.
          line += c + std::string(w[i] - c.size(), ' ') + "  ";
        } else {
          line += std::string(w[i] - c.size(), ' ') + c + "  ";
        }
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      std::printf("%s\n", line.c_str());
    }
  }
}

void print_markdown(const Header& h, const std::vector<Table>& tables) {
  for (const auto& [k, v] : h.lines) std::printf("- %s: %s\n", k.c_str(), v.c_str());
  const auto head = table_head();
  for (const Table& t : tables) {
    std::printf("\n**%s**\n\n|", table_title(t).c_str());
    for (const auto& c : head) std::printf(" %s |", c.c_str());
    std::printf("\n|");
    // The first and last columns hold text and keep the default alignment; the colon aligns the
    // figures between them to the right.
    for (size_t i = 0; i < head.size(); ++i) std::printf(i == 0 || i + 1 == head.size() ? " --- |" : " ---: |");
    std::printf("\n");
    for (const Row& r : t.rows) {
      auto cells = table_cells(r);
      if (r.codec->ours) cells[0] = "**" + cells[0] + "**";
      std::printf("|");
      for (auto& c : cells) {
        std::string e;
        // A bar inside a cell would end it and shift the columns, so it is escaped.
        for (char ch : c) e += ch == '|' ? std::string("\\|") : std::string(1, ch);
        std::printf(" %s |", e.c_str());
      }
      std::printf("\n");
    }
  }
}

// Fields with a comma, a quote or a line break are put in quotes, with inner quotes doubled;
// others go out as they are.
std::string csv_field(const std::string& s) {
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string e = "\"";
  for (char c : s) e += c == '"' ? std::string("\"\"") : std::string(1, c);
  return e + "\"";
}

// An empty field stands for no value. Zero counts as none, so the spread of a single sample is
// left blank.
std::string num(double v, const char* fmt = "%.3f") { return std::isfinite(v) && v > 0 ? strf(fmt, v) : ""; }

void print_csv(const Header& h, const std::vector<Table>& tables) {
  // The header lines go first as comments, which CSV readers can be told
  // to skip.
  for (const auto& [k, v] : h.lines) std::printf("# %s: %s\n", k.c_str(), v.c_str());
  // Drives both the heading and the values, which keeps the two in step. The column set is fixed,
  // so files from builds with different peers can be compared.
  static const char* const refs[] = {"zlib", "libdeflate", "libbz2", "liblzo2"};
  std::printf("file,bytes,codec,library,format,ours,level,threads,compress_rounds,decompress_rounds,compress_mbps,compress_mbps_median,"
              "compress_mbps_worst,compress_mbps_stddev,decompress_mbps,decompress_mbps_median,decompress_mbps_worst,"
              "decompress_mbps_stddev,compressed_bytes,"
              "ratio,compress_peak_kib,decompress_peak_kib");
  for (const char* r : refs) std::printf(",vs_%s_compress,vs_%s_decompress", r, r);
  std::printf(",status\n");
  for (const Table& t : tables) {
    for (const Row& r : t.rows) {
      std::printf("%s,%llu,%s,%s,%s,%d,%s,%d,%zu,%zu,", csv_field(t.name).c_str(),
                  static_cast<unsigned long long>(t.bytes), csv_field(r.codec->name).c_str(), r.codec->lib.c_str(),
                  fmt_name(r.codec->fmt), r.codec->ours ? 1 : 0, r.job.level < 0 ? "" : std::to_string(r.job.level).c_str(),
                  r.job.threads, r.c_rounds, r.d_rounds);
      if (r.ok()) {
        std::printf("%s,%s,%s,%s,%s,%s,%s,%s,%llu,%.6f,%ld,%ld", num(r.c_best).c_str(), num(r.c_med).c_str(),
                    num(r.c_worst).c_str(), num(r.c_sd).c_str(), num(r.d_best).c_str(), num(r.d_med).c_str(),
                    num(r.d_worst).c_str(), num(r.d_sd).c_str(), static_cast<unsigned long long>(r.packed), r.ratio(),
                    r.c_peak_kb, r.d_peak_kb);
      } else {
        // Commas only, so that the columns after the measurements stay in place for a row without
        // figures.
        std::printf(",,,,,,,,,,,");
      }
      for (const char* ref : refs) {
        const Versus* v = nullptr;
        for (const Versus& x : r.vs)
          if (x.lib == ref) v = &x;
        if (v) std::printf(",%.4f,%.4f", v->c, v->d);
        else std::printf(",,");
      }
      // Failed and skipped rows put the reason here; a good row says ok, followed by its note if
      // it has one.
      std::string st = r.ok() ? (r.note.empty() ? "ok" : "ok; " + r.note) : fmt_status(r);
      std::printf(",%s\n", csv_field(st).c_str());
    }
  }
}

std::string json_str(const std::string& s) {
  std::string e = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') e += '\\', e += char(c);
    else if (c < 0x20) e += strf("\\u%04x", c);
    else e += char(c);
  }
  return e + "\"";
}
// JSON has no way to write NaN or infinity, so they become null. Unlike num(), zero is written as
// a number.
std::string json_num(double v, const char* fmt = "%.3f") { return std::isfinite(v) ? strf(fmt, v) : "null"; }

void print_json(const Header& h, const std::vector<Table>& tables) {
  std::printf("{\n  \"header\": {");
  for (size_t i = 0; i < h.lines.size(); ++i)
    std::printf("%s\n    %s: %s", i ? "," : "", json_str(h.lines[i].first).c_str(),
                json_str(h.lines[i].second).c_str());
  std::printf("\n  },\n  \"tables\": [");
  for (size_t ti = 0; ti < tables.size(); ++ti) {
    const Table& t = tables[ti];
    std::printf("%s\n    {\"name\": %s, \"files\": %zu, \"bytes\": %llu, \"rows\": [", ti ? "," : "",
                json_str(t.name).c_str(), t.files, static_cast<unsigned long long>(t.bytes));
    for (size_t ri = 0; ri < t.rows.size(); ++ri) {
      const Row& r = t.rows[ri];
      // Indexed by Result::Status, so the names must follow the order of that enum.
      static const char* const status[] = {"ok", "skipped", "failed", "mismatch"};
      std::printf("%s\n      {\"codec\": %s, \"library\": %s, \"format\": %s, \"ours\": %s, \"level\": %s, "
                  "\"threads\": %d, \"status\": \"%s\", \"note\": %s",
                  ri ? "," : "", json_str(r.codec->name).c_str(), json_str(r.codec->lib).c_str(),
                  json_str(fmt_name(r.codec->fmt)).c_str(), r.codec->ours ? "true" : "false",
                  r.job.level < 0 ? "null" : std::to_string(r.job.level).c_str(), r.job.threads, status[r.status],
                  json_str(r.note).c_str());
      // Rows without a result have no figures at all, so a reader must look at the status before
      // asking for them.
      if (r.ok()) {
        std::printf(", \"rounds\": {\"compress\": %zu, \"decompress\": %zu}, \"compress_mbps\": {\"best\": %s, \"median\": %s, \"worst\": %s, "
                    "\"stddev\": %s}, \"decompress_mbps\": {\"best\": %s, \"median\": %s, \"worst\": %s, "
                    "\"stddev\": %s}, \"compressed_bytes\": %llu, \"ratio\": %s, \"compress_peak_kib\": %ld, "
                    "\"decompress_peak_kib\": %ld, \"vs\": [",
                    r.c_rounds, r.d_rounds, json_num(r.c_best).c_str(), json_num(r.c_med).c_str(), json_num(r.c_worst).c_str(),
                    json_num(r.c_sd).c_str(), json_num(r.d_best).c_str(), json_num(r.d_med).c_str(),
                    json_num(r.d_worst).c_str(), json_num(r.d_sd).c_str(), static_cast<unsigned long long>(r.packed),
                    json_num(r.ratio(), "%.6f").c_str(), r.c_peak_kb, r.d_peak_kb);
        for (size_t i = 0; i < r.vs.size(); ++i)
          std::printf("%s{\"peer\": %s, \"compress\": %s, \"decompress\": %s}", i ? ", " : "",
                      json_str(r.vs[i].lib).c_str(), json_num(r.vs[i].c, "%.4f").c_str(),
                      json_num(r.vs[i].d, "%.4f").c_str());
        std::printf("]");
      }
      std::printf("}");
    }
    std::printf("\n    ]}");
  }
  std::printf("\n  ]\n}\n");
}

// ---- Chart -----------------------------------------------------------------

std::string xml(const std::string& s) {
  std::string e;
  for (char c : s) {
    if (c == '&') e += "&amp;";
    else if (c == '<') e += "&lt;";
    else if (c == '>') e += "&gt;";
    else if (c == '"') e += "&quot;";
    else e += c;
  }
  return e;
}

// A step of 1, 2 or 5 times a power of ten giving about `want` ticks.
double nice_step(double span, int want) {
  // p is the power of ten at or below the raw step, and the first of 1, 2, 5 and 10 times p that
  // reaches it is taken. A span of 3.2 with 8 ticks wanted gives 0.4, p = 0.1 and a step of 0.5.
  double raw = span / want, p = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (raw <= m * p) return m * p;
  return 10 * p;
}

// x: compression ratio (original over compressed), y: compression MB/s on
// a log scale; one series per codec and thread count, joined in level
// order, ours drawn as filled diamonds with a heavier line.
bool write_svg(const std::string& path, const Table& t, const std::string& subtitle) {
  struct Series {
    std::string label;
    bool ours;
    std::vector<std::tuple<int, double, double>> pts;  // level, x, y
  };
  std::vector<Series> series;
  std::map<std::string, size_t> index;
  for (const Row& r : t.rows) {
    // Rows without a result have no place on the chart, and a zero speed would have no logarithm.
    if (!r.ok() || r.packed == 0 || r.c_best <= 0) continue;
    std::string label = r.codec->name + (r.codec->threaded ? strf(", %d thread%s", r.job.threads, r.job.threads == 1 ? "" : "s") : "");
    // The map finds the series for a label, and the vector keeps the order in which labels first
    // appear, so the legend follows the table.
    auto it = index.find(label);
    if (it == index.end()) {
      it = index.emplace(label, series.size()).first;
      series.push_back({label, r.codec->ours, {}});
    }
    series[it->second].pts.emplace_back(r.job.level, double(r.orig) / double(r.packed), r.c_best);
  }
  // Puts our series first in the legend and keeps the order within each group.
  std::stable_sort(series.begin(), series.end(), [](const Series& a, const Series& b) { return a.ours > b.ours; });

  const double W = 980, H = 620, L = 80, R = 700, T = 64, B = 560;
  double x0 = 1e30, x1 = -1e30, y0 = 1e30, y1 = -1e30;
  for (const auto& s : series)
    for (const auto& [lv, x, y] : s.pts) x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
  // With no points the limits are still at their start values, so fixed ranges are set to give a
  // valid empty chart.
  if (series.empty()) x0 = 1, x1 = 2, y0 = 1, y1 = 10;
  // Six percent on each side, but at least 0.05, so a single point does not leave a range of zero
  // width to divide by.
  double pad = std::max((x1 - x0) * 0.06, 0.05);
  x0 = std::max(0.0, x0 - pad), x1 += pad;
  // The y range ends on 1, 2 or 5 times a power of ten around the points.
  auto down125 = [](double y) {
    double p = std::pow(10.0, std::floor(std::log10(y)));
    return y >= 5 * p ? 5 * p : y >= 2 * p ? 2 * p : p;
  };
  auto up125 = [](double y) {
    double p = std::pow(10.0, std::floor(std::log10(y)));
    return y <= p ? p : y <= 2 * p ? 2 * p : y <= 5 * p ? 5 * p : 10 * p;
  };
  double ly0 = std::log10(down125(y0 * 0.9)), ly1 = std::log10(up125(y1 * 1.1));
  // Less than half a decade would spread small differences over the whole height, so the range is
  // widened to a full decade.
  if (ly1 - ly0 < 0.5) ly1 = ly0 + 1;
  auto px = [&](double x) { return L + (x - x0) / (x1 - x0) * (R - L); };
  // SVG counts y downwards, so the position is subtracted from the bottom edge: the lowest speed
  // lands at 560 and the highest at 64.
  auto py = [&](double y) { return B - (std::log10(y) - ly0) / (ly1 - ly0) * (B - T); };

  std::ostringstream o;
  o << strf("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
            "font-family=\"sans-serif\" font-size=\"12\">\n",
            W, H, W, H);
  o << strf("<rect width=\"%.0f\" height=\"%.0f\" fill=\"white\"/>\n", W, H);
  o << strf("<text x=\"%.0f\" y=\"24\" font-size=\"16\" font-weight=\"bold\">Compression speed against ratio</text>\n", L);
  o << strf("<text x=\"%.0f\" y=\"44\" fill=\"#555\">%s</text>\n", L, xml(subtitle).c_str());
  // Grid and axes.
  double step = nice_step(x1 - x0, 8);
  // Starts at the first multiple of the step inside the range. The small tolerance keeps a last
  // line that rounding has pushed slightly past the edge, and the label is rounded to the step for
  // the same reason.
  for (double x = std::ceil(x0 / step) * step; x <= x1 + 1e-9; x += step) {
    o << strf("<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\" stroke=\"#e4e4e4\"/>\n", px(x), T, px(x), B);
    o << strf("<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"middle\">%g</text>\n", px(x), B + 16, std::round(x / step) * step);
  }
  // Goes through the decades from the one holding the lower end, with lines at 1, 2 and 5 times
  // each. Lines below the range are passed over, and the first one above it ends the inner loop.
  for (double d = std::floor(ly0 + 1e-9); d <= ly1; d += 1) {
    for (double m : {1.0, 2.0, 5.0}) {
      double y = m * std::pow(10.0, d);
      if (std::log10(y) < ly0 - 1e-9) continue;
      if (std::log10(y) > ly1 + 1e-9) break;
      o << strf("<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"%s\"/>\n", L, py(y), R, py(y),
                m == 1.0 ? "#cfcfcf" : "#ececec");
      o << strf("<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\">%g</text>\n", L - 6, py(y) + 4, y);
    }
  }
  o << strf("<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" stroke=\"#333\"/>\n", L, T,
            R - L, B - T);
  o << strf("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\">compression ratio (original size / compressed size)</text>\n",
            (L + R) / 2, B + 40);
  o << strf("<text transform=\"translate(%.0f %.0f) rotate(-90)\" text-anchor=\"middle\">compression speed, MB/s "
            "(log scale)</text>\n",
            L - 52, (T + B) / 2);
  // Series and legend.
  static const char* const ours_colors[] = {"#d62728", "#ff7f0e", "#c2185b", "#8b0000", "#e6a100", "#9c27b0",
                                            "#ff5722", "#795548"};
  static const char* const peer_colors[] = {"#1f77b4", "#2ca02c", "#7f7f7f", "#17becf", "#bcbd22", "#3f51b5",
                                            "#006d5b", "#000000", "#8c9eff", "#5d4037", "#00acc1", "#689f38"};
  size_t n_ours = 0, n_peer = 0;
  double ly = T + 8;
  o << strf("<text x=\"%.0f\" y=\"%.0f\" font-weight=\"bold\">legend (labels: level)</text>\n", R + 24, ly);
  for (auto& s : series) {
    // The points sort by level first, so the line joins neighbouring levels and not neighbouring
    // ratios.
    std::sort(s.pts.begin(), s.pts.end());
    // Ours and the peers draw on separate palettes, and the modulo starts a palette again when
    // there are more series than colours.
    const char* color = s.ours ? ours_colors[n_ours++ % std::size(ours_colors)]
                               : peer_colors[n_peer++ % std::size(peer_colors)];
    std::string pts;
    for (const auto& [lv, x, y] : s.pts) pts += strf("%.1f,%.1f ", px(x), py(y));
    o << strf("<polyline points=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"%s\"%s/>\n", pts.c_str(), color,
              s.ours ? "2.2" : "1.2", s.ours ? "" : " stroke-dasharray=\"4 3\"");
    // Used for the points and for the legend, so the two look the same. The diamond's path starts
    // at its top corner, 6 above the centre.
    auto marker = [&](double cx, double cy) {
      if (s.ours)
        return strf("<path d=\"M%.1f %.1f l6 6 l-6 6 l-6 -6 z\" fill=\"%s\" stroke=\"black\" stroke-width=\"0.8\"/>\n",
                    cx, cy - 6, color);
      return strf("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"4\" fill=\"white\" stroke=\"%s\" stroke-width=\"1.6\"/>\n", cx,
                  cy, color);
    };
    for (const auto& [lv, x, y] : s.pts) {
      o << marker(px(x), py(y));
      if (lv >= 0)
        o << strf("<text x=\"%.1f\" y=\"%.1f\" font-size=\"9\" fill=\"%s\">%d</text>\n", px(x) + 6, py(y) - 6, color, lv);
    }
    ly += 20;
    o << marker(R + 32, ly - 4);
    o << strf("<text x=\"%.0f\" y=\"%.0f\"%s>%s</text>\n", R + 46, ly, s.ours ? " font-weight=\"bold\"" : "",
              xml(s.label).c_str());
  }
  if (series.empty())
    o << strf("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\">no successful rows</text>\n", (L + R) / 2, (T + B) / 2);
  o << "</svg>\n";
  std::ofstream f(path, std::ios::binary);
  f << o.str();
  return bool(f);
}

// ---- Main ------------------------------------------------------------------

int run(int argc, char** argv) {
  // Taken first, because the thread defaults and the help text both depend on it.
  const int cpus = usable_cpus();
  bool help = false;
  Settings s = parse_args(argc, argv, cpus, help);
  if (help) {
    print_help(cpus);
    return 0;
  }
  for (int t : s.threads)
    if (t > cpus)
      std::fprintf(stderr, "%s: note: %d threads, but this process may run on %d CPUs\n", kProgram, t, cpus);

  // Inputs, all read before anything is measured so that a bad name fails
  // at once.
  std::vector<Input> inputs;
  std::string data_name;
  for (const std::string& p : s.paths) {
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      // Files found in a folder are shown by their bare name, while a file given directly keeps
      // the path as typed.
      for (const auto& f : folder_files(p)) inputs.push_back({std::filesystem::path(f).filename().string(), read_file(f)});
    } else if (std::filesystem::exists(p, ec)) {
      inputs.push_back({p, read_file(p)});
    } else {
      throw UsageError("no such file or folder '" + p + "'");
    }
  }
  if (!s.paths.empty()) data_name = s.paths.size() == 1 ? s.paths[0] : strf("%zu paths", s.paths.size());
  if (s.builtin || s.paths.empty()) {
    std::error_code ec;
    const std::string corpus = ZERORO_CORPUS_DIR;
    // The corpus folder is used only when neither a path nor --builtin was given. If it is missing
    // or holds no data, the built-in sample takes its place.
    if (!s.builtin && std::filesystem::is_directory(corpus, ec)) {
      for (const auto& f : folder_files(corpus)) {
        Bytes d = read_file(f);
        if (!d.empty()) inputs.push_back({std::filesystem::path(f).filename().string(), std::move(d)});
      }
      if (!inputs.empty()) data_name = "corpus " + std::filesystem::weakly_canonical(corpus, ec).string();
    }
    if (inputs.empty() || s.builtin) {
      for (auto& in : builtin_inputs()) inputs.push_back(std::move(in));
      // The name describes all sources, so with paths and --builtin together it mentions both.
      data_name = data_name.empty() ? "built-in sample" : data_name + " and the built-in sample";
    }
  }
  // Empty files measure nothing (and divide by zero).
  inputs.erase(std::remove_if(inputs.begin(), inputs.end(), [](const Input& in) { return in.data.empty(); }),
               inputs.end());
  if (inputs.empty()) throw UsageError("every input is empty");

  std::vector<Codec> codecs = all_codecs();
  std::vector<Job> jobs = make_jobs(codecs, s);
  if (jobs.empty()) throw UsageError("no codec left to run (see --formats, --libs and --levels)");

  MemProbe mem;
  // The version record belongs to the library; only its fields are read for the header.
  const LibraryVersion* lv = zozovGetLibVersion();
  uint64_t total_bytes = 0;
  for (const Input& in : inputs) total_bytes += in.data.size();
  Header h;
  // The header goes into every output form, so a saved result tells which machine, peers and
  // settings it came from.
  h.lines = {
      {"program", strf("zeroro-bench, libzeroro %s (%d.%d.%d.%d), libzeroro-formats %s", lv->versionText,
                       lv->versionMajor, lv->versionMinor, lv->buildMajor, lv->buildNumber, zr_formats_version())},
      {"peers", peer_versions()},
      {"cpu", strf("%s; %d CPUs this process may run on (affinity), %ld online", cpu_model().c_str(), cpus,
                   sysconf(_SC_NPROCESSORS_ONLN))},
      {"compiler", compiler()},
      {"date", utc_now()},
      {"data", strf("%s: %zu file%s, %llu bytes", data_name.c_str(), inputs.size(), inputs.size() == 1 ? "" : "s",
                    static_cast<unsigned long long>(total_bytes))},
      {"timing", (s.repeat > 0 ? strf("%d rounds per measurement", s.repeat)
                               : strf("rounds until %.2g s per measurement (at least 3)", s.budget)) +
                     "; every codec of a file interleaved, order alternating per round; calls under 10 ms "
                     "repeated within a sample; MB/s of original bytes, best and median round"},
      {"vs", "our speed over the reference peer's at the same level, the peer on one thread (compress/decompress)"},
      {"peak", std::string("resident memory one call adds beyond its input and output buffers (") +
                   (mem.exact() ? "VmHWM, reset through /proc/self/clear_refs" : "growth of getrusage ru_maxrss") +
                   "); total: the largest over the files"},
  };

  std::vector<std::vector<Result>> all;
  std::vector<Table> tables;
  for (const Input& in : inputs) {
    // Progress goes to stderr, which keeps stdout clean for JSON or CSV.
    std::fprintf(stderr, "%s: %s (%zu bytes), %zu measurements\n", kProgram, in.name.c_str(), in.data.size(),
                 jobs.size());
    // Results are added in the order of the inputs, and total_table relies on the two having the
    // same positions.
    all.push_back(run_file(in, codecs, jobs, s, mem));
    // With a single input its table would repeat the total, so only the total is printed.
    if (!s.total_only && inputs.size() > 1) tables.push_back(file_table(in, codecs, jobs, all.back()));
  }
  Table total = total_table(inputs, codecs, jobs, all);
  tables.push_back(total);

  switch (s.out) {
    case Out::kText: print_text(h, tables); break;
    case Out::kMarkdown: print_markdown(h, tables); break;
    case Out::kCsv: print_csv(h, tables); break;
    case Out::kJson: print_json(h, tables); break;
  }
  // Flushed so that the report is out before the messages that may follow on stderr.
  std::fflush(stdout);

  int rc = 0;
  if (!s.svg.empty()) {
    std::string sub = strf("%s, %llu bytes; %s; %s", data_name.c_str(), static_cast<unsigned long long>(total_bytes),
                           cpu_model().c_str(), utc_now().c_str());
    // The chart shows the totals only. A file that cannot be written sets status 1, but the
    // printed report is already complete.
    if (!write_svg(s.svg, total, sub)) {
      std::fprintf(stderr, "%s: cannot write '%s'\n", kProgram, s.svg.c_str());
      rc = 1;
    }
  }
  size_t bad = 0;
  for (const auto& res : all)
    for (const Result& r : res) bad += r.status == Result::kFailed || r.status == Result::kMismatch;
  if (bad) {
    std::fprintf(stderr, "%s: %zu measurement%s FAILED or did not round-trip (see above)\n", kProgram, bad,
                 bad == 1 ? "" : "s");
    rc = 1;
  }
  return rc;
}

}  // namespace

// Maps the outcome to the exit status: 0 when all went well, 1 for a failed measurement or other
// error, and 2 for a bad command line. UsageError derives from std::exception, so it has to be
// caught first to get its own status and the usage line.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "%s: %s\nusage: %s [options] [FILE|FOLDER...] (--help lists the options)\n", kProgram,
                 e.what(), kProgram);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
    return 1;
  }
}
