#!/usr/bin/env bash
# What the tool does to files: a table of cases, each in a folder of its
# own. After every case, each entry that was there before must still be
# there unchanged (content, mode, mtime, device numbers, link target)
# unless the case names it, no entry may appear that the case does not
# expect, and no temporary file may be left anywhere in the folder.
set -euo pipefail
tool="$1"
source "$(dirname "$0")/common.sh"
make_samples
text="$work/in/text"
root=false
[ "$(id -u)" -eq 0 ] && root=true

describe() {
  local p="$1"
  if [ -L "$p" ]; then echo "$p link $(readlink "$p")"
  elif [ -f "$p" ]; then echo "$p file $(stat -c '%a %Y' "$p") $(md5sum < "$p" | cut -c1-32)"
  else echo "$p $(stat -c '%F %a %t:%T' "$p")"
  fi
}
# Records the folder as it is before the tool runs.
freeze() {
  before=()
  local p
  while IFS= read -r p; do before+=("$(describe "$p")"); done < <(find . -mindepth 1 | sort)
}
# Waits up to 30 s for the tool's temporary file to appear (the job is under way).
wait_for_temp() {
  for _ in $(seq 600); do
    compgen -G '.zeroro-*' > /dev/null && return 0
    sleep 0.05
  done
  return 0
}
# may_change: entries that may differ or go; may_appear: entries that may be new.
check_case() {
  local line p
  [ -z "$(find . -name '.zeroro-*')" ] || fail "$case: temporary file left: $(find . -name '.zeroro-*')"
  for line in "${before[@]}"; do
    p="${line%% *}"
    [[ " ${may_change[*]} " == *" $p "* ]] && continue
    [ -e "$p" ] || [ -L "$p" ] || fail "$case: $p was lost"
    [ "$(describe "$p")" = "$line" ] || fail "$case: $p changed: $(describe "$p") (was $line)"
  done
  while IFS= read -r p; do
    [[ " ${before[*]} " == *" $p "* ]] && continue
    [[ " ${may_appear[*]} " == *" $p "* ]] && continue
    fail "$case: unexpected $p left behind"
  done < <(find . -mindepth 1 | sort)
}

# Runs the tool as nobody when we are root: root writes anywhere, and a
# faulty tool must not be able to replace the machine's /dev/null.
unprivileged=true
if $root; then
  # nobody must reach the cases' folders, and a copy of the tool and its
  # libraries (the build tree may be closed to others).
  chmod 755 "$work"
  mkdir "$work/bin"
  cp "$tool" "$work/bin/zeroro"
  ldd "$tool" | awk '/libzeroro/ {print $3}' | xargs -r cp -t "$work/bin"
  chmod -R a+rX "$work/bin"
  as_nobody() {
    LD_LIBRARY_PATH="$work/bin" setpriv --reuid=65534 --regid=65534 --clear-groups "$work/bin/zeroro" "$@"
  }
  unprivileged=false
  have setpriv && as_nobody -V > /dev/null 2>&1 && unprivileged=true
fi
run_unprivileged() {
  rc=0
  if $root; then
    as_nobody "$@" 2> "$work/err" || rc=$?
  else
    "$tool" "$@" 2> "$work/err" || rc=$?
  fi
}

# ---- The cases ----------------------------------------------------------------

case_device_null() {
  $unprivileged || { echo "device_null: skipped (cannot run the tool unprivileged)"; return; }
  chmod 755 .
  cp "$text" f
  "$tool" -c f > f.gz
  chmod 644 f f.gz
  freeze
  run_unprivileged -o /dev/null f
  expect_rc 2 "existing /dev/null without -f"
  expect_err "already exists"
  run_unprivileged -f -o /dev/null f
  expect_rc 0 "-f into /dev/null"
  run_unprivileged -df -o /dev/null f.gz
  expect_rc 0 "-df into /dev/null"
  [ -c /dev/null ] || fail "/dev/null is no longer a character device"
}

case_device_full() {
  $unprivileged || { echo "device_full: skipped (cannot run the tool unprivileged)"; return; }
  chmod 755 .
  cp "$text" f
  chmod 644 f
  freeze
  run_unprivileged -f -o /dev/full f
  expect_rc 1 "-f into /dev/full"
  expect_lines 1 "-f into /dev/full"
  expect_err "/dev/full: write error"
  [ -c /dev/full ] || fail "/dev/full is no longer a character device"
}

