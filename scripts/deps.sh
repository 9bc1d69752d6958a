#!/usr/bin/env bash
# Installs the build tools and the peer libraries the tests and benchmarks
# compare against (Debian packages only). zstd and lz4 are there for
# orientation rows in the bench; lbzip2 for bench/tool_compare.sh.
set -euo pipefail
pkgs=(cmake g++ make libgtest-dev zlib1g-dev libbz2-dev liblzo2-dev libdeflate-dev
      libisal-dev libdivsufsort-dev libzstd-dev liblz4-dev bzip2 gzip lzop pigz pbzip2
      lbzip2 binutils pkg-config clang libomp-14-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  # Other jobs on the machine may hold the dpkg/apt lock: wait for it
  # rather than fail, and retry the index update once or twice.
  apt_opts=(-o DPkg::Lock::Timeout=600 -qq)
  for try in 1 2 3; do
    $sudo_cmd apt-get "${apt_opts[@]}" update >/dev/null && break
    echo "deps.sh: apt-get update failed (try $try), retrying" >&2
    sleep $((try * 10))
  done
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get "${apt_opts[@]}" install -y \
    "${missing[@]}" >/dev/null
fi
