#!/usr/bin/env bash
# Checks that dependencies run one way, as the includes show them: rdp/ and platform/ use
# nothing above them, the renderer nothing of the plugin's, and window-system headers stay
# in the layers that own them. Prints every include that breaks a rule and fails.
set -uo pipefail
cd "$(dirname "$0")/.."

status=0
# forbid DIR PATTERN WHY: no source under DIR may have an include line matching PATTERN.
forbid() {
  local dir=$1 pattern=$2 why=$3 hits
  hits=$(grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*$pattern" -r "$dir" \
    --include='*.cpp' --include='*.h' 2>/dev/null)
  if [ -n "$hits" ]; then
    echo "layers: $dir $why:" >&2
    echo "$hits" | sed 's/^/  /' >&2
    status=1
  fi
}

forbid log '"(rdp|renderer|platform|plugin|hosts|tools)/' "is the bottom layer and includes no other"
forbid rdp '"(renderer|platform|plugin|hosts|tools)/' "uses nothing above the front end"
forbid platform '"(rdp|renderer|plugin|hosts|tools)/' "uses nothing above the window layer"
forbid renderer '"(plugin|hosts|platform|tools)/' "uses the front end's types, never the plugin's"
forbid hosts '"renderer/' "only translates onto the plugin's own headers"
forbid rdp '<(GL|X11|mupen64plus)/' "includes no OpenGL, X11 or host API header"
forbid plugin '<(GL|X11|mupen64plus)/' "includes no OpenGL, X11 or host API header"
forbid renderer '<(X11|mupen64plus)/' "includes no window-system or host API header"

[ $status = 0 ] && echo "layers: every include runs one way"
exit $status
