/*
 * Turns argv into an Options record and a verdict on whether to run, print something or stop. One
 * left-to-right pass sends each word to the input list, the long-option reader or the short-group
 * reader. Both readers feed a single function that stores the settings, so a later option
 * overrides an earlier one that sets the same thing. Choices that depend on several options, such
 * as the mode and the checks on -o and level 0, wait until the pass is over. The format lookups at
 * the end keep no state.
 */
#include "cli/options.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace zt {

// The extern declaration in options.h gives this array external linkage; a const at namespace
// scope is otherwise private to its file, and main.cpp could not link to it.
const char kHelpText[] =
    "Usage: zeroro [OPTION]... [FILE]...\n"
    "Compress or decompress FILEs as gzip (the default), zlib, raw deflate, bzip2\n"
    "or lzop. FILE is kept; the output is FILE with a suffix added or removed.\n"
    "With no FILE, or when FILE is -, read standard input and write standard output.\n"
    "\n"
    "  -c, --stdout       write on standard output, keep the input files\n"
    "  -d, --decompress   decompress (also --uncompress); the format is detected\n"
    "  -z, --compress     compress (the default)\n"
    "  -f, --force        overwrite an existing output, write compressed data to a\n"
    "                     terminal, read it from one\n"
    "  -k, --keep         keep the input files (the default)\n"
    "      --rm           remove each input once its output is safely written\n"
    "  -l, --list         list compressed and uncompressed sizes\n"
    "  -t, --test         check compressed files, write nothing\n"
    "  -n, --no-name      store no file name or time in the header\n"
    "  -o, --output=FILE  write to FILE (a single input only; - is standard output)\n"
    "  -S, --suffix=SUF   use suffix SUF instead of the format's own\n"
    "  -F, --format=FMT   gzip, zlib, deflate, bzip2 or lzop\n"
    "  -T, --threads=N    use N threads; 0 (the default): every CPU this process may use\n"
    "  -1, --fast         compress faster\n"
    "  -9, --best         compress better\n"
    "      --level=N      compression level N (0-9; bzip2 and lzop 1-9)\n"
    "  -q, --quiet        suppress all warnings\n"
    "  -v, --verbose      print a line per file: sizes, space saved, speed\n"
    "  -V, --version      print the versions of the tool and its libraries\n"
    "  -h, --help         print this help\n"
    "\n"
    "Exit status: 0 success, 1 error, 2 warning (the worst over all files).\n"
    "The old forms `zeroro compress ...` and `zeroro decompress ...` still work.\n";

namespace {

// Options with a short form use their letter as id, so a short group can pass the character
// straight to apply(). Long-only ones start at 256, above any letter, so the two ranges cannot
// collide.
enum OptionId {
  kDecompress = 'd',
  kCompress = 'z',
  kStdout = 'c',
  kKeep = 'k',
  kForce = 'f',
  kTest = 't',
  kList = 'l',
  kVerbose = 'v',
  kQuiet = 'q',
  kVersion = 'V',
  kHelp = 'h',
  kNoName = 'n',
  kSuffix = 'S',
  kThreads = 'T',
  kFormat = 'F',
  kOutput = 'o',
  kRemove = 256,
  kLevel,
  kFast,
  kBest,
};

struct LongOption {
  const char* name;
  int id;
  bool takes_value;
};

// Spellings that mean the same share an id, as "quiet" and "silent" do. A new name can make an
// abbreviation ambiguous that was accepted before.
const LongOption kLongOptions[] = {
    {"decompress", kDecompress, false}, {"uncompress", kDecompress, false}, {"compress", kCompress, false},
    {"stdout", kStdout, false},         {"to-stdout", kStdout, false},      {"keep", kKeep, false},
    {"rm", kRemove, false},             {"force", kForce, false},           {"test", kTest, false},
    {"list", kList, false},             {"verbose", kVerbose, false},       {"quiet", kQuiet, false},
    {"silent", kQuiet, false},          {"version", kVersion, false},       {"help", kHelp, false},
    {"no-name", kNoName, false},        {"suffix", kSuffix, true},          {"threads", kThreads, true},
    {"format", kFormat, true},          {"output", kOutput, true},          {"level", kLevel, true},
    {"fast", kFast, false},             {"best", kBest, false},
};

// Short options without a value; digits are levels.
const char kShortFlags[] = "dzckftlvqVhn";
// Short options that take one: the rest of the group, or the next word.
const char kShortWithValue[] = "SFoT";

// Good for one run: the flags and the first error build up in the members and are not reset. The
// Options object belongs to the caller and must outlive the parser.
class Parser {
 public:
  explicit Parser(Options* opt) : opt_(opt) {}

