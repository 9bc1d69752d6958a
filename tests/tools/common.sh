# Shared by the tool test scripts: a scratch folder removed at exit, and
# sample files. Source it after setting `tool`.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
have() { command -v "$1" >/dev/null 2>&1; }

# Runs the tool with its exit status in $rc and its standard error in
# $work/err, without tripping set -e.
run() {
  rc=0
  "$tool" "$@" 2> "$work/err" || rc=$?
}
expect_rc() {  # expected, what
  [ "$rc" -eq "$1" ] || fail "$2: exit status $rc, expected $1 ($(cat "$work/err"))"
}
expect_lines() {  # count, what
  local n
  n=$(wc -l < "$work/err")
  [ "$n" -eq "$1" ] || fail "$2: $n lines on stderr, expected $1: $(cat "$work/err")"
}
expect_err() {  # text [, what]
  grep -q -- "$1" "$work/err" || fail "${2:-${case:-}}: stderr lacks '$1': $(cat "$work/err")"
}

# Text over two 1 MiB segments, and data that does not compress.
make_samples() {
  mkdir -p "$work/in"
  # yes dies of SIGPIPE once head has enough, which pipefail would report.
  { yes 'the quick brown fox jumps over the lazy dog 0123456789' || true; } | head -c 2500000 > "$work/in/text"
  head -c 200000 /dev/urandom > "$work/in/random"
}
