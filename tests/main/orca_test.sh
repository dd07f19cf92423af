#!/usr/bin/env bash
# What Orca, the screen reader, says about the real program: on a virtual display, with a
# session bus and an accessibility bus of the test's own, Orca listens with its speech going
# nowhere (the speech service it would use is not there) and its debug record read as it is
# written. A client of AT-SPI (orca_client.py) drives the window and waits for the words.
#
#   orca_test.sh PROGRAM SERVER        (exit 77: Orca or a tool is missing, the test is skipped)
set -euo pipefail
program=$1
server=$2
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
  local all=() pid
  if [ -n "$orca_runner" ]; then stop_orca; fi
  for pid in "${pids[@]}"; do all+=($(descendants "$pid") "$pid"); done
  for pid in "${all[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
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

start_demo_server
start_display 600 699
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
script -q -f -c "/usr/bin/python3 $orca_program --user-prefs $work/orca-prefs --debug-file /dev/tty" \
  "$work/orca.log" >/dev/null 2>&1 </dev/null &
orca_runner=$!
pids+=($orca_runner)
orca_listens() { grep -aq "SPEECH OUTPUT: 'Screen reader on.'" "$work/orca.log" 2>/dev/null; }
# Another Orca that came meanwhile (or one still ending) keeps this one from starting.
another_orca() {
  if grep -aq "Another screen reader process is already running" "$1" 2>/dev/null; then
    echo "orca test: another Orca runs for this user; it is left alone and the test is skipped"
    exit 77
  fi
}
if ! until_true orca_listens; then
  another_orca "$work/orca.log"
  fail "Orca did not start"
fi

# The lists TaxDome sent, in the Downloads folder where the lists chooser opens.
"$server" make-demo --drive "$work/drive" --lists "$HOME/Downloads" --accounts 12 --files 20 --big-file-mb 0 \
  >"$work/demo.log" 2>&1 || fail "the demo lists were not written"

"$program" >"$work/program.log" 2>&1 &
program_pid=$!
pids+=($program_pid)

timeout 300 "$python" "$here/orca_client.py" "$address" "$code" "$work/orca.log" || fail "what Orca said fell short"
kill -0 "$program_pid" 2>/dev/null || fail "the program ended"

# Orca stopped and started again while the window is open: it reads the window and where the
# keyboard is (on "Add files…", where the cancelled chooser left it).
stop_orca
script -q -f -c "/usr/bin/python3 $orca_program --user-prefs $work/orca-prefs --debug-file /dev/tty" \
  "$work/orca-again.log" >/dev/null 2>&1 </dev/null &
orca_runner=$!
pids+=($orca_runner)
read_again() {
  grep -aq "SPEECH OUTPUT: 'Tallowick Shiftover frame" "$work/orca-again.log" 2>/dev/null &&
    grep -aq "SPEECH OUTPUT: 'Add files" "$work/orca-again.log" 2>/dev/null
}
if ! until_true read_again; then
  another_orca "$work/orca-again.log"
  grep -a "SPEECH OUTPUT" "$work/orca-again.log" >&2 || true
  fail "Orca started again did not read the window and where the keyboard is"
fi
echo "orca test: Orca started again read the window and where the keyboard is"
