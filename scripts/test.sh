#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the suite under an X server
# (Xvfb when there is no display), then the unit tests again with AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
brindor_install_deps

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"

# Mesa's software renderer draws in tests, whatever the machine has.
export LIBGL_ALWAYS_SOFTWARE=1
export GALLIUM_DRIVER=llvmpipe
brindor_with_display ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-asan -DBRINDOR_SANITIZE=ON -DBRINDOR_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
brindor_with_display ctest --test-dir build-asan --output-on-failure -j "$jobs" -L unit
echo "all tests passed"
