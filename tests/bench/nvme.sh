#!/bin/bash
# Whole-command timings of kestnvme inside the simulator: each query against
# running the nvme stand-in alone for the same answer, side by side in one run.
#   tests/bench/nvme.sh [RUNS]      (default 200 rounds of every command)
# Uses build-bench (scripts/bench.sh) when it holds kestnvme, else build.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
runs=${1:-200}
build="$top/build-bench"
[ -x "$build/tools/kestnvme/kestnvme" ] || build="$top/build"
[ -x "$build/tools/kestnvme/kestnvme" ] || { echo "nvme.sh: build kestnvme first" >&2; exit 1; }
KEST_SRC="$top" KEST_BUILD="$build" RUNS="$runs" /usr/bin/python3 - <<'PY'
import os, sys, tempfile
sys.path.insert(0, os.path.join(os.environ["KEST_SRC"], "tests", "sim"))
import simlib
import sim_nvme as nv

runs = int(os.environ["RUNS"])
base = tempfile.mkdtemp(prefix="kest-bench-nvme-", dir="/var/tmp")
scn = simlib.Scenario(base)
nv.platform(scn)
nv.install_tool(scn)
nv.disk_data(scn, "nvme0n1", ctrl=nv.id_ctrl(), smart=nv.smart_log(counters={"Power On Hours": 1234}))
kestnvme = nv.kestnvme()
# The four commands take turns in every round, so that a change of load on
# the machine weighs on both columns alike; the calls log is emptied after
# each round so that it stays small.
timer = f"""
import subprocess, time
cmds = {{
    "model-get": ["{kestnvme}", "--model-get", "/dev/nvme0n1"],
    "id-ctrl": ["/usr/sbin/nvme", "--id-ctrl", "--raw-binary", "/dev/nvme0n1"],
    "smart-info-get": ["{kestnvme}", "--smart-info-get", "/dev/nvme0n1"],
    "smart-log": ["/usr/sbin/nvme", "smart-log", "--raw-binary", "/dev/nvme0n1"],
    "help": ["{kestnvme}", "--help"],
}}
total = dict.fromkeys(cmds, 0.0)
for _ in range({runs}):
    for name, argv in cmds.items():
        start = time.perf_counter()
        subprocess.run(argv, stdout=subprocess.DEVNULL, check=True)
        total[name] += time.perf_counter() - start
    open("/sim/out/calls", "w").close()
for name, t in total.items():
    print(name, round(t / {runs} * 1e6))
"""
r = scn.run("/usr/bin/python3", "-c", timer, timeout=3600)
if r.rc != 0:
    sys.exit(f"nvme.sh: run failed: {r.stderr}")
us = dict(line.split() for line in r.stdout.splitlines())
print(f"{'command':<34} {'kestnvme us/run':>16} {'stand-in alone us/run':>22} {'ratio':>7}")
for query, peer in (("model-get", "id-ctrl"), ("smart-info-get", "smart-log")):
    a, b = int(us[query]), int(us[peer])
    print(f"{'--' + query:<34} {a:>16} {b:>22} {a / b:>7.2f}")
print(f"kestnvme --help alone (start-up and library loading, no tool run): {us['help']} us/run")
print(f"({runs} rounds, {os.path.basename(os.environ['KEST_BUILD'])})")
PY
