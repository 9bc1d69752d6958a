// zeroro: compress and decompress gzip, zlib, raw deflate, bzip2 and lzop
// files with gzip's command-line conventions, on libzeroro-formats'
// streaming coders. Exit status: 0 success, 1 error, 2 warning; the worst
// over all files wins.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <string>

#include <zeroro.h>
#include <zeroro/formats.h>

#include "cli/files.h"
#include "cli/job.h"
#include "cli/options.h"
#include "cli/report.h"

#ifndef ZERORO_TOOL_VERSION
#define ZERORO_TOOL_VERSION "unknown"
#endif

namespace {

void print_version() {
  const LibraryVersion* lib = zozovGetLibVersion();
  std::printf("zeroro %s\nlibzeroro %s\nlibzeroro-formats %s\n", ZERORO_TOOL_VERSION, lib->versionText,
              zr_formats_version());
}

// A closed standard descriptor would be handed to the next file opened, and
// then written to as if it were standard output or error. Each is taken by
// /dev/null opened the wrong way round, so that using it still fails.
void open_standard_descriptors() {
#if !defined(_WIN32)  // (the Windows C runtime opens the three itself)
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY) < 0) _exit(1);
#endif
}

int worse(int a, int b) {
  if (a == 1 || b == 1) return 1;
  return a > b ? a : b;
}

}  // namespace

int main(int argc, char** argv) {
  open_standard_descriptors();
  zt::install_signal_handlers();
  zt::Options opt;
  std::string error;
  switch (zt::parse_command_line(argc, argv, &opt, &error)) {
    case zt::Parsed::kHelp: std::fputs(zt::kHelpText, stdout); return std::fflush(stdout) == 0 ? 0 : 1;
    case zt::Parsed::kVersion: print_version(); return std::fflush(stdout) == 0 ? 0 : 1;
    case zt::Parsed::kBenchMoved:
      zt::print_message("bench is no longer part of this tool: run zeroro-bench");
      return 1;
    case zt::Parsed::kUsageError:
      zt::print_message(error);
      std::fputs("Try 'zeroro --help' for more information.\n", stderr);
      return 1;
    case zt::Parsed::kRun: break;
  }

  int status = 0;
  zt::ListTotals totals;
  for (const std::string& in : opt.inputs) {
    try {
      status = worse(status, zt::process_file(opt, in, &totals));
    } catch (const zt::Failure& f) {
      if (!f.warning || !opt.quiet) zt::print_message(f.what());
      status = worse(status, f.warning ? 2 : 1);
    } catch (const std::bad_alloc&) {
      zt::print_message((in == "-" ? std::string("(stdin)") : in) + ": out of memory");
      status = 1;
    }
  }
  if (opt.mode == zt::Mode::kList && totals.files > 1) zt::print_list_totals(totals);
  if (std::fflush(stdout) != 0) {
    zt::print_message("(stdout): write error");
    status = 1;
  }
  return status;
}
