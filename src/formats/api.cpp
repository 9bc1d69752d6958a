// The exported C entry points: results instead of exceptions, the format
// switch, one-call functions as loops over the streams.
#include <zeroro/formats.h>

#include <cstdlib>
#include <new>

#include "formats_internal.h"

// Carries each C call into a C++ stream object and turns whatever that object throws into a result
// code. A handle is created for one direction, then run repeatedly with input and output cursors
// that move forward as bytes are used. A decoder asked to detect its format has no implementation
// at first: it gathers leading bytes, picks a format, builds the implementation and replays those
// bytes into it. A failed run blocks later runs until a reset. The one-call functions mostly drive
// the same handles, though deflate-family compression can write straight to the destination.
struct zr_stream {
  // What the caller asked for, not what was detected; reset needs it to tell whether detection
  // must run again.
  zr_format asked = ZR_FORMAT_AUTO;
  bool encoder = false;
  // Kept in the handle because an auto-detecting decoder builds its implementation only during a
  // later run.
  zrf::StreamOptions opt;
  std::unique_ptr<zrf::Stream> impl;
  // Auto-detection: the first bytes, held until the format is known.
  std::vector<uint8_t> head;
  // The negative code of the first failed run, or 0. While it is set, zr_stream_run refuses to go
  // on.
  int error = 0;
  uint64_t head_in = 0;
};

