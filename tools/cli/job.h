// One input file through the library's streaming coders: compress,
// decompress, test or list it as the options say.
#pragma once

#include <cstdint>
#include <string>

#include "cli/options.h"

namespace zt {

struct ListTotals {
  uint64_t compressed = 0, uncompressed = 0;
  int files = 0;
};

// Returns 0, or 2 after a warning that left the output in place (the
// warning is printed unless -q). Throws Failure for an error, or for a
// warning that skipped the file.
int process_file(const Options& opt, const std::string& path, ListTotals* totals);

void print_list_totals(const ListTotals& totals);

}  // namespace zt
