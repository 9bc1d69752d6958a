#!/usr/bin/env bash
# gzip's command-line conventions: flag spellings round-tripped against the
# gzip, bzip2 and lzop programs, file naming, exit statuses and messages.
set -euo pipefail
tool="$1"
source "$(dirname "$0")/common.sh"
make_samples
f="$work/in/text"
cd "$work"

# ---- Compression flags, checked by the format's own program ---------------
# flags | the program that must decode the output back to the input
while IFS='|' read -r flags oracle; do
  flags="$(echo $flags)"
  read -r prog _ <<< "$oracle"
  have "$prog" || continue
  # shellcheck disable=SC2086
  "$tool" $flags "$f" > out 2> "$work/err" || fail "'$flags': $(cat "$work/err")"
  [ -s "$work/err" ] && fail "'$flags' printed: $(cat "$work/err")"
  $oracle < out | cmp -s - "$f" || fail "'$flags' not read back by '$oracle'"
done <<'EOF'
-c                        | gzip -dc
-9c                       | gzip -dc
-c1                       | gzip -dc
-0c                       | gzip -dc
--fast -c                 | gzip -dc
--best --stdout           | gzip -dc
--compress --to-stdout    | gzip -dc
-zc                       | gzip -dc
-kc                       | gzip -dc
--level=4 -c              | gzip -dc
--level 7 -c              | gzip -dc
-cT0                      | gzip -dc
-T4c                      | gzip -dc
-T 2 -c                   | gzip -dc
--threads=3 -c            | gzip -dc
--threads 0 -c            | gzip -dc
--thr=2 -c                | gzip -dc
-nc                       | gzip -dc
-c --format=bzip2         | bzip2 -dc
-c -F bzip2 -1            | bzip2 -dc
-Fbz2 -9cT0               | bzip2 -dc
--format bzip2 -c -T3     | bzip2 -dc
-c --format=lzop          | lzop -dc
-c --format lzo -9 -T0    | lzop -dc
compress -c               | gzip -dc
c --format=bzip2 -c       | bzip2 -dc
EOF

# Levels and thread counts never change which program reads the output,
# and spellings of the same settings give the same bytes.
"$tool" -9c "$f" > a
"$tool" --best -c -T4 "$f" > b
cmp -s a b || fail "--best -T4 differs from -9"
"$tool" --level=1 -c "$f" > a
"$tool" --fast -c "$f" > b
cmp -s a b || fail "--fast differs from --level=1"

# ---- Decompression flags on the programs' output -----------------------------
# program that compresses | our flags
while IFS='|' read -r maker flags; do
  flags="$(echo $flags)"
  have "${maker%% *}" || continue
  $maker < "$f" > in.z
  # shellcheck disable=SC2086
  "$tool" $flags < in.z > out 2> "$work/err" || fail "'$flags' on $maker: $(cat "$work/err")"
  cmp -s out "$f" || fail "'$flags' on the output of '$maker'"
done <<'EOF'
gzip -c                   | -dc
gzip -9c                  | --decompress --stdout
gzip -1c                  | --uncompress -c -
pigz -c                   | -dcT0
gzip -c                   | -d
gzip -c                   | -cd9
gzip -c                   | -dc --format=gzip
bzip2 -c                  | -dc
bzip2 -1c                 | -cdT2
pbzip2 -c                 | -dc --threads=4
lbzip2 -c                 | -dcq
lzop -c                   | -dc
lzop -9c                  | -dc -F lzop
gzip -c                   | decompress -c
gzip -c                   | d
gzip -c                   | x -c
EOF

# No file and standard input not a terminal: a filter, both ways.
"$tool" < "$f" | gzip -dc | cmp -s - "$f" || fail "compressing filter"
gzip -c "$f" | "$tool" -d | cmp -s - "$f" || fail "decompressing filter"
"$tool" -F bzip2 < "$f" | "$tool" -d | cmp -s - "$f" || fail "bzip2 filter"

