#!/usr/bin/env bash
# Our command-line tool against the standard programs on a ~200 MB file of
# the kind a user's tarball holds (headers, documentation, libraries,
# programs, sample texts), each pinned with taskset to as many CPUs as it
# is given threads. Every command runs once per round, ours and the peers
# in turn and the order reversed every other round; the best of three
# rounds counts, as the machine is usually shared.
#
#   bench/tool_compare.sh PATH/TO/zeroro [THREADS]
#
# THREADS (default 3) is the count for the parallel rows (-T, pigz -p,
# lbzip2 -n). ZR_COMPARE_DATA=FILE keeps the test file there and reuses it
# on the next run; without it the file is built in a temporary folder and
# removed at the end. Compressed outputs go to a temporary folder too
# (TMPDIR), about 400 MB of it.
set -euo pipefail

usage() {
  echo "usage: $0 PATH/TO/zeroro [THREADS]" >&2
  exit 2
}
(($# >= 1 && $# <= 2)) || usage
zr="$1"
threads="${2:-3}"
[[ -x "$zr" ]] || { echo "$0: '$zr' is not an executable" >&2; exit 2; }
[[ "$threads" =~ ^[1-9][0-9]*$ ]] || { echo "$0: bad thread count '$threads'" >&2; exit 2; }
command -v taskset >/dev/null || { echo "$0: taskset is missing (util-linux)" >&2; exit 2; }
zr="$(cd "$(dirname "$zr")" && pwd)/$(basename "$zr")"
root="$(cd "$(dirname "$0")/.." && pwd)"
corpus="${ZERORO_CORPUS_DIR:-$root/../shared/corpus}"
[[ -d "$corpus" ]] && corpus="$(cd "$corpus" && pwd)"
rounds=3

# The CPUs this shell may run on; the pinned sets are taken from them so
# that a run inside a container or under taskset itself still works.
mapfile -t cpus < <(awk '/^Cpus_allowed_list/ {print $2}' /proc/self/status | tr ',' '\n' |
  awk -F- '{ if (NF == 2) for (i = $1; i <= $2; ++i) print i; else print $1 }')
if ((threads > ${#cpus[@]})); then
  echo "$0: $threads threads asked for, but this shell may run on ${#cpus[@]} CPUs" >&2
  exit 2
fi
one_cpu="${cpus[0]}"
many_cpus="$(IFS=,; echo "${cpus[*]:0:threads}")"

work="$(mktemp -d "${TMPDIR:-/tmp}/zr-compare.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# ---- The test file ---------------------------------------------------------

# Whole files from each source folder, in name order, until its share (MB)
# is reached; one tar of all of them.
build_data() {
  local out="$1" list="$work/files.txt"
  : >"$list"
  local src share
  while read -r src share; do
    [[ -d "$src" ]] || continue
    find "$src" -xdev -type f -readable -size -32M -printf '%p\t%s\n' 2>/dev/null | LC_ALL=C sort |
      awk -F'\t' -v cap=$((share * 1024 * 1024)) '{
        if (total + $2 > cap) next
        total += $2; print $1
      }' >>"$list" || true
  done <<EOF
$corpus 8
/usr/include 30
/usr/share/doc 20
/usr/share/man 10
/usr/share 40
/usr/lib 60
/usr/bin 35
EOF
  # A file can come from two shares (/usr/share/doc is in /usr/share).
  LC_ALL=C sort -u "$list" -o "$list"
  tar -cf "$out" --ignore-failed-read -P -T "$list" 2>/dev/null || true
  [[ -s "$out" ]] || { echo "$0: could not build the test file" >&2; exit 1; }
}

if [[ -n "${ZR_COMPARE_DATA:-}" ]]; then
  data="$ZR_COMPARE_DATA"
  if [[ ! -s "$data" ]]; then
    echo "building $data ..." >&2
    build_data "$data"
  fi
else
  data="$work/data.tar"
  echo "building the test file in $work ..." >&2
  build_data "$data"
fi
size=$(stat -c %s "$data")
cat "$data" >/dev/null  # into the page cache before anything is timed

# ---- Commands ----------------------------------------------------------------

# One line per command: task|label|ours (1/0)|cpus|command. In the commands
# IN is the test file and OUT the folder of outputs; compressors write
# OUT/<label>.out, decompressors read the file their task names.
T="$threads"
tasks=()
add() { tasks+=("$1|$2|$3|$4|$5"); }
have() { command -v "$1" >/dev/null; }

add "gzip -6, 1 CPU" "zeroro -6 -T1" 1 "$one_cpu" "\"$zr\" -6 -c -T1 \"\$IN\" >\"\$OUT/z6t1\""
have gzip && add "gzip -6, 1 CPU" "gzip -6" 0 "$one_cpu" "gzip -6 -c \"\$IN\" >\"\$OUT/gzip6\""
add "gzip -6, $T CPUs" "zeroro -6 -T$T" 1 "$many_cpus" "\"$zr\" -6 -c -T$T \"\$IN\" >\"\$OUT/z6tn\""
have pigz && add "gzip -6, $T CPUs" "pigz -6 -p$T" 0 "$many_cpus" "pigz -6 -p$T -c \"\$IN\" >\"\$OUT/pigz6\""
add "gzip -9, $T CPUs" "zeroro -9 -T$T" 1 "$many_cpus" "\"$zr\" -9 -c -T$T \"\$IN\" >\"\$OUT/z9tn\""
have pigz && add "gzip -9, $T CPUs" "pigz -9 -p$T" 0 "$many_cpus" "pigz -9 -p$T -c \"\$IN\" >\"\$OUT/pigz9\""
add "bzip2, $T CPUs" "zeroro --format bzip2 -T$T" 1 "$many_cpus" \
  "\"$zr\" --format bzip2 -c -T$T \"\$IN\" >\"\$OUT/zbz2\""
have lbzip2 && add "bzip2, $T CPUs" "lbzip2 -n$T" 0 "$many_cpus" "lbzip2 -n$T -c \"\$IN\" >\"\$OUT/lbz2\""
add "lzop, 1 CPU" "zeroro --format lzop" 1 "$one_cpu" "\"$zr\" --format lzop -c \"\$IN\" >\"\$OUT/zlzo\""
have lzop && add "lzop, 1 CPU" "lzop -1" 0 "$one_cpu" "lzop -1 -c \"\$IN\" >\"\$OUT/lzop1\""

# Decompression: task|label|ours|cpus|command|compressed file it reads.
dtasks=()
dadd() { dtasks+=("$1|$2|$3|$4|$5|$6"); }
dadd "gunzip, 1 CPU" "zeroro -d -T1" 1 "$one_cpu" "\"$zr\" -d -c -T1 \"\$OUT/z6t1\" >/dev/null" z6t1
have gzip && dadd "gunzip, 1 CPU" "gzip -d" 0 "$one_cpu" "gzip -d -c \"\$OUT/gzip6\" >/dev/null" gzip6
dadd "gunzip, $T CPUs" "zeroro -d -T$T" 1 "$many_cpus" "\"$zr\" -d -c -T$T \"\$OUT/z6tn\" >/dev/null" z6tn
have pigz && dadd "gunzip, $T CPUs" "pigz -d -p$T" 0 "$many_cpus" "pigz -d -p$T -c \"\$OUT/pigz6\" >/dev/null" pigz6
dadd "bunzip2, $T CPUs" "zeroro -d -T$T" 1 "$many_cpus" "\"$zr\" -d -c -T$T \"\$OUT/zbz2\" >/dev/null" zbz2
have lbzip2 && dadd "bunzip2, $T CPUs" "lbzip2 -d -n$T" 0 "$many_cpus" "lbzip2 -d -n$T -c \"\$OUT/lbz2\" >/dev/null" lbz2
dadd "lzop -d, 1 CPU" "zeroro -d" 1 "$one_cpu" "\"$zr\" -d -c \"\$OUT/zlzo\" >/dev/null" zlzo
have lzop && dadd "lzop -d, 1 CPU" "lzop -d" 0 "$one_cpu" "lzop -d -c \"\$OUT/lzop1\" >/dev/null" lzop1

declare -A best
status=0
# run KEY CPUS COMMAND: one timed run, pinned; keeps the best time.
run() {
  local key="$1" set="$2" cmd="$3" t0 t1 dt
  t0=$EPOCHREALTIME
  if ! IN="$data" OUT="$work" taskset -c "$set" bash -c "set -o pipefail; $cmd"; then
    echo "$0: FAILED: $cmd" >&2
    best[$key]=fail
    status=1
    return
  fi
  t1=$EPOCHREALTIME
  dt=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
  local old="${best[$key]:-}"
  [[ "$old" == fail ]] && return
  if [[ -z "$old" ]] || awk -v n="$dt" -v o="$old" 'BEGIN { exit !(n < o) }'; then best[$key]="$dt"; fi
}

# rounds LIST-NAME: every command once per round, order reversed every
# other round.
rounds_of() {
  local -n list="$1"
  local r i n=${#list[@]}
  for ((r = 0; r < rounds; ++r)); do
    echo "round $((r + 1))/$rounds: $1" >&2
    for ((i = 0; i < n; ++i)); do
      local k=$i
      ((r % 2)) && k=$((n - 1 - i))
      IFS='|' read -r task label ours set cmd _ <<<"${list[$k]}"
      run "$1:$k" "$set" "$cmd"
    done
  done
}

rounds_of tasks
# Every output must give the file back, read by our tool and by the
# format's standard program alike.
check() {
  local file="$1" how="$2"
  if ! IN="$data" OUT="$work" bash -c "set -o pipefail; $how \"\$OUT/$file\" | cmp -s - \"\$IN\""; then
    echo "$0: ROUND TRIP MISMATCH: $how on $file" >&2
    status=1
  fi
}
for f in z6t1 z6tn z9tn gzip6 pigz6 pigz9; do
  [[ -s "$work/$f" ]] || continue
  check "$f" "\"$zr\" -d -c"
  have gzip && check "$f" "gzip -d -c"
done
for f in zbz2 lbz2; do
  [[ -s "$work/$f" ]] || continue
  check "$f" "\"$zr\" -d -c"
  have bzip2 && check "$f" "bzip2 -d -c"
done
for f in zlzo lzop1; do
  [[ -s "$work/$f" ]] || continue
  check "$f" "\"$zr\" -d -c"
  have lzop && check "$f" "lzop -d -c"
done
rounds_of dtasks

# ---- Table -------------------------------------------------------------------

out_of() { # the output file a compress command writes
  sed -n 's/.*>"\$OUT\/\([a-z0-9]*\)"$/\1/p' <<<"$1"
}
echo
echo "Data: $(basename "$data"), $size bytes. Tool: $zr ($("$zr" -V 2>/dev/null | head -1 || true))."
echo "CPU: $(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo); pinned sets: 1 CPU = $one_cpu, $T CPUs = $many_cpus."
echo "Best of $rounds interleaved rounds, wall time; MB/s of original bytes."
echo
echo "| task | command | CPUs | best (s) | MB/s | compressed bytes | compressed/original | peer time / ours |"
echo "| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: |"
table() {
  local name="$1" i n
  local -n list="$name"
  n=${#list[@]}
  for ((i = 0; i < n; ++i)); do
    IFS='|' read -r task label ours set cmd reads <<<"${list[$i]}"
    local t="${best[$name:$i]:-fail}" mbps="-" bytes="-" ratio="-" vs=""
    if [[ "$t" != fail ]]; then
      mbps=$(awk -v s="$size" -v t="$t" 'BEGIN { printf "%.1f", (t > 0 ? s / t / 1e6 : 0) }')
    fi
    local file
    if [[ "$name" == tasks ]]; then file="$(out_of "$cmd")"; else file="$reads"; fi
    if [[ -s "$work/$file" ]]; then
      bytes=$(stat -c %s "$work/$file")
      ratio=$(awk -v c="$bytes" -v s="$size" 'BEGIN { printf "%.4f", c / s }')
    fi
    # Ours against the peer row of the same task.
    if [[ "$ours" == 1 && "$t" != fail ]]; then
      local j
      for ((j = 0; j < n; ++j)); do
        IFS='|' read -r task2 _ ours2 _ _ _ <<<"${list[$j]}"
        local t2="${best[$name:$j]:-fail}"
        if [[ "$task2" == "$task" && "$ours2" == 0 && "$t2" != fail ]]; then
          vs=$(awk -v a="$t2" -v b="$t" 'BEGIN { printf "%.2fx", (b > 0 ? a / b : 0) }')
        fi
      done
    fi
    echo "| $task | \`$label\` | $(tr ',' '\n' <<<"$set" | wc -l) | $t | $mbps | $bytes | $ratio | $vs |"
  done
}
table tasks
table dtasks
exit $status
