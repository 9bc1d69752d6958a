// The file formats the tool reads and writes around the codecs.
#pragma once

#include <functional>

#include <cstdint>
#include <string>

#include "cli/io.h"

namespace zt {

enum class Format { kGzip, kZlib, kDeflate, kBzip2, kLzop };

bool parse_format(const std::string& name, Format* out);
const char* format_suffix(Format f);
// Guesses the format of compressed data from its first bytes; false when unknown.
bool detect_format(const uint8_t* p, size_t n, Format* out);

// Progress on standard error while a long job runs (only when enabled).
class Progress {
 public:
  Progress(bool enabled, std::string name, uint64_t total_in);
  void update(uint64_t in_bytes, uint64_t out_bytes);
  void finish();

 private:
  bool enabled_;
  std::string name_;
  uint64_t total_in_;
  double start_ = 0, last_ = 0;
  bool shown_ = false;
};

struct JobOptions {
  int level = 6;
  int threads = 1;
  std::string stored_name;  // file name kept in a .gz/.lzo header ("" for none)
  int64_t mtime = 0;
  uint32_t mode = 0644;
};

// Each reads all of `in` and writes the result to `out`; throws Failure
// with a one-line message on bad input.
void compress_gzip_family(Format f, Input& in, ByteSink& out, const JobOptions& opt, Progress& progress);
void decompress_gzip_family(Format f, Input& in, ByteSink& out, Progress& progress);
void compress_bzip2(Input& in, ByteSink& out, const JobOptions& opt, Progress& progress);
void decompress_bzip2(Input& in, ByteSink& out, Progress& progress);
void compress_lzop(Input& in, ByteSink& out, const JobOptions& opt, Progress& progress);
void decompress_lzop(Input& in, ByteSink& out, Progress& progress);

// Runs fn(item, worker) for item 0..items-1 on up to `workers` threads (worker
// in 0..workers-1, one item at a time per worker, taken in order as workers
// come free) and rethrows the first failure. An OpenMP team rather than plain
// threads: the library's own parallel loops then run inside it without
// starting a team of every core per block.
void run_parallel(int items, int workers, const std::function<void(int, int)>& fn);

void compress(Format f, Input& in, ByteSink& out, const JobOptions& opt, Progress& progress);
void decompress(Format f, Input& in, ByteSink& out, Progress& progress);

// Running checksums over any length (the library takes 32-bit lengths).
uint32_t crc32_update(uint32_t crc, const uint8_t* p, size_t n);
uint32_t adler32_update(uint32_t adler, const uint8_t* p, size_t n);

// Forwards output while keeping its CRC-32 or Adler-32 and length.
class ChecksumSink : public ByteSink {
 public:
  enum Kind { kCrc32, kAdler32 };
  ChecksumSink(ByteSink& next, Kind kind) : next_(next), kind_(kind), sum_(kind == kCrc32 ? 0 : 1) {}
  void put(const uint8_t* p, size_t n) override {
    sum_ = kind_ == kCrc32 ? crc32_update(sum_, p, n) : adler32_update(sum_, p, n);
    bytes_ += n;
    next_.put(p, n);
  }
  uint32_t sum() const { return sum_; }
  uint64_t bytes() const { return bytes_; }
  void reset() {
    sum_ = kind_ == kCrc32 ? 0 : 1;
    bytes_ = 0;
  }

 private:
  ByteSink& next_;
  Kind kind_;
  uint32_t sum_;
  uint64_t bytes_ = 0;
};

inline uint32_t load_be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint32_t load_le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline void put_be32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i)));
}

}  // namespace zt
