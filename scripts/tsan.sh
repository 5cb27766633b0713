#!/usr/bin/env bash
# The thread stress tests under ThreadSanitizer: libbrindor.so and the stress tests built
# with -fsanitize=thread in build-tsan, run under an X server. Any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh

build=build-tsan
jobs=$(nproc)
# clang: gcc does not take atomic_thread_fence under -fsanitize=thread.
CXX=clang++ cmake -S . -B "$build" -DBRINDOR_TSAN=ON -DBRINDOR_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target brindor window_test_stress

export LIBGL_ALWAYS_SOFTWARE=1
export GALLIUM_DRIVER=llvmpipe
# Mesa's rasteriser threads are not instrumented; one keeps the run short.
export LP_NUM_THREADS=1
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 report_signal_unsafe=0"
brindor_with_display ctest --test-dir "$build" --output-on-failure -R '^window_test_stress$'
