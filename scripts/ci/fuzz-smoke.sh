#!/usr/bin/env bash
# Builds every fuzz target as a libFuzzer binary (clang, instrumented
# library, ASan+UBSan) and fuzzes each from its seed folder for a short
# while, two at a time, so the fuzz build keeps working and shallow faults
# show up on every run. Any finding fails the stage; its reproducer is kept
# under <build>/findings/<target>/.
#
# ZR_FUZZ_SECONDS sets the time per target (default 10: with all targets
# that keeps the stage near five minutes on two cores, build included). The
# build is -O1 without debug information, to shorten its compile.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
scripts/deps.sh clang libclang-rt-14-dev libomp-14-dev zlib1g-dev libgtest-dev cmake make
jobs="${ZR_JOBS:-2}"
secs="${ZR_FUZZ_SECONDS:-10}"
# The test script's sanitizer build is a libFuzzer build (ZR_FUZZ_BUILD
# names it); run alone, the stage makes its own.
dir="${ZR_FUZZ_BUILD:-build-fuzz}"
if ! grep -qx 'ZERORO_LIBFUZZER:BOOL=ON' "$dir/CMakeCache.txt" 2>/dev/null; then
  dir=build-fuzz
  cmake -S . -B "$dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=None \
        -DCMAKE_C_FLAGS=-O1 -DCMAKE_CXX_FLAGS=-O1 -DZERORO_WERROR=ON \
        -DZERORO_LIBFUZZER=ON -DZERORO_BENCH=OFF -DZERORO_TOOLS=OFF >/dev/null
fi
mapfile -t targets < <(cd tests/fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//')
cmake --build "$dir" -j "$jobs" --target "${targets[@]}"

rm -rf "$dir/findings" "$dir/smoke"
mkdir -p "$dir/findings" "$dir/smoke"
run_one() {
  local t="$1" dir="$2" secs="$3" root="$4"
  local corpus="$dir/smoke/$t" art="$dir/findings/$t/" seeds=()
  mkdir -p "$corpus" "$art"
  [ -d "$root/tests/fuzz/seeds/$t" ] && seeds=("$root/tests/fuzz/seeds/$t")
  # New inputs go to a scratch corpus; the seed folder is only read.
  if "$dir/tests/fuzz/$t" "$corpus" "${seeds[@]}" -max_total_time="$secs" -timeout=25 -rss_limit_mb=2560 \
       -artifact_prefix="$art" -print_final_stats=1 >"$dir/smoke/$t.log" 2>&1; then
    echo "fuzz-smoke: $t ok ($(grep -a 'stat::number_of_executed_units' "$dir/smoke/$t.log" | awk '{print $2}') runs)"
  else
    echo "fuzz-smoke: $t FAILED; log:" >&2
    grep -a -B2 -A30 'ERROR\|runtime error\|check failed\|deadly signal' "$dir/smoke/$t.log" | head -60 >&2
    return 1
  fi
}
export -f run_one
printf '%s\n' "${targets[@]}" | xargs -P 2 -I{} bash -c 'run_one "$@"' _ {} "$dir" "$secs" "$root"
echo "fuzz-smoke: ${#targets[@]} targets, ${secs} s each, no findings"
