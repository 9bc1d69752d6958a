#!/usr/bin/env bash
# The main job: builds the library, the tool and the bench program, then
# compresses and decompresses a built-in sample in every format and prints
# speeds, sizes and memory beside the peer libraries.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/deps.sh
# The machine is shared: at most eight compile jobs.
jobs="$(nproc)"
((jobs > 8)) && jobs=8
# Configured with the defaults (tests included) so that build/ stays usable
# for them; the options are spelled out to undo an older cache that had
# them off. Only what the demo runs is built.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZERORO_TESTS=ON -DZERORO_BENCH=ON -DZERORO_TOOLS=ON >/dev/null
cmake --build build -j "$jobs" --target zeroro_bench zeroro_cli
exec build/bench/zeroro-bench --builtin
