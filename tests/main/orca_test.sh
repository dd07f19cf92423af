#!/usr/bin/env bash
# What Orca, the screen reader, says about the real program: on a virtual display, with a
# session bus and an accessibility bus of the test's own, Orca listens with its speech going
# nowhere (the speech service it would use is not there) and its debug record read as it is
# written. A client of AT-SPI (orca_client.py) drives the window and waits for the words.
#
#   orca_test.sh PROGRAM SERVER        (exit 77: Orca or a tool is missing, the test is skipped)
set -euo pipefail
program=$(readlink -f "$1")
server=$(readlink -f "$2")
here=$(cd "$(dirname "$0")" && pwd)
launcher=/usr/libexec/at-spi-bus-launcher
for tool in Xvfb xdotool dbus-daemon dbus-send python3 orca script; do
  command -v "$tool" >/dev/null 2>&1 || { echo "orca test: $tool is missing"; exit 77; }
done
[ -x "$launcher" ] || { echo "orca test: $launcher is missing (at-spi2-core)"; exit 77; }
. "$here/a11y_session.sh"
find_pyatspi_python "orca test"

work=$(mktemp -d "${TMPDIR:-/tmp}/shiftover-orca-XXXXXX")
pids=()
orca_runner=""
# Ends the Orca that `script` runs and waits until it is gone, reaped too: the next Orca will
# not start while this user has any process called orca, a dead one not yet reaped included.
# Orca reads a signal only when an event wakes it; one that is still there after a while is
# ended by force. `script` reaps it, and ends then.
stop_orca() {
  local pid orcas
  orcas=$(descendants "$orca_runner")
  for pid in $orcas; do kill "$pid" 2>/dev/null || true; done
  for _ in $(seq 1 30); do
    [ -n "$(for pid in $orcas; do ps -o stat= -p "$pid" 2>/dev/null | grep -v Z; done)" ] || break
    sleep 0.1
  done
  for pid in $orcas; do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in $orcas; do
    for _ in $(seq 1 100); do ps -p "$pid" >/dev/null 2>&1 || break; sleep 0.1; done
  done
  kill "$orca_runner" 2>/dev/null || true
  wait "$orca_runner" 2>/dev/null || true
}
cleanup() {
  if [ -n "$orca_runner" ]; then stop_orca; fi
  stop_everything
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "orca test: $*" >&2
  tail -n 20 "$work/program.log" >&2 2>/dev/null || true
  echo "orca test: what Orca said:" >&2
  grep -a "SPEECH OUTPUT" "$work/orca.log" >&2 2>/dev/null || true
  grep -a -v "^[0-9:. ]* - \|^ " "$work/orca.log" 2>/dev/null | tail -n 5 >&2 || true
  exit 1
}

# Each upload of the run is answered after 1.5 s, and the firm's keys are revoked as the 200th
# arrives: with at most 32 uploads at a time that is 9 s into the run or later, and the run's
# figures are told within 5 s of its start, so they come before the error on any machine.
start_demo_server --faults "delay=1500,revoke=200,only=/api/admin/shiftover/1/app/file"
start_display ${SHIFTOVER_TEST_DISPLAYS:-600 699}
start_buses

# Orca, with preferences of its own, speaking to no speech service: what it would say is in its
# debug record. Python writes a file in blocks, a terminal by lines: the record goes to the
# terminal that `script` gives it, and `script` writes it out as it comes.
export SPEECHD_ADDRESS="unix_socket:$work/no-speech-service"
# Orca will not start while another Orca of this user runs, and would end it if asked to
# replace it: the test then is skipped.
if pgrep -u "$(id -u)" -x -r R,S,D,T orca >/dev/null 2>&1; then
  echo "orca test: another Orca runs for this user; it is left alone and the test is skipped"
  exit 77
fi
orca_program=$(command -v orca)
mkdir -p "$work/orca-prefs"
start_orca() { # record
  script -q -f -c "/usr/bin/python3 $orca_program --user-prefs $work/orca-prefs --debug-file /dev/tty" \
    "$1" >/dev/null 2>&1 </dev/null &
  orca_runner=$!
  pids+=($orca_runner)
}
# Another Orca that came meanwhile (or one still ending) keeps this one from starting.
another_orca() {
  if grep -aq "Another screen reader process is already running" "$1" 2>/dev/null; then
    echo "orca test: another Orca runs for this user; it is left alone and the test is skipped"
    exit 77
  fi
}

# The lists TaxDome sent, in the Downloads folder where the lists chooser opens.
"$server" make-demo --drive "$work/drive" --lists "$HOME/Downloads" --accounts 12 --files 400 --big-file-mb 0 \
  >"$work/demo.log" 2>&1 || fail "the demo lists were not written"

# The window first: Orca, started after it, finds it on the accessibility bus and reads it.
"$program" >"$work/program.log" 2>&1 &
program_pid=$!
pids+=($program_pid)
window_on_the_bus() {
  "$python" -c 'import sys; sys.path.insert(0, sys.argv[1]); import atspi_client as a; sys.exit(0 if a.application() else 1)' \
    "$here" 2>/dev/null
}
until_true window_on_the_bus || fail "the program did not come to the accessibility bus"

start_orca "$work/orca.log"
orca_listens() { grep -aq "SPEECH OUTPUT: 'Screen reader on.'" "$work/orca.log" 2>/dev/null; }
if ! until_true orca_listens; then
  another_orca "$work/orca.log"
  fail "Orca did not start"
fi

timeout 480 "$python" "$here/orca_client.py" "$address" "$code" "$work/orca.log" "$server" "$work/server" \
  "$work/drive" || fail "what Orca said fell short"
kill -0 "$program_pid" 2>/dev/null || fail "the program ended"

# Orca stopped and started again while the window is open: it reads the window and where the
# keyboard is (the title of the page the move ended on).
stop_orca
start_orca "$work/orca-again.log"
read_again() {
  grep -aq "SPEECH OUTPUT: 'Tallowick Shiftover frame" "$work/orca-again.log" 2>/dev/null &&
    grep -aq "SPEECH OUTPUT: 'Your shiftover is finished" "$work/orca-again.log" 2>/dev/null
}
if ! until_true read_again; then
  another_orca "$work/orca-again.log"
  grep -a "SPEECH OUTPUT" "$work/orca-again.log" >&2 || true
  fail "Orca started again did not read the window and where the keyboard is"
fi
echo "orca test: Orca started again read the window and where the keyboard is"
no_glib_complaint "$work/program.log"
