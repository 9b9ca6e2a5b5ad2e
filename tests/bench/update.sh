#!/bin/bash
# The updater's own share of a whole update, and its size.
#  - An ordinary update on a simulated appliance (real boot partition images,
#    a 20 MB system archive decompressed into place, two packages), several
#    times, each on a fresh scenario. For each run: the updater's wall time;
#    the specified pause (one 5-second wait of the boot image verification);
#    its children's CPU time and its own CPU time, read from /proc/PID/stat
#    while the finished updater is still a zombie. Its own share is printed
#    as its own CPU time and as wall time minus the pause minus its
#    children's CPU time (an upper bound: it includes waiting).
#  - The updater's size as built and stripped, against the same build with
#    ICU removed altogether (updater_noicu: no loader, no dlopen).
#   tests/bench/update.sh [RUNS]      (default 3)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
runs=${1:-3}
build=${KEST_BENCH_BUILD:-$top/build-bench}
for t in updater/updater tests/bench/updater_noicu; do
  [ -x "$build/$t" ] || { echo "update.sh: build $t first (scripts/bench.sh)" >&2; exit 1; }
done
tmp=$(mktemp -d /var/tmp/kest-bench-update.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
strip -o "$tmp/updater.stripped" "$build/updater/updater"
strip -o "$tmp/noicu.stripped" "$build/tests/bench/updater_noicu"
built=$(stat -c %s "$build/updater/updater")
stripped=$(stat -c %s "$tmp/updater.stripped")
noicu=$(stat -c %s "$tmp/noicu.stripped")
awk -v b="$built" -v s="$stripped" -v n="$noicu" 'BEGIN {
  printf "updater size: %d bytes as built, %d bytes (%.2f MiB) stripped\n", b, s, s / 1048576
  printf "ratio updater stripped / updater without ICU stripped (%d bytes): %.3f\n", n, s / n
}'
KEST_SRC="$top" KEST_BUILD="$build" RUNS="$runs" /usr/bin/python3 - <<'PY'
import os, shutil, sys, tempfile
sys.path.insert(0, os.path.join(os.environ["KEST_SRC"], "tests", "sim"))
import simlib
import sim_sequence as ss

timer = f"""
import os, time
updater = {simlib.binary("updater/updater")!r}
t = time.monotonic()
pid = os.posix_spawn(updater, [{ss.ARGV0!r}], os.environ)
os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)
wall = time.monotonic() - t
with open(f"/proc/{{pid}}/stat") as f:
    fields = f.read().rsplit(")", 1)[1].split()
_, status = os.waitpid(pid, 0)
tick = os.sysconf("SC_CLK_TCK")
own = (int(fields[11]) + int(fields[12])) / tick
children = (int(fields[13]) + int(fields[14])) / tick
print(os.waitstatus_to_exitcode(status), round(wall, 3), own, children)
"""
pause = 5.0
rows = []
for i in range(int(os.environ["RUNS"])):
    base = tempfile.mkdtemp(prefix="kest-bench-update-", dir="/var/tmp")
    scn = simlib.Scenario(base)
    ss.appliance(scn)
    ss.patch(scn, system_kb=20480, packages=2)
    r = scn.run("/usr/bin/python3", "-c", timer, timeout=600)
    shutil.rmtree(base, ignore_errors=True)
    if r.rc != 0:
        sys.exit(f"update.sh: run failed: {r.stderr}")
    rc, wall, own, children = r.stdout.split()
    if rc != "0":
        sys.exit(f"update.sh: the update failed with {rc}")
    rows.append((float(wall), float(own), float(children)))
print(f"{'run':<4} {'wall s':>7} {'pause s':>8} {'children CPU s':>15} {'own CPU s':>10} {'wall-pause-children s':>22}")
for i, (wall, own, children) in enumerate(rows, 1):
    print(f"{i:<4} {wall:>7.3f} {pause:>8.1f} {children:>15.2f} {own:>10.2f} {wall - pause - children:>22.3f}")
best = min(rows, key=lambda r: r[0])
print(f"updater's own share of a whole update (fastest run): {best[1]:.2f} s CPU, "
      f"at most {best[0] - pause - best[2]:.3f} s of wall time outside the pause and its children")
PY
