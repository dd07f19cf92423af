# Sourced by the Windows scripts: start_xvfb starts a virtual display on a free number and
# sets xvfb_display and xvfb_pid; the caller stops it. SHIFTOVER_XVFB_FIRST is the first
# number tried (default 140), for a machine whose users share out the display numbers.
start_xvfb() {
  local n first=${SHIFTOVER_XVFB_FIRST:-140}
  for n in $(seq "$first" $((first + 50))); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then break; fi
  done
  xvfb_display=":$n"
  Xvfb "$xvfb_display" -screen 0 1280x860x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$n" ] && return 0; sleep 0.1; done
  echo "no virtual display could be started" >&2
  return 1
}