  Parsed run(int argc, char** argv) {
    int first = 1;
    if (argc > 1) {
      // The old command words count only as the first argument. In "zeroro -c compress" the word
      // is an input file, and "zeroro compress -d x" still decompresses, because -d later sets the
      // same flag.
      const std::string w = argv[1];
      if (w == "bench") return Parsed::kBenchMoved;
      if (w == "compress" || w == "c") {
        decompress_ = false;
        first = 2;
      } else if (w == "decompress" || w == "d" || w == "x") {
        decompress_ = true;
        first = 2;
      }
    }
    bool options_done = false;
    for (int i = first; i < argc; ++i) {
      const std::string s = argv[i];
      const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
      // A lone "-" is too short to be an option and so becomes an input, as does anything after
      // "--".
      if (options_done || s.size() < 2 || s[0] != '-') {
        opt_->inputs.push_back(s);
      } else if (s == "--") {
        options_done = true;
      } else if (s[1] == '-') {
        // True means the reader took the following word as its value, so it is skipped here and
        // not parsed again as an option or input.
        if (long_option(s, next)) ++i;
      } else {
        if (short_group(s, next)) ++i;
      }
    }
    // --help wins over everything, so it works appended to any command.
    if (help_) return Parsed::kHelp;
    // An earlier error beats --version. Parsing carries on after an error so that a later --help
    // is still seen.
    if (!error_.empty()) return Parsed::kUsageError;
    if (version_) return Parsed::kVersion;
    // Listing wins over testing, and testing over the direction, whatever their order: "-tl" and
    // "-lt" both list.
    opt_->mode = list_ ? Mode::kList : test_ ? Mode::kTest : decompress_ ? Mode::kDecompress : Mode::kCompress;
    if (opt_->inputs.empty()) opt_->inputs.push_back("-");
    // The default "-" has been added by now, so -o without a file name counts one input and
    // passes.
    if (opt_->have_output && opt_->inputs.size() > 1) fail("-o takes a single input file");
    if (opt_->have_output && opt_->to_stdout) fail("-o and -c cannot be used together");
    // Checked after the loop because the format may follow the level, as in "-0 -F bzip2". The
    // unset level is -1 and does not trigger it; other modes ignore the level here.
    if (opt_->mode == Mode::kCompress && opt_->level == 0 &&
        (opt_->format == ZR_FORMAT_BZIP2 || opt_->format == ZR_FORMAT_LZOP))
      fail(std::string("level 0 is not available for ") + format_name(opt_->format) + " (1 to 9)");
    return error_.empty() ? Parsed::kRun : Parsed::kUsageError;
  }

  const std::string& error() const { return error_; }

 private:
  // Keeps the first error, since later ones may just follow from it.
  void fail(const std::string& msg) {
    if (error_.empty()) error_ = msg;
  }

  // Accepts plain decimal digits within lo to hi. The first-character test refuses the blanks and
  // signs strtol would skip or accept, and the end test refuses trailing text such as "4x". A
  // number too large for long comes back clamped, so the range test catches it. On failure *out
  // keeps its value.
  bool parse_number(const std::string& spelled, const std::string& v, int lo, int hi, int* out) {
    char* end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || !std::isdigit(static_cast<unsigned char>(v[0])) || n < lo || n > hi) {
      fail("option " + spelled + " takes a number from " + std::to_string(lo) + " to " + std::to_string(hi) +
           ", not '" + v + "'");
      return false;
    }
    *out = static_cast<int>(n);
    return true;
  }

