#!/usr/bin/env bash
# Cross builds under qemu-user: big-endian s390x and aarch64 (portable
# kernels), each built with Debian's cross compiler and tested through
# ctest with the emulator. To fit the stage's time, each target builds the
# libraries and a chosen set of suites, without the corpus; the fuzz
# replays, the heaviest tables and the corpus run in the native stages.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
jobs="${ZR_JOBS:-2}"
scripts/deps.sh qemu-user g++-s390x-linux-gnu g++-aarch64-linux-gnu googletest gzip bzip2 lzop

# Peer libraries of a target: its multiarch packages when they install
# beside the host's; otherwise the same packages unpacked into a folder of
# their own (they cannot be installed when the archive holds another
# version of a shared package, such as libc6, for that architecture than
# for the host).
peers() {  # arch dest
  local arch="$1" dest="$2"
  local pkgs=(zlib1g-dev zlib1g libbz2-dev libbz2-1.0 liblzo2-dev liblzo2-2)
  if scripts/deps.sh --arch "$arch" "${pkgs[@]/%/:$arch}" 2>/dev/null; then
    return 0
  fi
  echo "qemu.sh: $arch peer packages do not install here; unpacking them into $dest"
  rm -rf "$dest" && mkdir -p "$dest/debs"
  (cd "$dest/debs" && apt-get -qq download "${pkgs[@]/%/:$arch}" 2>/dev/null)
  for d in "$dest"/debs/*.deb; do dpkg -x "$d" "$dest"; done
  # Absolute links inside the packages point into the unpacked copy.
  find "$dest" -type l | while read -r l; do
    t="$(readlink "$l")"
    case "$t" in /*) ln -sfn "$dest$t" "$l" ;; esac
  done
}

# Left out on the emulated targets: the fuzz replays, the heaviest tables
# (every level into exact sizes, all thread counts, long digests, 2 GiB) and
# the suites of programs not built here (ctest calls them *_NOT_BUILT).
skip='^fuzz_|_portable_loops$|NOT_BUILT|RoundTripEveryLevelIntoExactSize|SameBytesForEveryThreadCount'
skip+='|BoundHoldsOnIncompressibleData|BwtDigest|EncodeDigest|Crc32cLengthAbove2GiB'
# The emulator's own threads come and go in /proc/self/status, so the
# thread-count test counts them there, not ours.
skip+='|ThreadCountIsWhatTheCallerGave'
targets=(zeroro zeroro_formats checksum_test frame_test bit_io_test lzo_test deflate_decode_test blocksort_entropy_test
         transform_rle_test)
# On s390x also the encoder suites and the programs on the shared libraries
# (the format library's suites against the peers, the tool's groups). On
# aarch64 qemu-user hangs in the shared OpenMP runtime, so only the
# statically linked test programs run there; the portable paths it runs are
# the ones s390x runs in full.
s390x_only=(deflate_encode_test vlc_test huffman_test zeroro_cli formats_test c_header_check)

cross() {  # arch toolchain
  local arch="$1" tc="$2" dir="build-qemu-$1"
  local peer_root="$root/$dir-peers"
  if [ "$arch" = s390x ]; then peers s390x "$peer_root"; else peers arm64 "$peer_root"; fi
  [ -d "$peer_root/usr" ] || peer_root=""
  # (libgtest-dev is built from the sources Debian ships when the target has none.)
  ZR_PEER_ROOT="$peer_root" cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/$tc.cmake" \
    -DZERORO_BENCH=OFF -DZERORO_COMPAT=OFF -DZERORO_WERROR=ON -DZERORO_CORPUS_DIR="$root/$dir/no-corpus" >/dev/null
  local avail=() help want=("${targets[@]}") skip_here="$skip"
  if [ "$arch" = s390x ]; then want+=("${s390x_only[@]}"); else skip_here+='|^tool_|^c_header_check$'; fi
  help="$(cmake --build "$dir" --target help)"
  for t in "${want[@]}"; do
    grep -q "\.\.\. $t$" <<<"$help" && avail+=("$t")
  done
  cmake --build "$dir" -j "$jobs" --target "${avail[@]}"
  declare -F seed_test_costs >/dev/null && seed_test_costs "$dir"  # longest tests first
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600 -E "$skip_here")
}

cross s390x s390x-linux-gnu
cross aarch64 aarch64-linux-gnu
