#!/bin/bash
# Builds the libFuzzer targets with clang and runs each for the given number
# of seconds (default 10) over its seed corpus in tests/fuzz/corpus/<target>.
# For longer runs: scripts/fuzz.sh 3600
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
secs=${1:-10}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKEST_FUZZ=ON -DKEST_TESTS=OFF >/dev/null
ninja -C build-fuzz fuzz_all
shopt -s nullglob
# Fuzzers that need files keep them in a private directory: on tmpfs when
# the machine has one (about eight times the executions per second of a disk
# directory for the targets that read files), else in the build tree.
scratch=$(mktemp -d /dev/shm/kestfuzz.XXXXXX 2>/dev/null) || { mkdir -p build-fuzz; scratch=$(mktemp -d build-fuzz/tmp.XXXXXX); }
trap 'rm -rf "$scratch"' EXIT
export TMPDIR="$scratch"
for t in build-fuzz/tests/fuzz/fuzz_*; do
  [ -x "$t" ] || continue
  name=$(basename "$t")
  corpus="tests/fuzz/corpus/${name#fuzz_}"
  work=$(mktemp -d build-fuzz/corpus-XXXXXX)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  echo "-- $name (${secs}s)"
  # Fuzz targets only touch memory; they run outside the simulator.
  "$t" -max_total_time="$secs" -print_final_stats=1 -artifact_prefix="$work/" "$work" 2>&1 | grep -E 'DONE|stat::number_of_executed_units|ERROR|SUMMARY' || true
  "$t" -runs=0 "$work" >/dev/null 2>&1 || { echo "$name: crash" >&2; exit 1; }
  rm -rf "$work"
done
