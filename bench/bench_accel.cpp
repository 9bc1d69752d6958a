// The caller-side deflate and inflate drivers built on the accelerators,
// side by side with zlib (same level), libdeflate and isa-l on the same data,
// and the inflate driver beside our own one-pass decoder when that component
// is built.
#include <cstdio>
#include <cstring>
#include <string>

#include "accel/deflate_driver.h"
#include "accel/inflate_driver.h"
#include "support/bench.h"
#include "support/inflate_blocks.h"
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

// The one-pass decoder belongs to another component; resolved only when the
// library was built with it.
#pragma weak veksDecodeLZ77InitAlloc_8u
#pragma weak veksDecodeLZ77Reset_8u
#pragma weak veksDecodeLZ77GetBlockType_8u
#pragma weak veksDecodeLZ77DynamicHuffFull_8u
#pragma weak veksDecodeLZ77FixedHuffFull_8u
#pragma weak veksDecodeLZ77StoredBlock_8u
#pragma weak veksLZ77Free_8u
// (the shared loop's two-stage path, not run here)
#pragma weak veksDecodeLZ77FixedHuff_8u
#pragma weak veksDecodeLZ77DynamicHuff_8u
#pragma weak veksDecodeLZ77StoredHuff_8u
#pragma weak veksDecodeLZ77_8u

using zrbench::Bytes;
#if defined(ZR_HAVE_ZLIB)
using zrtest::zlib_raw_deflate;
using zrtest::zlib_raw_inflate;
#endif

namespace {

// Each call builds a fresh driver, so a timed loop over this function pays for construction as
// well as decoding. Success is judged from the output: callers pass the returned byte count to
// same(), and the timed calls that follow drop it.
size_t ours_inflate(const Bytes& z, Bytes& out, int* one_level = nullptr, int* two_level = nullptr) {
  zraccel::InflateDriver d;
  const uint8_t* in = z.data();
  size_t n = z.size(), written = 0;
  d.run(in, n, out.data(), out.size(), &written);
  // The block counts live in the local driver, so they are copied out before it goes away. Callers
  // that only time the decoding leave both pointers null.
  if (one_level) *one_level = d.one_level_blocks();
  if (two_level) *two_level = d.two_level_blocks();
  return written;
}

// A weak symbol that nothing defines has a null address, and calling it would crash. All the entry
// points are therefore tested together before main touches the decoder.
bool have_one_pass() {
  return veksDecodeLZ77InitAlloc_8u != nullptr && veksDecodeLZ77Reset_8u != nullptr &&
         veksDecodeLZ77GetBlockType_8u != nullptr && veksDecodeLZ77DynamicHuffFull_8u != nullptr &&
         veksDecodeLZ77FixedHuffFull_8u != nullptr && veksDecodeLZ77StoredBlock_8u != nullptr &&
         veksLZ77Free_8u != nullptr;
}

// The state is allocated once by main and only reset here, which keeps allocation out of the timed
// loop. A stream that does not reach its end gives 0, so same() rejects it for non-empty data.
size_t one_pass(LZ77DecodeState* st, const Bytes& z, Bytes& out) {
  veksDecodeLZ77Reset_8u(st);
  const zrtest::InflateResult r = zrtest::inflate_blocks(st, z.data(), z.size(), out.data(), out.size());
  return r.ended() ? r.out_bytes : 0;
}

// The output buffers are larger than the data, so the length is compared through n and not
// out.size(). Testing n first also keeps memcmp within both buffers.
bool same(const Bytes& out, size_t n, const Bytes& data) {
  return n == data.size() && std::memcmp(out.data(), data.data(), n) == 0;
}

}  // namespace

