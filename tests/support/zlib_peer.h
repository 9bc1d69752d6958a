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

}  // namespace zrtest
