// LZSS encode/decode speed and size over the corpus beside zlib level 1
// (compress and inflate, the nearest common peer), and the run-length coder
// beside memcpy of the same bytes (the physical limit) on run-rich data.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/bench.h"
#include "zeroro.h"

#if defined(ZR_HAVE_ZLIB)
#include <zlib.h>
#endif

namespace {

using zrbench::Bytes;

// One block shared by the encoder and the decoder state. Only one of them can be live at a time:
// each helper below sets up its own state first and so wipes out the other's.
std::vector<unsigned char> g_block(327724);

// Compresses the whole input in one call and returns the coded length. The library moves src and
// dst forward and counts the lengths down, so the result is the distance dst has travelled. The
// state is set up on every call, so that cost is part of the measured rate.
size_t lzss_encode(const Bytes& in, Bytes& out) {
  auto* enc = reinterpret_cast<LZSSEncodeState*>(g_block.data());
  veksEncodeLZSSInit_8u(enc);
  const uint8_t* src = in.data();
  int32_t src_len = static_cast<int32_t>(in.size());
  uint8_t* dst = out.data();
  int32_t dst_len = static_cast<int32_t>(out.size());
  veksEncodeLZSS_8u(&src, &src_len, &dst, &dst_len, enc);
  // Takes no input, only the state: it writes out what the encoder still holds back, carrying on
  // from where dst stands. Without it the end of the stream would be missing.
  veksEncodeLZSSFlush_8u(&dst, &dst_len, enc);
  return dst - out.data();
}

// The reverse of lzss_encode, with the capacity of out as the output limit. It overwrites the
// shared block, which is fine because the encoder has been flushed by then.
size_t lzss_decode(const uint8_t* in, size_t in_len, Bytes& out) {
  auto* dec = reinterpret_cast<LZSSDecodeState*>(g_block.data());
  veksDecodeLZSSInit_8u(dec);
  const uint8_t* src = in;
  int32_t src_len = static_cast<int32_t>(in_len);
  uint8_t* dst = out.data();
  int32_t dst_len = static_cast<int32_t>(out.size());
  veksDecodeLZSS_8u(&src, &src_len, &dst, &dst_len, dec);
  return dst - out.data();
}

void bench_lzss(const zrbench::Input& in) {
  const Bytes& data = in.data;
  // The coded buffer has room for twice the input and 64 bytes more; back is exactly the input's
  // size, so a full decode just fills it.
  Bytes coded(data.size() * 2 + 64), back(data.size());
  size_t coded_len = lzss_encode(data, coded);
  const double enc = zrbench::measure_mbps([&] { coded_len = lzss_encode(data, coded); }, data.size());
  const double dec = zrbench::measure_mbps([&] { lzss_decode(coded.data(), coded_len, back); }, data.size());
  // One more decode outside the timing. The length is compared first, then the bytes; a mismatch
  // is printed and the run goes on.
  if (lzss_decode(coded.data(), coded_len, back) != data.size() || back != data)
    std::printf("!! %s: LZSS round trip failed\n", in.name.c_str());
#if defined(ZR_HAVE_ZLIB)
  Bytes z(compressBound(data.size()));
  uLongf z_len = z.size();
  const double zenc = zrbench::measure_mbps(
      [&] {
        // zlib reads this as the room available and overwrites it with the size written, so it has
        // to be restored before each call. Otherwise the second call would see only the first
        // call's output size as its room.
        z_len = z.size();
        compress2(z.data(), &z_len, data.data(), data.size(), 1);
      },
      data.size());
  const double zdec = zrbench::measure_mbps(
      [&] {
        uLongf n = back.size();
        uncompress(back.data(), &n, z.data(), z_len);
      },
      data.size());
  std::printf("%-16s %9zu bytes: LZSS %9zu (%.3f)  zlib-1 %9lu (%.3f)\n", in.name.c_str(), data.size(),
              coded_len, double(coded_len) / data.size(), static_cast<unsigned long>(z_len),
              double(z_len) / data.size());
  zrbench::report("  lzss encode", enc, "zlib-1", zenc);
  zrbench::report("  lzss decode", dec, "inflate", zdec);
#else
  std::printf("%-16s %9zu bytes: LZSS %9zu (%.3f)\n", in.name.c_str(), data.size(), coded_len,
              double(coded_len) / data.size());
  zrbench::report_alone("  lzss encode", enc);
  zrbench::report_alone("  lzss decode", dec);
#endif
}

// Run-rich data: runs of 1..64 bytes of a few values, as after a transform.
Bytes run_rich(size_t n) {
  // The values come from a linear congruential generator that wraps at 32 bits, with a fixed start
  // for repeatable data. The first step turns 12345 into 3554416254: its upper half, 54236, modulo
  // 64 is 28, giving a run of 29 bytes, and bits 8 to 10 give the value 6. The last run is cut so
  // that exactly n bytes come out.
  Bytes out;
  uint32_t x = 12345;
  while (out.size() < n) {
    x = x * 1103515245u + 12345u;
    const size_t len = 1 + ((x >> 16) % 64);
    out.insert(out.end(), std::min(len, n - out.size()), static_cast<uint8_t>((x >> 8) & 7));
  }
  return out;
}

void bench_rle(const std::string& name, const Bytes& data) {
  // The coded buffer is one and a half times the input plus one byte, leaving room for data that
  // grows. The copy buffer only serves as the memcpy target.
  Bytes coded(data.size() + data.size() / 2 + 1), back(data.size()), copy(data.size());
  int32_t coded_len = 0;
  const auto encode = [&] {
    const uint8_t* src = data.data();
    int32_t src_len = static_cast<int32_t>(data.size());
    // Capacity on the way in, coded size on the way out. The decode lambda reads the size left
    // here, so encode has to run before it.
    coded_len = static_cast<int32_t>(coded.size());
    veksEncodeRLE_8u(&src, &src_len, coded.data(), &coded_len);
  };
  const auto decode = [&] {
    const uint8_t* src = coded.data();
    int32_t src_len = coded_len;
    int32_t out_len = static_cast<int32_t>(back.size());
    veksDecodeRLE_8u(&src, &src_len, back.data(), &out_len);
  };
  encode();
  decode();
  if (back != data) std::printf("!! %s: RLE round trip failed\n", name.c_str());
  // Measured once and used as the yardstick for both directions.
  const double mem = zrbench::measure_mbps([&] { std::memcpy(copy.data(), data.data(), data.size()); }, data.size());
  std::printf("%-16s %9zu bytes: RLE %9d (%.3f)\n", name.c_str(), data.size(), coded_len,
              double(coded_len) / data.size());
  zrbench::report("  rle encode", zrbench::measure_mbps(encode, data.size()), "memcpy", mem);
  zrbench::report("  rle decode", zrbench::measure_mbps(decode, data.size()), "memcpy", mem);
}

}  // namespace

int main() {
  std::printf("== LZSS (ours) vs zlib level 1\n");
  for (const auto& in : zrbench::inputs()) bench_lzss(in);
  std::printf("== run-length coder vs memcpy\n");
  // 16 MiB of generated runs, followed by the real corpus, where runs are rarer or not there at
  // all depending on the files.
  bench_rle("run-rich", run_rich(16u << 20));
  bench_rle("corpus", zrbench::joined_inputs());
  return 0;
}
