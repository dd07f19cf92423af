#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

bash scripts/setup.sh
build=${SHIFTOVER_TEST_BUILD:-build}
# Optimised, with line tables: enough for a crash's or a sanitizer's stack, and a quarter
# quicker to build than full debug information. The same in scripts/run.sh and
# scripts/test.sh, which share the build folder.
flags="-O2 -g1 -DNDEBUG"
# Warnings are errors here, and in every build the stages below make.
export SHIFTOVER_WERROR=ON
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHIFTOVER_TEST_AREAS= -DSHIFTOVER_WERROR=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" >/dev/null
cmake --build "$build" -j"$(nproc)"

# The window's smoke test needs a display: a virtual one when none is set.
xvfb=""
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 140 190); do
    if [ ! -e /tmp/.X11-unix/X$n ] && [ ! -e /tmp/.X$n-lock ]; then export DISPLAY=:$n; break; fi
  done
  Xvfb "$DISPLAY" -screen 0 1280x860x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill "$xvfb" 2>/dev/null || true' EXIT
  for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X${DISPLAY#:}" ] && break; sleep 0.1; done
fi

# Sending makes its copies only while their disk keeps the smaller of 1 GB and 10 % of its
# size free: on a fuller disk the sending tests would wait for room until their time-out.
tmp_dir=${TMPDIR:-/tmp}
read -r disk_size disk_free < <(df -Pk "$tmp_dir" | awk 'NR == 2 {print $2, $4}')
reserve=$((disk_size / 10 < 1048576 ? disk_size / 10 : 1048576))
if [ "$disk_free" -lt $((reserve + 524288)) ]; then
  echo "test.sh: the disk of $tmp_dir has $((disk_free / 1024)) MB free; the tests need at least $(((reserve + 524288) / 1024)) MB. Free some space and run them again." >&2
  exit 1
fi

ctest --test-dir "$build" --output-on-failure -j2 --timeout 900 "$@"

if [ $# -eq 0 ]; then
  # The program as it is released (-O3, which warns of more than -O2), without its tests:
  # it must build without a warning too.
  release=${SHIFTOVER_RELEASE_BUILD:-build-release}
  cmake -S . -B "$release" -DCMAKE_BUILD_TYPE=Release -DSHIFTOVER_WERROR=ON -DSHIFTOVER_BUILD_TESTS=OFF >/dev/null
  cmake --build "$release" -j"$(nproc)"
  # No text made into a path outside the platform layer, with the compiler's types.
  bash scripts/check-path-text-deep.sh "$build"
  # The code laid out as .clang-format says.
  bash scripts/check-format.sh
  # clang-tidy's bugprone, performance and concurrency checks over src/, as the main build
  # compiles it.
  SHIFTOVER_JOBS=${SHIFTOVER_JOBS:-$(nproc)} bash scripts/check-tidy.sh "$build"
fi

# The sanitizer and fuzzing stages, on a whole run only (SHIFTOVER_SKIP_HARDENING=1 leaves them out).
if [ $# -eq 0 ] && [ -z "${SHIFTOVER_SKIP_HARDENING:-}" ]; then bash scripts/test-sanitizers.sh; bash scripts/fuzz.sh; fi

# The Windows program: cross-built, its tests run under Wine, its installer tried. Runs
# for the whole suite (no ctest arguments) unless SHIFTOVER_WINDOWS_STAGE=0; =1 forces it.
windows_stage=${SHIFTOVER_WINDOWS_STAGE:-}
if [ -z "$windows_stage" ]; then windows_stage=$([ $# -eq 0 ] && echo 1 || echo 0); fi
if [ "$windows_stage" = 1 ]; then
  bash scripts/windows/test.sh
fi
