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
# Debian's pyatspi is for the system's Python, which a Python earlier on PATH may hide.
python=""
for candidate in /usr/bin/python3 python3; do
  if "$candidate" -c 'import pyatspi' 2>/dev/null; then python=$candidate; break; fi
done
[ -n "$python" ] || { echo "atspi test: pyatspi is missing (python3-pyatspi)"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/shiftover-atspi-XXXXXX")
pids=()
# Every process this test started, and the ones they started (the accessibility bus and its
# registry are started by the launcher), ended by their ids.
descendants() {
  local child
  for child in $(pgrep -P "$1" 2>/dev/null || true); do
    descendants "$child"
    echo "$child"
  done
}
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
# Polls `$@` every 0.1 s until it succeeds (at most 30 s); false when it never did.
until_true() {
  for _ in $(seq 1 300); do "$@" && return 0; sleep 0.1; done
  return 1
}

# The substitute server with its demo firm, listening on 127.0.0.1.
mkdir -p "$work/server"
"$server" serve --data "$work/server" --demo >"$work/server.log" 2>&1 &
pids+=($!)
address="" code=""
for _ in $(seq 1 100); do
  address=$(sed -n 's/^listening on \(http[^ ]*\).*/\1/p' "$work/server.log" | head -n1)
  code=$(sed -n 's/^code: \([A-Z0-9-]*\).*/\1/p' "$work/server.log" | head -n1)
  [ -n "$address" ] && [ -n "$code" ] && break
  sleep 0.1
done
[ -n "$address" ] && [ -n "$code" ] || fail "the server did not start"

# A display of its own.
display=""
for n in $(seq 500 599); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || fail "no free display"
Xvfb "$display" -screen 0 1060x740x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
until_true test -e "/tmp/.X11-unix/X${display#:}" || fail "the display did not start"
export DISPLAY=$display GSETTINGS_BACKEND=memory NO_AT_BRIDGE=0
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config \
  XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
unset AT_SPI_BUS_ADDRESS

# A session bus of the test's own, and the accessibility bus found through it.
dbus-daemon --session --nofork --nopidfile --address="unix:path=$work/session-bus" >/dev/null 2>&1 &
pids+=($!)
until_true test -S "$work/session-bus" || fail "the session bus did not start"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/session-bus"
"$launcher" --launch-immediately >"$work/launcher.log" 2>&1 &
pids+=($!)
a11y_bus_answers() {
  dbus-send --session --print-reply=literal --reply-timeout=2000 --dest=org.a11y.Bus /org/a11y/bus \
    org.a11y.Bus.GetAddress 2>/dev/null | grep -q 'unix:'
}
until_true a11y_bus_answers || fail "the accessibility bus did not start"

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
