#!/usr/bin/env bash
# Real programs on the compatibility libraries, loaded by LD_PRELOAD in front
# of the system ones: CPython's own test suites for its zlib, gzip, zipfile,
# tarfile and bz2 modules and shutil's archives; pigz; git; xmllint and
# dpkg-deb (clients of the gz* file functions); bzip2; lzop.
# Each client is first shown to bind to our library (LD_DEBUG=bindings),
# then its results are checked by the system tools without the preload.
# About a minute and a half on 2 cores once the libraries are built.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
jobs="${ZR_JOBS:-2}"
scripts/deps.sh libpython3.11-testsuite python3.11 pigz git bzip2 lzop gzip libxml2-utils binutils
py=/usr/bin/python3.11  # Debian's, whose zlib and _bz2 link the system libraries

# The release tree the test script leaves, or one of our own (ZR_COMPAT_BUILD
# names another).
build="${ZR_COMPAT_BUILD:-build-release}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  build="${ZR_COMPAT_BUILD:-build-compat-clients}"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZERORO_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j "$jobs" --target zeroro_z zeroro_bz2 zeroro_lzo2 >/dev/null
build="$(cd "$build" && pwd)"
zlib="$build/src/compat/zlib/libzeroro-z.so.1"
bz2="$build/src/compat/bz2/libzeroro-bz2.so.1.0"
lzo2="$build/src/compat/lzo2/libzeroro-lzo2.so.2"
for lib in "$zlib" "$bz2" "$lzo2"; do
  [ -f "$lib" ] || { echo "compat-clients: $lib was not built" >&2; exit 1; }
done

tmp="$(mktemp -d "${TMPDIR:-/tmp}/compat-clients.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
export TMPDIR="$tmp"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }
# A group of checks: `begin`, the checks (each calling fail), then `done_ok
# WHAT` prints ok only when none of them failed.
begin() { group_failures=$failures; }
done_ok() { ((failures == group_failures)) && ok "$*"; return 0; }