  // The one place where an option takes effect, for both long and short forms. The spelled
  // argument is the option as named in error messages; value is empty for options that take none.
  void apply(int id, const std::string& spelled, const std::string& value) {
    switch (id) {
      case kDecompress: decompress_ = true; break;
      case kCompress: decompress_ = false; break;
      case kStdout: opt_->to_stdout = true; break;
      case kKeep: opt_->remove_input = false; break;
      case kRemove: opt_->remove_input = true; break;
      case kForce: opt_->force = true; break;
      case kTest: test_ = true; break;
      case kList: list_ = true; break;
      // -v and -q cancel each other, so the last one given decides.
      case kVerbose: opt_->verbose = true; opt_->quiet = false; break;
      case kQuiet: opt_->quiet = true; opt_->verbose = false; break;
      case kVersion: version_ = true; break;
      case kHelp: help_ = true; break;
      case kNoName: opt_->no_name = true; break;
      case kFast: opt_->level = 1; break;
      case kBest: opt_->level = 9; break;
      case kSuffix:
        // A suffix with a slash would name a file in another folder.
        if (value.empty() || value.find('/') != std::string::npos) fail("invalid suffix '" + value + "'");
        else opt_->suffix = value;
        break;
      case kThreads: parse_number(spelled, value, 0, 4096, &opt_->threads); break;
      case kLevel: parse_number(spelled, value, 0, 9, &opt_->level); break;
      case kFormat:
        // have_format records an explicit choice, because "-F gzip" leaves the same format value
        // as no -F at all.
        if (parse_format(value, &opt_->format)) opt_->have_format = true;
        else fail("unknown format '" + value + "' (gzip, zlib, deflate, bzip2 or lzop)");
        break;
      case kOutput:
        if (value.empty()) fail("option " + spelled + " needs a file name");
        opt_->output = value;
        opt_->have_output = true;
        break;
      default: break;
    }
  }

  // Returns true when the value was the next word.
  bool long_option(const std::string& s, const char* next) {
    const size_t eq = s.find('=');
    const std::string name = s.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    const LongOption* found = nullptr;
    int prefix_matches = 0;
    for (const LongOption& o : kLongOptions) {
      if (name == o.name) {
        // An exact name ends the search with a count of one, so prefix matches found earlier
        // cannot make it ambiguous.
        found = &o;
        prefix_matches = 1;
        break;
      }
      // Unique abbreviations are accepted, as getopt_long does.
      if (!name.empty() && std::strncmp(o.name, name.c_str(), name.size()) == 0) {
        // Counts matches that lead to different options: "--ver" fits verbose and version, giving
        // 2 and an error, while "--thr" fits threads alone.
        if (found == nullptr || found->id != o.id) ++prefix_matches;
        found = &o;
      }
    }
    if (found == nullptr) {
      fail("unrecognized option '--" + name + "'");
      return false;
    }
    if (prefix_matches > 1) {
      fail("option '--" + name + "' is ambiguous");
      return false;
    }
    // Messages show the full name even if an abbreviation was typed.
    const std::string spelled = std::string("--") + found->name;
    if (!found->takes_value) {
      // Tests for the "=" itself, so "--keep=" is refused too although its value is empty.
      if (eq != std::string::npos) fail("option '" + spelled + "' doesn't allow an argument");
      else apply(found->id, spelled, "");
      return false;
    }
    if (eq != std::string::npos) {
      apply(found->id, spelled, s.substr(eq + 1));
      return false;
    }
    if (next == nullptr) {
      fail("option '" + spelled + "' requires an argument");
      return false;
    }
    // The next word is taken as it stands, even with a leading dash; "--output -" needs this to
    // name standard output.
    apply(found->id, spelled, next);
    return true;
  }

