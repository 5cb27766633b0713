#!/usr/bin/env bash
# Replays every capture the project keeps (the demo scene, the fuzz corpus's captures and
# the conformance set) under each settings mode with brindor-replay --digest.
#
#   scripts/digests.sh record            writes tests/digest/MODE/NAME.digest
#   scripts/digests.sh check [MODE ...]  compares against them; the differing lines
#                                        are left under build/test-artifacts/digests
#
# Needs a built tree (build/) and an X display (the tests run it under Xvfb).
set -uo pipefail
cd "$(dirname "$0")/.."
build=${BRINDOR_BUILD_DIR:-build}
replay="$build/brindor-replay"
[ -x "$replay" ] || { echo "digests: no $replay; build first" >&2; exit 2; }

declare -A modeOptions=(
  [default]=""
  [threaded0]="--threaded 0"
  [async1]="--async 1"
  [lowres1]="--lowres 1"
  [hiresfb0]="--hires-fb 0"
  [forceswap1]="--force-swap 1"
)
allModes="default threaded0 async1 lowres1 hiresfb0 forceswap1"

action=${1:-check}
shift || true
modes=${*:-$allModes}

captures() {
  echo "demo-scene:"
  for f in tests/fuzz/corpus/capture/*.brcap; do echo "fuzz-$(basename "$f" .brcap):$f"; done
  for f in tests/conformance/*.brcap; do echo "conf-$(basename "$f" .brcap):$f"; done
}

status=0
for mode in $modes; do
  [ -n "${modeOptions[$mode]+set}" ] || { echo "digests: unknown mode $mode" >&2; exit 2; }
  if [ "$action" = record ]; then
    dir="tests/digest/$mode"
  else
    dir="$build/test-artifacts/digests/$mode"
  fi
  rm -rf "$dir"
  mkdir -p "$dir"
  differing=0
  total=0
  while IFS=: read -r name file; do
    total=$((total + 1))
    # shellcheck disable=SC2086
    if ! "$replay" $file --digest "$dir/$name.digest" --quiet ${modeOptions[$mode]} \
      >"$dir/$name.log" 2>&1; then
      echo "digests: $mode $name: the replay failed:" >&2
      tail -5 "$dir/$name.log" >&2
      status=1
      continue
    fi
    rm -f "$dir/$name.log"
    [ "$action" = record ] && continue
    if ! diff -q "tests/digest/$mode/$name.digest" "$dir/$name.digest" >/dev/null 2>&1; then
      differing=$((differing + 1))
      diff "tests/digest/$mode/$name.digest" "$dir/$name.digest" >"$dir/$name.diff" 2>&1
      echo "digests: $mode $name differs; first differing lines:" >&2
      head -6 "$dir/$name.diff" >&2
      status=1
    else
      rm -f "$dir/$name.digest"
    fi
  done < <(captures)
  if [ "$action" = record ]; then
    echo "digests: $mode: $total recorded in $dir"
  else
    echo "digests: $mode: $((total - differing)) of $total identical"
  fi
done
exit $status
