#include "cli/job.h"

#include <unistd.h>
#if defined(_WIN32)
#include <io.h>
#endif

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <zeroro/formats.h>

#include "cli/files.h"
#include "cli/report.h"

namespace zt {

namespace {

// Read and write sizes. The coders keep their own block buffers, so these
// only set how often the loop turns.
constexpr size_t kChunkBytes = 1u << 20;
// Enough for every magic number zr_detect_format looks at.
constexpr size_t kDetectBytes = 16;

uint8_t* in_buffer() {
  static std::vector<uint8_t> buf(kChunkBytes);
  return buf.data();
}

uint8_t* out_buffer() {
  static std::vector<uint8_t> buf(kChunkBytes);
  return buf.data();
}

struct StreamFree {
  void operator()(zr_stream* s) const { zr_stream_free(s); }
};
using StreamPtr = std::unique_ptr<zr_stream, StreamFree>;

struct SuffixRule {
  zr_format format;
  const char* suffix;
  const char* replacement;
};

// Suffixes removed when decompressing (and not added twice when compressing).
const SuffixRule kSuffixRules[] = {
    {ZR_FORMAT_GZIP, ".gz", ""},       {ZR_FORMAT_GZIP, "-gz", ""},      {ZR_FORMAT_GZIP, ".z", ""},
    {ZR_FORMAT_GZIP, "-z", ""},        {ZR_FORMAT_GZIP, "_z", ""},       {ZR_FORMAT_GZIP, ".tgz", ".tar"},
    {ZR_FORMAT_GZIP, ".taz", ".tar"},  {ZR_FORMAT_BZIP2, ".bz2", ""},    {ZR_FORMAT_BZIP2, ".bz", ""},
    {ZR_FORMAT_BZIP2, ".tbz2", ".tar"}, {ZR_FORMAT_BZIP2, ".tbz", ".tar"}, {ZR_FORMAT_LZOP, ".lzo", ""},
    {ZR_FORMAT_LZOP, ".tzo", ".tar"},  {ZR_FORMAT_ZLIB, ".zz", ""},      {ZR_FORMAT_ZLIB, ".zlib", ""},
    {ZR_FORMAT_DEFLATE, ".deflate", ""},
};

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name left after removing `tail`; empty when nothing (or only a
// folder) would be left.
std::string without(const std::string& path, const std::string& tail, const char* replacement) {
  if (!ends_with(path, tail)) return "";
  std::string stem = path.substr(0, path.size() - tail.size());
  if (stem.empty() || stem.back() == '/') return "";
  return stem + replacement;
}

// The decompressed file's name: -S first, then the known suffixes.
std::string decompressed_name(const std::string& path, const std::string& suffix) {
  if (!suffix.empty()) {
    std::string s = without(path, suffix, "");
    if (!s.empty()) return s;
  }
  for (const SuffixRule& r : kSuffixRules) {
    std::string s = without(path, r.suffix, r.replacement);
    if (!s.empty()) return s;
  }
  return "";
}

// The suffix of `path` that compressing it again would stack, or "".
std::string coded_suffix(const std::string& path, zr_format format, const std::string& suffix) {
  if (!suffix.empty()) return ends_with(path, suffix) ? suffix : "";
  for (const SuffixRule& r : kSuffixRules)
    if (r.format == format && ends_with(path, r.suffix)) return r.suffix;
  return "";
}

std::string coder_problem(int result, zr_format format, bool decoding) {
  switch (result) {
    case ZR_E_CORRUPT: return "invalid compressed data";
    case ZR_E_TRUNCATED: return "unexpected end of file";
    case ZR_E_FORMAT:
      if (format == ZR_FORMAT_AUTO) return "not in a known compressed format";
      return std::string("not in ") + format_name(format) + " format";
    case ZR_E_NOMEM: return "out of memory";
    default: return std::string(decoding ? "cannot decompress: " : "cannot compress: ") + zr_result_text(result);
  }
}

// Pushes the input through the coder and hands what it produces to `out`
// (nothing is kept when out is null). The first `primed` bytes are already
// in in_buffer(); `eof` says whether they are all there is. A decoder stops
// at the end of the data: *rest_start/*rest_len then give the unconsumed
// bytes still in the buffer, and *eof whether the file has more. Returns
// ZR_STREAM_END, or ZR_TRAILING_DATA when the decoder itself saw bytes after
// the data that are not another member.
int pump(zr_stream* s, InputFile& in, size_t primed, bool* eof, OutputFile* out, Progress& progress,
          zr_format format, bool decoding, const uint8_t** rest_start, size_t* rest_len) {
  uint8_t* const ibuf = in_buffer();
  uint8_t* const obuf = out_buffer();
  const uint8_t* ip = ibuf;
  size_t ilen = primed;
  int idle_calls = 0;
  for (;;) {
    if (ilen == 0 && !*eof) {
      ilen = in.read(ibuf, kChunkBytes);
      ip = ibuf;
      if (ilen == 0) *eof = true;
    }
    const void* next_in = ip;
    size_t in_left = ilen;
    void* next_out = obuf;
    size_t room = kChunkBytes;
    const int r = zr_stream_run(s, &next_in, &in_left, &next_out, &room, *eof ? ZR_FINISH : ZR_NO_FLUSH);
    const size_t consumed = ilen - in_left;
    const size_t produced = kChunkBytes - room;
    ip += consumed;
    ilen = in_left;
    if (produced > 0 && out != nullptr) out->write(obuf, produced);
    if (r < 0) throw Failure(in.name() + ": " + coder_problem(r, format, decoding));
    if (r == ZR_STREAM_END || r == ZR_TRAILING_DATA) {
      *rest_start = ip;
      *rest_len = ilen;
      return r;
    }
    progress.update(zr_stream_total_in(s), zr_stream_total_out(s));
    // A coder that takes nothing and gives nothing although it could would
    // spin here for ever.
    if (consumed == 0 && produced == 0 && (ilen > 0 || *eof)) {
      if (++idle_calls > 1000) throw Failure(in.name() + ": the coder stopped making progress");
    } else {
      idle_calls = 0;
    }
  }
}

// After the end of the coded data: true when bytes follow that are not
// gzip's zero padding (which tar and tape tools add, and gzip accepts).
bool has_trailing_garbage(InputFile& in, zr_format format, const uint8_t* rest, size_t rest_len, bool eof) {
  const bool zeros_allowed = format == ZR_FORMAT_GZIP;
  auto garbage_in = [&](const uint8_t* p, size_t n) {
    if (!zeros_allowed) return n > 0;
    for (size_t i = 0; i < n; ++i)
      if (p[i] != 0) return true;
    return false;
  };
  if (garbage_in(rest, rest_len)) return true;
  if (eof) return false;
  uint8_t* const buf = in_buffer();
  for (;;) {
    const size_t got = in.read(buf, kChunkBytes);
    if (got == 0) return false;
    if (garbage_in(buf, got)) return true;
  }
}

void check_terminal_input(const Options& opt, const InputFile& in) {
  if (in.is_stdin() && !opt.force && isatty(0))
    throw Failure("compressed data not read from a terminal (use -f to force)");
}

// Reads the first bytes and works out the format to decode.
zr_format detect(const Options& opt, InputFile& in, size_t* primed, bool* eof) {
  *primed = in.read_full(in_buffer(), kDetectBytes);
  *eof = *primed < kDetectBytes;
  if (opt.have_format) return opt.format;
  if (*primed == 0) throw Failure(in.name() + ": unexpected end of file");
  const zr_format f = zr_detect_format(in_buffer(), *primed);
  if (f == ZR_FORMAT_AUTO) throw Failure(in.name() + ": not in a known compressed format");
  return f;
}

void warn(const Options& opt, const std::string& text) {
  if (!opt.quiet) print_message(text);
}

void print_summary(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
}

// ---- -l ---------------------------------------------------------------------

void print_list_row(uint64_t compressed, uint64_t uncompressed, const std::string& name) {
  std::printf("%19" PRIu64 " %19" PRIu64 " %6s %s\n", compressed, uncompressed,
              format_saving(compressed, uncompressed).c_str(), name.c_str());
}

// Reads n bytes at an offset without moving the file position.
long read_at(int fd, uint8_t* p, size_t n, int64_t at) {
#if defined(_WIN32)
  const int64_t was = _lseeki64(fd, 0, SEEK_CUR);
  if (was < 0 || _lseeki64(fd, at, SEEK_SET) < 0) return -1;
  const long got = _read(fd, p, static_cast<unsigned>(n));
  _lseeki64(fd, was, SEEK_SET);
  return got;
#else
  return static_cast<long>(pread(fd, p, n, at));
#endif
}

void list_file(const Options& opt, const std::string& path, ListTotals* totals) {
  InputFile in(path);
  check_terminal_input(opt, in);
  size_t primed = 0;
  bool eof = false;
  const zr_format format = detect(opt, in, &primed, &eof);
  uint64_t compressed = 0, uncompressed = 0;
  if (format == ZR_FORMAT_GZIP) {
    // As gzip -l: the length in the last member's trailer (modulo 4 GiB).
    if (zr_detect_format(in_buffer(), primed) != ZR_FORMAT_GZIP) throw Failure(in.name() + ": not in gzip format");
    uint8_t tail[4];
    if (in.is_regular() && !in.is_stdin()) {
      compressed = static_cast<uint64_t>(in.stat().st_size);
      if (compressed < 18 || read_at(in.fd(), tail, 4, in.stat().st_size - 4) != 4)
        throw Failure(in.name() + ": unexpected end of file");
    } else {
      std::vector<uint8_t> last(in_buffer(), in_buffer() + primed);
      compressed = primed;
      for (size_t got; !eof && (got = in.read(in_buffer(), kChunkBytes)) > 0;) {
        compressed += got;
        last.insert(last.end(), in_buffer(), in_buffer() + got);
        if (last.size() > 4) last.erase(last.begin(), last.end() - 4);
      }
      if (compressed < 18) throw Failure(in.name() + ": unexpected end of file");
      std::memcpy(tail, last.data() + last.size() - 4, 4);
    }
    uncompressed = uint64_t{tail[0]} | uint64_t{tail[1]} << 8 | uint64_t{tail[2]} << 16 | uint64_t{tail[3]} << 24;
  } else {
    // No length is stored: decode to count.
    zr_options zo;
    zr_options_init(&zo);
    zo.threads = opt.threads;
    zr_stream* raw = nullptr;
    const int r = zr_decoder_create(format, &zo, &raw);
    if (r < 0) throw Failure(in.name() + ": " + coder_problem(r, format, true));
    StreamPtr s(raw);
    Progress progress(!opt.quiet && isatty(2), in.name(), in.is_regular() ? in.stat().st_size : 0);
    const uint8_t* rest = nullptr;
    size_t rest_len = 0;
    pump(s.get(), in, primed, &eof, nullptr, progress, format, true, &rest, &rest_len);
    uncompressed = zr_stream_total_out(s.get());
    compressed = zr_stream_total_in(s.get());
  }
  if (totals->files == 0) std::printf("%19s %19s %6s %s\n", "compressed", "uncompressed", "ratio", "uncompressed_name");
  std::string name = in.is_stdin() ? "(stdout)" : decompressed_name(path, opt.suffix);
  if (name.empty()) name = path;
  print_list_row(compressed, uncompressed, name);
  totals->compressed += compressed;
  totals->uncompressed += uncompressed;
  totals->files += 1;
}

}  // namespace

void print_list_totals(const ListTotals& totals) {
  print_list_row(totals.compressed, totals.uncompressed, "(totals)");
}

int process_file(const Options& opt, const std::string& path, ListTotals* totals) {
  if (opt.mode == Mode::kList) {
    list_file(opt, path, totals);
    return 0;
  }
  const bool compressing = opt.mode == Mode::kCompress;
  const bool testing = opt.mode == Mode::kTest;
  InputFile in(path);
  if (!compressing) check_terminal_input(opt, in);

  // Where the output goes.
  std::string out_path;
  bool derived_name = false;
  if (testing) {
  } else if (opt.have_output) {
    out_path = opt.output;
  } else if (opt.to_stdout || in.is_stdin()) {
    out_path = "-";
  } else if (compressing) {
    const std::string has = coded_suffix(path, opt.format, opt.suffix);
    if (!has.empty() && !opt.force) throw Failure(path + ": already has " + has + " suffix -- unchanged", true);
    out_path = path + (opt.suffix.empty() ? format_suffix(opt.format) : opt.suffix);
    derived_name = true;
  } else {
    out_path = decompressed_name(path, opt.suffix);
    if (out_path.empty()) throw Failure(path + ": unknown suffix -- ignored", true);
    derived_name = true;
  }
  if (derived_name && !in.is_regular() && !opt.force)
    throw Failure(path + ": not a regular file -- ignored", true);
  if (out_path == "-" && compressing && !opt.force && isatty(1))
    throw Failure("compressed data not written to a terminal (use -f to force)");

  // The coder, before any output exists: a file that is not compressed data
  // leaves nothing behind, not even a temporary file.
  zr_options zo;
  zr_options_init(&zo);
  zo.level = opt.level;
  zo.threads = opt.threads;
  zr_header header;
  std::memset(&header, 0, sizeof header);
  const std::string stored_name = base_name(path);
  zr_format format = opt.format;
  size_t primed = 0;
  bool eof = false;
  zr_stream* raw = nullptr;
  int r;
  if (compressing) {
    header.os = -1;
    if (!in.is_stdin() && !opt.no_name) {
      header.name = reinterpret_cast<const uint8_t*>(stored_name.data());
      header.name_len = stored_name.size();
      header.mtime = in.stat().st_mtime;
    }
    if (format == ZR_FORMAT_LZOP && !in.is_stdin() && in.is_regular()) header.mode = in.stat().st_mode;
    if (format == ZR_FORMAT_GZIP || format == ZR_FORMAT_LZOP) zo.header = &header;
    r = zr_encoder_create(format, &zo, &raw);
  } else {
    format = detect(opt, in, &primed, &eof);
    zo.level = -1;  // a level given with -d means nothing to a decoder
    r = zr_decoder_create(format, &zo, &raw);
  }
  if (r < 0) throw Failure(in.name() + ": " + coder_problem(r, format, !compressing));
  StreamPtr stream(raw);

  std::unique_ptr<OutputFile> out;
  if (!testing) out = std::make_unique<OutputFile>(out_path, opt.force, &in.stat());
  Progress progress(!opt.quiet && isatty(2), in.name(), in.is_regular() ? in.stat().st_size : 0);
  const uint8_t* rest = nullptr;
  size_t rest_len = 0;
  const int end = pump(stream.get(), in, primed, &eof, out.get(), progress, format, !compressing, &rest, &rest_len);
  const bool trailing =
      !compressing && (end == ZR_TRAILING_DATA || has_trailing_garbage(in, format, rest, rest_len, eof));

  if (out) {
    FileAttributes attrs;
    attrs.from_input = !in.is_stdin() && in.is_regular();
    attrs.st = in.stat();
    out->commit(attrs);
  }
  const double seconds = progress.elapsed();
  progress.clear();

  int status = 0;
  if (trailing) {
    warn(opt, in.name() + ": decompression OK, trailing garbage ignored");
    status = 2;
  }
  if (opt.verbose) {
    const uint64_t coded_in = in.bytes_read(), coded_out = zr_stream_total_out(stream.get());
    const uint64_t packed = compressing ? coded_out : coded_in;
    const uint64_t plain = compressing ? coded_in : coded_out;
    std::string line = in.name() + ": " + (testing ? "OK, " : "") + format_size(coded_in) + " -> " +
                       format_size(coded_out) + ", " + format_saving(packed, plain) + " saved, " +
                       format_speed(plain, seconds);
    if (out) line += ", wrote " + out->name();
    print_summary(line);
  }
  // The input goes only once its data is safe in a file of its own, and
  // never when something in it was left out of the output.
  if (opt.remove_input && out && out->committed_to_file() && !in.is_stdin() && in.is_regular() && !trailing)
    remove_input(in);
  return status;
}

}  // namespace zt
