// Inputs, timing and reporting shared by the side-by-side benchmarks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zrbench {

using Bytes = std::vector<uint8_t>;

// The benchmark inputs: corpus files when present, else a built-in sample.
struct Input {
  std::string name;
  Bytes data;
};
std::vector<Input> inputs(size_t max_bytes = 8u << 20);
// Built-in mixed sample (text-like, binary and runs), deterministic.
Bytes builtin_sample(size_t n = 4u << 20);
// All inputs joined into one buffer.
Bytes joined_inputs();

// Best-of-N throughput in MB/s of fn over `bytes` bytes of work; runs for
// at least min_seconds in total.
double measure_mbps(const std::function<void()>& fn, size_t bytes, double min_seconds = 0.3);

// Ours and a peer timed in turn, round after round, so both see the same
// load on a shared machine: the medians of each side's speeds and of the
// rounds' ratios (each round the best of runs lasting min_seconds).
struct Versus {
  double ours, peer, ratio;
};
Versus interleaved(const std::function<void()>& ours, const std::function<void()>& peer, size_t bytes,
                   int rounds = 7, double min_seconds = 0.03);
// The middle value (the upper one of an even count); v must not be empty.
double median(std::vector<double> v);

// Prints one line: "<what>  ours X MB/s  <peer> Y MB/s  ratio X/Y".
void report(const std::string& what, double ours, const std::string& peer, double theirs);
// Prints one line for our function alone.
void report_alone(const std::string& what, double ours);

}  // namespace zrbench
