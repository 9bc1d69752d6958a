// Timing and reporting for the side-by-side benchmarks.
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

// Prints one line: "<what>  ours X MB/s  <peer> Y MB/s  ratio X/Y".
void report(const std::string& what, double ours, const std::string& peer, double theirs);
// Prints one line for our function alone.
void report_alone(const std::string& what, double ours);

}  // namespace zrbench
