#!/bin/bash
# Whole-command timings of kestnvme inside the simulator (the median of each
# command's runs), every command taking its turn in each round so that a
# change of load weighs on all alike:
#  - each query against its unavoidable cost: the start of a trivial C++
#    program plus a C stand-in of the nvme tool answering the same query
#    alone (it writes the same bytes as the simulator's stand-in, which here
#    also answers kestnvme's own calls);
#  - kestnvme --help against a trivial C++ program linked the same way
#    (dynamically, with the C++ library) and a trivial C program.
# kestnvme runs as installed: its libraries in the system library directory
# of the sandbox, found by the loader's default search like the C++ library
# (scripts/bench.sh builds without build-tree RPATH, whose directory probes
# would cost kestnvme alone).
#   tests/bench/nvme.sh [ROUNDS]      (default 300 rounds of every command)
# Uses build-bench (scripts/bench.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
runs=${1:-300}
build=${KEST_BENCH_BUILD:-$top/build-bench}
for t in nvme/libkestnvme.so.1 libcore/libkestcore.so.6 tools/kestnvme/kestnvme tests/bench/nvme_standin_c tests/bench/trivial_c tests/bench/trivial_cpp; do
  [ -x "$build/$t" ] || { echo "nvme.sh: build $t first (scripts/bench.sh)" >&2; exit 1; }
done
KEST_SRC="$top" KEST_BUILD="$build" RUNS="$runs" /usr/bin/python3 - <<'PY'
import os, sys, tempfile
sys.path.insert(0, os.path.join(os.environ["KEST_SRC"], "tests", "sim"))
import simlib
import sim_nvme as nv

build = os.environ["KEST_BUILD"]
runs = int(os.environ["RUNS"])
base = tempfile.mkdtemp(prefix="kest-bench-nvme-", dir="/var/tmp")
scn = simlib.Scenario(base)
nv.platform(scn)
with open(os.path.join(build, "tests/bench/nvme_standin_c"), "rb") as f:
    scn.write("/usr/sbin/nvme", f.read(), 0o755)
nv.disk_data(scn, "nvme0n1", ctrl=nv.id_ctrl(), smart=nv.smart_log(counters={"Power On Hours": 1234}))
for lib in ("nvme/libkestnvme.so.1", "libcore/libkestcore.so.6"):
    with open(os.path.join(build, lib), "rb") as f:
        scn.write("/usr/lib/x86_64-linux-gnu/" + os.path.basename(lib), f.read(), 0o644)
with open(os.path.join(build, "tools/kestnvme/kestnvme"), "rb") as f:
    scn.write("/usr/bin/kestnvme", f.read(), 0o755)
kestnvme = "/usr/bin/kestnvme"
peers = os.path.join(build, "tests/bench")
timer = f"""
import os, time
cmds = {{
    "model-get": ["{kestnvme}", "--model-get", "/dev/nvme0n1"],
    "id-ctrl": ["/usr/sbin/nvme", "--id-ctrl", "--raw-binary", "/dev/nvme0n1"],
    "smart-info-get": ["{kestnvme}", "--smart-info-get", "/dev/nvme0n1"],
    "smart-log": ["/usr/sbin/nvme", "smart-log", "--raw-binary", "/dev/nvme0n1"],
    "help": ["{kestnvme}", "--help"],
    "trivial-cpp": ["{peers}/trivial_cpp"],
    "trivial-c": ["{peers}/trivial_c"],
}}
null = os.open("/dev/null", os.O_WRONLY)
def run(argv):
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, null, 1)])
    _, status = os.waitpid(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"{{argv}} failed")
times = {{name: [] for name in cmds}}
for _ in range({runs}):
    for name, argv in cmds.items():
        start = time.perf_counter()
        run(argv)
        times[name].append(time.perf_counter() - start)
for name, t in times.items():
    t.sort()
    print(name, round(t[len(t) // 2] * 1e6))
"""
r = scn.run("/usr/bin/python3", "-c", timer, timeout=3600)
if r.rc != 0:
    sys.exit(f"nvme.sh: run failed: {r.stderr}")
us = {k: int(v) for k, v in (line.split() for line in r.stdout.splitlines())}
cpp, c = us["trivial-cpp"], us["trivial-c"]
print(f"{'command':<20} {'kestnvme us':>12} {'peer us':>9} {'ratio':>7}  peer")
for query, peer in (("model-get", "id-ctrl"), ("smart-info-get", "smart-log")):
    a, b = us[query], us[peer]
    print(f"{'--' + query:<20} {a:>12} {cpp + b:>9} {a / (cpp + b):>7.2f}  trivial C++ start ({cpp}) + C nvme stand-in {peer} ({b})")
print(f"{'--help':<20} {us['help']:>12} {cpp:>9} {us['help'] / cpp:>7.2f}  trivial C++ program")
print(f"{'--help':<20} {us['help']:>12} {c:>9} {us['help'] / c:>7.2f}  trivial C program")
print(f"({runs} rounds, {os.path.basename(build)}; median us per run, posix_spawn + waitpid from one Python process)")
PY
