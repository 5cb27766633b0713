#!/usr/bin/env bash
# Runs the frame benchmark (bench/frame.cpp) on this build's plugin and on another
# build's, interleaved configuration by configuration, so both see the same machine load.
#
#   scripts/bench-frames.sh OTHER_LIBBRINDOR.so [ROUNDS] [FILTER]
#
# Prints one line per run: the library, the configuration and its counters. Needs an X
# display (run it under scripts/with-xvfb.sh) and a built tree (build/, or BRINDOR_BUILD_DIR).
set -uo pipefail
cd "$(dirname "$0")/.."
build=${BRINDOR_BUILD_DIR:-build}
bench="$build/bench/bench_frame"
[ -x "$bench" ] || { echo "bench-frames: no $bench; build first" >&2; exit 2; }
other=${1:?usage: bench-frames.sh OTHER_LIBBRINDOR.so [ROUNDS] [FILTER]}
rounds=${2:-1}
filter=${3:-BM_Frame}
mine="$(pwd)/$build/libbrindor.so"
configs=$("$bench" --benchmark_list_tests --benchmark_filter="$filter" 2>/dev/null | grep '^BM_')
for round in $(seq "$rounds"); do
  for config in $configs; do
    for lib in "$other" "$mine"; do
      line=$(BRINDOR_BENCH_LIB="$lib" "$bench" --benchmark_filter="^${config}\$" \
        --benchmark_min_time=1 2>/dev/null | grep '^BM_')
      fps=$(grep -o 'frames_per_second=[0-9.k]*' <<<"$line")
      ms=$(grep -o 'plugin_ms_per_frame=[0-9.k]*' <<<"$line")
      rest=$(grep -o '[a-zA-Z_]*_per_frame=[0-9.k]*\|tex_parameters_max[a-z_]*=[0-9.k]*' <<<"$line" |
        grep -v plugin_ms | tr '\n' ' ')
      echo "round $round $config $lib $fps $ms $rest"
    done
  done
done
