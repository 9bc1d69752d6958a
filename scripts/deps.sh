#!/usr/bin/env bash
# Installs Debian packages the builds, tests and benchmarks need.
#
#   scripts/deps.sh                      the base set (tools and peer libraries)
#   scripts/deps.sh [--arch A]... PKG... only the named packages; --arch adds a
#                                        foreign architecture (e.g. i386) first
#
# zstd and lz4 are in the base set for orientation rows in the bench; lbzip2
# for bench/tool_compare.sh.
set -euo pipefail
archs=()
pkgs=()
while (($#)); do
  case "$1" in
    --arch) archs+=("$2"); shift 2 ;;
    *) pkgs+=("$1"); shift ;;
  esac
done
extra=(--no-install-recommends)
if ((${#pkgs[@]} == 0)); then
  extra=()
  pkgs=(cmake g++ make libgtest-dev zlib1g-dev libbz2-dev liblzo2-dev libdeflate-dev
        libisal-dev libdivsufsort-dev libzstd-dev liblz4-dev bzip2 gzip lzop pigz pbzip2
        lbzip2 binutils pkg-config clang libomp-14-dev)
fi
sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
# Other jobs on the machine may hold the dpkg/apt lock: wait for it rather
# than fail, and retry the index update once or twice.
apt_opts=(-o DPkg::Lock::Timeout=600 -qq)
update() {
  for try in 1 2 3; do
    $sudo_cmd apt-get "${apt_opts[@]}" update >/dev/null && return 0
    echo "deps.sh: apt-get update failed (try $try), retrying" >&2
    sleep $((try * 10))
  done
  return 1
}
need_update=0
for a in "${archs[@]}"; do
  if ! dpkg --print-foreign-architectures | grep -qx "$a"; then
    $sudo_cmd dpkg --add-architecture "$a"
    need_update=1
  fi
done
missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})) || ((need_update)); then
  update
fi
if ((${#missing[@]})); then
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get "${apt_opts[@]}" install -y \
    "${extra[@]}" "${missing[@]}" >/dev/null
fi
