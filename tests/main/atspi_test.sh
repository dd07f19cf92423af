#!/usr/bin/env bash
# The real program on a virtual display, with a session bus and an accessibility bus of the
# test's own, read and driven by a client of AT-SPI (atspi_client.py): no pixel, no key, only
# what a screen reader sees and asks: a whole move, its choosers included.
#
#   atspi_test.sh PROGRAM SERVER       (exit 77: a tool is missing, the test is skipped)
set -euo pipefail
program=$(readlink -f "$1")
server=$(readlink -f "$2")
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
  stop_everything
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "atspi test: $*" >&2
  tail -n 20 "$work/program.log" >&2 2>/dev/null || true
  exit 1
}

# The run's uploads wait for a gate the client makes once it has read the Move page.
start_demo_server --faults "hold=$work/uploads-go,only=/api/admin/shiftover/1/app/file"
start_display ${SHIFTOVER_TEST_DISPLAYS:-500 599}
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

# The lists TaxDome sent, in the Downloads folder where the lists chooser opens, and a copy of
# TaxDome Drive in the folder where the program starts (where GTK's folder chooser opens).
"$server" make-demo --drive "$HOME/Firm drive" --lists "$HOME/Downloads" --accounts 12 --files 60 --big-file-mb 0 \
  >"$work/demo.log" 2>&1 || fail "the demo lists were not written"

(cd "$HOME" && exec "$program") >"$work/program.log" 2>&1 &
program_pid=$!
pids+=($program_pid)

# A second client walks the tree all along; the first drives the window. Each gives up on any
# state it waits for after a bounded time, and each run is bounded too.
timeout 520 "$python" "$here/atspi_client.py" --walk "$work/stop-walking" >"$work/walker.log" 2>&1 &
walker=$!
pids+=($walker)
timeout 480 "$python" "$here/atspi_client.py" "$address" "$code" "$server" "$work/server" "$HOME/Firm drive" \
  "$work/uploads-go" || fail "the client of AT-SPI failed"
touch "$work/stop-walking"
wait "$walker" || { cat "$work/walker.log" >&2; fail "the second client failed"; }
cat "$work/walker.log"
kill -0 "$program_pid" 2>/dev/null || fail "the program ended"
no_glib_complaint "$work/program.log"
