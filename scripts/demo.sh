#!/usr/bin/env bash
# Sets up, builds and shows what the build holds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

build=${BUILD_DIR:-build-demo}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"

echo
echo "Built libraries:"
find "$build" -name '*.a' -printf '  %P\n' | sort
echo
echo "Trace output of a small program with ZVW_TLG1='ERROR DETAIL':"
ZVW_TLG1='ERROR DETAIL' "$build/tests/platform/trace_probe" 2>&1 | sed 's/^/  /'
