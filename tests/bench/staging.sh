#!/bin/bash
# Checksum verification and archive staging, each against its peer in the
# same run, inside the simulator: the C cksum stand-in (built by
# scripts/bench.sh) serves as the platform's cksum for the verifier and for
# its peer; xz is Debian's for both the staging and its peer.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${KEST_BUILD:-$top/build}
if [ ! -x "$build/tests/stageprobe" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  ninja -C "$build" stageprobe >/dev/null
fi
scn=$(mktemp -d /var/tmp/kest-bench-staging.XXXXXX)
trap 'rm -rf "$scn"' EXIT
mkdir -p "$scn/root/usr/bin"
cksum_c=${KEST_BENCH_BUILD:-$top/build-bench}/tests/bench/cksum_standin_c
[ -x "$cksum_c" ] || { echo "staging.sh: build cksum_standin_c first (scripts/bench.sh)" >&2; exit 1; }
install -m 755 "$cksum_c" "$scn/root/usr/bin/cksum"
echo "VOLUME_KB=1048576" > "$scn/sim.env"
echo "COLLECT=" >> "$scn/sim.env"
"$top/tests/sim/kestsim" --scenario "$scn" --bind "$top" --bind "$build" -- \
  /usr/bin/python3 "$top/tests/bench/staging_inner.py" "$build/tests/stageprobe" "$top"
