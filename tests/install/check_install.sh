#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds and runs every
# example against that copy, once through pkg-config and once through
# find_package.
set -euo pipefail
build="$1"; src="$2"
# The build's own compiler, flags and toolchain file (a 32-bit build's
# examples must be 32-bit programs too).
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" | head -n1; }
c_compiler="$(cache_value CMAKE_C_COMPILER)"
if [ -z "$c_compiler" ]; then  # (set by a toolchain file: not in the cache)
  c_compiler="$(sed -n 's/^set(CMAKE_C_COMPILER "\(.*\)")$/\1/p' "$build"/CMakeFiles/*/CMakeCCompiler.cmake | head -n1)"
fi
c_flags="$(cache_value CMAKE_C_FLAGS)"
toolchain="$(cache_value CMAKE_TOOLCHAIN_FILE)"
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
  # (word splitting of the flags is wanted)
  # shellcheck disable=SC2086
  "${c_compiler:-cc}" $c_flags -std=c99 -Wall -Werror "$ex" $(pkg-config --cflags --libs $pkgs) -o "$out"
  "$out" </dev/null >/dev/null
done
# The tool runs from its prefix, finding the libraries beside it.
if [ -x "$prefix/bin/zeroro" ]; then
  echo "installed tool" | env -u LD_LIBRARY_PATH "$prefix/bin/zeroro" -c | env -u LD_LIBRARY_PATH "$prefix/bin/zeroro" -dc | grep -q "installed tool"
  ! ldd "$prefix/bin/zeroro" | grep -qE "libz\.|libbz2|liblzo|libdeflate|libisal|libzstd|liblz4"
fi
cmake -S "$src/tests/install/consumer" -B "$prefix/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
      ${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$toolchain"} -DCMAKE_C_COMPILER="${c_compiler:-cc}" -DCMAKE_C_FLAGS="$c_flags" \
      -DEXAMPLE_SOURCES="$(IFS=';'; echo "${examples[*]}")" >/dev/null
cmake --build "$prefix/consumer" >/dev/null
for ex in "${examples[@]}"; do
  "$prefix/consumer/$(basename "$ex" .c)" </dev/null >/dev/null
done
echo "install, pkg-config and find_package work"
