#!/usr/bin/env bash
# Windows builds: installs into a temporary prefix, then builds the examples
# against that copy with the cross compiler (linking the import libraries)
# and a program that loads the DLL with LoadLibrary, and runs them all
# under the emulator from the prefix's bin/ folder, beside the DLLs.
set -euo pipefail
build="$1"; src="$2"; cc="$3"; run="$4"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
[ -f "$prefix/bin/zeroro8-6.1.dll" ] || { echo "no zeroro8-6.1.dll in bin/"; exit 1; }
[ -f "$prefix/lib/libzeroro.dll.a" ] || { echo "no import library in lib/"; exit 1; }
mapfile -t examples < <(grep . "$build/examples_built.txt" || true)
for ex in "${examples[@]}" "$src/tests/install/windows_loader.c"; do
  out="$prefix/bin/$(basename "$ex" .c).exe"
  libs=(-lzeroro)
  grep -q "needs:.*formats" "$ex" && libs=(-lzeroro-formats -lzeroro)
  [ "$(basename "$ex")" = windows_loader.c ] && libs=(-lzeroro)
  "$cc" -std=c99 -Wall -Werror -I"$prefix/include" "$ex" -L"$prefix/lib" "${libs[@]}" -o "$out"
  # Only the system's DLLs and ours: the runtimes are linked in.
  if objdump -p "$out" "$prefix"/bin/*.dll | grep "DLL Name" | grep -viE "kernel32|msvcrt|user32|advapi32|zeroro"; then
    echo "$(basename "$out") or a DLL needs a runtime DLL that is not shipped"; exit 1
  fi
  "$run" "$out" </dev/null >/dev/null
done
echo "install, import library and LoadLibrary work"