namespace zrf {
namespace {

constexpr size_t kDetectBytes = 9;  // the lzop magic is the longest

// Runs fn and maps its exceptions to result codes. C callers cannot handle a C++ exception, and
// one leaving this noexcept function would end the process, so the last handler takes everything
// else. Code that can throw, such as option checks, allocation and stream runs, belongs inside it.
template <typename Fn>
int guarded(Fn&& fn) noexcept {
  try {
    return fn();
  } catch (const Failure& f) {
    return f.code;
  } catch (const std::bad_alloc&) {
    return ZR_E_NOMEM;
  } catch (...) {
    return ZR_E_STATE;
  }
}

// A range test, so it depends on gzip being the lowest enumerator and lzop the highest. A format
// numbered outside that range would be refused by both create functions.
bool valid_format(int f) { return f >= ZR_FORMAT_GZIP && f <= ZR_FORMAT_LZOP; }

// Checks the caller's options and converts them to the internal form. It throws on bad values, so
// it must be called under guarded(). A null opt means the defaults from zr_options_init.
StreamOptions stream_options(zr_format f, const zr_options* opt, bool encoder) {
  StreamOptions s;
  zr_options d;
  zr_options_init(&d);
  if (!opt) opt = &d;
  // Only an encoder has its level checked; a decoder gets a fixed 6 whatever the caller passed.
  s.level = encoder ? check_level(f, opt->level) : 6;
  if (opt->threads < 0) fail(ZR_E_ARG, "negative thread count");
  s.threads = opt->threads;
  s.single_member = opt->single_member != 0;
  if (encoder && opt->header) {
    s.have_header = true;
    s.header = *opt->header;
    const zr_header& h = *opt->header;
    // Gzip stores the length of the extra field in 16 bits, so 65,535 is the largest value it can
    // hold.
    if (h.extra_len > 65535) fail(ZR_E_ARG, "gzip extra field longer than 65,535 bytes");
    // A length without a pointer is refused, while a pointer with length 0 is accepted and gives
    // an empty field.
    if ((h.name_len && !h.name) || (h.comment_len && !h.comment) || (h.extra_len && !h.extra))
      fail(ZR_E_ARG, "header field without data");
    if (h.name) s.name.assign(reinterpret_cast<const char*>(h.name), h.name_len);
    if (h.comment) s.comment.assign(reinterpret_cast<const char*>(h.comment), h.comment_len);
    if (h.extra) s.extra.assign(reinterpret_cast<const char*>(h.extra), h.extra_len);
    // Gzip ends the name and the comment with a NUL byte, so one inside the text would cut the
    // field short and turn the rest into other data.
    if (s.name.find('\0') != std::string::npos || s.comment.find('\0') != std::string::npos)
      fail(ZR_E_ARG, "NUL inside a gzip name or comment");
    s.header.name = h.name ? reinterpret_cast<const uint8_t*>(s.name.data()) : nullptr;
    s.header.comment = h.comment ? reinterpret_cast<const uint8_t*>(s.comment.data()) : nullptr;
    s.header.extra = h.extra ? reinterpret_cast<const uint8_t*>(s.extra.data()) : nullptr;
  }
  return s;
}

// The three deflate formats share one factory and pass f on to tell their wrappers apart.
// ZR_FORMAT_AUTO lands in the default case, so detection must have settled on a format before this
// is called.
std::unique_ptr<Stream> make(zr_format f, const StreamOptions& o, bool encoder) {
  switch (f) {
    case ZR_FORMAT_GZIP:
    case ZR_FORMAT_ZLIB:
    case ZR_FORMAT_DEFLATE:
      return encoder ? make_deflate_family_encoder(f, o) : make_deflate_family_decoder(f, o);
    case ZR_FORMAT_BZIP2:
      return encoder ? make_bzip2_encoder(o) : make_bzip2_decoder(o);
    case ZR_FORMAT_LZOP:
      return encoder ? make_lzop_encoder(o) : make_lzop_decoder(o);
    default:
      fail(ZR_E_ARG, "unknown format");
  }
}

// Runs the stream, detecting the format first when asked to.
int run_stream(zr_stream* s, const uint8_t*& in, size_t& in_len, uint8_t*& out, size_t& room, zr_flush flush) {
  if (!s->impl) {
    // Held bytes count as consumed from the caller's input, so the caller must not pass them
    // again. Gathering carries on across calls: 4 bytes now and 5 later make the 9.
    while (s->head.size() < kDetectBytes && in_len > 0) {
      s->head.push_back(*in++);
      --in_len;
      ++s->head_in;
    }
    zr_format f = zr_detect_format(s->head.data(), s->head.size());
    // Fewer than nine bytes are enough only when the caller has said that no more will come.
    const bool enough = s->head.size() >= kDetectBytes || (flush == ZR_FINISH && in_len == 0);
    // Gzip and bzip2 are accepted as soon as their magic matches, while a zlib match waits for
    // nine bytes or the end of input. Until then ZR_OK tells the caller to send more.
    if (f == ZR_FORMAT_AUTO || (!enough && f != ZR_FORMAT_GZIP && f != ZR_FORMAT_BZIP2)) {
      if (!enough) return ZR_OK;
      // Input that ends early but starts like gzip, bzip2 or lzop is reported as cut short, not as
      // unknown. For example, a finished input of just "BZ" gives ZR_E_TRUNCATED, while "hello"
      // gives ZR_E_FORMAT.
      if (s->head.empty() || (f == ZR_FORMAT_AUTO && s->head.size() < kDetectBytes &&
                              (s->head[0] == 0x89 || s->head[0] == 0x1f || s->head[0] == 'B')))
        fail(ZR_E_TRUNCATED, "unexpected end of data");
      if (f == ZR_FORMAT_AUTO) fail(ZR_E_FORMAT, "unknown compressed format");
    }
    s->impl = make(f, s->opt, false);
  }
  if (!s->head.empty()) {
    const uint8_t* p = s->head.data();
    size_t n = s->head.size();
    // The held bytes first; more input may follow them, so no flush yet.
    int r = s->impl->run(p, n, out, room, ZR_NO_FLUSH);
    // The run moves p and lowers n, so size minus n is what it consumed. With 9 bytes held and n
    // left at 4, the first 5 are erased and the other 4 are offered first on the next call.
    s->head.erase(s->head.begin(), s->head.begin() + static_cast<std::ptrdiff_t>(s->head.size() - n));
    if (!s->head.empty()) return r;  // no room left for what they decode to
  }
  // Reached only once the held bytes are gone, which keeps the input in order; the caller's flush
  // applies from here.
  return s->impl->run(in, in_len, out, room, flush);
}

}  // namespace
}  // namespace zrf

using namespace zrf;

