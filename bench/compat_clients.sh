#!/usr/bin/env bash
# Real clients with and without the compatibility libraries preloaded:
# Python's zlib and bz2 modules, pigz, bzip2 and lzop on the corpus. Each
# round runs every case once each way, alternating which goes first; the
# table shows the median times and system/ours (above 1: ours is faster).
#
#   bench/compat_clients.sh [ROUNDS]      (default 5)
#
# Uses the release build in $ZR_COMPAT_BUILD, build-release or build (built
# here when missing) and the corpus in ../shared/corpus (generated data when
# absent). Not part of CI.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
rounds="${1:-5}"
py=/usr/bin/python3.11
build="${ZR_COMPAT_BUILD:-}"
if [ -z "$build" ]; then
  for b in build-release build; do
    [ -f "$b/CMakeCache.txt" ] && { build="$b"; break; }
  done
fi
if [ -z "$build" ]; then
  build=build
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j 4 --target zeroro_z zeroro_bz2 zeroro_lzo2 >/dev/null
build="$(cd "$build" && pwd)"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/compat-bench.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT

"$py" - "$build" "$tmp" "$rounds" "$root/../shared/corpus" <<'EOF'
import os, random, statistics, subprocess, sys, time

build, tmp, rounds, corpus = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
libs = {
    "z": f"{build}/src/compat/zlib/libzeroro-z.so.1",
    "bz2": f"{build}/src/compat/bz2/libzeroro-bz2.so.1.0",
    "lzo2": f"{build}/src/compat/lzo2/libzeroro-lzo2.so.2",
}
py = sys.executable

files = []
if os.path.isdir(corpus):
    files = sorted(os.path.join(corpus, f) for f in os.listdir(corpus) if os.path.isfile(os.path.join(corpus, f)))
if not files:
    r = random.Random(1)
    words = [bytes(r.choice(b"etaoinshrdlu") for _ in range(r.randint(2, 9))) for _ in range(3000)]
    for name, data in [("text", b" ".join(r.choice(words) for _ in range(400000))),
                       ("random", bytes(r.getrandbits(8) for _ in range(300000)))]:
        path = os.path.join(tmp, name)
        open(path, "wb").write(data)
        files.append(path)
total = sum(os.path.getsize(f) for f in files)
big = os.path.join(tmp, "big")
with open(big, "wb") as out:
    for _ in range(4):
        for f in files:
            out.write(open(f, "rb").read())

# The compressed inputs are made once by the system libraries, so both sides
# decode the same bytes.
import bz2, zlib
listing = os.path.join(tmp, "files")
open(listing, "w").write("\n".join(files))
for f in files:
    d = open(f, "rb").read()
    open(f"{tmp}/{os.path.basename(f)}.z", "wb").write(zlib.compress(d, 6))
    open(f"{tmp}/{os.path.basename(f)}.bz2", "wb").write(bz2.compress(d, 9))
subprocess.run(["gzip", "-6", "-k", "-c", big], stdout=open(big + ".gz", "wb"), check=True)
subprocess.run(["bzip2", "-9", "-c", big], stdout=open(big + ".bz2", "wb"), check=True)
subprocess.run(["lzop", "-3", "-c", big], stdout=open(big + ".lzo", "wb"), check=True)

# Python cases time themselves (the module work only, not the start-up).
py_case = r'''
import bz2, os, sys, time, zlib
op, listing, tmp = sys.argv[1], sys.argv[2], sys.argv[3]
files = open(listing).read().split("\n")
if op == "zc":
    items = [open(f, "rb").read() for f in files]; fn = lambda d: zlib.compress(d, 6)
elif op == "zd":
    items = [open(f"{tmp}/{os.path.basename(f)}.z", "rb").read() for f in files]; fn = zlib.decompress
elif op == "bc":
    items = [open(f, "rb").read() for f in files]; fn = lambda d: bz2.compress(d, 9)
else:
    items = [open(f"{tmp}/{os.path.basename(f)}.bz2", "rb").read() for f in files]; fn = bz2.decompress
reps = 3 if op[0] == "b" else 10
t0 = time.perf_counter()
for _ in range(reps):
    for d in items:
        fn(d)
print((time.perf_counter() - t0) / reps)
'''

def py_runner(op):
    def run(env):
        out = subprocess.run([py, "-c", py_case, op, listing, tmp], env=env, check=True,
                             capture_output=True, text=True).stdout
        return float(out)
    return run

def cmd_runner(argv, stdin=None):
    def run(env):
        out = open(os.path.join(tmp, "out"), "wb")
        t0 = time.perf_counter()
        subprocess.run(argv, env=env, check=True, stdout=out, stdin=open(stdin, "rb") if stdin else None)
        return time.perf_counter() - t0
    return run

cases = [
    ("python zlib.compress(level=6)", "z", py_runner("zc"), total),
    ("python zlib.decompress", "z", py_runner("zd"), total),
    ("python bz2.compress(9)", "bz2", py_runner("bc"), total),
    ("python bz2.decompress", "bz2", py_runner("bd"), total),
    ("pigz -p 4 -6", "z", cmd_runner(["pigz", "-p", "4", "-6", "-c", big]), os.path.getsize(big)),
    ("pigz -d", "z", cmd_runner(["pigz", "-dc", big + ".gz"]), os.path.getsize(big)),
    ("bzip2 -9", "bz2", cmd_runner(["bzip2", "-9", "-c", big]), os.path.getsize(big)),
    ("bzip2 -d", "bz2", cmd_runner(["bzip2", "-dc", big + ".bz2"]), os.path.getsize(big)),
    ("lzop -3", "lzo2", cmd_runner(["lzop", "-3", "-c", big]), os.path.getsize(big)),
    ("lzop -d", "lzo2", cmd_runner(["lzop", "-dc", big + ".lzo"]), os.path.getsize(big)),
]
base_env = dict(os.environ)
base_env.pop("LD_PRELOAD", None)
times = {name: ([], []) for name, *_ in cases}
for r in range(rounds):
    for name, lib, run, _ in cases:
        pre = dict(base_env, LD_PRELOAD=libs[lib])
        order = [(0, base_env), (1, pre)] if r % 2 == 0 else [(1, pre), (0, base_env)]
        for side, env in order:
            times[name][side].append(run(env))
print(f"{rounds} rounds, {total} corpus bytes ({len(files)} files), {os.path.getsize(big)} bytes for the programs")
print(f"{'client':34} {'system MB/s':>12} {'ours MB/s':>10} {'system/ours':>12}")
for name, _, _, nbytes in cases:
    sys_t, our_t = (statistics.median(v) for v in times[name])
    print(f"{name:34} {nbytes / sys_t / 1e6:12.1f} {nbytes / our_t / 1e6:10.1f} {sys_t / our_t:11.2f}x")
EOF
