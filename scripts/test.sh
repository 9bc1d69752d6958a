#!/usr/bin/env bash
# Builds and runs every test three ways: optimised with SIMD kernels, with
# AddressSanitizer/UBSan, and with the portable kernels only.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/deps.sh
jobs="$(nproc)"

run() {
  local dir="$1"; shift
  cmake -S . -B "$dir" -DZERORO_BENCH=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 900)
}

run build-release -DCMAKE_BUILD_TYPE=Release
run build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZERORO_SANITIZE=ON -DZERORO_BENCH=OFF
run build-portable -DCMAKE_BUILD_TYPE=Release -DZERORO_SIMD=OFF -DZERORO_BENCH=OFF
echo "all test builds passed"
