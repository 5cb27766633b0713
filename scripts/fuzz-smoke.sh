#!/usr/bin/env bash
# The fuzz smoke of ./scripts/test.sh: builds the libFuzzer targets of tests/fuzz with clang
# in build-fuzz and runs each one for a bounded time, starting from its seed corpus and the
# reproducers of faults found before. A crash (or an OpenGL error, which the targets treat
# as one) fails the run and prints where the reproducer was saved.
#   FUZZ_SECONDS=N  seconds per target (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh

seconds=${FUZZ_SECONDS:-20}
build=build-fuzz
jobs=$(nproc)
targets="commands settings capture"

CXX=clang++ cmake -S . -B "$build" -DBRINDOR_FUZZ=ON -DBRINDOR_BENCH=OFF >/dev/null
# shellcheck disable=SC2046
cmake --build "$build" -j "$jobs" --target $(for t in $targets; do echo "fuzz_$t"; done)

export LIBGL_ALWAYS_SOFTWARE=1
export GALLIUM_DRIVER=llvmpipe
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
crashes="$PWD/$build/crashes"
mkdir -p "$crashes"
failed=0
for t in $targets; do
  # Inputs found on this machine stay in the build directory; the repository keeps only
  # the small seed corpora and the reproducers.
  work="$PWD/$build/corpus/$t"
  mkdir -p "$work"
  cp -n tests/fuzz/corpus/"$t"/* "$work"/ 2>/dev/null || true
  # The reproducers of faults found, where a target has any (git keeps no empty folder).
  inputs=("$work")
  if compgen -G "tests/fuzz/regress/$t/*" >/dev/null; then inputs+=("tests/fuzz/regress/$t"); fi
  log="$PWD/$build/fuzz-$t.log"
  echo "fuzz smoke: $t for ${seconds}s"
  if ! brindor_with_display "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=60 \
      -rss_limit_mb=4096 -artifact_prefix="$crashes/$t-" "${inputs[@]}" \
      >"$log" 2>&1; then
    failed=1
    echo "fuzz smoke: $t FAILED; output in $log" >&2
    grep -E "ERROR|runtime error|SUMMARY|OpenGL error" "$log" | head -20 >&2 || true
    grep "Test unit written to" "$log" | sed 's/.*Test unit written to /fuzz smoke: reproducer: /' >&2 || true
  else
    grep -E "^Done [0-9]+ runs" "$log" | sed "s/^/fuzz smoke: $t: /" || true
  fi
done
exit $failed
