#!/usr/bin/env bash
# The real program on a virtual display, with a session bus and an accessibility bus of the
# test's own, read and driven by a client of AT-SPI (atspi_client.py): no pixel, no key, only
# what a screen reader sees and asks.
#
#   atspi_test.sh PROGRAM SERVER       (exit 77: a tool is missing, the test is skipped)
set -euo pipefail
program=$1
server=$2
here=$(cd "$(dirname "$0")" && pwd)
launcher=/usr/libexec/at-spi-bus-launcher
for tool in Xvfb xclip xdotool dbus-daemon dbus-send python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "atspi test: $tool is missing"; exit 77; }
done
[ -x "$launcher" ] || { echo "atspi test: $launcher is missing (at-spi2-core)"; exit 77; }
. "$here/a11y_session.sh"
find_pyatspi_python "atspi test"

work=$(mktemp -d "${TMPDIR:-/tmp}/shiftover-atspi-XXXXXX")
pids=()
cleanup() {
  local all=() pid
  for pid in "${pids[@]}"; do all+=($(descendants "$pid") "$pid"); done
  for pid in "${all[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "atspi test: $*" >&2
  tail -n 20 "$work/program.log" >&2 2>/dev/null || true
  exit 1
}

start_demo_server
start_display 500 599
start_buses

# The two lines ZARVO's page copies, on the clipboard.
# xclip serves the text while it runs; one started before the new display took connections
# ends at once, and is started again.
clipboard_pid=""
clipboard_holds_both() {
  if [ -z "$clipboard_pid" ] || ! kill -0 "$clipboard_pid" 2>/dev/null; then
    printf '%s\n%s\n' "$address" "$code" | xclip -selection clipboard -quiet >/dev/null 2>&1 &
    clipboard_pid=$!
    pids+=($clipboard_pid)
  fi
  [ "$(xclip -selection clipboard -o 2>/dev/null)" = "$(printf '%s\n%s' "$address" "$code")" ]
}
until_true clipboard_holds_both || fail "the clipboard never held the address and code"

"$program" >"$work/program.log" 2>&1 &
program_pid=$!
pids+=($program_pid)

# A second client walks the tree all along; the first drives the window. Each gives up on any
# state it waits for after a bounded time, and each run is bounded too.
timeout 280 "$python" "$here/atspi_client.py" --walk "$work/stop-walking" >"$work/walker.log" 2>&1 &
walker=$!
pids+=($walker)
timeout 240 "$python" "$here/atspi_client.py" "$address" "$code" || fail "the client of AT-SPI failed"
touch "$work/stop-walking"
wait "$walker" || { cat "$work/walker.log" >&2; fail "the second client failed"; }
cat "$work/walker.log"
# The client pressed "Add files…" last: the chooser opens with the bridge running.
chooser_shown() { xdotool search --onlyvisible --name "Add the lists TaxDome sent" >/dev/null 2>&1; }
until_true chooser_shown || fail "the file chooser did not open while the bridge ran"
kill -0 "$program_pid" 2>/dev/null || fail "the program ended"
echo "atspi test: the file chooser opened beside the bridge"
# GTK, started beside the bridge for the chooser, complains of nothing.
if grep -q "CRITICAL" "$work/program.log"; then fail "GLib complained as the chooser opened"; fi
