#!/usr/bin/env bash
# Builds the project with sanitizers and runs its tests:
#   build-asan/  AddressSanitizer (with leak detection) and UndefinedBehaviorSanitizer over
#                every test, the window's included;
#   build-tsan/  ThreadSanitizer over the tests of every area whose code runs threads: the
#                background tasks and the pages that start them, the listing, the way-finder,
#                connecting, the sending run, the file choosers, the power request and the
#                substitute server.
# Any finding stops the test that made it, so the test fails. Findings inside system
# libraries that are proven not to be ours are listed in scripts/sanitizers/*.supp.
#   SHIFTOVER_SANITIZERS  which to run: "asan tsan" (default), "asan" or "tsan"
#   SHIFTOVER_JOBS        build and test jobs (default 2)
# Extra arguments go to ctest (for example -R net.).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

jobs=${SHIFTOVER_JOBS:-2}
which=${SHIFTOVER_SANITIZERS:-asan tsan}
supp="$here/scripts/sanitizers"

# Line tables are enough for the reports' stacks and cost far less to build than full
# debug information; AddressSanitizer is built without optimisation, which halves its
# build, while ThreadSanitizer keeps -O1, without which it runs too slowly.
configure() {  # folder sanitizers areas gui optimisation
  local generator=()
  command -v ninja >/dev/null 2>&1 && [ ! -f "$1/Makefile" ] && generator=(-G Ninja)
  cmake -S . -B "$1" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$5 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$5 -g1" \
    -DSHIFTOVER_SANITIZE="$2" -DSHIFTOVER_TEST_AREAS="$3" -DSHIFTOVER_BUILD_GUI="$4" \
    -DSHIFTOVER_BUILD_BENCH=OFF -DSHIFTOVER_BUILD_TESTS=ON -DSHIFTOVER_BUILD_SERVER=ON \
    -DSHIFTOVER_WERROR="${SHIFTOVER_WERROR:-ON}" >/dev/null
  cmake --build "$1" -j"$jobs"
}

# The window's tests need a display: a virtual one when none is set.
run_ctest() {
  if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
    xvfb-run -a -s "-screen 0 1280x860x24 -nolisten tcp" ctest "$@"
  else
    ctest "$@"
  fi
}

common="print_stacktrace=1:halt_on_error=1"
for kind in $which; do
  case "$kind" in
    asan)
      echo "sanitizers: AddressSanitizer and UndefinedBehaviorSanitizer, every test"
      configure build-asan "address,undefined" "" ON -O0
      ASAN_OPTIONS="$common:detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1" \
      LSAN_OPTIONS="print_suppressions=0:suppressions=$supp/lsan.supp" \
      UBSAN_OPTIONS="$common:suppressions=$supp/ubsan.supp" \
        run_ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 1200 "$@"
      ;;
    tsan)
      echo "sanitizers: ThreadSanitizer, the tests of every area that runs threads"
      configure build-tsan thread "main;move;drive;net;api;send;harness;pages;dialogs;power;server" ON -O1
      TSAN_OPTIONS="$common:second_deadlock_stack=1:suppressions=$supp/tsan.supp" \
        run_ctest --test-dir build-tsan --output-on-failure -j"$jobs" --timeout 1200 "$@"
      ;;
    *) echo "sanitizers: unknown kind $kind (asan or tsan)" >&2; exit 2 ;;
  esac
done
echo "sanitizers: no findings"