# ---- Names -------------------------------------------------------------------------
mkdir names && cd names
cp "$f" plain
run plain
expect_rc 0 "plain file"
[ -f plain ] && gzip -dc plain.gz | cmp -s - "$f" || fail "plain file: input kept, .gz written"
cp plain.gz copy.gz
run -kvf plain
expect_rc 0 "-kvf"
expect_lines 1 "-kvf"
expect_err "plain: .* -> .*, .*% saved, .* MB/s, wrote plain.gz"
[ -f plain ] || fail "-kvf removed the input"
run -S .foo plain
gzip -dc < plain.foo | cmp -s - "$f" || fail "-S .foo"
run --suffix=.bar -F bzip2 plain
bzip2 -dc < plain.bar | cmp -s - "$f" || fail "--suffix=.bar"
mkdir back && mv plain.foo plain.bar back/
run -d -S .foo back/plain.foo
cmp -s back/plain "$f" || fail "-d -S .foo"
rm back/plain
run -d --suffix .bar back/plain.bar
cmp -s back/plain "$f" || fail "-d --suffix .bar"
gzip -c "$f" > arch.tgz
run -d arch.tgz
cmp -s arch.tar "$f" || fail ".tgz did not become .tar"
bzip2 -c "$f" > b.bz2
if have lzop; then lzop -c "$f" > l.lzo; else "$tool" -F lzop -c "$f" > l.lzo; fi
run -d b.bz2 l.lzo
cmp -s b "$f" && cmp -s l "$f" || fail ".bz2 and .lzo names"
cp "$f" ./-dash
run -- -dash
[ -f ./-dash.gz ] || fail "-- did not end the options"
run -d -- -dash.gz
expect_rc 2 "-dash exists"
# -o and --output name the output, - is standard output.
run --output=named.z plain
gzip -dc < named.z | cmp -s - "$f" || fail "--output="
run -d --output plain.copy named.z
cmp -s plain.copy "$f" || fail "-d --output FILE"
run -do - named.z > plain.out
cmp -s plain.out "$f" || fail "-o -"
# Suffix problems are warnings (2), and the file is left alone.
cp plain.gz odd.xyz
run -d odd.xyz
expect_rc 2 "unknown suffix"
expect_err "odd.xyz: unknown suffix -- ignored"
[ ! -e odd ] || fail "unknown suffix wrote something"
run copy.gz
expect_rc 2 "compressing a .gz"
expect_err "already has .gz suffix -- unchanged"
[ ! -e copy.gz.gz ] || fail "compressed a .gz again without -f"
cd "$work"

# ---- The header: name and time are stored, -n leaves them out ---------------------
mkdir header && cd header
cp "$f" named
touch -m -d '2001-02-03 04:05:06' named
"$tool" named
mkdir restore && cp named.gz restore/other.gz
(cd restore && gzip -dN other.gz)
[ -f restore/named ] || fail "gzip -N does not find our stored name"
[ "$(stat -c %Y restore/named)" = "$(stat -c %Y named)" ] || fail "gzip -N does not find our stored time"
"$tool" -nc named > anon.gz
[ "$(od -An -tx1 -j3 -N5 anon.gz | tr -d ' ')" = 0000000000 ] || fail "-n stored a name or a time"
cd "$work"

# ---- Trailing data -------------------------------------------------------------------
mkdir tail && cd tail
cp "$f" g && gzip g
{ cat g.gz; echo junk; } > junk.gz
run -d junk.gz
expect_rc 2 "trailing garbage"
expect_lines 1 "trailing garbage"
expect_err "junk.gz: decompression OK, trailing garbage ignored"
cmp -s junk "$f" || fail "trailing garbage: decoded data not kept"
run -dc junk.gz > out
expect_rc 2 "trailing garbage to stdout"
cmp -s out "$f" || fail "trailing garbage: -c output"
run -dqc junk.gz > out
expect_rc 2 "trailing garbage with -q"
expect_lines 0 "trailing garbage with -q"
{ bzip2 -c "$f"; echo junk; } > junk.bz2
run -dc junk.bz2 > out
expect_rc 2 "bzip2 trailing garbage"
cmp -s out "$f" || fail "bzip2 trailing garbage: data not kept"
run -t junk.gz
expect_rc 2 "-t with trailing garbage"
# Zero padding (tar, tapes) after gzip data is accepted silently, as gzip does.
{ cat g.gz; head -c 1000 /dev/zero; } > padded.gz
run -dc padded.gz > out
expect_rc 0 "zero padding"
expect_lines 0 "zero padding"
cmp -s out "$f" || fail "zero padding: data"
# Another member is data, not garbage.
{ cat g.gz; gzip -c "$work/in/random"; } > two.gz
run -dc two.gz > out
expect_rc 0 "two members"
cat "$f" "$work/in/random" | cmp -s - out || fail "two members: data"
cd "$work"

