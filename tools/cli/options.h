// The command line: gzip's flags and long options, plus --format, --threads
// and -o, and the old `compress`/`decompress` first words.
#pragma once

#include <string>
#include <vector>

#include <zeroro/formats.h>

namespace zt {

enum class Mode { kCompress, kDecompress, kTest, kList };

struct Options {
  Mode mode = Mode::kCompress;
  bool to_stdout = false;
  bool force = false;
  bool remove_input = false;  // --rm; inputs are kept by default
  bool verbose = false;
  bool quiet = false;
  bool no_name = false;       // -n: no file name or time in the header
  bool have_format = false;   // false: gzip for compression, detected for decompression
  zr_format format = ZR_FORMAT_GZIP;
  int level = -1;             // -1: the format's default
  int threads = 0;            // 0: every CPU this process may run on
  std::string suffix;         // -S; empty: the format's own
  bool have_output = false;
  std::string output;         // -o; "-" is standard output
  std::vector<std::string> inputs;  // "-" is standard input; never empty after parsing
};

enum class Parsed {
  kRun,
  kHelp,
  kVersion,
  kUsageError,  // *error holds the one-line reason
  kBenchMoved,
};

Parsed parse_command_line(int argc, char** argv, Options* opt, std::string* error);

// "gzip", "gz", "bzip2", ... -> format; false when unknown.
bool parse_format(const std::string& name, zr_format* out);
const char* format_name(zr_format f);
// The suffix written when compressing (".gz", ".bz2", ...).
const char* format_suffix(zr_format f);

extern const char kHelpText[];

}  // namespace zt
