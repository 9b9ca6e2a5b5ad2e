#!/bin/bash
# Signed patches, against their peers in the same run, inside the simulator:
#  - copy-and-hash of a patch into a private folder (one pass) against
#    `cp -r --reflink=never` followed by `b2sum` over the same patch;
#  - the check of an already copied patch (the recovery check of -a:
#    signature and every file's hash) against `b2sum` over the same files;
#  - the stripped size the signed-patch code adds to the static updater
#    (updater against updater_nosigned, built by scripts/bench.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${KEST_BUILD:-$top/build}
bench=${KEST_BENCH_BUILD:-$top/build-bench}
if [ ! -x "$build/tests/signed_probe" ] || [ ! -x "$build/tools/kestsign/kestsign" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  ninja -C "$build" signed_probe kestsign >/dev/null
fi
for t in updater/updater tests/bench/updater_nosigned; do
  [ -x "$bench/$t" ] || { echo "signed.sh: build $t first (scripts/bench.sh)" >&2; exit 1; }
done
tmp=$(mktemp -d /var/tmp/kest-bench-signed.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
strip -o "$tmp/updater.stripped" "$bench/updater/updater"
strip -o "$tmp/nosigned.stripped" "$bench/tests/bench/updater_nosigned"
with=$(stat -c %s "$tmp/updater.stripped")
without=$(stat -c %s "$tmp/nosigned.stripped")
awk -v w="$with" -v n="$without" 'BEGIN {
  printf "updater stripped: %d bytes; without signed patches: %d bytes\n", w, n
  printf "ratio signed patches grow the stripped updater by %d bytes = %.3f MB (target at most 0.25 MB)\n", w - n, (w - n) / 1e6
}'
echo "VOLUME_KB=1048576" > "$tmp/sim.env"
echo "COLLECT=" >> "$tmp/sim.env"
"$top/tests/sim/kestsim" --scenario "$tmp" --bind "$top" --bind "$build" -- \
  /usr/bin/python3 "$top/tests/bench/signed_inner.py" "$build/tests/signed_probe" "$build/tools/kestsign/kestsign" "$top"
