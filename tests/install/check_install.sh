#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds and runs every
# example against that copy, once through pkg-config and once through
# find_package.
set -euo pipefail
build="$1"; src="$2"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir="$(dirname "$(find "$prefix" -name zeroro.pc)")"
export PKG_CONFIG_PATH="$libdir"
export LD_LIBRARY_PATH="$(dirname "$libdir")"
mapfile -t examples < <(grep . "$build/examples_built.txt" || true)
for ex in "${examples[@]}"; do
  out="$prefix/$(basename "$ex" .c)-pc"
  pkgs=zeroro
  grep -q "needs:.*formats" "$ex" && pkgs="zeroro-formats zeroro"
  cc -std=c99 -Wall -Werror "$ex" $(pkg-config --cflags --libs $pkgs) -o "$out"
  "$out" </dev/null >/dev/null
done
# The tool runs from its prefix, finding the libraries beside it.
if [ -x "$prefix/bin/zeroro" ]; then
  echo "installed tool" | env -u LD_LIBRARY_PATH "$prefix/bin/zeroro" -c | env -u LD_LIBRARY_PATH "$prefix/bin/zeroro" -dc | grep -q "installed tool"
  ! ldd "$prefix/bin/zeroro" | grep -qE "libz\.|libbz2|liblzo|libdeflate|libisal|libzstd|liblz4"
fi
cmake -S "$src/tests/install/consumer" -B "$prefix/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
      -DEXAMPLE_SOURCES="$(IFS=';'; echo "${examples[*]}")" >/dev/null
cmake --build "$prefix/consumer" >/dev/null
for ex in "${examples[@]}"; do
  "$prefix/consumer/$(basename "$ex" .c)" </dev/null >/dev/null
done
echo "install, pkg-config and find_package work"
