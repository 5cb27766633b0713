#!/usr/bin/env bash
# Times the plugin in the stock mupen64plus core on the load cartridge (3000 random shaded,
# textured, z-buffered triangles a frame, window 640 x 480, speed limiter off): this build's
# plugin against another build's, threaded, async and unthreaded, interleaved run by run so
# that both see the same machine load.
#
#   scripts/bench-m64p.sh OTHER_MUPEN64PLUS_PLUGIN.so [ROUNDS] [FRAMES]
#
# Each run starts the core afresh through m64p-frontend with brindor-m64p-timer as its video
# plugin, which loads the plugin under test and clocks the core thread's calls into it. It
# prints one line per run: round, mode, plugin, frames per second and the core thread's
# milliseconds per frame in the plugin (all, ProcessRDPList, UpdateScreen). Needs an X
# display (run it under scripts/with-xvfb.sh) and a built tree (build/, or BRINDOR_BUILD_DIR).
set -uo pipefail
cd "$(dirname "$0")/.."
build=${BRINDOR_BUILD_DIR:-build}
frontend="$build/tests/m64p/m64p-frontend"
timer="$(pwd)/$build/tests/m64p/brindor-m64p-timer.so"
rom="$build/tests/m64p/brindor-load-3000.z64"
core=/usr/lib/x86_64-linux-gnu/libmupen64plus.so.2
rsp=/usr/lib/x86_64-linux-gnu/mupen64plus/mupen64plus-rsp-hle.so
for f in "$frontend" "$timer" "$rom"; do
  [ -e "$f" ] || { echo "bench-m64p: no $f; build first" >&2; exit 2; }
done
other=${1:?usage: bench-m64p.sh OTHER_MUPEN64PLUS_PLUGIN.so [ROUNDS] [FRAMES]}
rounds=${2:-3}
frames=${3:-200}
mine="$(pwd)/$build/mupen64plus-video-brindor.so"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe
declare -A modeSets=(
  [threaded]="--set Video-Brindor[threaded]=1 --set Video-Brindor[async]=0"
  [async]="--set Video-Brindor[threaded]=1 --set Video-Brindor[async]=1"
  [unthreaded]="--set Video-Brindor[threaded]=0 --set Video-Brindor[async]=0")
for round in $(seq "$rounds"); do
  for mode in threaded async unthreaded; do
    for lib in "$other" "$mine"; do
      # shellcheck disable=SC2086
      out=$(cd "$work" && BRINDOR_TIMED_PLUGIN="$lib" "$OLDPWD/$frontend" --core "$core" \
        --gfx "$timer" --rsp "$rsp" --rom "$OLDPWD/$rom" --out "$work/picture.ppm" \
        --frames 1 --width 640 --height 480 --config "$work" --timed-frames "$frames" \
        ${modeSets[$mode]} 2>&1)
      line=$(grep -o 'frames_per_second=.*' <<<"$out")
      [ -n "$line" ] || { echo "round $round $mode $lib: no figures"; grep -i 'fail\|error' <<<"$out"; continue; }
      settings=$(grep -o 'threaded = [0-9], async = [0-9]' <<<"$out" | head -1)
      echo "round $round $mode $lib $line${settings:+ ($settings)}"
    done
  done
done
