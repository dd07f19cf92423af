# Sourced by the Windows scripts: start_xvfb starts a virtual display on a free number and
# sets xvfb_display and xvfb_pid; the caller stops it.
start_xvfb() {
  local n
  for n in $(seq 140 190); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then break; fi
  done
  xvfb_display=":$n"
  Xvfb "$xvfb_display" -screen 0 1280x860x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$n" ] && return 0; sleep 0.1; done
  echo "no virtual display could be started" >&2
  return 1
}
