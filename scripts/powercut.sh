#!/bin/bash
# Power cuts during the boot partition stage in a virtual machine (QEMU under
# TCG on virtio disks, the host's Debian kernel, a busybox initramfs): the
# machine is killed at a spread of file-system calls of the update, the disks
# are checked with e2fsck and verified, the machine boots again and the
# updater runs once more. Writes the figures into docs/crash.md. About one
# minute per cut point (12 by default).
#
#   bash scripts/powercut.sh [--points N]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build updater crash_tracer
KEST_SRC="$top" KEST_BUILD="$top/build" /usr/bin/python3 tests/qemu/powercut/powercut.py --doc docs/crash.md "$@"
