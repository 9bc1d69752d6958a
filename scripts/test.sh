#!/usr/bin/env bash
# Builds and runs every test three ways: optimised with SIMD kernels (gcc),
# with AddressSanitizer/UBSan (clang), and with the portable kernels only;
# then the families with parallel regions and the format library's worker
# threads under ThreadSanitizer. Warnings are errors in every build.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/deps.sh
# The machine may be shared: at most eight jobs.
jobs="$(nproc)"
((jobs > 8)) && jobs=8

# Each stage prints how long it took, so the whole run's budget can be kept,
# and the processor time its programs used (which other load on the machine
# changes less than the elapsed time).
times_file="$(mktemp)"
trap 'rm -f "$times_file"' EXIT
cpu_now() {  # cpu=: user + system seconds of this shell's finished child processes
  times >"$times_file"  # (in this shell: a subshell would have no children yet)
  cpu="$(awk 'NR == 2 { for (i = 1; i <= 2; ++i) { split($i, t, /[ms]/); s += t[1] * 60 + t[2] } }
              END { printf "%d", s }' "$times_file")"
}
stage() {
  local name="$1"; shift
  local t0=$SECONDS c0
  cpu_now; c0=$cpu
  echo "== stage $name"
  "$@"
  cpu_now
  echo "== stage $name: $((SECONDS - t0)) s (processor time $((cpu - c0)) s)"
}

# ctest starts the tests it knows to be long first, from the times of an
# earlier run; a fresh build has none and would leave its longest tests
# (the tool's) to the end, on one core. The release build's times stand in.
seed_test_costs() {
  local from=build-release/Testing/Temporary/CTestCostData.txt to="$1/Testing/Temporary"
  if [ -f "$from" ] && [ ! -f "$to/CTestCostData.txt" ]; then
    mkdir -p "$to" && sed '/^---$/q' "$from" >"$to/CTestCostData.txt"
  fi
}
export -f seed_test_costs