  // Reads one word of bundled short options. Returns true when the last of them used the next word
  // as its value.
  bool short_group(const std::string& s, const char* next) {
    for (size_t j = 1; j < s.size(); ++j) {
      const char c = s[j];
      const std::string spelled = std::string("-") + c;
      if (c >= '0' && c <= '9') {
        // Each digit sets the level by itself, so "-19" ends at level 9, not 19.
        opt_->level = c - '0';
      } else if (std::strchr(kShortFlags, c) != nullptr) {
        apply(c, spelled, "");
      } else if (std::strchr(kShortWithValue, c) != nullptr) {
        const std::string rest = s.substr(j + 1);
        if (c == 'T' && !rest.empty()) {
          // -T4c: the count is the digits, the letters after it are flags.
          size_t digits = 0;
          while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
          // For "-T4c", rest is "4c" and digits is 1: "4" is applied, j moves onto the digit and
          // the loop's own step reaches "c". With no leading digit the whole rest is passed on, so
          // that the number error quotes it.
          apply(c, spelled, rest.substr(0, digits == 0 ? rest.size() : digits));
          if (digits == 0) return false;
          j += digits;
          continue;
        }
        // The rest of the word is the value, even if it looks like flags: "-So" sets the suffix
        // "o".
        if (!rest.empty()) {
          apply(c, spelled, rest);
          return false;
        }
        if (next == nullptr) {
          fail(std::string("option requires an argument -- '") + c + "'");
          return false;
        }
        apply(c, spelled, next);
        return true;
      } else {
        fail(std::string("invalid option -- '") + c + "'");
        return false;
      }
    }
    return false;
  }

  Options* opt_;
  std::string error_;
  bool help_ = false, version_ = false;
  // Held here rather than in Options because the mode is settled from all three after the last
  // word.
  bool decompress_ = false, test_ = false, list_ = false;
};

}  // namespace

// Expects a default-constructed *opt, since inputs are appended and some switches can only be
// turned on. Use *opt only on kRun: the other results can leave it partly filled.
Parsed parse_command_line(int argc, char** argv, Options* opt, std::string* error) {
  Parser p(opt);
  Parsed r = p.run(argc, argv);
  *error = p.error();
  return r;
}

// Matching is case-sensitive, and *out is left alone when the name is unknown.
bool parse_format(const std::string& name, zr_format* out) {
  if (name == "gzip" || name == "gz") *out = ZR_FORMAT_GZIP;
  else if (name == "zlib" || name == "zz") *out = ZR_FORMAT_ZLIB;
  else if (name == "deflate" || name == "raw") *out = ZR_FORMAT_DEFLATE;
  else if (name == "bzip2" || name == "bz2") *out = ZR_FORMAT_BZIP2;
  else if (name == "lzop" || name == "lzo") *out = ZR_FORMAT_LZOP;
  else return false;
  return true;
}

// The five real names are also accepted by parse_format().
const char* format_name(zr_format f) {
  switch (f) {
    case ZR_FORMAT_GZIP: return "gzip";
    case ZR_FORMAT_ZLIB: return "zlib";
    case ZR_FORMAT_DEFLATE: return "deflate";
    case ZR_FORMAT_BZIP2: return "bzip2";
    case ZR_FORMAT_LZOP: return "lzop";
    default: return "unknown";
  }
}

// An unknown format gives an empty string, not null, so the result can be used as a string without
// a check.
const char* format_suffix(zr_format f) {
  switch (f) {
    case ZR_FORMAT_GZIP: return ".gz";
    case ZR_FORMAT_ZLIB: return ".zz";
    case ZR_FORMAT_DEFLATE: return ".deflate";
    case ZR_FORMAT_BZIP2: return ".bz2";
    case ZR_FORMAT_LZOP: return ".lzo";
    default: return "";
  }
}

}  // namespace zt
