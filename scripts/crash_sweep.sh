#!/bin/bash
# Full crash sweep: kills the updater's whole process tree at every kill point
# of the spread (every mount, unmount, rename, unlink and sync, the first and
# last write of every boot image, backup, staged and recovery file), for a
# successful update, one whose verification fails and one whose archive is
# moved, restarts it each time and checks the end. Writes the table into
# docs/crash.md (between its sweep markers). Takes about ten minutes.
#
#   bash scripts/crash_sweep.sh [--sample N] [--kinds success,verify_fail,moved]
#   bash scripts/crash_sweep.sh --faults [--kinds ...]   # a failing call instead of a kill (docs/crash.md)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build updater crash_tracer
KEST_SRC="$top" KEST_BUILD="$top/build" /usr/bin/python3 tests/sim/crash/sweep.py --doc docs/crash.md "$@"
