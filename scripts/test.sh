#!/usr/bin/env bash
# Builds and runs every test three ways: optimised with SIMD kernels, with
# AddressSanitizer/UBSan, and with the portable kernels only; then the
# families with parallel regions and the format library's worker threads
# under ThreadSanitizer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/deps.sh
# The machine may be shared: at most eight jobs.
jobs="$(nproc)"
((jobs > 8)) && jobs=8

# Each stage prints how long it took, so the whole run's budget can be kept.
stage() {
  local name="$1"; shift
  local t0=$SECONDS
  echo "== stage $name"
  "$@"
  echo "== stage $name: $((SECONDS - t0)) s"
}

run() {
  local dir="$1"; shift
  cmake -S . -B "$dir" -DZERORO_BENCH=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 900)
}

stage release run build-release -DCMAKE_BUILD_TYPE=Release
# The sanitizer builds keep line tables only, and the address-sanitizer
# build optimises lightly: it compiles in less than half the time of -O2 -g.
# The thread-sanitizer runs are long, so they keep -O2.
light=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
       "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
tsan_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
            "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
stage sanitize run build-sanitize "${light[@]}" -DZERORO_SANITIZE=ON -DZERORO_BENCH=OFF
stage portable run build-portable -DCMAKE_BUILD_TYPE=Release -DZERORO_SIMD=OFF -DZERORO_BENCH=OFF

# The families with parallel regions once more under ThreadSanitizer, built
# with clang and its OpenMP runtime, whose race-detection hooks understand
# the runtime's own synchronisation.
tsan_parallel() {
archer=/usr/lib/llvm-14/lib/libarcher.so
cmake -S . -B build-tsan -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      "${tsan_flags[@]}" -DZERORO_TSAN=ON -DZERORO_COMPONENTS="lzo;blocksort_transform" \
      -DZERORO_BENCH=OFF -DZERORO_TOOLS=OFF >/dev/null
cmake --build build-tsan -j "$jobs"
(cd build-tsan && OMP_TOOL_LIBRARIES="$archer" TSAN_OPTIONS="ignore_noninstrumented_modules=1 halt_on_error=1" \
   ctest --output-on-failure -j "$jobs" --timeout 900 -R 'Lzo|fuzz_lzo|SymbolReduction')
}
stage tsan-parallel tsan_parallel

# The format library's worker threads under ThreadSanitizer: every family
# (the library needs most of them), only its own tests. The bound and
# every-level tables are left to the other builds: they add no thread paths
# that the thread-count tests do not take, and take minutes under TSAN.
# Each family's sixteen-states-at-once test (Threads*) runs here too.
tsan_formats() {
archer=/usr/lib/llvm-14/lib/libarcher.so
cmake -S . -B build-tsan-formats -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      "${tsan_flags[@]}" -DZERORO_TSAN=ON -DZERORO_BENCH=OFF -DZERORO_TOOLS=OFF >/dev/null
cmake --build build-tsan-formats -j "$jobs" --target formats_test formats_internal_test \
      checksum_threads_test deflate_threads_test blocksort_threads_test huffman_threads_test \
      lzo_threads_test lzss_threads_test vlc_threads_test interval_threads_test
(cd build-tsan-formats && OMP_TOOL_LIBRARIES="$archer" TSAN_OPTIONS="ignore_noninstrumented_modules=1 halt_on_error=1" \
   ctest --output-on-failure -j "$jobs" --timeout 1200 -R '^(Formats|Bz2|Threads)' \
         -E 'BoundHoldsOnIncompressibleData|RoundTripEveryLevelIntoExactSize')
}
stage tsan-formats tsan_formats

# Further stages, one script each under scripts/ci/ (they get the job count).
export ZR_JOBS="$jobs"
# Add a stage by adding its name here.
extra_stages=(compat-clients windows qemu fuzz-smoke valgrind m32)
for s in "${extra_stages[@]}"; do
  stage "$s" "scripts/ci/$s.sh"
done
echo "all test builds passed"
