#!/usr/bin/env bash
# Tool tests, one group per call: roundtrip | interop | errors | large.
set -euo pipefail
group="$1"; tool="$2"; corpus="${3:-}"
source "$(dirname "$0")/common.sh"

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
      for opts in "-1" "-9 -T3"; do
        "$tool" -q --format=$fmt $opts -c "$f" > "$work/c" || fail "compress $fmt $opts $(basename "$f")"
        "$tool" -dq --format=$fmt -c "$work/c" > "$work/d" || fail "decompress $fmt $opts $(basename "$f")"
        cmp -s "$f" "$work/d" || fail "round trip $fmt $opts $(basename "$f")"
      done
    done
  done
  # Thread count never changes the bytes, also for an input that ends
  # exactly where a gzip segment (1 MiB) ends.
  head -c 2097152 "$work/in/text_over_block" > "$work/two_segments"
  for f in "$work/in/text_over_block" "$work/two_segments"; do
    for fmt in bzip2 lzop gzip; do
      "$tool" -q --format $fmt --threads 1 -c "$f" > "$work/t1"
      "$tool" -q --format $fmt --threads 4 -c "$f" > "$work/t4"
      cmp -s "$work/t1" "$work/t4" || fail "$fmt output depends on the thread count"
      "$tool" -dq --format $fmt -c "$work/t4" | cmp -s - "$f" || fail "$fmt threaded round trip"
    done
  done
  # File mode: suffix added, then stripped; detection without --format.
  cp "$work/in/text_over_block" "$work/file"
  "$tool" -q --format bzip2 "$work/file"
  [ -f "$work/file.bz2" ] || fail "no .bz2 written"
  rm "$work/file"
  "$tool" -dq "$work/file.bz2"
  cmp -s "$work/file" "$work/in/text_over_block" || fail "file mode round trip"
  ;;
interop)
  for f in "$work"/in/*; do
    b="$(basename "$f")"
    "$tool" -qc "$f" > "$work/$b.gz"
    gzip -t "$work/$b.gz" || fail "gzip -t rejects ours ($b)"
    gzip -dc "$work/$b.gz" | cmp -s - "$f" || fail "gzip -d of ours ($b)"
    "$tool" -qc --format=bzip2 "$f" > "$work/$b.bz2"
    bzip2 -t "$work/$b.bz2" || fail "bzip2 -t rejects ours ($b)"
    "$tool" -qc -F lzop "$f" > "$work/$b.lzo"
    if have lzop; then lzop -t -q "$work/$b.lzo" || fail "lzop -t rejects ours ($b)"; fi
    # Theirs through ours.
    gzip -9 -c "$f" > "$work/g9"
    "$tool" -dqc "$work/g9" | cmp -s - "$f" || fail "ours on gzip -9 ($b)"
    if have pigz; then
      pigz -c "$f" > "$work/pz"
      "$tool" -dqc "$work/pz" | cmp -s - "$f" || fail "ours on pigz ($b)"
    fi
    for l in 1 9; do
      bzip2 -$l -c "$f" > "$work/b$l"
      "$tool" -dqc "$work/b$l" | cmp -s - "$f" || fail "ours on bzip2 -$l ($b)"
    done
    if have pbzip2; then
      pbzip2 -c -p2 "$f" > "$work/pb"
      "$tool" -dqc "$work/pb" | cmp -s - "$f" || fail "ours on pbzip2 ($b)"
    fi
    if have lzop; then
      for l in 1 3 7 9; do
        lzop -$l -c "$f" > "$work/l$l"
        "$tool" -dqc "$work/l$l" | cmp -s - "$f" || fail "ours on lzop -$l ($b)"
      done
    fi
    have python3 && python3 -c "import zlib,sys; sys.stdout.buffer.write(zlib.compress(open(sys.argv[1],'rb').read(), 6))" "$f" > "$work/z"
    have python3 && "$tool" -dq --format zlib -c "$work/z" | cmp -s - "$f" || fail "ours on zlib ($b)"
  done
  # Multi-member and multi-stream files.
  cat "$work/in/one" "$work/in/runs" > "$work/both"
  { gzip -c "$work/in/one"; gzip -c "$work/in/runs"; } > "$work/mm.gz"
  "$tool" -dqc "$work/mm.gz" | cmp -s - "$work/both" || fail "multi-member gzip"
  { bzip2 -c "$work/in/one"; bzip2 -c "$work/in/runs"; } > "$work/ms.bz2"
  "$tool" -dqc "$work/ms.bz2" | cmp -s - "$work/both" || fail "multi-stream bzip2"
  ;;
errors)
  f="$work/in/text_over_block"
  for fmt in $formats; do
    "$tool" -q --format $fmt -c "$f" > "$work/good"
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
      if "$tool" -dq --format $fmt -o "$work/out" "$work/$bad" 2> "$work/err"; then
        fail "$fmt: $bad input accepted"
      fi
      [ "$(wc -l < "$work/err")" -eq 1 ] || fail "$fmt: $bad gave not exactly one line: $(cat "$work/err")"
      grep -q "$bad" "$work/err" || fail "$fmt: message does not name the file"
      [ ! -e "$work/out" ] || fail "$fmt: partial output left behind for $bad"
    done
  done
  # No overwrite without -f.
  echo keep > "$work/exists"
  run -q -o "$work/exists" "$f"
  expect_rc 2 "existing output without -f"
  [ "$(cat "$work/exists")" = keep ] || fail "existing file changed"
  "$tool" -qf -o "$work/exists" "$f" || fail "-f did not overwrite"
  "$tool" -dc "$work/exists" | cmp -s - "$f" || fail "-f output is not the input compressed"
  ;;
large)
  # Over 4 GiB made on the fly: the gzip length field wraps and the tool
  # streams in constant memory.
  n=$((5 * 1024 * 1024 * 1024 + 12345))
  for fmt in gzip lzop; do
    got=$(head -c $n /dev/zero | "$tool" -q1c --format $fmt | "$tool" -dqc --format $fmt | wc -c)
    [ "$got" -eq "$n" ] || fail "$fmt large round trip gave $got bytes"
  done
  head -c $n /dev/zero | "$tool" -q1c | gzip -t || fail "gzip -t on large file"
  ;;
*) fail "unknown group $group" ;;
esac
echo "tool $group tests passed"
