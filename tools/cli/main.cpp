// zeroro: compress and decompress gzip, zlib, raw deflate, bzip2 and lzop
// files with the library's codecs, and compare its speed with the peers.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/bench.h"
#include "cli/formats.h"
#include "cli/io.h"

namespace {

const char kUsage[] =
    "usage: zeroro compress   [--format F] [--level N] [--threads N] [-c] [-o OUT] [-f] [-q] [IN...]\n"
    "       zeroro decompress [--format F] [-c] [-o OUT] [-f] [-q] [IN...]\n"
    "       zeroro bench [--json] [--builtin] [FILES...]\n"
    "formats: gzip (default), zlib, deflate, bzip2, lzop; decompression detects the\n"
    "format from the data when --format is not given. With no IN, or IN '-',\n"
    "standard input is coded to standard output. Inputs are kept; an existing\n"
    "output is never overwritten without -f.\n";

struct Args {
  bool compress = true;
  bool have_format = false;
  zt::Format format = zt::Format::kGzip;
  int level = 6;
  int threads = 1;
  bool to_stdout = false, force = false, quiet = false;
  std::string output;
  std::vector<std::string> inputs;
};

[[noreturn]] void usage_error(const std::string& msg) {
  std::fprintf(stderr, "zeroro: %s\n%s", msg.c_str(), kUsage);
  std::exit(2);
}

int parse_int(const std::string& opt, const char* v, int lo, int hi) {
  if (v == nullptr) usage_error(opt + " needs a value");
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  if (*v == '\0' || *end != '\0' || n < lo || n > hi)
    usage_error(opt + " takes a number from " + std::to_string(lo) + " to " + std::to_string(hi));
  return static_cast<int>(n);
}

Args parse_args(int argc, char** argv, int first) {
  Args a;
  bool options_done = false;
  for (int i = first; i < argc; ++i) {
    std::string s = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    if (options_done || s == "-" || s.empty() || s[0] != '-') {
      a.inputs.push_back(s);
    } else if (s == "--") {
      options_done = true;
    } else if (s == "--format" || s == "-F") {
      if (next == nullptr || !zt::parse_format(next, &a.format)) usage_error("unknown format");
      a.have_format = true;
      ++i;
    } else if (s == "--level" || s == "-l") {
      a.level = parse_int(s, next, 1, 9);
      ++i;
    } else if (s.size() == 2 && s[1] >= '1' && s[1] <= '9') {
      a.level = s[1] - '0';
    } else if (s == "--threads" || s == "-T") {
      a.threads = parse_int(s, next, 1, 256);
      ++i;
    } else if (s == "-o" || s == "--output") {
      if (next == nullptr) usage_error("-o needs a file name");
      a.output = next;
      ++i;
    } else if (s == "-c" || s == "--stdout") {
      a.to_stdout = true;
    } else if (s == "-f" || s == "--force") {
      a.force = true;
    } else if (s == "-q" || s == "--quiet") {
      a.quiet = true;
    } else {
      usage_error("unknown option " + s);
    }
  }
  if (a.inputs.empty()) a.inputs.push_back("-");
  if (!a.output.empty() && a.inputs.size() > 1) usage_error("-o takes one input only");
  return a;
}

std::string base_name(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Output name for a decompressed file: the input without its suffix.
std::string strip_suffix(const std::string& in, zt::Format f, bool known) {
  static const char* const kSuffixes[] = {".gz", ".zz", ".deflate", ".bz2", ".lzo", ".z"};
  if (known && ends_with(in, zt::format_suffix(f))) return in.substr(0, in.size() - std::strlen(zt::format_suffix(f)));
  for (const char* s : kSuffixes)
    if (ends_with(in, s)) return in.substr(0, in.size() - std::strlen(s));
  if (ends_with(in, ".tgz")) return in.substr(0, in.size() - 4) + ".tar";
  return "";
}

int run_one(const Args& a, const std::string& in_path) {
  const size_t window = 4u << 20;  // holds a whole coded bzip2 block
  zt::Input in(in_path, window);
  zt::Format format = a.format;
  if (!a.compress && !a.have_format) {
    in.fill(16);
    if (!zt::detect_format(in.data(), in.avail(), &format))
      throw zt::Failure(in.name() + ": unknown compressed format (give --format)");
  }
  std::string out_path;
  if (!a.output.empty()) out_path = a.output;
  else if (a.to_stdout || in_path == "-") out_path = "-";
  else if (a.compress) out_path = in_path + zt::format_suffix(format);
  else {
    out_path = strip_suffix(in_path, format, a.have_format);
    if (out_path.empty()) throw zt::Failure(in_path + ": unknown suffix (use -o or -c)");
  }
  if (out_path == "-" && a.compress && isatty(1) && !a.force)
    throw zt::Failure("compressed data not written to a terminal (use -f to force)");

  zt::JobOptions opt;
  opt.level = a.level;
  opt.threads = a.threads;
  if (in_path != "-") opt.stored_name = base_name(in_path);
  opt.mtime = in.mtime();
  zt::Output out(out_path, a.force);
  zt::Progress progress(!a.quiet, base_name(in_path == "-" ? std::string("stdin") : in_path), in.size_hint());
  if (a.compress) zt::compress(format, in, out, opt, progress);
  else zt::decompress(format, in, out, progress);
  progress.finish();
  out.commit();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) usage_error("no command");
  std::string cmd = argv[1];
  if (cmd == "-h" || cmd == "--help" || cmd == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (cmd == "bench") return zt::run_bench(argc - 2, argv + 2);
  Args a;
  if (cmd == "compress" || cmd == "c") {
    a = parse_args(argc, argv, 2);
    a.compress = true;
  } else if (cmd == "decompress" || cmd == "d" || cmd == "x") {
    a = parse_args(argc, argv, 2);
    a.compress = false;
  } else {
    usage_error("unknown command " + cmd);
  }
  int status = 0;
  for (const auto& in : a.inputs) {
    try {
      run_one(a, in);
    } catch (const zt::Failure& e) {
      std::fprintf(stderr, "zeroro: %s\n", e.what());
      status = 1;
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "zeroro: %s: out of memory\n", in.c_str());
      status = 1;
    }
  }
  return status;
}
