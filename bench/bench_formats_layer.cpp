// What the one-call gzip layer costs over the deflate coder it drives: per
// input, our gzip one-call functions against the same engine run bare (no
// header, trailer, checksum or staging), with libdeflate's gzip one-call
// functions beside them. Rounds alternate, best of several each.
#include <zeroro.h>
#include <zeroro/formats.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/bench.h"
#include "support/inflate_blocks.h"
#include "formats_internal.h"

#ifdef ZR_HAVE_DEFLATE
#include <libdeflate.h>
#endif

namespace {

using zrbench::Bytes;
using Clock = std::chrono::steady_clock;

// Alternating rounds of each function; the best seconds per call of each.
std::vector<double> best_of(const std::vector<std::function<void()>>& fns, int rounds) {
  // The start value is larger than any real time, so the first round's result replaces it.
  std::vector<double> best(fns.size(), 1e30);
  for (int r = 0; r < rounds; ++r) {
    for (size_t k = 0; k < fns.size(); ++k) {
      // Odd rounds run in reverse order: four functions go 0, 1, 2, 3 and then 3, 2, 1, 0. Drift
      // in machine speed, or the caches left by a neighbour, then does not favour the same
      // function each time.
      const size_t i = r % 2 ? fns.size() - 1 - k : k;
      int reps = 0;
      const auto t0 = Clock::now();
      double s = 0;
      // Short calls are repeated until 20 ms have passed, and the mean is kept. A 3 ms call runs 7
      // times, 21 ms in all, and counts as 3 ms; a call longer than 20 ms runs once.
      do {
        fns[i]();
        ++reps;
        s = std::chrono::duration<double>(Clock::now() - t0).count();
      } while (s < 0.02);
      best[i] = std::min(best[i], s / reps);
    }
  }
  return best;
}

// The bare engine: one segment (inputs here are under 1 MiB per segment
// cut the same way) coded straight into a sink.
size_t bare_compress(const Bytes& in, int level, Bytes& out) {
  zrf::VectorSink sink;
  // Borrows the caller's buffer, and clear keeps its capacity, so repeated timed calls can reuse
  // the memory instead of growing a new vector. The swap at the end hands it back.
  sink.data.swap(out);
  sink.data.clear();
  zrf::DeflateEncoder enc(zrf::deflate_params(level));
  const size_t seg = 1 << 20;
  // The at == 0 test lets empty input through once, so that finish still writes a complete stream.
  for (size_t at = 0; at < in.size() || at == 0; at += seg) {
    // Each segment after the first is given the 32,768 bytes before it as dictionary, so matches
    // can reach back across the cut although the encoder was reset. At offset 0 the length is 0.
    const size_t back = std::min<size_t>(at, 32768);
    enc.reset();
    enc.set_dictionary(in.data() + at - back, back);
    const size_t n = std::min(seg, in.size() - at);
    enc.write(in.data() + at, n, sink);
    // Testing for the last segment here means that input of exactly 1 MiB finishes in its first
    // turn, with no empty second segment. Earlier segments end in sync, which leaves the stream
    // open for the next.
    if (at + n >= in.size()) {
      enc.finish(sink);
      break;
    }
    enc.sync(sink);
  }
  out.swap(sink.data);
  return out.size();
}

// The caller's state is reset on entry, so the one allocated in main serves all levels and inputs.
bool bare_decompress(LZ77DecodeState* st, const uint8_t* p, int32_t len, uint8_t* o, int32_t room) {
  veksDecodeLZ77Reset_8u(st);
  return zrtest::inflate_blocks(st, p, static_cast<size_t>(len), o, static_cast<size_t>(room)).ended();
}

}  // namespace

