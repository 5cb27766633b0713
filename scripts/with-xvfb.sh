#!/usr/bin/env bash
# Runs a command under an X server of its own (Xvfb on a free display number), so tests
# that create windows and read them back never see another test's windows.
# With --wm first, a window manager (jwm) runs on that server too, as on a desktop, and
# tests wait until it manages windows (TestXObserver::waitForWindowManager).
set -u
wm=0
if [ "${1:-}" = "--wm" ]; then
  wm=1
  shift
fi
dir=$(mktemp -d)
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 +extension GLX -nolisten tcp -noreset \
  3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
# Xvfb writes its display number once it accepts connections.
if ! read -r number <"$dir/display"; then
  echo "with-xvfb: Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  rm -rf "$dir"
  exit 1
fi
wmpid=""
if [ "$wm" = 1 ]; then
  if ! command -v jwm >/dev/null; then
    echo "with-xvfb: jwm is not installed (scripts/deps.sh lists it)" >&2
    kill "$xvfb" 2>/dev/null
    rm -rf "$dir"
    exit 1
  fi
  # A bare configuration: no tray or menus that take part of the display.
  cat >"$dir/jwmrc" <<'JWM'
<?xml version="1.0"?>
<JWM>
  <Desktops width="1" height="1"/>
  <FocusModel>click</FocusModel>
</JWM>
JWM
  DISPLAY=":$number" jwm -f "$dir/jwmrc" 2>"$dir/jwm.log" &
  wmpid=$!
fi
DISPLAY=":$number" BRINDOR_TEST_WM="$wm" "$@"
status=$?
[ -n "$wmpid" ] && kill "$wmpid" 2>/dev/null && wait "$wmpid" 2>/dev/null
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
rm -rf "$dir"
exit $status