# A node of our own (root only): decoding into it, good or bad data, goes
# into the device and never replaces the node.
case_device_node() {
  $root || { echo "device_node: skipped (mknod needs root)"; return; }
  mknod node c 1 3  # the null device
  "$tool" -c "$text" > good.gz
  cp good.gz node.gz
  head -c 5000 good.gz > bad.gz
  freeze
  run -df -o node bad.gz
  expect_rc 1 "corrupt data into a device node"
  run -df node.gz
  expect_rc 0 "decompress onto an existing device node with -f"
  run -d node.gz
  expect_rc 2 "device node as output without -f"
}

case_fifo_output() {
  cp "$text" f
  mkfifo pipe
  freeze
  run -o pipe f
  expect_rc 2 "fifo as output without -f"
  cat pipe > got &
  local reader=$!
  run -f -o pipe f
  wait $reader
  expect_rc 0 "-f into a fifo"
  gzip -dc got | cmp -s - f || fail "fifo reader did not get the compressed file"
  may_appear=(./got)
}

case_same_file() {
  cp "$text" f
  "$tool" -c f > f.gz
  ln f hard
  ln -s f soft
  mkdir sub
  ln -s ../f.gz sub/g.gz
  ln -s g.gz sub/g
  freeze
  local args
  for args in "-f -o f f" "-f -o hard f" "-f -o soft f" "-df -o f.gz f.gz" "-df sub/g.gz" "-f -o ./f ./soft"; do
    # shellcheck disable=SC2086
    run $args
    expect_rc 1 "same file: $args"
    expect_lines 1 "same file: $args"
    expect_err "same file"
  done
  # Standard output appended to the input would never end.
  rc=0
  "$tool" -c f >> f 2> "$work/err" || rc=$?
  expect_rc 1 "standard output is the input"
}

case_existing_output() {
  cp "$text" f
  echo old > f.gz
  ln f.gz old_link
  echo old > real.gz
  ln -s real.gz g.gz
  cp f g
  freeze
  run f
  expect_rc 2 "existing output without -f"
  expect_lines 1 "existing output without -f"
  [ "$(cat f.gz)" = old ] || fail "existing output changed without -f"
  run -f f g
  expect_rc 0 "existing output with -f"
  gzip -dc f.gz | cmp -s - f || fail "-f did not replace the output"
  # Replaced by a rename, so the old file's other name still holds it.
  [ "$(cat old_link)" = old ] || fail "the old output was written in place, not replaced"
  [ -L g.gz ] && [ "$(readlink g.gz)" = real.gz ] || fail "-f replaced a symlink instead of its target"
  gzip -dc real.gz | cmp -s - g || fail "-f through a symlink did not write its target"
  may_change=(./f.gz ./real.gz)
}

case_read_only_folder() {
  # Root writes into read-only folders: the tool runs as nobody.
  $unprivileged || { echo "read_only_folder: skipped (cannot run the tool unprivileged)"; return; }
  chmod 755 .
  mkdir ro
  cp "$text" ro/f
  "$tool" -c "$text" > ro/g.gz
  chmod 644 ro/f ro/g.gz
  chmod 555 ro
  freeze
  run_unprivileged ro/f
  expect_rc 1 "compress into a read-only folder"
  expect_lines 1 "compress into a read-only folder"
  expect_err "ro/f.gz: cannot create"
  run_unprivileged -d ro/g.gz
  expect_rc 1 "decompress into a read-only folder"
  expect_lines 1 "decompress into a read-only folder"
  # Writable again, so that the clean-up can empty it.
  chmod 755 ro
  may_change=(./ro)
}

# A signal while the output is being written: the temporary file goes, an
# existing output and the input stay as they were, and the tool dies of
# the signal. The input comes through a pipe that stays open, so the job
# cannot finish first.
case_interrupt() {
  local sig mode pid feeder num
  head -c 3000000 /dev/urandom > big
  "$tool" -c big > big.gz
  echo old > out
  mkfifo feed
  freeze
  for sig in INT TERM HUP; do
    for mode in "-f -o out -" "-f -T4 -o out -" "-df -o out -"; do
      local src=big
      [[ $mode == -d* ]] && src=big.gz
      # Background jobs of a script start with SIGINT ignored, which the
      # tool rightly keeps; give it the default actions back.
      # shellcheck disable=SC2086
      env --default-signal=INT,TERM,HUP "$tool" $mode < feed 2> "$work/err" &
      pid=$!
      ( head -c 2000000 "$src"; exec sleep 300 ) > feed &
      feeder=$!
      wait_for_temp
      compgen -G '.zeroro-*' > /dev/null || fail "interrupt: no temporary file appeared ($mode)"
      kill -s "$sig" "$pid"
      rc=0
      # (The shell's own "Hangup" job report goes nowhere.)
      { wait "$pid"; } 2> /dev/null || rc=$?
      kill "$feeder" 2> /dev/null || true
      wait "$feeder" 2> /dev/null || true
      num=$(kill -l "$sig")
      expect_rc $((128 + num)) "SIG$sig during '$mode'"
      check_case
    done
  done
}

