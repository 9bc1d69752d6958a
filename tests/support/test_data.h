// Sample data for tests: corpus files (optional) and deterministic generators.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zrtest {

using Bytes = std::vector<uint8_t>;

// Path of the sample-file folder given at build time (may not exist).
std::string corpus_dir();
// Names of regular files in the corpus folder, sorted; empty when absent.
std::vector<std::string> corpus_files();
// Contents of one corpus file, at most max_bytes (0: whole file).
Bytes read_corpus_file(const std::string& name, size_t max_bytes = 0);
Bytes read_file(const std::string& path, size_t max_bytes = 0);

// Deterministic generators (same seed, same bytes on every machine).
Bytes random_bytes(size_t n, uint32_t seed);
// Text-like data with repeats: words drawn from a small vocabulary.
Bytes text_like(size_t n, uint32_t seed);
// Bytes drawn from a skewed alphabet of the given size (1..256).
Bytes skewed_bytes(size_t n, int alphabet, uint32_t seed);
// Long runs of a few values, the shape run-length coders meet.
Bytes runs(size_t n, uint32_t seed);
// `unit` over and over, cut at total bytes; unit must not be empty.
Bytes repeated(const Bytes& unit, size_t total);

// A small fixed set of named inputs covering the usual shapes, including
// empty, one byte, all-equal, random, text and (when present) corpus samples.
struct NamedInput {
  std::string name;
  Bytes data;
};
std::vector<NamedInput> standard_inputs(size_t corpus_max_bytes = 1 << 20);

// One xorshift64 step (shifts 13, 7, 17) on the caller's state, which must
// not be zero; the generator under Rng and the benchmarks' samples.
inline uint64_t xorshift64(uint64_t& s) {
  s ^= s << 13;
  s ^= s >> 7;
  s ^= s << 17;
  return s;
}

// Small deterministic PRNG for tests.
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t next() { return xorshift64(s_); }
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }

 private:
  uint64_t s_;
};

}  // namespace zrtest
