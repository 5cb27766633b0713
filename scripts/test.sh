#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (each under an X server of its
# own), then the unit tests again with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
brindor_install_deps

# Dependencies run one way, as the includes show them.
./scripts/check-layers.sh

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"

# Every test starts an X server of its own (scripts/with-xvfb.sh) with Mesa's software
# renderer, whatever the machine has.
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-asan -DBRINDOR_SANITIZE=ON -DBRINDOR_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-asan --output-on-failure -j "$jobs" -L unit
# Each fuzz target for a bounded time, then the thread stress tests under ThreadSanitizer.
./scripts/fuzz-smoke.sh
./scripts/tsan.sh
# The main job as a user runs it: the demo scene replayed into PNG frames and a sheet.
./scripts/demo.sh
for f in out/demo/frame-0000.png out/demo/frame-0047.png out/demo/sheet.png; do
  [ -s "$f" ] || { echo "demo: $f is missing" >&2; exit 1; }
done
echo "all tests passed"
