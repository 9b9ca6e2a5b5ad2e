#!/bin/bash
# Benchmarks: each prints its figures and the ratio against its peer measured
# in the same run. Not part of the test command.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEST_BENCH=ON -DKEST_TESTS=OFF >/dev/null
ninja -C build-bench
shopt -s nullglob
for b in build-bench/tests/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  tests/sim/kestsim --bind "$top" -- "$top/$b" --benchmark_counters_tabular=true
done
for s in tests/bench/*.sh; do
  echo "== $(basename "$s" .sh)"
  bash "$s"
done
