#!/usr/bin/env bash
# The Windows program's window under Wine on a virtual display, saved as a screenshot:
#   scripts/windows/screenshot.sh [OUT.png]   (default docs/screenshots/windows.png)
# Uses the program built by scripts/windows/build.sh (SHIFTOVER_WIN_BUILD, default
# build-windows); the window is shown inside Wine's desktop so that its frame shows too.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$here/docs/screenshots/windows.png}
build=${SHIFTOVER_WIN_BUILD:-$here/build-windows}
program=$build/dist/tallowick-shiftover.exe
[ -f "$program" ] || { echo "screenshot: build it first with scripts/windows/build.sh" >&2; exit 1; }

work=$(mktemp -d /tmp/shiftover-shot.XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe="
source "$here/scripts/windows/xvfb.sh"
start_xvfb
export DISPLAY=$xvfb_display
cleanup() {
  timeout 30 wineserver -k 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

timeout 300 wine wineboot --init >/dev/null 2>&1
timeout 120 wine explorer /desktop=Shiftover,1280x860 "$program" >/dev/null 2>&1 &
# Wait for the window, then for its first frames.
for _ in $(seq 1 300); do
  xdotool search --name "^Tallowick Shiftover$" >/dev/null 2>&1 && break
  sleep 0.2
done
sleep "${SHIFTOVER_SCREENSHOT_WAIT:-4}"
mkdir -p "$(dirname "$out")"
import -window root "$out"
echo "screenshot: $out"