# A signal taken by one of the library's worker threads, not the main one,
# cleans up the same way.
case_signal_to_worker() {
  have python3 || { echo "signal_to_worker: skipped (no python3)"; return; }
  head -c 3000000 /dev/urandom > big
  mkfifo feed
  freeze
  env --default-signal=INT,TERM,HUP "$tool" -T4 -o out - < feed 2> "$work/err" &
  local pid=$! worker=""
  exec 3> feed
  cat big >&3
  for _ in $(seq 600); do
    worker="$(ls "/proc/$pid/task" 2> /dev/null | grep -vx "$pid" | head -1 || true)"
    [ -n "$worker" ] && compgen -G '.zeroro-*' > /dev/null && break
    sleep 0.05
  done
  if [ -z "$worker" ]; then
    exec 3>&-
    wait "$pid" || true
    echo "signal_to_worker: skipped (the coder started no thread)"
    rm -f out
    return
  fi
  python3 -c 'import ctypes, sys; sys.exit(ctypes.CDLL(None).tgkill(*map(int, sys.argv[1:])))' "$pid" "$worker" 15 ||
    fail "signal_to_worker: tgkill failed"
  rc=0
  wait "$pid" || rc=$?
  exec 3>&-
  expect_rc 143 "SIGTERM to a worker thread"
}

# The same with a named regular file, where the signal can only race the
# job: a job that wins is run again on a larger input.
case_interrupt_file() {
  local size=32 pid
  head -c $((size << 20)) /dev/urandom > big
  freeze
  for _ in 1 2 3; do
    "$tool" --rm -F bzip2 -9 big 2> "$work/err" &
    pid=$!
    for _ in $(seq 600); do
      compgen -G '.zeroro-*' > /dev/null && break
      [ -e big.bz2 ] && break
      sleep 0.02
    done
    kill -s TERM "$pid" 2> /dev/null || true
    rc=0
    wait "$pid" || rc=$?
    [ "$rc" -ne 0 ] && break
    rm -f big.bz2
    size=$((size * 4))
    head -c $((size << 20)) /dev/urandom > big
    freeze
  done
  expect_rc 143 "SIGTERM while compressing a file"
}

# Under nohup (SIGHUP ignored when the tool starts) a hangup changes nothing.
case_hangup_ignored() {
  head -c 1000000 /dev/urandom > big
  mkfifo feed
  freeze
  (trap '' HUP; exec "$tool" -o out - < feed 2> "$work/err") &
  local pid=$!
  exec 3> feed
  cat big >&3
  wait_for_temp
  kill -s HUP "$pid"
  exec 3>&-
  rc=0
  wait "$pid" || rc=$?
  expect_rc 0 "SIGHUP under nohup"
  gzip -dc out | cmp -s - big || fail "SIGHUP under nohup: output"
  may_appear=(./out)
}

# An output that appears while the job runs is not replaced without -f:
# the rename refuses, and the temporary file goes.
case_output_appears() {
  head -c 1000000 /dev/urandom > big
  mkfifo feed
  freeze
  "$tool" -o out - < feed 2> "$work/err" &
  local pid=$!
  exec 3> feed
  cat big >&3
  wait_for_temp
  echo theirs > out
  exec 3>&-
  rc=0
  wait "$pid" || rc=$?
  expect_rc 2 "output made by someone else meanwhile"
  expect_err "out: already exists"
  [ "$(cat out)" = theirs ] || fail "an output made meanwhile was replaced"
  may_appear=(./out)
}

