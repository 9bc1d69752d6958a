#pragma once

namespace zt {
// zeroro bench [--json] [--builtin] [FILES...]: our codecs and the peers on
// the same data, one table of speeds, sizes and ratios.
int run_bench(int argc, char** argv);
}  // namespace zt
