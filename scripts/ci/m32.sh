#!/usr/bin/env bash
# The whole unit suite built for 32-bit x86 (SIMD kernels on) with Debian's
# i686 cross compiler and the i386 multiarch peers; the programs run natively.
# No bench; the fuzz targets replay their seed folders but not the mutation
# rounds (the other builds run those).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
scripts/deps.sh --arch i386 g++-i686-linux-gnu cmake make pkg-config file libgomp1:i386 libstdc++6:i386 \
  zlib1g-dev:i386 libbz2-dev:i386 liblzo2-dev:i386 libgtest-dev:i386 libdeflate-dev:i386 libdivsufsort-dev:i386
jobs="${ZR_JOBS:-2}"
dir=build-m32
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/i686-linux-gnu.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DZERORO_BENCH=OFF -DZERORO_WERROR=ON >/dev/null
cmake --build "$dir" -j "$jobs"
# The build really is 32-bit.
file -L "$dir/libzeroro.so" | grep -q "ELF 32-bit.*Intel 80386"
# (The test script's release run orders the tests, longest first.)
declare -F seed_test_costs >/dev/null && seed_test_costs "$dir"
(cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 900 -E '^fuzz_' &&
  ctest --output-on-failure -j "$jobs" --timeout 900 -R '^fuzz_.*_seeds$')
