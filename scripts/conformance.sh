#!/usr/bin/env bash
# Replays every case of the conformance set (tests/conformance/) through the built plugin
# and prints how far each last frame agrees with its reference picture, the same comparison
# the ctest test `conformance` makes. Builds nothing: build first.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh

for f in build/brindor-conformance build/brindor-replay build/libbrindor.so; do
  if [ ! -e "$f" ]; then
    echo "conformance.sh: $f is missing; build first:" >&2
    echo "  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build build" >&2
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Without a GPU (or a display), Mesa's software renderer draws.
[ -n "${DISPLAY:-}" ] || export LIBGL_ALWAYS_SOFTWARE=1
brindor_with_display ./build/brindor-conformance --cases tests/conformance \
  --replay build/brindor-replay --work "$work" \
  --artifacts build/test-artifacts/conformance --floor tests/conformance/floor