# binds LIB SYMBOL CMD...: runs CMD with LIB preloaded and fails unless every
# binding of SYMBOL went to LIB (and there was at least one).
binds() {
  local lib="$1" sym="$2"; shift 2
  local log="$tmp/bindings"
  LD_DEBUG=bindings LD_DEBUG_OUTPUT="$log" LD_PRELOAD="$lib" "$@" >/dev/null 2>&1 || true
  local lines
  lines="$(cat "$log".* 2>/dev/null | grep -F "symbol \`$sym'" || true)"
  rm -f "$log".*
  if [ -n "$lines" ] && ! grep -vqF " to $lib [" <<<"$lines"; then
    ok "$(basename "$1") binds $sym to $(basename "$lib")"
  else
    fail "$(basename "$1") does not bind $sym to $(basename "$lib")"
    printf '%s\n' "$lines" | head -5
  fi
}

# Sample files: the corpus beside the repository (at most 4 MiB of each
# file and about 16 MiB in all, so the stage keeps its time if the corpus
# grows), or generated ones.
samples="$tmp/samples"
mkdir -p "$samples"
if [ -d "$root/../shared/corpus" ] && [ -n "$(ls -A "$root/../shared/corpus")" ]; then
  taken=0
  while IFS= read -r f; do
    ((taken < 16 << 20)) || break
    head -c $((4 << 20)) "$f" >"$samples/$(basename "$f")"
    taken=$((taken + $(stat -c %s "$samples/$(basename "$f")")))
  done < <(find "$root/../shared/corpus/" -maxdepth 1 -type f | sort)  # the slash: the folder may be a link
fi
if [ -z "$(ls -A "$samples")" ]; then
  "$py" - "$samples" <<'EOF'
import random, sys
r = random.Random(1)
words = [bytes(r.choice(b"etaoinshrdlucmfwyp") for _ in range(r.randint(2, 9))) for _ in range(3000)]
open(sys.argv[1] + "/text", "wb").write(b" ".join(r.choice(words) for _ in range(400000)))
open(sys.argv[1] + "/random", "wb").write(bytes(r.getrandbits(8) for _ in range(300000)))
open(sys.argv[1] + "/runs", "wb").write(b"".join(bytes([r.randrange(4)]) * r.randint(1, 300) for _ in range(5000)))
EOF
fi
big="$tmp/big"  # one larger file for the parallel compressor
for _ in 1 2 3 4; do cat "$samples"/*; done > "$big"

# ---- CPython's test suites ------------------------------------------------
# The zlib module is built into the interpreter and links libz.so.1; _bz2 is
# an extension module linking libbz2.so.1.0. Both resolve through the
# preload.
echo "== CPython"
binds "$zlib" deflate "$py" -c 'import zlib; zlib.compress(b"x" * 100)'
binds "$zlib" inflate "$py" -c 'import zlib; zlib.decompress(zlib.compress(b"x"))'
binds "$bz2" BZ2_bzCompress "$py" -c 'import bz2; bz2.compress(b"x" * 100)'
binds "$bz2" BZ2_bzDecompress "$py" -c 'import bz2; bz2.decompress(bz2.compress(b"x"))'
# Tests excluded because they pin the system libraries' exact compressed
# bytes or sizes (our encoders make other, valid streams): one test-id
# pattern a line, each under a comment giving its reason. Nothing else may
# be excluded. None of the modules run here needs an entry at present: their
# size checks are bounds (compressed smaller than the input), not exact sizes.
ignores="$tmp/ignores"
sed '/^#/d;/^$/d' >"$ignores" <<'EOF'
EOF
py_tests=(test_zlib test_gzip test_zipfile test_tarfile test_bz2)
if (cd "$tmp" && PYTHONDONTWRITEBYTECODE=1 LD_PRELOAD="$zlib:$bz2" \
      "$py" -m test -j "$jobs" --timeout 600 --ignorefile "$ignores" "${py_tests[@]}" >"$tmp/py.log" 2>&1); then
  ok "CPython ${py_tests[*]}"
else
  fail "CPython ${py_tests[*]}"
  grep -A 20 -E '^(FAIL|ERROR):' "$tmp/py.log" | head -150 || true
  tail -15 "$tmp/py.log"
fi
if (cd "$tmp" && PYTHONDONTWRITEBYTECODE=1 LD_PRELOAD="$zlib:$bz2" \
      "$py" -m test --timeout 600 -m TestArchives --ignorefile "$ignores" test_shutil >"$tmp/py.log" 2>&1); then
  ok "CPython test_shutil TestArchives"
else
  fail "CPython test_shutil TestArchives"
  tail -40 "$tmp/py.log"
fi

# ---- pigz -----------------------------------------------------------------
echo "== pigz"
binds "$zlib" deflate pigz -c "$samples/$(ls "$samples" | head -1)"
for p in 1 4; do
  for level in 1 6 9; do
    out="$tmp/big.gz"
    what="pigz -p $p -$level"
    begin
    if ! LD_PRELOAD="$zlib" pigz -p "$p" "-$level" -c "$big" >"$out"; then fail "$what: compress"; continue; fi
    gzip -t "$out" || fail "$what: gzip -t"
    gzip -dc "$out" | cmp -s - "$big" || fail "$what: gzip -dc differs"
    LD_PRELOAD="$zlib" pigz -p "$p" -dc "$out" | cmp -s - "$big" || fail "$what: pigz -d differs"
    done_ok "$what ($(stat -c %s "$big") -> $(stat -c %s "$out") bytes)"
  done
done
gzip -6 -c "$big" >"$tmp/sys.gz"
binds "$zlib" inflateBack pigz -dc "$tmp/sys.gz"
LD_PRELOAD="$zlib" pigz -dc "$tmp/sys.gz" | cmp -s - "$big" && ok "pigz -d of gzip's output" || fail "pigz -d of gzip's output"
LD_PRELOAD="$zlib" pigz -z -c "$big" >"$tmp/big.zz" && LD_PRELOAD="$zlib" pigz -dz -c "$tmp/big.zz" | cmp -s - "$big" &&
  pigz -dz -c "$tmp/big.zz" | cmp -s - "$big" && ok "pigz -z (zlib wrapper)" || fail "pigz -z (zlib wrapper)"

# ---- git ------------------------------------------------------------------
echo "== git"
export GIT_CONFIG_NOSYSTEM=1 HOME="$tmp/home" GIT_AUTHOR_NAME=ci GIT_AUTHOR_EMAIL=ci@localhost \
       GIT_COMMITTER_NAME=ci GIT_COMMITTER_EMAIL=ci@localhost
mkdir -p "$HOME"
tree="$tmp/tree"
"$py" - "$tree" <<'EOF'
import os, random, sys
r = random.Random(7)
words = ["".join(r.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(r.randint(2, 10))) for _ in range(2000)]
for d in range(40):
    os.makedirs(f"{sys.argv[1]}/d{d}", exist_ok=True)
    for f in range(75):
        lines = [" ".join(r.choice(words) for _ in range(r.randint(3, 12))) for _ in range(r.randint(10, 80))]
        open(f"{sys.argv[1]}/d{d}/f{f}.txt", "w").write("\n".join(lines) + "\n")
EOF
git init -q "$tmp/bindcheck"
binds "$zlib" deflate git -C "$tmp/bindcheck" hash-object -w "$tree/d0/f0.txt"
binds "$zlib" inflate git -C "$tmp/bindcheck" cat-file -p "$(git -C "$tmp/bindcheck" hash-object "$tree/d0/f0.txt")"
for c in 1 6 9; do
  repo="$tmp/repo$c"
  cp -r "$tree" "$repo"
  g() { LD_PRELOAD="$zlib" git -C "$repo" -c core.compression="$c" -c pack.threads=2 "$@"; }
  step="git core.compression=$c"
  begin
  if ! { g init -q && g add -A && g commit -q -m one; }; then fail "$step: first commit"; continue; fi
  # A second commit whose blobs differ a little from the first: deltas.
  find "$repo" -path "$repo/.git" -prune -o -name 'f1*.txt' -print | while read -r f; do echo "changed" >>"$f"; done
  g add -A && g commit -q -m two || fail "$step: second commit"
  g gc -q --aggressive || fail "$step: gc --aggressive"
  g fsck --full --no-progress || fail "$step: fsck --full"
  git -C "$repo" fsck --full --no-progress || fail "$step: fsck --full by the system library"
  LD_PRELOAD="$zlib" git clone -q --no-local "$repo" "$repo.clone" || fail "$step: clone"
  git -C "$repo.clone" fsck --full --no-progress || fail "$step: fsck of the clone by the system library"
  diff -r -q --exclude=.git "$repo" "$repo.clone" >/dev/null || fail "$step: clone differs"
  [ "$(git -C "$repo.clone" rev-list --count HEAD)" = 2 ] || fail "$step: clone history"
  done_ok "$step ($(find "$repo" -path "$repo/.git" -prune -o -type f -print | wc -l) files)"
  rm -rf "$repo" "$repo.clone"
done

# ---- xmllint --------------------------------------------------------------
# libxml2 opens every input file with gzopen64/gzdopen and reads it with
# gzread, gzip or not.
echo "== xmllint"
doc="$tmp/doc.xml"
"$py" - "$doc" <<'EOF'
import random, sys
r = random.Random(3)
with open(sys.argv[1], "w") as f:
    f.write('<?xml version="1.0"?>\n<root>\n')
    for i in range(20000):
        f.write(f'  <item id="{i}" v="{r.randint(0, 10**6)}">text {r.random()}</item>\n')
    f.write("</root>\n")
EOF
xmllint "$doc" >"$tmp/doc.ref"
gzip -6 -c "$doc" >"$doc.gz"
binds "$zlib" gzread xmllint --noout "$doc.gz"
begin
for input in "$doc" "$doc.gz"; do
  if ! LD_PRELOAD="$zlib" xmllint "$input" >"$tmp/doc.out" 2>"$tmp/doc.err"; then
    fail "xmllint $(basename "$input")"
    head -c 2000 "$tmp/doc.err"
  fi
  cmp -s "$tmp/doc.out" "$tmp/doc.ref" || fail "xmllint $(basename "$input"): output differs"
done
done_ok "xmllint on a plain and a gzip file"

# ---- dpkg-deb -------------------------------------------------------------
# dpkg-deb compresses a package's members through gzdopen/gzwrite (its -z
# level and -S strategy become the mode string) and extracts with gzread.
echo "== dpkg-deb"
pkg="$tmp/pkg"
mkdir -p "$pkg/DEBIAN" "$pkg/usr/share/zr-compat"
printf 'Package: zr-compat-check\nVersion: 1.0\nArchitecture: all\nMaintainer: ci <ci@localhost>\nDescription: check\n' \
  >"$pkg/DEBIAN/control"
cp "$samples"/* "$pkg/usr/share/zr-compat/"
cp -r "$tree/d0" "$tree/d1" "$pkg/usr/share/zr-compat/"
binds "$zlib" gzwrite dpkg-deb --root-owner-group -Zgzip --build "$pkg" "$tmp/bind.deb"
binds "$zlib" gzread dpkg-deb -x "$tmp/bind.deb" "$tmp/bind.x"
begin
for opts in "-z1 -Snone" "-z6 -Snone" "-z9 -Sfiltered" "-z9 -Shuffman" "-z9 -Srle" "-z9 -Sfixed"; do
  what="dpkg-deb $opts"
  deb="$tmp/check.deb"
  rm -rf "$deb" "$tmp/deb.x" "$tmp/deb.ar" "$tmp/deb.tar"
  # shellcheck disable=SC2086
  LD_PRELOAD="$zlib" dpkg-deb --root-owner-group -Zgzip $opts --build "$pkg" "$deb" >/dev/null || { fail "$what: build"; continue; }
  mkdir -p "$tmp/deb.ar" "$tmp/deb.tar"
  (cd "$tmp/deb.ar" && ar x "$deb") || { fail "$what: ar"; continue; }
  gzip -t "$tmp/deb.ar/data.tar.gz" "$tmp/deb.ar/control.tar.gz" || fail "$what: gzip -t"
  tar -xzf "$tmp/deb.ar/data.tar.gz" -C "$tmp/deb.tar" && diff -r -q "$pkg/usr" "$tmp/deb.tar/usr" >/dev/null ||
    fail "$what: system tar -xz differs"
  LD_PRELOAD="$zlib" dpkg-deb -x "$deb" "$tmp/deb.x" && diff -r -q "$pkg/usr" "$tmp/deb.x/usr" >/dev/null ||
    fail "$what: dpkg-deb -x differs"
  LD_PRELOAD="$zlib" dpkg-deb -f "$deb" Package | grep -qx zr-compat-check || fail "$what: dpkg-deb -f"
done
# A package made by the system library, extracted through ours.
dpkg-deb --root-owner-group -Zgzip --build "$pkg" "$tmp/sys.deb" >/dev/null
rm -rf "$tmp/deb.x"
LD_PRELOAD="$zlib" dpkg-deb -x "$tmp/sys.deb" "$tmp/deb.x" && diff -r -q "$pkg/usr" "$tmp/deb.x/usr" >/dev/null ||
  fail "dpkg-deb -x of the system's package differs"
done_ok "dpkg-deb build and extract at six levels and strategies"

# ---- bzip2 ----------------------------------------------------------------
echo "== bzip2"
first="$samples/$(ls "$samples" | head -1)"
binds "$bz2" BZ2_bzWriteOpen bzip2 -c "$first"
begin
for f in "$samples"/*; do
  name="bzip2 $(basename "$f")"
  for level in 1 9; do
    LD_PRELOAD="$bz2" bzip2 "-$level" -c "$f" >"$tmp/s.bz2" || { fail "$name -$level: compress"; continue; }
    bzip2 -t "$tmp/s.bz2" || fail "$name -$level: bzip2 -t by the system library"
    LD_PRELOAD="$bz2" bzip2 -t "$tmp/s.bz2" || fail "$name -$level: bzip2 -t"
    bzip2 -dc "$tmp/s.bz2" | cmp -s - "$f" || fail "$name -$level: system decompression differs"
  done
  bzip2 -9 -c "$f" >"$tmp/sys.bz2"
  LD_PRELOAD="$bz2" bzip2 -dc "$tmp/sys.bz2" | cmp -s - "$f" || fail "$name: decompression of the system's output differs"
done
done_ok "bzip2 on $(ls "$samples" | wc -l) files"

# ---- lzop -----------------------------------------------------------------
echo "== lzop"
binds "$lzo2" lzo1x_1_compress lzop -3 -c "$first"
lzop -3 -c "$first" >"$tmp/first.lzo"
binds "$lzo2" lzo1x_decompress_safe lzop -dc "$tmp/first.lzo"
begin
for f in "$samples"/*; do
  name="lzop $(basename "$f")"
  for level in 1 3; do
    LD_PRELOAD="$lzo2" lzop "-$level" -c "$f" >"$tmp/s.lzo" || { fail "$name -$level: compress"; continue; }
    lzop -t -q "$tmp/s.lzo" || fail "$name -$level: lzop -t by the system library"
    LD_PRELOAD="$lzo2" lzop -t -q "$tmp/s.lzo" || fail "$name -$level: lzop -t"
    LD_PRELOAD="$lzo2" lzop -dc "$tmp/s.lzo" | cmp -s - "$f" || fail "$name -$level: lzop -d differs"
    lzop -dc "$tmp/s.lzo" | cmp -s - "$f" || fail "$name -$level: system decompression differs"
  done
  lzop -3 -c "$f" >"$tmp/sys.lzo"
  LD_PRELOAD="$lzo2" lzop -dc "$tmp/sys.lzo" | cmp -s - "$f" || fail "$name: decompression of the system's output differs"
done
done_ok "lzop on $(ls "$samples" | wc -l) files"

if ((failures)); then
  echo "compat-clients: $failures failure(s)"
  exit 1
fi
echo "compat-clients: all clients passed"
