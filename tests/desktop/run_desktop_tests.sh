#!/usr/bin/env bash
# Runs the desktop automation tests against real windows: a private X server
# (Xvfb, 1400x900), a window manager (openbox) and a D-Bus session for the
# accessibility bus, all started here and stopped when the tests end. The
# command runs with DISPLAY, XAUTHORITY, DBUS_SESSION_BUS_ADDRESS, GTK_MODULES
# and MORVIK_DESKTOP_SESSION=1 set.
# Usage: run_desktop_tests.sh <command> [<argument> ...]
set -euo pipefail
if [ "$#" -eq 0 ]; then
  echo "usage: run_desktop_tests.sh <command> [<argument> ...]" >&2
  exit 2
fi
for tool in xvfb-run dbus-run-session openbox xdotool import; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "missing $tool (scripts/install-deps.sh --with-tests)" >&2
    exit 1
  fi
done
inner='
  unset NO_AT_BRIDGE
  export GTK_MODULES=gail:atk-bridge MORVIK_DESKTOP_SESSION=1
  openbox >/dev/null 2>&1 &
  wm=$!
  trap "kill $wm 2>/dev/null || true" EXIT
  for _ in $(seq 1 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
  done
  timeout 600 "$@"
'
exec xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- bash -c "$inner" run_desktop_tests "$@" 2> >(grep -v -e "^dbus-daemon" -e "SpiRegistry daemon" >&2)
