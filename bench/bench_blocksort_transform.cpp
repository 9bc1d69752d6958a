// Transform stages of the block-sorting chain: forward BWT of 900,000-byte
// blocks against libdivsufsort's divbwt (its linear-string BWT does the same
// amount of sorting), the small-block transform against the large one on
// 32 KiB blocks, the inverse against libdivsufsort's, a repetitive block
// against a random one, blocks of repeats (whole copies and copies cut one
// byte short) against divbwt, a 64 MiB periodic block alone, and RLE + BWT
// against the whole of libbz2 -9 (a lower bound of what our chain leaves
// for the entropy stages).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/bench.h"
#include "support/test_data.h"
#include "zeroro.h"

#if defined(ZR_HAVE_DIVSUFSORT)
#include <divsufsort.h>
#endif
#if defined(ZR_HAVE_BZ2)
#include <bzlib.h>
#endif

namespace {

using zrbench::Bytes;

constexpr int32_t kBlock = 900000;

volatile int32_t g_sink;

std::vector<Bytes> blocks_of(const Bytes& all, size_t size) {
  std::vector<Bytes> out;
  for (size_t at = 0; at + size <= all.size(); at += size) out.emplace_back(all.begin() + at, all.begin() + at + size);
  if (out.empty()) out.push_back(all);
  return out;
}

double ours_forward(const std::vector<Bytes>& blocks, bool small) {
  const int32_t n = static_cast<int32_t>(blocks[0].size());
  int32_t size = 0;
  if (small) veksBWTGetSize_SmallBlock_8u(n, &size); else veksBWTFwdGetSize_8u(n, &size);
  std::vector<uint8_t> work(static_cast<size_t>(size)), out(static_cast<size_t>(n));
  return zrbench::measure_mbps(
      [&] {
        for (const Bytes& b : blocks) {
          int32_t index = 0;
          if (small) {
            veksBWTFwd_SmallBlock_8u(b.data(), out.data(), n, &index, work.data());
          } else {
            veksBWTFwd_8u(b.data(), out.data(), n, &index, work.data());
          }
          g_sink = index;
        }
      },
      blocks.size() * static_cast<size_t>(n));
}

}  // namespace

