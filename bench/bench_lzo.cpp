// LZO1X: our single-stream encoder and both decoders against liblzo2's
// lzo1x_1_compress, lzo1x_decompress_safe and lzo1x_decompress on the same
// data (the inputs, then 1 MiB of random bytes, where every position is
// probed and none matches), with the compressed-size ratio; then the
// parallel method on a 64 MiB buffer with 1, 2, 4 and 8 threads (speed-up
// over one thread).
//
// The shipped library asks the processor count for its thread count, so the
// parallel runs re-invoke this program with OMP_THREAD_LIMIT set, which caps
// the team the encoder's region gets.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/bench.h"
#include "zeroro.h"

#if defined(ZR_HAVE_LZO2)
#include <lzo/lzo1x.h>
#endif

namespace {

using zrbench::Bytes;

// The largest compressed size allowed for, in bytes: the input, a sixteenth of it and 67 more,
// which is the usual worst case for LZO1X data that does not compress. For 1 MiB it gives
// 1,048,576 + 65,536 + 67 = 1,114,179. The random-bytes case depends on this room.
size_t bound(size_t n) { return n + n / 16 + 67; }

// Passed to zrbench::interleaved for the encoder comparison only; the decoders go through
// measure_mbps.
constexpr int kEncodeRounds = 7;

// Owns the encoder's work memory. The library is asked how many bytes the method needs for inputs
// up to max_bytes, the vector is sized to that, and the state is set up inside it. One state then
// serves repeated run() calls, so its set-up stays out of the timings. No source longer than
// max_bytes may be passed to run().
struct Encoder {
  explicit Encoder(LZOMethod method, uint32_t max_bytes) {
    uint32_t size = 0;
    veksEncodeLZOGetSize(method, max_bytes, &size);
    mem.resize(size);
    veksEncodeLZOInit_8u(method, max_bytes, state());
  }
  LZOEncodeState* state() { return reinterpret_cast<LZOEncodeState*>(mem.data()); }
  // Returns the compressed length. The call is given no capacity for the output, so the caller
  // must size out for the worst case beforehand.
  uint32_t run(const Bytes& src, Bytes& out) {
    uint32_t n = 0;
    veksEncodeLZO_8u(src.data(), static_cast<uint32_t>(src.size()), out.data(), &n, state());
    return n;
  }
  std::vector<uint8_t> mem;
};

// Times one input in both directions, checks the round trip and prints the comparison. Both of our
// decoders and both peer decoders read the stream our encoder made, so a difference in compressed
// size cannot favour one side.
void single(const std::string& name, const Bytes& src) {
  Encoder enc(LZOMethodSingle, static_cast<uint32_t>(src.size()));
  Bytes ours(bound(src.size()) + 64), back(src.size() + 64);
  const uint32_t ours_bytes = enc.run(src, ours);
  double enc_ours = zrbench::measure_mbps([&] { enc.run(src, ours); }, src.size());
  // Takes either of our decoders, since they share a signature. The length is set anew for every
  // call because it goes in as the capacity of back and comes out as the decoded size.
  auto dec = [&](auto fn) {
    return zrbench::measure_mbps(
        [&] {
          uint32_t n = static_cast<uint32_t>(back.size());
          fn(ours.data(), ours_bytes, back.data(), &n);
        },
        src.size());
  };
  const double safe_ours = dec(veksDecodeLZOSafe_8u), fast_ours = dec(veksDecodeLZO_8u);
  {
    // The check runs outside the timed calls. The length is compared before memcmp, so the compare
    // never runs over a wrong length.
    uint32_t n = static_cast<uint32_t>(back.size());
    if (veksDecodeLZOSafe_8u(ours.data(), ours_bytes, back.data(), &n) != StatusOk || n != src.size() ||
        std::memcmp(back.data(), src.data(), n) != 0) {
      std::printf("%s: round trip FAILED\n", name.c_str());
    }
  }
#if defined(ZR_HAVE_LZO2)
  std::vector<uint8_t> work(LZO1X_1_MEM_COMPRESS);
  Bytes theirs(bound(src.size()) + 64);
  lzo_uint their_bytes = 0;
  // The encoders alternate in short rounds and each side's median is kept,
  // so that load from other processes falls on both alike.
  const zrbench::Versus enc_v = zrbench::interleaved(
      [&] { enc.run(src, ours); },
      [&] { lzo1x_1_compress(src.data(), src.size(), theirs.data(), &their_bytes, work.data()); }, src.size(),
      kEncodeRounds, 0.08);
  // Replaces the rate measured alone above, so that the printed pair comes from the same
  // alternating rounds.
  enc_ours = enc_v.ours;
  const double enc_theirs = enc_v.peer;
  // The counterpart of dec for liblzo2, whose length type is lzo_uint rather than uint32_t. LZO1X
  // decompression needs no work memory, hence the null pointer.
  auto peer_dec = [&](auto fn) {
    return zrbench::measure_mbps(
        [&] {
          lzo_uint n = back.size();
          fn(ours.data(), ours_bytes, back.data(), &n, nullptr);
        },
        src.size());
  };
  // A size ratio below 1 means our stream is the smaller one.
  std::printf("%s: %zu bytes, ours %u, lzo1x_1 %lu (size ratio %.4f)\n", name.c_str(), src.size(), ours_bytes,
              static_cast<unsigned long>(their_bytes), static_cast<double>(ours_bytes) / their_bytes);
  zrbench::report(name + " encode", enc_ours, "lzo1x_1_compress", enc_theirs);
  zrbench::report(name + " decode safe", safe_ours, "lzo1x_decompress_safe", peer_dec(lzo1x_decompress_safe));
  zrbench::report(name + " decode fast", fast_ours, "lzo1x_decompress", peer_dec(lzo1x_decompress));
#else
  std::printf("%s: %zu bytes, ours %u\n", name.c_str(), src.size(), ours_bytes);
  zrbench::report_alone(name + " encode", enc_ours);
  zrbench::report_alone(name + " decode safe", safe_ours);
  zrbench::report_alone(name + " decode fast", fast_ours);
#endif
}

// Repeats the joined inputs up to exactly 64 MiB, with the last copy cut to fit. Joined inputs of
// 5 MiB would go in twelve times whole and then once more for the last 4 MiB.
Bytes big_buffer() {
  const Bytes joined = zrbench::joined_inputs();
  Bytes big;
  big.reserve(64u << 20);
  while (big.size() < (64u << 20)) {
    big.insert(big.end(), joined.begin(),
               joined.begin() + static_cast<ptrdiff_t>(std::min(joined.size(), (64u << 20) - big.size())));
  }
  return big;
}

// One line "<threads> <encode MB/s> <chunks>" for the parallel method.
void parallel_child() {
  const Bytes big = big_buffer();
  Encoder enc(LZOMethodParallel, static_cast<uint32_t>(big.size()));
  // Room on top of bound() comes to 1 + 128 + 2,144 = 2,273 bytes, needed because run() hands the
  // encoder no output capacity.
  Bytes out(1 + 4 * 32 + bound(big.size()) + 67 * 32), back(big.size());
  uint32_t coded = enc.run(big, out);
  const double mbps = zrbench::measure_mbps([&] { coded = enc.run(big, out); }, big.size(), 1.0);
  uint32_t n = static_cast<uint32_t>(back.size());
  const bool ok = veksDecodeLZOSafe_8u(out.data(), coded, back.data(), &n) == StatusOk && n == big.size() &&
                  std::memcmp(back.data(), big.data(), n) == 0;
  const double dec = zrbench::measure_mbps(
      [&] {
        uint32_t m = static_cast<uint32_t>(back.size());
        veksDecodeLZOSafe_8u(out.data(), coded, back.data(), &m);
      },
      big.size(), 1.0);
  // These five fields, in this order, are what parallel() reads back with fscanf: encode rate,
  // decode rate, chunks, coded bytes and the round-trip flag. The chunk count is taken from the
  // first byte of the stream: 0x84 prints 4, and a value below 0x80 prints 0.
  std::printf("%.1f %.1f %u %u %d\n", mbps, dec, out[0] >= 0x80 ? out[0] - 0x80u : 0u, coded, ok ? 1 : 0);
}

void parallel(const char* self) {
  std::printf("parallel method, 64 MiB (corpus repeated):\n");
  double base_enc = 0, base_dec = 0;
  for (int threads : {1, 2, 4, 8}) {
    // popen runs the command through the shell, so the variable is set for that child alone and
    // this process keeps its own environment.
    const std::string cmd = "OMP_THREAD_LIMIT=" + std::to_string(threads) + " " + self + " --parallel-child";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return;
    double enc = 0, dec = 0;
    unsigned chunks = 0, coded = 0;
    int ok = 0;
    const int got = std::fscanf(p, "%lf %lf %u %u %d", &enc, &dec, &chunks, &coded, &ok);
    pclose(p);
    // A child that died or printed something else yields fewer than five fields, and the remaining
    // thread counts are then given up.
    if (got != 5) return;
    // The one-thread run comes first in the list, so both bases are set before any speed-up is
    // divided by them.
    if (threads == 1) base_enc = enc, base_dec = dec;
    std::printf("  %d threads: %u chunks, %u bytes, encode %.0f MB/s (x%.2f), safe decode %.0f MB/s (x%.2f)%s\n",
                threads, chunks, coded, enc, enc / base_enc, dec, dec / base_dec, ok ? "" : "  ROUND TRIP FAILED");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Tested before anything else, so that a child does the parallel run only and never starts
  // children of its own.
  if (argc > 1 && std::strcmp(argv[1], "--parallel-child") == 0) {
    parallel_child();
    return 0;
  }
#if defined(ZR_HAVE_LZO2)
  lzo_init();
#endif
  for (const auto& in : zrbench::inputs()) single(in.name, in.data);
  single("corpus joined", zrbench::joined_inputs());
  {
    // A fixed seed gives the same noise in every run, which keeps results comparable.
    std::mt19937_64 gen(12345);
    Bytes noise(1u << 20);
    for (auto& b : noise) b = static_cast<uint8_t>(gen());
    single("1 MiB random", noise);
  }
  parallel(argv[0]);
  return 0;
}