extern "C" {

ZR_FORMATS_API void zr_options_init(zr_options* opt) {
  if (!opt) return;
  *opt = zr_options{};
  opt->level = -1;
  opt->threads = 0;
}

ZR_FORMATS_API const char* zr_formats_version(void) { return "1.0.0"; }

ZR_FORMATS_API const char* zr_result_text(int r) {
  switch (r) {
    case ZR_OK: return "ok";
    case ZR_STREAM_END: return "end of stream";
    case ZR_TRAILING_DATA: return "trailing data after the compressed stream";
    case ZR_E_CORRUPT: return "corrupt data";
    case ZR_E_SHORT_OUTPUT: return "output buffer too small";
    case ZR_E_TRUNCATED: return "unexpected end of data";
    case ZR_E_ARG: return "bad argument";
    case ZR_E_NOMEM: return "out of memory";
    case ZR_E_UNSUPPORTED: return "unsupported feature";
    case ZR_E_FORMAT: return "not in a known compressed format";
    case ZR_E_STATE: return "call out of order";
    default: return "unknown result";
  }
}

// Looks only at leading bytes and returns ZR_FORMAT_AUTO when nothing matches or too few bytes are
// given. Raw deflate has no signature, so it is never reported and must be asked for by name.
ZR_FORMATS_API zr_format zr_detect_format(const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  static const uint8_t kLzop[9] = {0x89, 'L', 'Z', 'O', 0, 0x0D, 0x0A, 0x1A, 0x0A};
  if (!p) return ZR_FORMAT_AUTO;
  if (n >= 2 && p[0] == 0x1F && p[1] == 0x8B) return ZR_FORMAT_GZIP;
  if (n >= 4 && p[0] == 'B' && p[1] == 'Z' && p[2] == 'h' && p[3] >= '1' && p[3] <= '9') return ZR_FORMAT_BZIP2;
  if (n >= 9 && std::memcmp(p, kLzop, 9) == 0) return ZR_FORMAT_LZOP;
  // The zlib test has no fixed magic: the low four bits must be 8 (deflate), the high four at most
  // 7, and both bytes as a big-endian number a multiple of 31. For 78 9C that is 30876 = 31 * 996.
  if (n >= 2 && (p[0] & 0x0F) == 8 && (p[0] >> 4) <= 7 && ((p[0] << 8) | p[1]) % 31 == 0) return ZR_FORMAT_ZLIB;
  return ZR_FORMAT_AUTO;
}

ZR_FORMATS_API int zr_default_threads(void) { return default_threads(); }

// An upper limit for sizing the output. For n = 1 MiB it gives 1,048,576 + 2,048 + 64 = 1,050,688
// bytes.
ZR_FORMATS_API size_t zr_deflate_compress_bound(size_t n) {
  // Stored blocks are the worst case the block choice allows: 5 header
  // bytes and at most one byte of padding per block of at least 4,096
  // pairs, plus a sync marker per 1 MiB segment and the final block.
  return n + (n >> 9) + 64;
}
// Gzip adds a 10-byte fixed header and an 8-byte trailer; optional header fields are counted by
// zr_compress_bound_header.
ZR_FORMATS_API size_t zr_gzip_compress_bound(size_t n) { return zr_deflate_compress_bound(n) + 18; }
// Zlib adds a 2-byte header and a 4-byte Adler-32 checksum.
ZR_FORMATS_API size_t zr_zlib_compress_bound(size_t n) { return zr_deflate_compress_bound(n) + 6; }
ZR_FORMATS_API size_t zr_bzip2_compress_bound(size_t n) {
  // Incompressible blocks grow by the tables and selectors (well under 1%).
  return n + n / 64 + 1024;
}
// For 600 KiB the division gives 2, so three blocks cost 48 bytes and the fixed parts 302, or 350
// bytes over n.
ZR_FORMATS_API size_t zr_lzop_compress_bound(size_t n) {
  // Magic, header (with a name of up to 255 bytes), 16 bytes per 256 KiB
  // block stored when it does not shrink, end marker.
  return n + 16 * (n / (256 * 1024) + 1) + 9 + 34 + 255 + 4;
}
// Returns 0 for a format it does not know, which no real bound can equal because each adds a
// constant.
ZR_FORMATS_API size_t zr_compress_bound(zr_format f, size_t n) {
  switch (f) {
    case ZR_FORMAT_GZIP: return zr_gzip_compress_bound(n);
    case ZR_FORMAT_ZLIB: return zr_zlib_compress_bound(n);
    case ZR_FORMAT_DEFLATE: return zr_deflate_compress_bound(n);
    case ZR_FORMAT_BZIP2: return zr_bzip2_compress_bound(n);
    case ZR_FORMAT_LZOP: return zr_lzop_compress_bound(n);
    default: return 0;
  }
}
ZR_FORMATS_API size_t zr_compress_bound_header(zr_format f, size_t n, const zr_header* h) {
  size_t b = zr_compress_bound(f, n);
  // One terminating NUL each for name and comment, two bytes for the length of the extra field and
  // two for a header checksum. They are added whether or not the field is present, which can only
  // make the bound larger.
  if (h && f == ZR_FORMAT_GZIP) b += h->name_len + 1 + h->comment_len + 1 + h->extra_len + 2 + 2;
  return b;
}

// On failure *out stays null: the handle belongs to a unique_ptr until the last step, so a throw
// from the options or the factory frees it.
ZR_FORMATS_API int zr_encoder_create(zr_format f, const zr_options* opt, zr_stream** out) {
  if (!out) return ZR_E_ARG;
  *out = nullptr;
  if (!valid_format(f)) return ZR_E_ARG;
  return guarded([&] {
    auto s = std::make_unique<zr_stream>();
    s->asked = f;
    s->encoder = true;
    s->opt = stream_options(f, opt, true);
    s->impl = make(f, s->opt, true);
    *out = s.release();
    return ZR_OK;
  });
}

ZR_FORMATS_API int zr_decoder_create(zr_format f, const zr_options* opt, zr_stream** out) {
  if (!out) return ZR_E_ARG;
  *out = nullptr;
  if (f != ZR_FORMAT_AUTO && !valid_format(f)) return ZR_E_ARG;
  return guarded([&] {
    auto s = std::make_unique<zr_stream>();
    s->asked = f;
    s->opt = stream_options(f, opt, false);
    // With ZR_FORMAT_AUTO impl stays empty, and run_stream fills it once the format is known.
    if (f != ZR_FORMAT_AUTO) s->impl = make(f, s->opt, false);
    *out = s.release();
    return ZR_OK;
  });
}

// Advances the caller's four cursors by what was consumed and produced. They are written back
// after a failure too, so output made before the error can still be counted.
ZR_FORMATS_API int zr_stream_run(zr_stream* s, const void** in, size_t* in_len, void** out, size_t* out_room,
                                 zr_flush flush) {
  if (!s || !in || !in_len || !out || !out_room) return ZR_E_ARG;
  // A null buffer is allowed only with length 0.
  if ((*in_len && !*in) || (*out_room && !*out)) return ZR_E_ARG;
  if (flush < ZR_NO_FLUSH || flush > ZR_FINISH) return ZR_E_ARG;
  // The argument checks above leave the handle usable, but a failure inside the run is remembered
  // and later calls get ZR_E_STATE until zr_stream_reset.
  if (s->error) return ZR_E_STATE;
  const uint8_t* ip = static_cast<const uint8_t*>(*in);
  uint8_t* op = static_cast<uint8_t*>(*out);
  size_t il = *in_len, room = *out_room;
  int r = guarded([&] { return run_stream(s, ip, il, op, room, flush); });
  *in = ip;
  *in_len = il;
  *out = op;
  *out_room = room;
  if (r < 0) s->error = r;
  return r;
}

ZR_FORMATS_API int zr_stream_reset(zr_stream* s) {
  if (!s) return ZR_E_ARG;
  return guarded([&] {
    s->error = 0;
    s->head.clear();
    s->head_in = 0;
    // An auto-detecting decoder drops its implementation, since the next input may be in another
    // format. Other handles were given one at creation and reuse it.
    if (!s->encoder && s->asked == ZR_FORMAT_AUTO) s->impl.reset();
    else s->impl->reset();
    return ZR_OK;
  });
}

ZR_FORMATS_API void zr_stream_free(zr_stream* s) { delete s; }

ZR_FORMATS_API int zr_stream_header(const zr_stream* s, zr_header* h) {
  if (!s || !h) return ZR_E_ARG;
  // Only decoders report a header, and not before the format is known and the implementation has
  // one to give.
  if (!s->impl || s->encoder || !s->impl->header(h)) return ZR_E_STATE;
  return ZR_OK;
}

// For an auto-detecting decoder this stays ZR_FORMAT_AUTO until enough input has been run.
ZR_FORMATS_API zr_format zr_stream_format(const zr_stream* s) {
  if (!s) return ZR_FORMAT_AUTO;
  return s->impl ? s->impl->format() : ZR_FORMAT_AUTO;
}

ZR_FORMATS_API uint64_t zr_stream_total_in(const zr_stream* s) {
  if (!s) return 0;
  return s->head_in + (s->impl ? s->impl->total_in : 0);
}
ZR_FORMATS_API uint64_t zr_stream_total_out(const zr_stream* s) { return s && s->impl ? s->impl->total_out : 0; }

// ---- One call ------------------------------------------------------------

ZR_FORMATS_API int zr_compress(zr_format f, const void* src, size_t n, void* dst, size_t cap, size_t* written,
                               const zr_options* opt) {
  if (!written) return ZR_E_ARG;
  *written = 0;
  if ((n && !src) || (cap && !dst)) return ZR_E_ARG;
  if (f == ZR_FORMAT_GZIP || f == ZR_FORMAT_ZLIB || f == ZR_FORMAT_DEFLATE) {
    // One thread, or one segment: straight from the input into the output,
    // with no staging (the same bytes as the stream's).
    int r = guarded([&] {
      StreamOptions o = stream_options(f, opt, true);
      // The 1 is a private signal for "use the stream path"; being positive, it passes the r <= 0
      // test below, while success and errors return there. Exactly 1 MiB still goes direct, one
      // byte more with several threads does not.
      if (resolve_threads(o.threads) != 1 && n > (size_t{1} << 20)) return int{1};
      BufferSink sink(static_cast<uint8_t*>(dst), cap);
      deflate_family_compress(f, o, static_cast<const uint8_t*>(src), n, sink);
      *written = sink.used();
      return int{ZR_OK};
    });
    if (r <= 0) return r;
  }
  zr_stream* s = nullptr;
  int r = zr_encoder_create(f, opt, &s);
  if (r < 0) return r;
  const void* in = src;
  size_t in_len = n;
  void* out = dst;
  size_t room = cap;
  // All input and the finish request go in one call, so any result that is neither an error nor
  // the end of the stream means the output did not fit.
  r = zr_stream_run(s, &in, &in_len, &out, &room, ZR_FINISH);
  zr_stream_free(s);
  if (r == ZR_STREAM_END) {
    *written = cap - room;
    return ZR_OK;
  }
  return r < 0 ? r : ZR_E_SHORT_OUTPUT;
}

namespace {
// Decodes into dst[0..cap); with `grow`, *buf is a malloc'ed buffer that
// doubles as needed up to max_size.
int decompress_into(zr_format f, const void* src, size_t n, uint8_t** buf, size_t cap, size_t* written,
                    bool grow, size_t max_size, const zr_options* opt) {
  zr_stream* s = nullptr;
  int r = zr_decoder_create(f, opt, &s);
  if (r < 0) return r;
  const void* in = src;
  size_t in_len = n;
  size_t done = 0;
  // Each turn resumes the same stream after the bytes already decoded. The output pointer is
  // worked out again from *buf because growing may have moved the buffer.
  for (;;) {
    void* out = *buf + done;
    size_t room = cap - done;
    r = zr_stream_run(s, &in, &in_len, &out, &room, ZR_FINISH);
    done = cap - room;
    if (r != ZR_OK) break;
    // ZR_OK after ZR_FINISH: the room ran out with output still to come.
    if (!grow || (max_size && cap >= max_size)) {
      r = ZR_E_SHORT_OUTPUT;
      break;
    }
    // With max_size 10,000, a capacity of 8,000 grows to 10,000 rather than 16,000, and if that
    // fills up too the result is ZR_E_SHORT_OUTPUT.
    size_t next = cap < 4096 ? 4096 : cap * 2;
    if (max_size && next > max_size) next = max_size;
    uint8_t* bigger = static_cast<uint8_t*>(std::realloc(*buf, next));
    // A failed realloc leaves the old block allocated, and *buf still points to it, so the caller
    // can free it.
    if (!bigger) {
      r = ZR_E_NOMEM;
      break;
    }
    *buf = bigger;
    cap = next;
  }
  zr_stream_free(s);
  *written = done;
  // Other results, such as ZR_TRAILING_DATA, pass through unchanged with *written set to what was
  // decoded.
  if (r == ZR_STREAM_END) return ZR_OK;
  return r;
}
}  // namespace

ZR_FORMATS_API int zr_decompress(zr_format f, const void* src, size_t n, void* dst, size_t cap, size_t* written,
                                 const zr_options* opt) {
  if (!written) return ZR_E_ARG;
  *written = 0;
  if ((n && !src) || (cap && !dst)) return ZR_E_ARG;
  uint8_t* d = static_cast<uint8_t*>(dst);
  return decompress_into(f, src, n, &d, cap, written, false, 0, opt);
}

// Decodes into a buffer it allocates, which the caller owns and releases with zr_free. A max_size
// of 0 means no limit.
ZR_FORMATS_API int zr_decompress_alloc(zr_format f, const void* src, size_t n, void** dst, size_t* written,
                                       size_t max_size, const zr_options* opt) {
  if (!written || !dst) return ZR_E_ARG;
  *written = 0;
  *dst = nullptr;
  if (n && !src) return ZR_E_ARG;
  // A first guess of four times the input, kept modest: the buffer doubles as needed.
  size_t cap = n < 1024 ? 4096 : n > (size_t{64} << 20) ? (size_t{256} << 20) : n * 4;
  if (max_size && cap > max_size) cap = max_size;
  uint8_t* buf = static_cast<uint8_t*>(std::malloc(cap ? cap : 1));
  if (!buf) return ZR_E_NOMEM;
  int r = decompress_into(f, src, n, &buf, cap, written, true, max_size, opt);
  // Only negative results discard the buffer; with any other result the caller receives it and
  // must free it.
  if (r < 0) {
    std::free(buf);
    *written = 0;
    return r;
  }
  *dst = buf;
  return r;
}

ZR_FORMATS_API void zr_free(void* p) { std::free(p); }

// On success the name, comment and extra pointers refer to the caller's src, so they are valid
// only as long as that buffer is.
ZR_FORMATS_API int zr_read_header(zr_format f, const void* src, size_t n, zr_header* h) {
  if (!h || (n && !src)) return ZR_E_ARG;
  if (f != ZR_FORMAT_GZIP && f != ZR_FORMAT_LZOP) return ZR_E_ARG;
  return guarded([&] {
    // Decode with no room: the header is read before any output is due.
    StreamOptions o;
    o.threads = 1;
    auto s = make(f, o, false);
    const uint8_t* p = static_cast<const uint8_t*>(src);
    size_t len = n;
    uint8_t* out = nullptr;
    size_t room = 0;
    s->run(p, len, out, room, ZR_NO_FLUSH);
    zr_header got{};
    // No header after all n bytes were offered means src ends too early; *h is left untouched in
    // that case.
    if (!s->header(&got)) return ZR_E_TRUNCATED;
    // Point the fields into src rather than the stream about to go.
    const uint8_t* base = static_cast<const uint8_t*>(src);
    // The stream records where each field begins as an offset into the input, which is added to
    // base to form the pointers.
    const KeptHeader& k = s->kept();
    *h = got;
    if (got.name) {
      h->name = base + k.name_at;
      h->name_len = k.name_full;
    }
    if (got.comment) {
      h->comment = base + k.comment_at;
      h->comment_len = k.comment_full;
    }
    if (got.extra) h->extra = base + k.extra_at;
    return ZR_OK;
  });
}

// Defines a compress and decompress pair for one format. Compression sets only the level and
// leaves the other options at their defaults; decompression passes null to get all defaults.
#define ZR_SHORTHANDS(name, fmt)                                                                          \
  ZR_FORMATS_API int zr_##name##_compress(const void* src, size_t n, void* dst, size_t cap, size_t* written, \
                                          int level) {                                                    \
    zr_options o;                                                                                         \
    zr_options_init(&o);                                                                                  \
    o.level = level;                                                                                      \
    return zr_compress(fmt, src, n, dst, cap, written, &o);                                               \
  }                                                                                                       \
  ZR_FORMATS_API int zr_##name##_decompress(const void* src, size_t n, void* dst, size_t cap, size_t* written) { \
    return zr_decompress(fmt, src, n, dst, cap, written, nullptr);                                        \
  }
ZR_SHORTHANDS(gzip, ZR_FORMAT_GZIP)
ZR_SHORTHANDS(zlib, ZR_FORMAT_ZLIB)
ZR_SHORTHANDS(deflate, ZR_FORMAT_DEFLATE)
ZR_SHORTHANDS(bzip2, ZR_FORMAT_BZIP2)
ZR_SHORTHANDS(lzop, ZR_FORMAT_LZOP)

}  // extern "C"