int main() {
  const Bytes all = zrbench::joined_inputs();
  const std::vector<Bytes> big = blocks_of(all, std::min<size_t>(kBlock, all.size()));
  std::printf("blocksort transform: %zu blocks of %zu bytes\n", big.size(), big[0].size());

#if defined(ZR_HAVE_DIVSUFSORT)
  {
    const size_t big_bytes = big.size() * big[0].size();
    // Alternating rounds, best of each: the machine is shared and its load
    // drifts over a run.
    std::vector<uint8_t> out(big[0].size());
    std::vector<saidx_t> sa(big[0].size());
    auto theirs_once = [&] {
      for (const Bytes& b : big) g_sink = divbwt(b.data(), out.data(), sa.data(), static_cast<saidx_t>(b.size()));
    };
    double fwd = 0, theirs = 0;
    for (int round = 0; round < 4; ++round) {
      fwd = std::max(fwd, ours_forward(big, false));
      theirs = std::max(theirs, zrbench::measure_mbps(theirs_once, big_bytes));
    }
    zrbench::report("BWT forward 900 kB", fwd, "divbwt", theirs);
  }
#else
  zrbench::report_alone("BWT forward 900 kB", ours_forward(big, false));
#endif

  // Small-block variant against the large one on 32 KiB blocks.
  {
    const std::vector<Bytes> small = blocks_of(all, 32768);
    zrbench::report("BWT forward 32 KiB, small-block", ours_forward(small, true), "large-block",
                    ours_forward(small, false));
  }

  // Inverse.
  {
    const Bytes& b = big[0];
    const int32_t n = static_cast<int32_t>(b.size());
    int32_t size = 0, index = 0;
    veksBWTFwdGetSize_8u(n, &size);
    std::vector<uint8_t> work(static_cast<size_t>(size)), last(b.size()), back(b.size());
    veksBWTFwd_8u(b.data(), last.data(), n, &index, work.data());
    veksBWTInvGetSize_8u(n, &size);
    std::vector<uint8_t> inv_work(static_cast<size_t>(size));
    const double ours = zrbench::measure_mbps(
        [&] { g_sink = veksBWTInv_8u(last.data(), back.data(), n, index, inv_work.data()); }, b.size());
    if (back != b) std::printf("  inverse mismatch!\n");
#if defined(ZR_HAVE_DIVSUFSORT)
    std::vector<uint8_t> lin(b.size()), lin_back(b.size());
    std::vector<saidx_t> a(b.size());
    const saidx_t primary = divbwt(b.data(), lin.data(), a.data(), n);
    const double theirs = zrbench::measure_mbps(
        [&] { g_sink = inverse_bw_transform(lin.data(), lin_back.data(), a.data(), n, primary); }, b.size());
    zrbench::report("BWT inverse 900 kB", ours, "divsufsort inverse", theirs);
#else
    zrbench::report_alone("BWT inverse 900 kB", ours);
#endif
  }

  // Repetitive blocks cost only a little more than random data.
  {
    Bytes random(kBlock), ab(kBlock), chunked;
    uint64_t s = 88172645463325252ull;
    for (auto& c : random) c = static_cast<uint8_t>(zrtest::xorshift64(s) >> 32);
    for (int32_t i = 0; i < kBlock; ++i) ab[i] = "ab"[i & 1];
    for (int k = 0; k < 90; ++k) chunked.insert(chunked.end(), random.begin(), random.begin() + 10000);
    const double r = ours_forward({random}, false);
    zrbench::report("BWT forward 900 kB, \"ab\" repeated", ours_forward({ab}, false), "random block", r);
    zrbench::report("BWT forward 900 kB, 10 kB chunk x90", ours_forward({chunked}, false), "random block", r);
    zrbench::report("BWT forward 900 kB, one byte value", ours_forward({Bytes(kBlock, 'x')}, false), "random block",
                    r);
  }

#if defined(ZR_HAVE_DIVSUFSORT)
  // Repeats as real data has them (logs, backups, tarballs of similar
  // files), against divbwt: the median ratio of several interleaved rounds.
  {
    using zrtest::repeated;
    auto first_of = [&](const std::string& name, size_t bytes) {
      for (const auto& in : zrbench::inputs()) {
        if (in.name.find(name) != std::string::npos && in.data.size() >= bytes) {
          return Bytes(in.data.begin(), in.data.begin() + static_cast<std::ptrdiff_t>(bytes));
        }
      }
      return Bytes();
    };
    Bytes random(10000);
    uint64_t s = 2463534242ull;
    for (auto& c : random) c = static_cast<uint8_t>(zrtest::xorshift64(s) >> 24);
    Bytes text = first_of("lcet10", 100000);
    if (text.empty()) text = Bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(all.size(), 100000)));
    const Bytes seven = {'a', 'b', 'r', 'a', 'c', 'a', 'd'};
    std::vector<std::pair<std::string, Bytes>> cases;
    const Bytes html = first_of("html", 102400);
    if (!html.empty()) cases.emplace_back("html x4", repeated(html, 4 * html.size()));
    cases.emplace_back("100 kB text x9", repeated(text, 9 * text.size()));
    cases.emplace_back("10 kB random x90", repeated(random, 900000));
    cases.emplace_back("7-byte pattern 2 MB", repeated(seven, 2000000));
    cases.emplace_back("7-byte pattern 900 kB", repeated(seven, 900000));
    cases.emplace_back("exactly periodic 899,997", repeated(seven, 899997));
    // The same repeats cut one byte short: no longer periodic, the copies
    // part only at the cut.
    if (!html.empty()) cases.emplace_back("html x4, one byte short", repeated(html, 4 * html.size() - 1));
    cases.emplace_back("100 kB text x9, one short", repeated(text, 9 * text.size() - 1));
    cases.emplace_back("10 kB random x90, one short", repeated(random, 899999));
    for (const auto& [name, b] : cases) {
      const int32_t n = static_cast<int32_t>(b.size());
      std::vector<uint8_t> out(b.size());
      std::vector<saidx_t> sa(b.size());
      std::vector<double> ours, theirs, ratio;
      for (int round = 0; round < 5; ++round) {
        ours.push_back(ours_forward({b}, false));
        theirs.push_back(zrbench::measure_mbps([&, &b = b] { g_sink = divbwt(b.data(), out.data(), sa.data(), n); }, b.size(),
                                               0.1));
        ratio.push_back(ours.back() / theirs.back());
      }
      std::printf("BWT forward, %-26s ours %8.2f MB/s  divbwt %8.2f MB/s  median ratio %.2f\n", name.c_str(),
                  zrbench::median(ours), zrbench::median(theirs), zrbench::median(ratio));
    }
    // A long exactly periodic block takes linear time.
    const Bytes big_periodic = repeated(seven, (size_t{64} << 20) / 7 * 7);
    zrbench::report_alone("BWT forward, 64 MiB exactly periodic", ours_forward({big_periodic}, false));
  }
#endif

#if defined(ZR_HAVE_BZ2)
  // RLE + BWT of ours against the whole libbz2 -9 compressor.
  {
    std::vector<uint8_t> rle(all.size() + all.size() / 3 + 16), out(kBlock);
    int32_t size = 0;
    veksBWTFwdGetSize_8u(kBlock, &size);
    std::vector<uint8_t> work(static_cast<size_t>(size));
    uint8_t state[264];
    FirstStageRLEState* st = reinterpret_cast<FirstStageRLEState*>(state);
    const double ours = zrbench::measure_mbps(
        [&] {
          size_t at = 0;
          while (at < all.size()) {
            veksEncodeRLEInit_BZ2_8u(st);
            const uint8_t* p = all.data() + at;
            // Input per block chosen so the coded block stays within 900 kB.
            int32_t left = static_cast<int32_t>(std::min<size_t>(all.size() - at, kBlock - 1000));
            const int32_t taken = left;
            int32_t coded = kBlock - 1;
            veksEncodeRLE_BZ2_8u(&p, &left, rle.data(), &coded, st);
            int32_t tail = 1;
            veksEncodeRLEFlush_BZ2_8u(rle.data() + coded, &tail, st);
            coded += tail;
            int32_t index = 0;
            veksBWTFwd_8u(rle.data(), out.data(), coded, &index, work.data());
            g_sink = index;
            at += static_cast<size_t>(taken - left);
          }
        },
        all.size());
    std::vector<char> dst(all.size() + all.size() / 100 + 600);
    const double theirs = zrbench::measure_mbps(
        [&] {
          unsigned int dst_len = static_cast<unsigned int>(dst.size());
          g_sink = BZ2_bzBuffToBuffCompress(dst.data(), &dst_len,
                                            reinterpret_cast<char*>(const_cast<uint8_t*>(all.data())),
                                            static_cast<unsigned int>(all.size()), 9, 0, 0);
        },
        all.size());
    zrbench::report("RLE1 + BWT (input bytes)", ours, "libbz2 -9 whole compressor", theirs);
  }
#endif
  return 0;
}
