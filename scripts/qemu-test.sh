#!/bin/bash
# The real-peer test of the NVMe library: kestnvme, libkestnvme and
# libkestcore in a QEMU virtual machine with emulated NVMe controllers,
# against Debian's nvme-cli and the kernel's nvme driver (tests/qemu/).
# Needs qemu-system-x86, linux-image-amd64 and busybox-static (scripts/deps.sh).
# Uses the release build in build/ (made here when missing). About a minute.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build=${KEST_BUILD:-$top/build}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
ninja -C "$build" kestnvme_tool >/dev/null
rm -rf "$build/qemu-tmp"
KEST_BUILD="$build" exec /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/qemu \
  --basetemp="$build/qemu-tmp"
