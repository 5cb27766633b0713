#!/usr/bin/env bash
# Installs what is missing, builds, and replays the embedded demo scene through the
# plugin into PNG frames under out/demo/, with a contact sheet of all of them.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
brindor_install_deps

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target brindor brindor-replay

out="$PWD/out/demo"
rm -rf "$out"
mkdir -p "$out"
# Without a GPU (or a display), Mesa's software renderer draws.
[ -n "${DISPLAY:-}" ] || export LIBGL_ALWAYS_SOFTWARE=1
brindor_with_display ./build/brindor-replay --out "$out" --sheet "$out/sheet.png"
frames=$(ls "$out"/frame-*.png 2>/dev/null | wc -l)
echo "demo: $frames frames in $out/frame-*.png"
echo "demo: contact sheet $out/sheet.png"
