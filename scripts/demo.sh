#!/bin/bash
# The main job: build the deliverables and run the updater on a simulated
# appliance, as the appliance's update service would.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build >/dev/null
exec /usr/bin/python3 tests/sim/demo.py
