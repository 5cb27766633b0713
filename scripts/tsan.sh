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
# No rasteriser threads: Mesa synchronises its own with futexes the runtime does not see.
export LP_NUM_THREADS=0
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 report_signal_unsafe=0 suppressions=$PWD/scripts/tsan.supp log_path=$PWD/$build/tsan-report"
rm -f "$build"/tsan-report.*
# Reports go to files (the stress test keeps standard error while it runs); any fails.
status=0
brindor_with_display ctest --test-dir "$build" --output-on-failure -R '^window_test_stress$' || status=1
if ls "$build"/tsan-report.* >/dev/null 2>&1; then
  cat "$build"/tsan-report.* >&2
  status=1
fi
exit $status
