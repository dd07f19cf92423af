#!/usr/bin/env bash
# Makes the user guide's pictures: the whole-move journey through the real pages, against
# the substitute server, drawn by the real renderer on a virtual display, one picture per
# page, into docs/screenshots/. Works from a fresh clone: installs what is missing (Xvfb
# among it) and builds what the journey needs in build/, configured as scripts/run.sh and
# scripts/test.sh configure it.
#   SHIFTOVER_JOBS   build jobs (default: every processor)
# The Windows picture (docs/screenshots/windows.png) is made by scripts/windows/screenshot.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

bash scripts/setup.sh
flags="-O2 -g1 -DNDEBUG"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHIFTOVER_TEST_AREAS= \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" >/dev/null
cmake --build build -j"${SHIFTOVER_JOBS:-$(nproc)}" --target journey_tests

out=$here/docs/screenshots
mkdir -p "$out"
# A virtual display of its own unless one is set.
if [ -z "${DISPLAY:-}" ]; then
  display=""
  for n in $(seq 191 240); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
  done
  [ -n "$display" ] || { echo "screenshots: no free display" >&2; exit 1; }
  Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill "$xvfb" 2>/dev/null || true' EXIT
  for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
  [ -e "/tmp/.X11-unix/X${display#:}" ] || { echo "screenshots: the virtual display did not start" >&2; exit 1; }
  export DISPLAY=$display
fi
SHIFTOVER_SCREENSHOTS=$out build/bin/journey_tests --gtest_filter='Journey.AWholeMoveThroughTheWindow'
echo "pictures in $out"
