#!/bin/bash
# Benchmarks: each against its peer measured in the same run, ours and the
# peer interleaved (Google Benchmark programs: repetitions in random order,
# medians; whole-command timings: rounds in which every command takes its
# turn). Prints every figure, then all the ratios together. Not part of the
# test command.
#   scripts/bench.sh [REPETITIONS]      (default 5)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
reps=${1:-5}
bash scripts/deps.sh
# No build-tree RPATH: kestnvme is timed as installed (tests/bench/nvme.sh).
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEST_BENCH=ON -DKEST_TESTS=OFF \
  -DCMAKE_SKIP_BUILD_RPATH=ON >/dev/null
ninja -C build-bench
log=$(mktemp /var/tmp/kest-bench.XXXXXX)
trap 'rm -f "$log"' EXIT
{
  echo "== $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg)"
  shopt -s nullglob
  for b in build-bench/tests/bench/bench_*; do
    [ -x "$b" ] || continue
    echo "== $(basename "$b")"
    tests/sim/kestsim --bind "$top" -- "$top/$b" --benchmark_color=false \
      --benchmark_enable_random_interleaving=true --benchmark_repetitions="$reps" \
      --benchmark_display_aggregates_only=true
  done
  for s in tests/bench/*.sh; do
    echo "== $(basename "$s" .sh)"
    KEST_BENCH_BUILD="$top/build-bench" bash "$s"
  done
} 2>&1 | tee "$log"
echo
echo "== all ratios (ours / peer; below 1 means faster than the peer)"
grep -aE "^ratio|; ratio|^--[a-z]" "$log" || true
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
