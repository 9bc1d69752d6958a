#!/usr/bin/env bash
# The main job: builds the library and tool, then compresses and decompresses
# a built-in sample in every format and prints speeds beside the peers.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZERORO_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"
if [ -x build/tools/zeroro ]; then
  exec build/tools/zeroro bench --builtin
fi
for b in build/bench/bench_*; do
  [ -x "$b" ] && "$b"
done
