#!/usr/bin/env bash
# Makes the user guide's pictures: the whole-move journey through the real pages, against
# the substitute server, drawn by the real renderer on a virtual display, one picture per
# page, into docs/screenshots/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target journey_tests
out=$here/docs/screenshots
mkdir -p "$out"
xvfb=""
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 191 240); do
    if [ ! -e /tmp/.X11-unix/X$n ]; then export DISPLAY=:$n; break; fi
  done
  Xvfb "$DISPLAY" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill "$xvfb" 2>/dev/null || true' EXIT
  sleep 1
fi
SHIFTOVER_SCREENSHOTS=$out build/bin/journey_tests --gtest_filter='Journey.AWholeMoveThroughTheWindow'
echo "pictures in $out"