# Closed standard descriptors: files opened later must not take their
# place and receive what was meant for standard output or error.
case_closed_descriptors() {
  cp "$text" f
  freeze
  "$tool" -v f >&- 2>&- || fail "compressing with stdout and stderr closed"
  gzip -dc f.gz | cmp -s - f || fail "output with closed descriptors"
  rc=0
  "$tool" -c f 2> "$work/err" >&- || rc=$?
  expect_rc 1 "-c with standard output closed"
  expect_err "write error"
  rc=0
  "$tool" -d < /dev/null <&- > out 2> "$work/err" || rc=$?
  expect_rc 1 "-d with standard input closed"
  may_appear=(./f.gz ./out)
}

case_mode_and_times() {
  local fmt sfx mode
  # 0600 stays 0600; other modes are carried over too (not left at the
  # temporary file's 0600).
  for fmt in gzip bzip2 lzop; do
    case $fmt in gzip) sfx=.gz mode=600 ;; bzip2) sfx=.bz2 mode=640 ;; lzop) sfx=.lzo mode=755 ;; esac
    cp "$text" "f_$fmt"
    chmod $mode "f_$fmt"
    touch -m -d '2001-02-03 04:05:06' "f_$fmt"
    touch -a -d '2002-03-04 05:06:07' "f_$fmt"
    $root && chown 1234:2345 "f_$fmt"
    local want
    want="$(stat -c '%a %U %G %X %Y' "f_$fmt")"
    "$tool" -F $fmt "f_$fmt"
    [ "$(stat -c '%a %U %G %X %Y' "f_$fmt$sfx")" = "$want" ] ||
      fail "compressed $fmt: $(stat -c '%a %U %G %X %Y' "f_$fmt$sfx"), want $want"
    mv "f_$fmt" "orig_$fmt"
    "$tool" -d "f_$fmt$sfx"
    [ "$(stat -c '%a %U %G %X %Y' "f_$fmt")" = "$want" ] ||
      fail "decompressed $fmt: $(stat -c '%a %U %G %X %Y' "f_$fmt"), want $want"
    cmp -s "f_$fmt" "orig_$fmt" || fail "$fmt round trip through files"
  done
  # Decompressing takes the compressed file's own times, not the header's.
  touch -m -d '2005-06-07 08:09:10' f_gzip.gz
  rm f_gzip
  "$tool" -d f_gzip.gz
  [ "$(stat -c %Y f_gzip)" = "$(stat -c %Y f_gzip.gz)" ] || fail "decompressed mtime is not the .gz file's"
  # Standard output is written to, never chmod'ed or touched.
  cp "$text" g
  chmod 600 g
  touch -d '2001-02-03 04:05:06' g
  echo previous > sink
  chmod 644 sink
  freeze
  "$tool" -c g > sink
  [ "$(stat -c %a sink)" = 644 ] || fail "standard output's mode changed"
  [ "$(stat -c %Y sink)" != "$(stat -c %Y g)" ] || fail "standard output got the input's mtime"
  may_change=(./sink)
}

case_lzop_header() {
  have lzop || { echo "lzop_header: skipped (no lzop)"; return; }
  cp "$text" f
  chmod 640 f
  touch -m -d '2001-02-03 04:05:06' f
  freeze
  "$tool" -F lzop f
  mkdir out
  cp f.lzo out/
  (cd out && lzop -dq f.lzo)
  [ "$(stat -c '%a %Y' out/f)" = "$(stat -c '%a %Y' f)" ] || fail "lzop does not find the mode and mtime in our header"
  cmp -s out/f f || fail "lzop -d of ours"
  may_appear=(./f.lzo ./out ./out/f.lzo ./out/f)
}

case_directory_input() {
  cp "$text" f
  mkdir folder
  freeze
  run folder f
  expect_rc 1 "directory among the inputs"
  expect_lines 1 "directory among the inputs"
  expect_err "folder: is a directory"
  [ -f f.gz ] || fail "the input after the directory was not compressed"
  run -d folder
  expect_rc 1 "directory to decompress"
  expect_err "is a directory"
  may_appear=(./f.gz)
}

case_missing_input() {
  cp "$text" f
  freeze
  run missing f
  expect_rc 1 "missing input"
  expect_lines 1 "missing input"
  expect_err "missing: No such file or directory"
  gzip -dc f.gz | cmp -s - f || fail "the input after the missing one was not compressed"
  may_appear=(./f.gz)
}

