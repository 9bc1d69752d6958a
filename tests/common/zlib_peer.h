// zlib as a peer: raw deflate streams to decode, and an inflate that checks
// our streams. Test and benchmark code only;
// include it only where zlib is linked.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <vector>

namespace zrpeer {

// A raw deflate stream of data. mem_level sets zlib's block size: 4 gives
// blocks of about 1,000 symbols.
inline std::vector<uint8_t> zlib_raw(const std::vector<uint8_t>& data, int level, int wbits = 15,
                                     int strategy = Z_DEFAULT_STRATEGY, int mem_level = 8) {
  z_stream s{};
  deflateInit2(&s, level, Z_DEFLATED, -wbits, mem_level, strategy);
  std::vector<uint8_t> z(deflateBound(&s, static_cast<uLong>(data.size())) + 16);
  s.next_in = const_cast<Bytef*>(data.data());
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = z.data();
  s.avail_out = static_cast<uInt>(z.size());
  deflate(&s, Z_FINISH);
  z.resize(s.total_out);
  deflateEnd(&s);
  return z;
}

// Inflates the raw stream z into out; returns the bytes written, or
// SIZE_MAX when zlib does not reach the stream's end within out.
inline size_t zlib_inflate_raw(const std::vector<uint8_t>& z, std::vector<uint8_t>& out) {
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

}  // namespace zrpeer