int main() {
  const Bytes data = zrbench::joined_inputs();
  std::printf("accel drivers on %zu bytes\n", data.size());

  // Deflate: our driver vs zlib at the same level.
  for (int level : {1, 5, 6, 9}) {
    // One driver serves all calls at a level, so its construction is not timed, unlike that of the
    // inflate driver.
    zraccel::DeflateDriver d(level);
    Bytes ours;
    d.compress(data.data(), data.size(), &ours);
    const double ours_mbps = zrbench::measure_mbps([&] { d.compress(data.data(), data.size(), &ours); }, data.size());
    const std::string what = "deflate level " + std::to_string(level);
#if defined(ZR_HAVE_ZLIB)
    Bytes theirs = zlib_raw_deflate(data, level);
    const double zlib_mbps = zrbench::measure_mbps([&] { theirs = zlib_raw_deflate(data, level); }, data.size());
    // The 64 spare bytes let a stream that decodes to slightly too much show up as a wrong length.
    // The stream checked is the one left in ours after the timed calls, so it also covers reuse of
    // the driver.
    Bytes back(data.size() + 64);
    if (!same(back, zlib_raw_inflate(ours, back), data)) {
      std::printf("%s: zlib does not inflate our stream to the input\n", what.c_str());
      return 1;
    }
    std::printf("  level %d sizes: ours %zu  zlib %zu\n", level, ours.size(), theirs.size());
    zrbench::report(what, ours_mbps, "zlib", zlib_mbps);
#else
    zrbench::report_alone(what, ours_mbps);
#endif
  }

#if defined(ZR_HAVE_ZLIB)
  // Inflate of zlib level-6 streams: each corpus file against zlib, then the
  // concatenation against every peer.
  for (const auto& f : zrbench::inputs()) {
    const Bytes z = zlib_raw_deflate(f.data, 6);
    Bytes out(f.data.size() + 64);
    if (!same(out, ours_inflate(z, out), f.data)) {
      std::printf("%s: inflate driver output differs\n", f.name.c_str());
      return 1;
    }
    // Both rates are counted over the uncompressed size, so files that compress differently can
    // still be compared.
    zrbench::report("inflate " + f.name, zrbench::measure_mbps([&] { ours_inflate(z, out); }, f.data.size(), 0.1),
                    "zlib", zrbench::measure_mbps([&] { zlib_raw_inflate(z, out); }, f.data.size(), 0.1));
  }

  const Bytes z = zlib_raw_deflate(data, 6);
  Bytes out(data.size() + 64);
  int one = 0, two = 0;
  if (!same(out, ours_inflate(z, out, &one, &two), data)) {
    std::printf("inflate driver output differs\n");
    return 1;
  }
  std::printf("  level-6 stream of the concatenation: %d two-level and %d one-level dynamic blocks\n", two, one);
  const std::string what = "inflate (all, zlib level 6)";
  // This figure is reused as our side against zlib, the one-pass decoder and isa-l. The libdeflate
  // comparison further down times our side again, in rounds shared with the peer.
  const double ours_mbps = zrbench::measure_mbps([&] { ours_inflate(z, out); }, data.size());
  zrbench::report(what, ours_mbps, "zlib", zrbench::measure_mbps([&] { zlib_raw_inflate(z, out); }, data.size()));
  if (have_one_pass()) {
    LZ77DecodeState* st = nullptr;
    if (veksDecodeLZ77InitAlloc_8u(LZ77ChecksumNone, &st) == StatusOk) {
      // A mismatch here only prints a message and the run goes on, while the earlier checks end
      // the program with 1. The state is freed on both paths.
      if (same(out, one_pass(st, z, out), data))
        zrbench::report(what, ours_mbps, "our one-pass", zrbench::measure_mbps([&] { one_pass(st, z, out); },
                                                                               data.size()));
      else
        std::printf("one-pass decoder output differs\n");
      veksLZ77Free_8u(st);
    }
  }
  {
    // zlib closes a block when its symbol buffer fills, and that buffer has 1 << (memLevel + 6)
    // entries: 1024 at level 4 against 16384 at its default of 8. More blocks mean more Huffman
    // tables to build for each output byte.
    const Bytes zs = zlib_raw_deflate(data, 6, {.mem_level = 4});
    int one_small = 0, two_small = 0;
    if (!same(out, ours_inflate(zs, out, &one_small, &two_small), data)) {
      std::printf("inflate driver output differs on small blocks\n");
      return 1;
    }
    std::printf("  the same with small blocks (memLevel 4): %d two-level and %d one-level dynamic blocks\n", two_small,
                one_small);
    zrbench::report("inflate (all, small blocks)", zrbench::measure_mbps([&] { ours_inflate(zs, out); }, data.size()),
                    "zlib", zrbench::measure_mbps([&] { zlib_raw_inflate(zs, out); }, data.size()));
#if defined(ZR_HAVE_DEFLATE)
    libdeflate_decompressor* ld = libdeflate_alloc_decompressor();
    const zrbench::Versus v = zrbench::interleaved([&] { ours_inflate(zs, out); }, [&] {
      size_t n;
      // Passing &n lets libdeflate accept an output shorter than the buffer. With a null pointer
      // it would demand that all of out be filled, and out is 64 bytes longer than the data.
      libdeflate_deflate_decompress(ld, zs.data(), zs.size(), out.data(), out.size(), &n);
    }, data.size());
    std::printf("%-36s ours %9.1f MB/s   %-10s %9.1f MB/s   ratio %.2f (median of interleaved rounds)\n",
                "inflate (all, small blocks)", v.ours, "libdeflate", v.peer, v.ratio);
    libdeflate_free_decompressor(ld);
#endif
  }
#if defined(ZR_HAVE_DEFLATE)
  {
    // Timed in turn, round after round: the ratio of the two is the figure
    // to watch, and a shared machine's load then falls on both sides.
    libdeflate_decompressor* ld = libdeflate_alloc_decompressor();
    const zrbench::Versus v = zrbench::interleaved([&] { ours_inflate(z, out); }, [&] {
      size_t n;
      libdeflate_deflate_decompress(ld, z.data(), z.size(), out.data(), out.size(), &n);
    }, data.size());
    std::printf("%-36s ours %9.1f MB/s   %-10s %9.1f MB/s   ratio %.2f (median of interleaved rounds)\n",
                what.c_str(), v.ours, "libdeflate", v.peer, v.ratio);
    libdeflate_free_decompressor(ld);
  }
#endif
#if defined(ZR_HAVE_ISAL)
  zrbench::report(what, ours_mbps, "isa-l", zrbench::measure_mbps([&] {
                    inflate_state st;
                    isal_inflate_init(&st);
                    st.next_in = const_cast<uint8_t*>(z.data());
                    st.avail_in = static_cast<uint32_t>(z.size());
                    st.next_out = out.data();
                    st.avail_out = static_cast<uint32_t>(out.size());
                    // One call is enough because the whole input and the whole output room are
                    // given up front. The state is set up anew each time, as decoding uses it up.
                    isal_inflate(&st);
                  }, data.size()));
#endif
#endif
  return 0;
}
