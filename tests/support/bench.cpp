/*
 * Supplies benchmark data, times functions on it and prints the speeds. inputs() reads the corpus
 * and falls back to a generated sample; measure_mbps() turns repeated calls into one speed, and
 * interleaved() alternates it between two functions and reduces the rounds with median(). Nothing
 * is kept between calls.
 */
#include "support/bench.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "support/test_data.h"

namespace zrbench {

Bytes builtin_sample(size_t n) {
  static const char* const words[] = {"stream ", "block ", "window ", "the ", "of ", "data ",
                                      "code ", "length ", "match ", "\n", ", ", "table "};
  Bytes out;
  out.reserve(n);
  // The fixed seed makes the sample repeatable, so speeds from different runs compare.
  uint64_t s = 88172645463325252ull;
  auto next = [&] { return zrtest::xorshift64(s); };
  while (out.size() < n) {
    uint64_t r = next();
    // Six of the eight remainders fall to the default, so most passes add words.
    switch (r % 8) {
      case 0: {  // a short binary stretch
        for (int i = 0; i < 64 && out.size() < n; ++i) out.push_back(static_cast<uint8_t>(next()));
        break;
      }
      case 1: {  // a run
        // Gives 8 to 207 copies of one byte taken from r, which is not redrawn inside the loop.
        size_t len = 8 + (r >> 8) % 200;
        for (size_t i = 0; i < len && out.size() < n; ++i) out.push_back(static_cast<uint8_t>(r >> 40));
        break;
      }
      default: {
        for (int i = 0; i < 16 && out.size() < n; ++i) {
          const char* w = words[next() % 12];
          for (; *w && out.size() < n; ++w) out.push_back(static_cast<uint8_t>(*w));
        }
      }
    }
  }
  return out;
}

std::vector<Input> inputs(size_t max_bytes) {
  std::vector<Input> v;
  for (const auto& name : zrtest::corpus_files()) {
    Bytes data = zrtest::read_corpus_file(name, max_bytes);
    if (!data.empty()) v.push_back({name, std::move(data)});
  }
  if (v.empty()) v.push_back({"builtin-sample", builtin_sample()});
  return v;
}

Bytes joined_inputs() {
  Bytes all;
  for (const auto& in : inputs()) all.insert(all.end(), in.data.begin(), in.data.end());
  return all;
}

double measure_mbps(const std::function<void()>& fn, size_t bytes, double min_seconds) {
  using clock = std::chrono::steady_clock;
  double best = 1e30, total = 0;
  int runs = 0;
  // Three runs at least, even past min_seconds; the limit of 1000 wins over min_seconds for very
  // short functions.
  while ((total < min_seconds || runs < 3) && runs < 1000) {
    auto t0 = clock::now();
    fn();
    double dt = std::chrono::duration<double>(clock::now() - t0).count();
    // Other load can only lengthen a run, so the shortest is the closest to the true cost.
    best = std::min(best, dt);
    total += dt;
    ++runs;
  }
  return best > 0 ? static_cast<double>(bytes) / best / 1e6 : 0.0;
}

Versus interleaved(const std::function<void()>& ours, const std::function<void()>& peer, size_t bytes, int rounds,
                   double min_seconds) {
  std::vector<double> o, p, r;
  for (int i = 0; i < rounds; ++i) {
    o.push_back(measure_mbps(ours, bytes, min_seconds));
    p.push_back(measure_mbps(peer, bytes, min_seconds));
    // Ratios are taken within a round, so the median ratio may differ from the ratio of the two
    // medians.
    r.push_back(o.back() / p.back());
  }
  return {median(o), median(p), median(r)};
}

double median(std::vector<double> v) {
  // v is a copy, so the caller's order survives the sort.
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void report(const std::string& what, double ours, const std::string& peer, double theirs) {
  std::printf("%-36s ours %9.1f MB/s   %-10s %9.1f MB/s   ratio %.2f\n", what.c_str(), ours,
              peer.c_str(), theirs, theirs > 0 ? ours / theirs : 0.0);
  std::fflush(stdout);
}

void report_alone(const std::string& what, double ours) {
  std::printf("%-36s ours %9.1f MB/s\n", what.c_str(), ours);
  std::fflush(stdout);
}

}  // namespace zrbench
