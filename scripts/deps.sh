# Installs the Debian packages brindor needs; sourced by the README's scripts.
# As root: apt-get install what is missing. Otherwise: print the line and stop.
BRINDOR_PACKAGES="g++ cmake make pkg-config libgl-dev libglew-dev libsdl1.2-compat-dev libx11-dev
  libpng-dev libgtest-dev libbenchmark-dev xvfb xauth clang libclang-rt-14-dev
  libmupen64plus-dev libmupen64plus2 mupen64plus-rsp-hle binutils-mips-linux-gnu jwm"

brindor_install_deps() {
  local missing=""
  for p in $BRINDOR_PACKAGES "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
  done
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" != 0 ]; then
    echo "brindor needs these Debian packages:$missing" >&2
    echo "install them with: sudo apt-get install -y --no-install-recommends$missing" >&2
    exit 1
  fi
  echo "installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  # shellcheck disable=SC2086
  if ! apt-get install -y --no-install-recommends $missing >/tmp/brindor-apt.log 2>&1; then
    apt-get update >/tmp/brindor-apt.log 2>&1
    # shellcheck disable=SC2086
    apt-get install -y --no-install-recommends $missing >>/tmp/brindor-apt.log 2>&1 || {
      echo "apt-get install failed; see /tmp/brindor-apt.log" >&2
      tail -20 /tmp/brindor-apt.log >&2
      exit 1
    }
  fi
}

# Runs "$@" with an X display: the present one, or a private Xvfb.
brindor_with_display() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    "$@"
  else
    xvfb-run -a -s "-screen 0 1280x1024x24 +extension GLX +render -noreset" "$@"
  fi
}
