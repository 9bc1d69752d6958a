#!/bin/sh
# Compares the defined dynamic symbols of a library ("name version" lines,
# "Base" for names in no version node) with a checked-in list.
set -eu
lib=$1
expected=$2
skip=${3:-}  # "no-gz": the gz* file functions are not part of this build
actual=$(objdump -T "$lib" | awk '$2 == "g" && $4 != "*UND*" && $4 != "*ABS*" { print $NF, $(NF-1) }' | sort)
want=$(if [ "$skip" = no-gz ]; then grep -v '^gz' "$expected"; else cat "$expected"; fi | sort)
if [ "$actual" = "$want" ]; then
  exit 0
fi
echo "exports differ from $expected (< expected, > actual):"
printf '%s\n' "$want" > "${TMPDIR:-/tmp}/zr_z_exports_want.$$"
printf '%s\n' "$actual" | diff "${TMPDIR:-/tmp}/zr_z_exports_want.$$" - || true
rm -f "${TMPDIR:-/tmp}/zr_z_exports_want.$$"
exit 1
