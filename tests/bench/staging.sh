#!/bin/bash
# Checksum verification and archive staging, each against its peer in the
# same run, inside the simulator with the cksum and xz stand-ins.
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
install -m 755 "$top/tests/sim/standins/cksum" "$scn/root/usr/bin/cksum"
install -m 755 "$top/tests/sim/standins/xz" "$scn/root/usr/bin/xz"
echo "VOLUME_KB=1048576" > "$scn/sim.env"
echo "COLLECT=" >> "$scn/sim.env"
"$top/tests/sim/kestsim" --scenario "$scn" --bind "$top" --bind "$build" -- \
  /usr/bin/python3 "$top/tests/bench/staging_inner.py" "$build/tests/stageprobe" "$top"
