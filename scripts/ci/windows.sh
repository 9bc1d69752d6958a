#!/usr/bin/env bash
# Windows DLLs, x86-64 (every SIMD kernel) and i686, built with Debian's
# mingw-w64 compilers and tested under wine through ctest. To fit the
# stage's time, each target builds the DLLs, the examples and a chosen set
# of unit suites, without the corpus; the fuzz replays and the heaviest
# tables run in the native stages. The tool and the compatibility
# libraries are not built for Windows.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
jobs="${ZR_JOBS:-2}"
scripts/deps.sh --arch i386 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 wine32:i386 \
  libz-mingw-w64-dev googletest binutils-mingw-w64-x86-64 binutils-mingw-w64-i686

skip='^fuzz_|_portable_loops$|NOT_BUILT|RoundTripEveryLevelIntoExactSize|SameBytesForEveryThreadCount'
skip+='|BoundHoldsOnIncompressibleData|BwtDigest|EncodeDigest|Crc32cLengthAbove2GiB'
# Both targets: the DLLs, the tool and the examples (the install check
# needs all of them), the export and install checks and the checksum, frame
# and LZO suites; x86-64 adds the deflate and format suites and the tool's
# round-trip and interop groups.
targets=(zeroro zeroro_formats zeroro_cli checksum_test frame_test lzo_test c_header_check
         bz2_block lzo_container zlib_stream gzip_buffer bzip2_filter checksum_example)
targets_x86_64=(deflate_decode_test deflate_encode_test transform_rle_test formats_test)

windows() {  # arch
  local arch="$1" dir="build-windows-$1"
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/$arch-w64-mingw32.cmake" \
    -DZERORO_BENCH=OFF -DZERORO_COMPAT=OFF -DZERORO_WERROR=ON -DZERORO_CORPUS_DIR="$root/$dir/no-corpus" >/dev/null
  # One wine prefix per build, made before anything runs in it, and one
  # wine server kept up for the whole run (many programs starting at once
  # otherwise race to set the prefix up).
  export WINEPREFIX="$root/$dir/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  wineserver -p || true
  wineboot -i >/dev/null 2>&1 || true
  local avail=() help want=("${targets[@]}") skip_here="$skip"
  if [ "$arch" = x86_64 ]; then want+=("${targets_x86_64[@]}"); else skip_here+='|^tool_'; fi
  help="$(cmake --build "$dir" --target help)"
  for t in "${want[@]}"; do
    grep -q "\.\.\. $t$" <<<"$help" && avail+=("$t")
  done
  cmake --build "$dir" -j "$jobs" --target "${avail[@]}"
  local rc=0
  declare -F seed_test_costs >/dev/null && seed_test_costs "$dir"  # longest tests first
  # A failed test runs once more: on a loaded machine wine now and then
  # fails to start a program at all ("ShellExecuteEx failed"); a real
  # failure fails twice.
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600 --repeat until-pass:2 -E "$skip_here") || rc=$?
  wineserver -k || true
  return $rc
}

windows x86_64
windows i686
