#!/usr/bin/env bash
# Tool tests, one group per call: roundtrip | interop | errors | large.
set -euo pipefail
group="$1"; tool="$2"; corpus="${3:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
have() { command -v "$1" >/dev/null 2>&1; }

# Sample files: edge cases plus the corpus when present.
mkdir -p "$work/in"
: > "$work/in/empty"
printf 'A' > "$work/in/one"
head -c 300000 /dev/zero | tr '\0' 'x' > "$work/in/runs"
head -c 200000 /dev/urandom > "$work/in/random"
# yes dies of SIGPIPE once head has enough, which pipefail would report.
{ yes 'the quick brown fox jumps over the lazy dog 0123456789' || true; } | head -c 2500000 > "$work/in/text_over_block"
if [ -n "$corpus" ] && [ -d "$corpus" ]; then
  for f in "$corpus"/*; do [ -f "$f" ] && cp "$f" "$work/in/"; done
fi

formats="gzip zlib deflate bzip2 lzop"

case "$group" in
roundtrip)
  for f in "$work"/in/*; do
    for fmt in $formats; do
      for opts in "--level 1" "--level 9 --threads 3"; do
        "$tool" compress -q --format $fmt $opts -c "$f" > "$work/c" || fail "compress $fmt $opts $(basename "$f")"
        "$tool" decompress -q --format $fmt -c "$work/c" > "$work/d" || fail "decompress $fmt $opts $(basename "$f")"
        cmp -s "$f" "$work/d" || fail "round trip $fmt $opts $(basename "$f")"
      done
    done
  done
  # Thread count never changes the bytes, also for an input that ends
  # exactly where a gzip segment (1 MiB) ends.
  head -c 2097152 "$work/in/text_over_block" > "$work/two_segments"
  for f in "$work/in/text_over_block" "$work/two_segments"; do
    for fmt in bzip2 lzop gzip; do
      "$tool" compress -q --format $fmt --threads 1 -c "$f" > "$work/t1"
      "$tool" compress -q --format $fmt --threads 4 -c "$f" > "$work/t4"
      cmp -s "$work/t1" "$work/t4" || fail "$fmt output depends on the thread count"
      "$tool" decompress -q --format $fmt -c "$work/t4" | cmp -s - "$f" || fail "$fmt threaded round trip"
    done
  done
  # File mode: suffix added, then stripped; detection without --format.
  cp "$work/in/text_over_block" "$work/file"
  "$tool" compress -q --format bzip2 "$work/file"
  [ -f "$work/file.bz2" ] || fail "no .bz2 written"
  rm "$work/file"
  "$tool" decompress -q "$work/file.bz2"
  cmp -s "$work/file" "$work/in/text_over_block" || fail "file mode round trip"
  ;;
interop)
  for f in "$work"/in/*; do
    b="$(basename "$f")"
    "$tool" compress -q --format gzip -c "$f" > "$work/$b.gz"
    gzip -t "$work/$b.gz" || fail "gzip -t rejects ours ($b)"
    gzip -dc "$work/$b.gz" | cmp -s - "$f" || fail "gzip -d of ours ($b)"
    "$tool" compress -q --format bzip2 -c "$f" > "$work/$b.bz2"
    bzip2 -t "$work/$b.bz2" || fail "bzip2 -t rejects ours ($b)"
    "$tool" compress -q --format lzop -c "$f" > "$work/$b.lzo"
    if have lzop; then lzop -t -q "$work/$b.lzo" || fail "lzop -t rejects ours ($b)"; fi
    # Theirs through ours.
    gzip -9 -c "$f" > "$work/g9"
    "$tool" decompress -q -c "$work/g9" | cmp -s - "$f" || fail "ours on gzip -9 ($b)"
    if have pigz; then
      pigz -c "$f" > "$work/pz"
      "$tool" decompress -q -c "$work/pz" | cmp -s - "$f" || fail "ours on pigz ($b)"
    fi
    for l in 1 9; do
      bzip2 -$l -c "$f" > "$work/b$l"
      "$tool" decompress -q -c "$work/b$l" | cmp -s - "$f" || fail "ours on bzip2 -$l ($b)"
    done
    if have pbzip2; then
      pbzip2 -c -p2 "$f" > "$work/pb"
      "$tool" decompress -q -c "$work/pb" | cmp -s - "$f" || fail "ours on pbzip2 ($b)"
    fi
    if have lzop; then
      for l in 1 3 7 9; do
        lzop -$l -c "$f" > "$work/l$l"
        "$tool" decompress -q -c "$work/l$l" | cmp -s - "$f" || fail "ours on lzop -$l ($b)"
      done
    fi
    have python3 && python3 -c "import zlib,sys; sys.stdout.buffer.write(zlib.compress(open(sys.argv[1],'rb').read(), 6))" "$f" > "$work/z"
    have python3 && "$tool" decompress -q --format zlib -c "$work/z" | cmp -s - "$f" || fail "ours on zlib ($b)"
  done
  # Multi-member and multi-stream files.
  cat "$work/in/one" "$work/in/runs" > "$work/both"
  { gzip -c "$work/in/one"; gzip -c "$work/in/runs"; } > "$work/mm.gz"
  "$tool" decompress -q -c "$work/mm.gz" | cmp -s - "$work/both" || fail "multi-member gzip"
  { bzip2 -c "$work/in/one"; bzip2 -c "$work/in/runs"; } > "$work/ms.bz2"
  "$tool" decompress -q -c "$work/ms.bz2" | cmp -s - "$work/both" || fail "multi-stream bzip2"
  ;;
errors)
  f="$work/in/text_over_block"
  for fmt in $formats; do
    "$tool" compress -q --format $fmt -c "$f" > "$work/good"
    size=$(stat -c %s "$work/good")
    # Truncated inside the first block, in the middle and in the last byte,
    # and one byte changed in the middle.
    head -c 40 "$work/good" > "$work/trunc_head"
    head -c $((size / 2)) "$work/good" > "$work/trunc_mid"
    head -c $((size - 1)) "$work/good" > "$work/trunc_tail"
    cp "$work/good" "$work/flip"
    printf '\x55' | dd of="$work/flip" bs=1 seek=$((size / 2)) conv=notrunc status=none
    bads="trunc_head trunc_mid trunc_tail flip"
    [ $fmt = deflate ] && bads="trunc_head trunc_mid"  # raw deflate carries no check value or length
    for bad in $bads; do
      rm -f "$work/out"
      if "$tool" decompress -q --format $fmt -o "$work/out" "$work/$bad" 2> "$work/err"; then
        fail "$fmt: $bad input accepted"
      fi
      [ "$(wc -l < "$work/err")" -eq 1 ] || fail "$fmt: $bad gave not exactly one line: $(cat "$work/err")"
      grep -q "$bad" "$work/err" || fail "$fmt: message does not name the file"
      [ ! -e "$work/out" ] || fail "$fmt: partial output left behind for $bad"
    done
  done
  # No overwrite without -f.
  echo keep > "$work/exists"
  if "$tool" compress -q --format gzip -o "$work/exists" "$f" 2>/dev/null; then fail "overwrote without -f"; fi
  [ "$(cat "$work/exists")" = keep ] || fail "existing file changed"
  "$tool" compress -q -f --format gzip -o "$work/exists" "$f" || fail "-f did not overwrite"
  ;;
large)
  # Over 4 GiB made on the fly: the gzip length field wraps and the tool
  # streams in constant memory.
  n=$((5 * 1024 * 1024 * 1024 + 12345))
  for fmt in gzip lzop; do
    got=$(head -c $n /dev/zero | "$tool" compress -q --format $fmt --level 1 -c | "$tool" decompress -q --format $fmt -c | wc -c)
    [ "$got" -eq "$n" ] || fail "$fmt large round trip gave $got bytes"
  done
  head -c $n /dev/zero | "$tool" compress -q --format gzip --level 1 -c | gzip -t || fail "gzip -t on large file"
  ;;
*) fail "unknown group $group" ;;
esac
echo "tool $group tests passed"
