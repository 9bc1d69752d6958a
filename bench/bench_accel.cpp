// The caller-side deflate and inflate drivers built on the accelerators,
// side by side with zlib (same level), libdeflate and isa-l on the same data.
#include <cstdio>
#include <cstring>
#include <string>

#include "../tests/accel/deflate_driver.h"
#include "../tests/accel/inflate_driver.h"
#include "bench_common.h"
#if defined(ZR_HAVE_ZLIB)
#include <zlib.h>
#endif
#if defined(ZR_HAVE_DEFLATE)
#include <libdeflate.h>
#endif
#if defined(ZR_HAVE_ISAL)
#include <isa-l/igzip_lib.h>
#endif

using zrbench::Bytes;

namespace {

#if defined(ZR_HAVE_ZLIB)
Bytes zlib_raw(const Bytes& data, int level) {
  z_stream s{};
  deflateInit2(&s, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes z(deflateBound(&s, static_cast<uLong>(data.size())) + 16);
  s.next_in = const_cast<Bytef*>(data.data());
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = z.data();
  s.avail_out = static_cast<uInt>(z.size());
  deflate(&s, Z_FINISH);
  z.resize(s.total_out);
  deflateEnd(&s);
  return z;
}

size_t zlib_inflate_raw(const Bytes& z, Bytes& out) {
  z_stream s{};
  inflateInit2(&s, -15);
  s.next_in = const_cast<Bytef*>(z.data());
  s.avail_in = static_cast<uInt>(z.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  inflate(&s, Z_FINISH);
  const size_t n = s.total_out;
  inflateEnd(&s);
  return n;
}
#endif

size_t ours_inflate(const Bytes& z, Bytes& out) {
  zraccel::InflateDriver d;
  const uint8_t* in = z.data();
  size_t n = z.size(), written = 0;
  d.run(in, n, out.data(), out.size(), &written);
  return written;
}

}  // namespace

int main() {
  const Bytes data = zrbench::joined_inputs();
  std::printf("accel drivers on %zu bytes\n", data.size());

  // Deflate: our driver vs zlib at the same level.
  for (int level : {1, 5, 9}) {
    zraccel::DeflateDriver d(level);
    Bytes ours;
    d.compress(data.data(), data.size(), &ours);
    const double ours_mbps = zrbench::measure_mbps([&] { d.compress(data.data(), data.size(), &ours); }, data.size());
#if defined(ZR_HAVE_ZLIB)
    Bytes theirs = zlib_raw(data, level);
    const double zlib_mbps = zrbench::measure_mbps([&] { theirs = zlib_raw(data, level); }, data.size());
    std::printf("  level %d sizes: ours %zu  zlib %zu\n", level, ours.size(), theirs.size());
    zrbench::report("deflate level " + std::to_string(level), ours_mbps, "zlib", zlib_mbps);
#else
    zrbench::report_alone("deflate level " + std::to_string(level), ours_mbps);
#endif
  }

  // Inflate of zlib level-6 streams.
#if defined(ZR_HAVE_ZLIB)
  const Bytes z = zlib_raw(data, 6);
  Bytes out(data.size() + 64);
  if (ours_inflate(z, out) != data.size() || std::memcmp(out.data(), data.data(), data.size()) != 0) {
    std::printf("inflate driver output differs\n");
    return 1;
  }
  const double ours_mbps = zrbench::measure_mbps([&] { ours_inflate(z, out); }, data.size());
  zrbench::report("inflate (zlib level 6 stream)", ours_mbps, "zlib",
                  zrbench::measure_mbps([&] { zlib_inflate_raw(z, out); }, data.size()));
#if defined(ZR_HAVE_DEFLATE)
  libdeflate_decompressor* ld = libdeflate_alloc_decompressor();
  zrbench::report("inflate (zlib level 6 stream)", ours_mbps, "libdeflate", zrbench::measure_mbps([&] {
                    size_t n;
                    libdeflate_deflate_decompress(ld, z.data(), z.size(), out.data(), out.size(), &n);
                  }, data.size()));
  libdeflate_free_decompressor(ld);
#endif
#if defined(ZR_HAVE_ISAL)
  zrbench::report("inflate (zlib level 6 stream)", ours_mbps, "isa-l", zrbench::measure_mbps([&] {
                    inflate_state st;
                    isal_inflate_init(&st);
                    st.next_in = const_cast<uint8_t*>(z.data());
                    st.avail_in = static_cast<uint32_t>(z.size());
                    st.next_out = out.data();
                    st.avail_out = static_cast<uint32_t>(out.size());
                    isal_inflate(&st);
                  }, data.size()));
#endif
#endif
  return 0;
}