int main() {
  auto inputs = zrbench::inputs();
  LZ77DecodeState* st = nullptr;
  veksDecodeLZ77InitAlloc_8u(LZ77ChecksumNone, &st);
#ifdef ZR_HAVE_DEFLATE
  libdeflate_decompressor* ld = libdeflate_alloc_decompressor();
#endif
  std::printf("%-16s %5s  %9s %9s %6s  %9s %9s %6s", "input", "level", "gzip MB/s", "bare MB/s", "layer",
              "gunzip", "bare", "layer");
#ifdef ZR_HAVE_DEFLATE
  std::printf("  %12s %12s", "vs ld gzip", "vs ld gunzip");
#endif
  std::printf("\n");
  for (int level : {1, 6, 9}) {
    double tot_in = 0, t_gz = 0, t_bare = 0, t_gunzip = 0, t_bare_d = 0, t_ldc = 0, t_ldd = 0;
    for (const auto& in : inputs) {
      Bytes gz(zr_gzip_compress_bound(in.data.size())), bare, back(in.data.size() + 1);
      size_t gz_len = 0;
      zr_options o;
      zr_options_init(&o);
      o.level = level;
      // The bare engine runs on the calling thread, so the one-call function is held to one thread
      // as well; otherwise the layer ratio would mix in parallel speed-up.
      o.threads = 1;
      zr_compress(ZR_FORMAT_GZIP, in.data.data(), in.data.size(), gz.data(), gz.size(), &gz_len, &o);
      bare_compress(in.data, level, bare);
      size_t got = 0;
      // The round trip is checked before any timing, so a broken coder ends the program instead of
      // yielding a speed.
      if (zr_gzip_decompress(gz.data(), gz_len, back.data(), in.data.size(), &got) != ZR_OK || got != in.data.size() ||
          std::memcmp(back.data(), in.data.data(), got) != 0) {
        std::fprintf(stderr, "round trip failed on %s\n", in.name.c_str());
        return 1;
      }
      // The order fixes the meaning of the indices into best: 0 gzip, 1 bare encode, 2 gunzip, 3
      // bare decode, and 4 and 5 for libdeflate's pair. Insert nothing before the end without
      // renumbering the uses below.
      std::vector<std::function<void()>> fns = {
          [&] { zr_compress(ZR_FORMAT_GZIP, in.data.data(), in.data.size(), gz.data(), gz.size(), &gz_len, &o); },
          [&] { bare_compress(in.data, level, bare); },
          [&] { zr_gzip_decompress(gz.data(), gz_len, back.data(), in.data.size(), &got); },
          [&] { bare_decompress(st, bare.data(), static_cast<int32_t>(bare.size()), back.data(), static_cast<int32_t>(in.data.size())); },
      };
#ifdef ZR_HAVE_DEFLATE
      libdeflate_compressor* lc = libdeflate_alloc_compressor(level);
      Bytes ldbuf(libdeflate_gzip_compress_bound(lc, in.data.size()));
      size_t ld_len = libdeflate_gzip_compress(lc, in.data.data(), in.data.size(), ldbuf.data(), ldbuf.size());
      // A separate output buffer keeps the timed compression from overwriting ldbuf, which the
      // decompression lambda reads.
      Bytes ldout(ldbuf.size());
      fns.push_back([&] { libdeflate_gzip_compress(lc, in.data.data(), in.data.size(), ldout.data(), ldout.size()); });
      fns.push_back([&] {
        size_t n = 0;
        libdeflate_gzip_decompress(ld, ldbuf.data(), ld_len, back.data(), in.data.size(), &n);
      });
#endif
      auto best = best_of(fns, 5);
      const double mb = in.data.size() / 1e6;
      // The layer columns divide times, so 1.050 means the one-call function takes 5% longer than
      // the bare engine.
      std::printf("%-16s %5d  %9.1f %9.1f %6.3f  %9.1f %9.1f %6.3f", in.name.substr(0, 16).c_str(), level, mb / best[0],
                  mb / best[1], best[0] / best[1], mb / best[2], mb / best[3], best[2] / best[3]);
#ifdef ZR_HAVE_DEFLATE
      // Here libdeflate's time is on top, which makes the quotient our speed over its speed: 2 ms
      // against our 4 ms prints 0.500.
      std::printf("  %12.3f %12.3f", best[4] / best[0], best[5] / best[2]);
      t_ldc += best[4];
      t_ldd += best[5];
      libdeflate_free_compressor(lc);
#endif
      std::printf("\n");
      tot_in += mb;
      // Times are summed, not speeds, so the total line divides all megabytes by all seconds and
      // large inputs weigh more.
      t_gz += best[0];
      t_bare += best[1];
      t_gunzip += best[2];
      t_bare_d += best[3];
    }
    std::printf("%-16s %5d  %9.1f %9.1f %6.3f  %9.1f %9.1f %6.3f", "total", level, tot_in / t_gz, tot_in / t_bare,
                t_gz / t_bare, tot_in / t_gunzip, tot_in / t_bare_d, t_gunzip / t_bare_d);
#ifdef ZR_HAVE_DEFLATE
    std::printf("  %12.3f %12.3f", t_ldc / t_gz, t_ldd / t_gunzip);
#endif
    std::printf("\n");
  }
  std::printf("layer: one-call time over the bare engine's (1.000 = no cost; gzip adds its CRC-32)\n");
  std::printf("vs ld: our one-call speed over libdeflate's gzip one-call speed at the same level\n");
  veksLZ77Free_8u(st);
#ifdef ZR_HAVE_DEFLATE
  libdeflate_free_decompressor(ld);
#endif
  return 0;
}
