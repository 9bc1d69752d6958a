// zlib as a peer: raw deflate streams to decode, and an inflate that checks
// ours. Include it only where zlib is linked (zr_link_peers(<target> zlib)
// defines ZR_HAVE_ZLIB there).
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zrtest {

struct ZlibDeflateOptions {
  int window_bits = 15;  // 8..15
  int strategy = Z_DEFAULT_STRATEGY;
  int mem_level = 8;  // zlib's block size: 4 gives blocks of about 1,000 symbols
  std::vector<uint8_t> dictionary = {};
  // When nonzero, `flush` after every that many input bytes (Z_FINISH at the end).
  size_t flush_every_bytes = 0;
  int flush = Z_NO_FLUSH;
};

// A raw deflate stream of src from zlib (empty if zlib refuses the settings).
inline std::vector<uint8_t> zlib_raw_deflate(const std::vector<uint8_t>& src, int level,
                                             const ZlibDeflateOptions& opt) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -opt.window_bits, opt.mem_level, opt.strategy) != Z_OK) return {};
  if (!opt.dictionary.empty())
    deflateSetDictionary(&z, opt.dictionary.data(), static_cast<uInt>(opt.dictionary.size()));
  const size_t flushes = opt.flush_every_bytes ? src.size() / opt.flush_every_bytes : 0;
  std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(src.size())) + 64 + flushes * 16);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  size_t pos = 0;
  do {
    const size_t n = opt.flush_every_bytes ? std::min(opt.flush_every_bytes, src.size() - pos) : src.size() - pos;
    z.next_in = const_cast<Bytef*>(src.data() + pos);
    z.avail_in = static_cast<uInt>(n);
    pos += n;
    deflate(&z, pos == src.size() ? Z_FINISH : opt.flush);
  } while (pos < src.size());
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::vector<uint8_t> zlib_raw_deflate(const std::vector<uint8_t>& src, int level, int window_bits = 15,
                                             int strategy = Z_DEFAULT_STRATEGY) {
  ZlibDeflateOptions opt;
  opt.window_bits = window_bits;
  opt.strategy = strategy;
  return zlib_raw_deflate(src, level, opt);
}

// Inflates the raw stream z into out; returns the bytes written, or
// SIZE_MAX when zlib does not reach the stream's end within out.
inline size_t zlib_raw_inflate(const std::vector<uint8_t>& z, std::vector<uint8_t>& out) {
  z_stream s{};
  inflateInit2(&s, -15);
  s.next_in = const_cast<Bytef*>(z.data());
  s.avail_in = static_cast<uInt>(z.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&s, Z_FINISH);
  const size_t n = s.total_out;
  inflateEnd(&s);
  return rc == Z_STREAM_END ? n : SIZE_MAX;
}

// zlib's inflate of src in one call into out_room bytes. window_bits as zlib
// takes it: -15 raw, 15 zlib, 31 gzip. A dictionary is set before a raw
// stream, or when a zlib stream asks for one.
struct ZlibInflated {
  int rc = Z_STREAM_ERROR;   // the last return: of inflate(), or of inflateInit2() when it failed
  size_t in_left = 0;        // input not consumed
  std::vector<uint8_t> out;  // what was written
  // The stream ended exactly at the end of the input.
  bool ended() const { return rc == Z_STREAM_END && in_left == 0; }
};
inline ZlibInflated zlib_inflate(const std::vector<uint8_t>& src, int window_bits, size_t out_room,
                                 const std::vector<uint8_t>& dictionary = {}, int flush = Z_FINISH) {
  ZlibInflated r;
  z_stream z{};
  r.rc = inflateInit2(&z, window_bits);
  if (r.rc != Z_OK) return r;
  if (window_bits < 0 && !dictionary.empty())
    inflateSetDictionary(&z, dictionary.data(), static_cast<uInt>(dictionary.size()));
  r.out.assign(out_room, 0);
  z.next_in = const_cast<Bytef*>(src.data());
  z.avail_in = static_cast<uInt>(src.size());
  z.next_out = r.out.data();
  z.avail_out = static_cast<uInt>(r.out.size());
  r.rc = inflate(&z, flush);
  if (r.rc == Z_NEED_DICT && !dictionary.empty()) {
    inflateSetDictionary(&z, dictionary.data(), static_cast<uInt>(dictionary.size()));
    r.rc = inflate(&z, flush);
  }
  r.in_left = z.avail_in;
  r.out.resize(z.total_out);
  inflateEnd(&z);
  return r;
}

}  // namespace zrtest
