/*
 * Maps format names, suffixes and leading bytes to Format values and routes whole jobs to the
 * coder for the chosen format. It also holds what those coders share: running checksums, a
 * progress line on standard error and a parallel loop. A coder calls Progress::update() as it
 * goes, and finish() wipes the line afterwards.
 */
#include "cli/formats.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>

#include <omp.h>

#include <zeroro.h>

namespace zt {

// `*out` is left untouched when the name is unknown.
bool parse_format(const std::string& name, Format* out) {
  if (name == "gzip" || name == "gz") *out = Format::kGzip;
  else if (name == "zlib" || name == "zz") *out = Format::kZlib;
  else if (name == "deflate" || name == "raw") *out = Format::kDeflate;
  else if (name == "bzip2" || name == "bz2") *out = Format::kBzip2;
  else if (name == "lzop" || name == "lzo") *out = Format::kLzop;
  else return false;
  return true;
}

const char* format_suffix(Format f) {
  switch (f) {
    case Format::kGzip: return ".gz";
    case Format::kZlib: return ".zz";
    case Format::kDeflate: return ".deflate";
    case Format::kBzip2: return ".bz2";
    case Format::kLzop: return ".lzo";
  }
  return "";
}

// The first bytes the four tests accept are all different, so their order does not matter. The
// zlib test wants method 8, a window code up to 7 and a header divisible by 31: 0x78 0x9C is 30876
// = 31 * 996. Raw deflate has no signature and is never reported.
bool detect_format(const uint8_t* p, size_t n, Format* out) {
  static const uint8_t kLzopMagic[9] = {0x89, 'L', 'Z', 'O', 0, 0x0D, 0x0A, 0x1A, 0x0A};
  if (n >= 2 && p[0] == 0x1F && p[1] == 0x8B) *out = Format::kGzip;
  else if (n >= 4 && p[0] == 'B' && p[1] == 'Z' && p[2] == 'h' && p[3] >= '1' && p[3] <= '9') *out = Format::kBzip2;
  else if (n >= 9 && std::memcmp(p, kLzopMagic, 9) == 0) *out = Format::kLzop;
  else if (n >= 2 && (p[0] & 0x0F) == 8 && (p[0] >> 4) <= 7 && ((p[0] << 8) | p[1]) % 31 == 0) *out = Format::kZlib;
  else return false;
  return true;
}

namespace {
// The checksum calls take a 32-bit length; longer buffers go in pieces.
uint32_t update_in_pieces(Status (*fn)(const uint8_t*, int32_t, uint32_t*), uint32_t value, const uint8_t* p,
                          size_t n) {
  while (n > 0) {
    // A 2.5 GiB buffer goes as 1 GiB, 1 GiB and 0.5 GiB, with `value` carried from piece to piece.
    // An empty buffer returns it unchanged.
    const int32_t piece = n > (1u << 30) ? (1 << 30) : static_cast<int32_t>(n);
    fn(p, piece, &value);
    p += piece;
    n -= static_cast<size_t>(piece);
  }
  return value;
}
}  // namespace

uint32_t crc32_update(uint32_t crc, const uint8_t* p, size_t n) { return update_in_pieces(veksCRC32_8u, crc, p, n); }

uint32_t adler32_update(uint32_t adler, const uint8_t* p, size_t n) {
  return update_in_pieces(veksAdler32_8u, adler, p, n);
}

namespace {
// The steady clock never runs backwards, so changes to the system time cannot upset the rate or
// the interval.
double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

Progress::Progress(bool enabled, std::string name, uint64_t total_in)
    : enabled_(enabled && isatty(2)), name_(std::move(name)), total_in_(total_in) {
  // Both start equal, so a job that ends within a quarter second prints nothing.
  start_ = last_ = now_seconds();
}

void Progress::update(uint64_t in_bytes, uint64_t out_bytes) {
  if (!enabled_) return;
  double t = now_seconds();
  if (t - last_ < 0.25) return;
  last_ = t;
  // The tiny addend avoids a division by zero. 50,000,000 bytes in 2 s show as 25.0 MB/s, in
  // decimal units, while the amount read is in MiB.
  double rate = in_bytes / (t - start_ + 1e-9) / 1e6;
  char pct[16] = "";
  // A total of 0 means the size is unknown, and the percentage is left out.
  if (total_in_ > 0) std::snprintf(pct, sizeof pct, " %3.0f%%", 100.0 * in_bytes / total_in_);
  std::fprintf(stderr, "\r%s:%s %8.1f MiB in  %7.1f MB/s  ratio %.3f ", name_.c_str(), pct,
               in_bytes / 1048576.0, rate, in_bytes ? static_cast<double>(out_bytes) / in_bytes : 0.0);
  shown_ = true;
}

// Erases the line only if one was drawn, so a second call does nothing.
void Progress::finish() {
  if (shown_) std::fprintf(stderr, "\r\033[K");
  shown_ = false;
}

void compress(Format f, Input& in, ByteSink& out, const JobOptions& opt, Progress& progress) {
  switch (f) {
    case Format::kBzip2: return compress_bzip2(in, out, opt, progress);
    case Format::kLzop: return compress_lzop(in, out, opt, progress);
    // gzip, zlib and raw deflate share one coder, which gets `f` to choose header and trailer.
    default: return compress_gzip_family(f, in, out, opt, progress);
  }
}

void decompress(Format f, Input& in, ByteSink& out, Progress& progress) {
  switch (f) {
    case Format::kBzip2: return decompress_bzip2(in, out, progress);
    case Format::kLzop: return decompress_lzop(in, out, progress);
    default: return decompress_gzip_family(f, in, out, progress);
  }
}

void run_parallel(int items, int workers, const std::function<void(int, int)>& fn) {
  if (workers > items) workers = items;
  // With one worker the items run on the calling thread and an exception stops the loop at once.
  if (workers <= 1) {
    for (int i = 0; i < items; ++i) fn(i, 0);
    return;
  }
  // An exception must not leave an OpenMP region, so it is stored and rethrown after the loop. The
  // other items still run, and the failure kept is the first to be caught, not necessarily that of
  // the lowest item.
  std::exception_ptr failure;
#pragma omp parallel for num_threads(workers) schedule(dynamic, 1)
  for (int i = 0; i < items; ++i) {
    try {
      fn(i, omp_get_thread_num());
    } catch (...) {
#pragma omp critical(zt_run_parallel)
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace zt
