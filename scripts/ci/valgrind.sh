#!/usr/bin/env bash
# The unit suite of the portable build once under valgrind's memcheck: reads
# of uninitialised memory and stray accesses that the sanitizer builds do not
# see (their runtime replaces the allocator and instruments only our code).
# Every gtest program runs whole in one valgrind process, two at a time,
# except the tests that take more than a fifth of a second natively, listed
# below (large interop tables, thread-count sweeps, gigabyte lengths): under
# memcheck they would take most of the stage's time and add no paths the
# others miss. The fuzz replays, the tool's shell tests and the sixteen-thread
# tests (memcheck runs one thread at a time; ThreadSanitizer has them) are
# left out too.
# Reuses build-portable from scripts/test.sh, or builds it.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
scripts/deps.sh valgrind
jobs="${ZR_JOBS:-2}"
dir=build-portable
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DZERORO_SIMD=OFF -DZERORO_OPENMP=OFF -DZERORO_BENCH=OFF \
        -DZERORO_WERROR=ON >/dev/null
fi
cmake --build "$dir" -j "$jobs"

heavy=(
  'FormatsOneCall.SameBytesForEveryThreadCount' 'FormatsOneCall.BoundHoldsOnIncompressibleData'
  'FormatsOneCall.RoundTripEveryLevelIntoExactSize' 'FormatsPeers.*' 'FormatsStream.EncoderOutputDoesNotDependOnChunking'
  'FormatsStream.ThreadCountIsWhatTheCallerGave' 'FormatsStream.DecoderOnEveryChunking'
  'LzoEncodeParallel.*' 'LzoEncodeDigest.*' 'LzoDecode.DamagedInputStaysInBounds' 'LzoDecodePeer.*'
  'Bz2Interop.*' 'Bz2ThreadedDecode.StartsWhereNoBlockStartsAreDropped'
  'BwtDigest.*' 'BwtForward.MatchesNaiveSortOnSmallBlocks' 'BwtForward.MatchesDivsufsortOnCorpus'
  'EntryPoints.Crc32cLengthAbove2GiB'
  'ZlibInterop.*' 'ZlibBound.*' 'ZlibMalformed.RandomDamageAgreesWithThePeer'
  'Lzo2Compat.CheckedDecoderFailsAsThePeerDoes' 'Bz2Compat.MalformedInput' 'Bz2Compat.StreamsCrossBothWaysAtEveryLevel'
  'Bz2Compat.AnyPiecesAndFlushes' 'GzFile.*'
  'EncodeStream.PeersRestoreFlushPatternsPairRoomsAndDictionary' 'EncodeStream.PeersRestoreEveryLevelWriterAndChecksum'
  'EncodeDigest.PairsAndBytesUnchanged' 'DecodeTables.WideLiteralLengthTableAgreesWithTheCarefulOne'
  'GitHostile.OddRecordsStaySafe' 'GitRoundTrip.EveryHint' 'GitDecodeDigest.*' 'SymbolReduction.HostileTablesStayInRange'
  'DecodeExactRoom.*' 'DecodeInterop.ZlibLevelsStrategiesAndWindows' 'DecodeInterop.SyncAndFullFlushes'
  'Threads*'
)
filter="-$(IFS=:; echo "${heavy[*]}")"
mkdir -p "$dir/valgrind"
rm -f "$dir/valgrind/"*.log
mapfile -t programs < <(find "$dir/tests" -type f -executable -name '*_test' | sort)
run_one() {
  local prog="$1" filter="$2" root="$3" log
  log="$(dirname "$prog" | sed 's|/tests/.*||')/valgrind/$(basename "$prog").log"
  # OMP_WAIT_POLICY=passive: idle OpenMP workers sleep instead of spinning,
  # which under valgrind's one-thread-at-a-time scheduling only burns time.
  if (cd "$(dirname "$prog")" && OMP_WAIT_POLICY=passive valgrind --tool=memcheck --error-exitcode=99 \
        --leak-check=full --errors-for-leak-kinds=definite --track-origins=no --num-callers=30 \
        --suppressions="$root/scripts/ci/valgrind.supp" --quiet \
        "./$(basename "$prog")" --gtest_filter="$filter" --gtest_brief=1) >"$log" 2>&1; then
    echo "valgrind: $(basename "$prog") clean"
  else
    echo "valgrind: $(basename "$prog") FAILED" >&2
    head -80 "$log" >&2
    return 1
  fi
}
export -f run_one
printf '%s\n' "${programs[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$filter" "$root"
echo "valgrind: ${#programs[@]} test programs clean"