# ---- Exit statuses over several files: the worst wins, 1 over 2 -------------------
mkdir status && cd status
gzip -c "$f" > good.gz
cp good.gz odd.xyz
head -c 100 good.gz > short.gz
while IFS='|' read -r args want; do
  # shellcheck disable=SC2086
  run -dc $args > /dev/null
  expect_rc $want "-dc $args"
done <<'EOF'
good.gz                     | 0
short.gz                    | 1
missing.gz                  | 1
odd.xyz                     | 0
missing.gz good.gz          | 1
EOF
while IFS='|' read -r args want; do
  rm -f good odd
  # shellcheck disable=SC2086
  run -d $args
  expect_rc $want "-d $args"
done <<'EOF'
odd.xyz good.gz             | 2
odd.xyz missing.gz good.gz  | 1
short.gz odd.xyz            | 1
EOF
# A file that is not compressed at all.
cp "$f" notz.gz
run -d notz.gz
expect_rc 1 "not compressed data"
expect_err "notz.gz: not in a known compressed format"
[ ! -e notz ] || fail "not compressed data: output written"
cd "$work"

# ---- Usage errors: one line and the hint, status 1; --help anywhere wins -----------
while IFS= read -r args; do
  # shellcheck disable=SC2086
  run $args
  expect_rc 1 "usage error '$args'"
  expect_lines 2 "usage error '$args'"
  [ "$(tail -1 "$work/err")" = "Try 'zeroro --help' for more information." ] || fail "no hint after '$args'"
done <<'EOF'
--bogus
-j
-T
-Tx
--threads=many
--format=zip
-F
--level=10
--keep=yes
--s .foo
--suffix=
-S a/b
-o a b c
-c -o out in/text
-F bzip2 -0 in/text
EOF
for args in "--help" "-h" "-d missing.gz --help" "-dh" "--bogus --help" "--he"; do
  # shellcheck disable=SC2086
  out="$("$tool" $args 2> "$work/err")" || fail "'$args' did not exit 0"
  [[ $out == Usage:* ]] || fail "'$args' did not print the help"
  [ -s "$work/err" ] && fail "'$args' printed on stderr"
done
out="$("$tool" -V)"
for want in "zeroro " "libzeroro " "libzeroro-formats "; do
  [[ $out == *"$want"[0-9]* ]] || fail "-V lacks '$want': $out"
done
[ "$("$tool" --version)" = "$out" ] || fail "--version differs from -V"
run bench
expect_rc 1 "bench"
expect_lines 1 "bench"
expect_err "zeroro-bench"

# ---- Terminals: no compressed data to or from one without -f -----------------------
if have script && script -qec true /dev/null < /dev/null > /dev/null 2>&1; then
  on_tty() { script -qec "$1" /dev/null < /dev/null > "$work/tty" 2>&1; }
  rc=0; on_tty "$tool" || rc=$?
  [ $rc -eq 1 ] && grep -q "not written to a terminal" "$work/tty" || fail "compressed to a terminal: $rc $(cat "$work/tty")"
  rc=0; on_tty "$tool -c $f" || rc=$?
  [ $rc -eq 1 ] || fail "-c to a terminal: $rc"
  rc=0; on_tty "$tool -d" || rc=$?
  [ $rc -eq 1 ] && grep -q "not read from a terminal" "$work/tty" || fail "compressed from a terminal: $(cat "$work/tty")"
  rc=0; on_tty "$tool -t" || rc=$?
  [ $rc -eq 1 ] || fail "-t from a terminal: $rc"
  gzip -c "$f" > tty.gz
  rc=0; on_tty "$tool -dc tty.gz" || rc=$?
  [ $rc -eq 0 ] || fail "decompressed data to a terminal: $rc"
  printf 'small' > small
  rc=0; on_tty "$tool -fc small" || rc=$?
  [ $rc -eq 0 ] || fail "-f to a terminal: $rc"
else
  echo "terminal checks: skipped (no script(1))"
fi
echo "tool conventions tests passed"
