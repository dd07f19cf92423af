# Shared by the tests that run the real program for a screen reader's client (atspi_test.sh,
# orca_test.sh): the substitute server, a virtual display, a session bus and an accessibility
# bus of the test's own. Sourced after the caller has set `work`, `server`, `launcher` and the
# array `pids`, and defined `fail`.

# The clients import each other: no compiled copies left in the source tree.
export PYTHONDONTWRITEBYTECODE=1

# Debian's pyatspi is for the system's Python, which a Python earlier on PATH may hide: sets
# `python`, or ends the test as skipped.
find_pyatspi_python() { # test name
  python=""
  for candidate in /usr/bin/python3 python3; do
    if "$candidate" -c 'import pyatspi' 2>/dev/null; then python=$candidate; break; fi
  done
  [ -n "$python" ] || { echo "$1: pyatspi is missing (python3-pyatspi)"; exit 77; }
}

# Every process this test started, and the ones they started (the accessibility bus and its
# registry are started by the launcher), ended by their ids.
descendants() {
  local child
  for child in $(pgrep -P "$1" 2>/dev/null || true); do
    descendants "$child"
    echo "$child"
  done
}

# Ends every process of `pids` and the ones they started: asked first, and those still there
# after 10 s (a server holding a request for a gate that never opens) ended outright, so
# that a failed test ends at once instead of at its time-out.
stop_everything() {
  local all=() pid left
  for pid in "${pids[@]}"; do all+=($(descendants "$pid") "$pid"); done
  for pid in "${all[@]}"; do kill "$pid" 2>/dev/null || true; done
  for _ in $(seq 1 100); do
    left=0
    for pid in "${all[@]}"; do kill -0 "$pid" 2>/dev/null && left=1; done
    [ "$left" = 0 ] && break
    sleep 0.1
  done
  for pid in "${all[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}

# Polls `$@` every 0.1 s until it succeeds (at most 30 s); false when it never did.
until_true() {
  for _ in $(seq 1 300); do "$@" && return 0; sleep 0.1; done
  return 1
}

# The substitute server with its demo firm, listening on 127.0.0.1: sets `address` and `code`.
# Arguments go to the server (e.g. --faults).
start_demo_server() {
  mkdir -p "$work/server"
  "$server" serve --data "$work/server" --demo "$@" >"$work/server.log" 2>&1 &
  pids+=($!)
  address="" code=""
  for _ in $(seq 1 100); do
    address=$(sed -n 's/^listening on \(http[^ ]*\).*/\1/p' "$work/server.log" | head -n1)
    code=$(sed -n 's/^code: \([A-Z0-9-]*\).*/\1/p' "$work/server.log" | head -n1)
    [ -n "$address" ] && [ -n "$code" ] && break
    sleep 0.1
  done
  [ -n "$address" ] && [ -n "$code" ] || fail "the server did not start"
}

# GLib, GTK and ATK, started in the program for its choosers and its bridge, complain of
# nothing: a critical warning ("GLib-CRITICAL **", "Gtk-CRITICAL **", …) is a fault in how
# they are used.
no_glib_complaint() { # log
  if grep -a -E "[A-Za-z]+(-[A-Za-z]+)*-CRITICAL \*\*" "$1" >&2; then
    fail "GLib complained in the program's output"
  fi
}

# A display of its own, the first free one from FIRST to LAST, and a home of the test's own.
start_display() { # first last
  display=""
  for n in $(seq "$1" "$2"); do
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
}

a11y_bus_answers() {
  dbus-send --session --print-reply=literal --reply-timeout=2000 --dest=org.a11y.Bus /org/a11y/bus \
    org.a11y.Bus.GetAddress 2>/dev/null | grep -q 'unix:'
}

# A session bus of the test's own, and the accessibility bus found through it.
start_buses() {
  dbus-daemon --session --nofork --nopidfile --address="unix:path=$work/session-bus" >/dev/null 2>&1 &
  pids+=($!)
  until_true test -S "$work/session-bus" || fail "the session bus did not start"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/session-bus"
  "$launcher" --launch-immediately >"$work/launcher.log" 2>&1 &
  pids+=($!)
  until_true a11y_bus_answers || fail "the accessibility bus did not start"
}
