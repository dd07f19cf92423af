#!/usr/bin/env bash
# Starts the program under a virtual display, waits until it has drawn, and saves a
# screenshot: scripts/screenshot.sh OUT.png [WIDTHxHEIGHT] [program and its environment via env]
set -euo pipefail
out=${1:?usage: screenshot.sh OUT.png [WIDTHxHEIGHT]}
size=${2:-1280x860}
here=$(cd "$(dirname "$0")/.." && pwd)
program=${SHIFTOVER_PROGRAM:-$here/build/bin/tallowick-shiftover}
wait_seconds=${SHIFTOVER_SCREENSHOT_WAIT:-3}

display=""
for n in $(seq 90 140); do
  if [ ! -e /tmp/.X11-unix/X$n ] && [ ! -e /tmp/.X$n-lock ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "screenshot: no free display" >&2; exit 1; }

Xvfb "$display" -screen 0 "${size}x24" -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
cleanup() { kill "$app" 2>/dev/null || true; kill "$xvfb" 2>/dev/null || true; }
trap cleanup EXIT
for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done

DISPLAY=$display "$program" &
app=$!
# Wait for the window to be mapped, then for the first frames.
for _ in $(seq 1 100); do
  if DISPLAY=$display xdotool search --name "Tallowick Shiftover" >/dev/null 2>&1; then break; fi
  sleep 0.1
done
sleep "$wait_seconds"
DISPLAY=$display import -window root "$out"
echo "screenshot: $out"