# run DIR CMAKE-ARGS... [-- CTEST-ARGS...]
run() {
  local dir="$1"; shift
  local config=() tests=()
  while (($#)) && [ "$1" != -- ]; do config+=("$1"); shift; done
  (($#)) && shift && tests=("$@")
  cmake -S . -B "$dir" -DZERORO_WERROR=ON "${config[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  seed_test_costs "$dir"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 900 "${tests[@]}")
}

# Stages under scripts/ci/ get the job count.
export ZR_JOBS="$jobs"

# gcc, optimised, the whole tree (benches included).
stage release run build-release -DCMAKE_BUILD_TYPE=Release -DZERORO_BENCH=ON
# The sanitizer builds keep line tables only, and the address-sanitizer
# build optimises lightly: it compiles in less than half the time of -O2 -g.
# The thread-sanitizer runs are long, so they keep -O2.
light=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
       "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
tsan_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
            "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
# clang, the whole tree again (tool and examples too, not the benches,
# which no test runs), with AddressSanitizer and UBSan. (Not the fuzz build:
# the libFuzzer instrumentation of every comparison makes the unit suites
# several times slower.) LLVM's OpenMP runtime keeps its thread pools to the
# end (lsan.supp). The export check runs in the other builds: at -O1 clang
# leaves some of the standard library's templates out of line, and they are
# exported. Two format tables, the slowest here, are left to the other
# builds, which run them in half the time: the thread-count one (its
# threads make the calls one thread makes) and the bound one on random data
# (every compression here is already written into a buffer of exactly the
# bound, and the exact-room table covers every level).
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp print_suppressions=0"
stage sanitize run build-sanitize -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${light[@]}" \
  -DZERORO_SANITIZE=ON -DZERORO_BENCH=OFF -- \
  -E '^(exported_symbols|FormatsOneCall\.(SameBytesForEveryThreadCount|BoundHoldsOnIncompressibleData))$'
# The portable kernels, and without OpenMP: the parallel coders' serial
# paths (the other builds run the OpenMP ones). No bench: the release build
# compiles it. The tool's groups and the format library's three largest
# tables are left to the release and 32-bit builds: they run the kernels'
# own paths, whose portable forms the families' suites here check call by
# call, and the tool and the format library have no code of their own that
# the kernels' choice changes.
stage portable run build-portable -DCMAKE_BUILD_TYPE=Release -DZERORO_SIMD=OFF -DZERORO_OPENMP=OFF \
  -DZERORO_BENCH=OFF -- -E '^(tool_.*|FormatsOneCall\.(SameBytesForEveryThreadCount|BoundHoldsOnIncompressibleData|RoundTripEveryLevelIntoExactSize))$'

# One ThreadSanitizer build, with clang and its OpenMP runtime, whose
# race-detection hooks understand the runtime's own synchronisation; only
# the programs the two stages below run are built.
archer=/usr/lib/llvm-14/lib/libarcher.so
tsan_env=(env OMP_TOOL_LIBRARIES="$archer" TSAN_OPTIONS="ignore_noninstrumented_modules=1 halt_on_error=1")
tsan_build() {
  cmake -S . -B build-tsan -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZERORO_WERROR=ON \
        "${tsan_flags[@]}" -DZERORO_TSAN=ON -DZERORO_BENCH=OFF -DZERORO_TOOLS=OFF -DZERORO_COMPAT=OFF >/dev/null
  local fuzz_lzo
  mapfile -t fuzz_lzo < <(cd tests/fuzz && ls fuzz_lzo*.cpp | sed 's/\.cpp$//')
  cmake --build build-tsan -j "$jobs" --target lzo_test transform_reduce_test "${fuzz_lzo[@]}" \
        formats_test formats_internal_test checksum_threads_test deflate_threads_test blocksort_threads_test \
        huffman_threads_test lzo_threads_test lzss_threads_test vlc_threads_test interval_threads_test
}
# The families with parallel regions (LZO's container and the dictionary
# reduction).
tsan_parallel() {
  tsan_build
  (cd build-tsan && "${tsan_env[@]}" ctest --output-on-failure -j "$jobs" --timeout 900 \
     -R '^(Lzo|fuzz_lzo|SymbolReduction)')
}
stage tsan-parallel tsan_parallel

# The format library's worker threads: its own tests. The bound and
# every-level tables are left to the other builds: they add no thread paths
# that the thread-count tests do not take, and take minutes under TSAN.
# Each family's sixteen-states-at-once test (Threads*) runs here too.
tsan_formats() {
  (cd build-tsan && "${tsan_env[@]}" ctest --output-on-failure -j "$jobs" --timeout 1200 -R '^(Formats|Bz2|Threads)' \
         -E 'BoundHoldsOnIncompressibleData|RoundTripEveryLevelIntoExactSize')
}
stage tsan-formats tsan_formats

# The Windows stage waits much of its time on wine (prefixes set up,
# programs started one at a time), so it runs beside the stages below,
# which leave processors idle too (the builds above keep both busy on two
# cores), its output kept until they end. It is detached from this shell,
# whose per-stage processor times would otherwise take in its time when it
# is reaped.
background_stages=(windows)
bg_dir="$(mktemp -d)"
trap 'rm -f "$times_file"; rm -rf "$bg_dir"' EXIT
for s in "${background_stages[@]}"; do
  ( (trap 'echo $? >"$bg_dir/$s.rc"' EXIT
     times_file="$bg_dir/$s.times"
     stage "$s" "scripts/ci/$s.sh" >"$bg_dir/$s.log" 2>&1) & )
done

# Further stages, one script each under scripts/ci/.
# Add a stage by adding its name here.
extra_stages=(compat-clients qemu fuzz-smoke valgrind m32)
for s in "${extra_stages[@]}"; do
  stage "$s" "scripts/ci/$s.sh"
done
bg_failed=0
for s in "${background_stages[@]}"; do
  while [ ! -f "$bg_dir/$s.rc" ]; do sleep 1; done
  cat "$bg_dir/$s.log"
  [ "$(cat "$bg_dir/$s.rc")" = 0 ] || { echo "stage $s failed" >&2; bg_failed=1; }
done
((bg_failed == 0))
echo "all test builds passed"
