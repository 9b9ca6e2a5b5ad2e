#!/bin/bash
# The whole test suite: a normal build and its tests, the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, and short fuzz runs.
# Every test that touches system paths runs inside the appliance simulator.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/deps.sh
jobs=$(nproc)

echo "== build (release, static updater)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
ninja -C build
file build/updater/updater | grep -q "statically linked" || { echo "updater is not statically linked" >&2; exit 1; }
echo "== tests"
(cd build && ctest -j"$jobs" --output-on-failure)
if command -v qemu-system-x86_64 >/dev/null; then
  echo "== real-peer NVMe test (QEMU)"
  bash scripts/qemu-test.sh
fi

echo "== build (AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKEST_SANITIZE=ON >/dev/null
ninja -C build-san
echo "== tests under the sanitizers"
(cd build-san && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
   ctest -j"$jobs" --output-on-failure)

echo "== fuzz targets (bounded runs)"
bash scripts/fuzz.sh "${KEST_FUZZ_SECONDS:-20}"
echo "== all tests passed"
