#!/bin/bash
# Installs everything the build, the tests, the fuzzers, the benchmarks and
# the demo need, from Debian's archive. Run as root.
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
      libgtest-dev libgmock-dev libbenchmark-dev libsodium-dev libjson-c-dev libicu-dev zlib1g-dev
      bubblewrap e2fsprogs dosfstools util-linux xz-utils file python3 python3-pytest
      procps kmod strace
      # the real peer of signed patches (keys, signatures)
      minisign
      # manual pages, Debian packages and their checks
      scdoc man-db groff-base dpkg-dev lintian
      # the real-peer NVMe test in a virtual machine (scripts/qemu-test.sh):
      # linux-image-amd64 only for its kernel image and modules, which the
      # VM boots; nothing here boots the host into it
      qemu-system-x86 linux-image-amd64 busybox-static nvme-cli
      # the power-cut machine's initramfs (scripts/powercut.sh)
      cpio)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
