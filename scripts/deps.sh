#!/usr/bin/env bash
# Installs the build tools and the peer libraries the tests and benchmarks
# compare against (Debian packages only).
set -euo pipefail
pkgs=(cmake g++ make libgtest-dev zlib1g-dev libbz2-dev liblzo2-dev libdeflate-dev
      libisal-dev libdivsufsort-dev bzip2 gzip lzop pigz pbzip2 binutils pkg-config
      clang libomp-14-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq || true
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