case_remove_input() {
  cp "$text" f
  cp "$text" kept_c
  "$tool" -c f > bad.gz
  printf '\x55' | dd of=bad.gz bs=1 seek=$(($(stat -c %s bad.gz) / 2)) conv=notrunc status=none
  { "$tool" -c f; echo junk; } > junk.gz
  cp "$text" junk
  cp "$text" dev_in
  echo old > exists.gz
  cp "$text" exists
  # A device output; as root one of our own, which a fault cannot hurt.
  local sink=/dev/null
  if $root; then
    mknod devnode c 1 3
    sink=./devnode
  fi
  freeze
  run --rm f
  expect_rc 0 "--rm"
  [ ! -e f ] || fail "--rm kept the input"
  gzip -dc f.gz | cmp -s - kept_c || fail "--rm output"
  run --rm -c kept_c > /dev/null
  [ -e kept_c ] || fail "--rm removed the input of -c"
  run -d --rm bad.gz
  expect_rc 1 "--rm of a corrupt file"
  [ -e bad.gz ] || fail "--rm removed a file that did not decode"
  run -df --rm junk.gz
  expect_rc 2 "--rm with trailing garbage"
  [ -e junk.gz ] || fail "--rm removed an input whose tail was not decoded"
  run -f --rm -o "$sink" dev_in
  expect_rc 0 "--rm with a device output"
  [ -e dev_in ] || fail "--rm removed an input whose output went to a device"
  run --rm exists
  expect_rc 2 "--rm with an existing output"
  [ -e exists ] || fail "--rm removed an input that was not coded"
  may_change=(./f ./junk)
  may_appear=(./f.gz)
}

case_test_mode() {
  local fmt
  cp "$text" f
  for fmt in gzip zlib bzip2 lzop; do "$tool" -F $fmt -c f > "good.$fmt"; done
  head -c $(($(stat -c %s good.gzip) / 2)) good.gzip > short.gz
  cp good.bzip2 flip.bz2
  printf '\x55' | dd of=flip.bz2 bs=1 seek=$(($(stat -c %s flip.bz2) / 2)) conv=notrunc status=none
  freeze
  run -t good.gzip good.bzip2 good.lzop
  expect_rc 0 "-t on good files"
  expect_lines 0 "-t on good files"
  run -t -F zlib good.zlib
  expect_rc 0 "-t on zlib"
  run -tv good.gzip
  expect_err "good.gzip: OK"
  for bad in short.gz flip.bz2; do
    run -t "$bad"
    expect_rc 1 "-t on $bad"
    expect_lines 1 "-t on $bad"
    expect_err "$bad"
  done
}

case_list() {
  local fmt
  cp "$text" f
  cp "$work/in/random" r
  "$tool" -c f > f.gz
  "$tool" -c r > r.gz
  "$tool" -F bzip2 -c f > f.bz2
  "$tool" -F lzop -c f > f.lzo
  freeze
  "$tool" -l f.gz r.gz f.bz2 f.lzo > listing
  local f_size r_size
  f_size=$(stat -c %s f)
  r_size=$(stat -c %s r)
  local -a want=(
    "$(stat -c %s f.gz) $f_size f"
    "$(stat -c %s r.gz) $r_size r"
    "$(stat -c %s f.bz2) $f_size f"
    "$(stat -c %s f.lzo) $f_size f"
    "$(($(stat -c %s f.gz) + $(stat -c %s r.gz) + $(stat -c %s f.bz2) + $(stat -c %s f.lzo))) $((3 * f_size + r_size)) (totals)"
  )
  [ "$(awk 'NR > 1 {print $1, $2, $4}' listing)" = "$(printf '%s\n' "${want[@]}")" ] ||
    fail "-l printed: $(cat listing); want sizes: ${want[*]}"
  head -1 listing | grep -q "compressed *uncompressed *ratio *uncompressed_name" || fail "-l header"
  # gzip's own listing of our file has the same sizes.
  [ "$(gzip -l f.gz | awk 'NR==2 {print $1, $2}')" = "$(awk 'NR==2 {print $1, $2}' listing)" ] ||
    fail "-l differs from gzip -l"
  may_appear=(./listing)
}

cases="device_null device_full device_node fifo_output same_file existing_output read_only_folder
       interrupt signal_to_worker interrupt_file hangup_ignored output_appears closed_descriptors mode_and_times lzop_header directory_input missing_input remove_input
       test_mode list"
for case in $cases; do
  mkdir "$work/case_$case"
  cd "$work/case_$case"
  before=()
  may_change=()
  may_appear=()
  "case_$case"
  check_case
  cd "$work"
done
echo "tool files tests passed"
