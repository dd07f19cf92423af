#!/usr/bin/env bash
# The real program in a window of its own, on a virtual display, against the substitute
# server, driven by the keyboard as a person would: Tab, Ctrl+V of the address and code
# copied on two lines, Enter, the file chooser, the decisions, "Import", "Pause". After each
# step it waits without any input until the picture holds still, and then checks that this
# still picture is the final one: a frame drawn after a key that changes nothing (Shift)
# looks exactly the same. A window that kept a stale picture (a task or a run that ended
# after the last frame, a table still fitting its columns) fails here.
#
#   window_test.sh PROGRAM SERVER       (exit 77: a tool is missing, the test is skipped)
set -euo pipefail
program=$1
server=$2
for tool in Xvfb xdotool import convert xclip md5sum; do
  command -v "$tool" >/dev/null 2>&1 || { echo "window test: $tool is missing"; exit 77; }
done

# The substitute server's start, shared with the screen-reader tests.
. "$(cd "$(dirname "$0")" && pwd)/a11y_session.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/shiftover-window-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
# On failure the pictures are kept where SHIFTOVER_WINDOW_TEST_KEEP says, if it is set.
fail() {
  echo "window test: $*" >&2
  tail -n 20 "$work/program.log" >&2 2>/dev/null || true
  [ -n "${SHIFTOVER_WINDOW_TEST_KEEP:-}" ] && cp "$work"/*.png "$SHIFTOVER_WINDOW_TEST_KEEP" 2>/dev/null
  exit 1
}

# The server, with a demo drive and lists; it holds its answers to uploads until the file
# "go" exists, so that "Pause" comes while the run goes on, however fast the machine.
"$server" make-demo --drive "$work/OneDrive/TaxDome Drive" --lists "$work/lists" --accounts 12 --files 60 \
  --big-file-mb 0 >/dev/null
start_demo_server --faults "hold=$work/go,only=/api/admin/shiftover/1/app/file"

# A display of its own, at the window's default size.
display=""
for n in $(seq 400 499); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || fail "no free display"
Xvfb "$display" -screen 0 1060x740x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
export DISPLAY=$display GSETTINGS_BACKEND=memory
unset DBUS_SESSION_BUS_ADDRESS  # the file chooser is GTK's own, driven by keys below
# The chooser keeps recently used files: in a home of the test's own.
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config \
  XDG_CACHE_HOME=$work/home/.cache
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"

OneDrive="$work/OneDrive" "$program" >"$work/program.log" 2>&1 &
pids+=($!)
window=""
for _ in $(seq 1 300); do
  window=$(xdotool search --name "^Tallowick Shiftover$" 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || fail "the window did not open"
xdotool windowfocus "$window" 2>/dev/null || true

digest() { import -window root "$1" && convert "$1" -depth 8 rgb:- | md5sum | cut -d' ' -f1; }
# Polls `$@` every 0.1 s until it succeeds (at most 30 s); false when it never did.
until_true() {
  for _ in $(seq 1 300); do "$@" && return 0; sleep 0.1; done
  return 1
}
# Waits, without input, until three pictures in a row are the same (at most 60 s).
settled() {
  local name=$1 last="" same=0 d
  for i in $(seq 1 150); do
    d=$(digest "$work/$name.png")
    if [ "$d" = "$last" ]; then same=$((same + 1)); else same=0; fi
    [ $same -ge 2 ] && { echo "$d"; return 0; }
    last=$d
    sleep 0.4
  done
  fail "$name: the picture never held still"
}
# The still picture is the final one.
final() {
  local name=$1 before after
  before=$(settled "$name")
  xdotool key shift
  after=$(settled "$name-again")
  [ "$before" = "$after" ] || fail "$name: the window showed a stale picture until a key was pressed"
}
# The sidebar's row of a step (1-6): "done" shows the green check mark, "current" its number in blue.
row_shows() {
  local row=$1 look=$2 colour y
  y=$((142 + 43 * (row - 1)))
  colour=$([ "$look" = done ] && echo "#1E7B34" || echo "#0B5CAD")
  import -window root "$work/row.png"
  convert "$work/row.png" -crop "22x22+19+$y" -depth 8 txt:- >"$work/row.txt"
  grep -qi "$colour" "$work/row.txt"
}
row_is() { row_shows "$1" "$2" || fail "step $1 is not $2"; }
# For a step that comes by itself (a task ending): waits until the sidebar shows it.
row_becomes() { until_true row_shows "$1" "$2" || fail "step $1 never became $2"; }
keys() { for k in "$@"; do xdotool key "$k"; sleep 0.15; done; }

settled start >/dev/null
# Connect: Tab to the code field, paste the two lines ZARVO's page copies, Enter.
keys Tab Tab Tab
printf '%s\n%s\n' "$address" "$code" | xclip -selection clipboard -quiet >/dev/null 2>&1 &
pids+=($!)
clipboard_holds_both() { [ "$(xclip -selection clipboard -o 2>/dev/null)" = "$(printf '%s\n%s' "$address" "$code")" ]; }
until_true clipboard_holds_both || fail "the clipboard never held the address and code"
keys ctrl+v Return
final connected
row_is 1 done
row_is 2 current

# The chooser titled $1, once it is on the screen: $2 typed into it and taken.
choose_in() {
  # Keys go to the chooser once it is on the screen (a window not yet shown loses them).
  local chooser=""
  for _ in $(seq 1 300); do
    chooser=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1 || true)
    [ -n "$chooser" ] && break
    sleep 0.1
  done
  [ -n "$chooser" ] || fail "the chooser \"$1\" did not open"
  xdotool windowraise "$chooser" windowfocus --sync "$chooser" 2>/dev/null || true
  keys ctrl+l
  xdotool type --delay 5 "$2"
  # Return takes the path (a first one may only close the chooser's completion list).
  local open=1
  for _ in 1 2 3; do
    keys Return
    for _ in $(seq 1 30); do
      xdotool search --name "$1" >/dev/null 2>&1 || { open=0; break; }
      sleep 0.1
    done
    [ $open = 0 ] && break
  done
  [ $open = 0 ] || fail "the chooser \"$1\" did not take $2"
  xdotool windowfocus "$window" 2>/dev/null || true
}
# Is the chooser titled $1 on the screen?
chooser_shown() { xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }

# Lists: the chooser opened from "Add files…", a path typed into it.
add_list() {
  keys Return
  choose_in "Add the lists TaxDome sent" "$1"
  final "list-$(basename "$1")"
}
keys Tab
add_list "$work/lists/Accounts.xlsx"
add_list "$work/lists/Archived accounts.csv"
# From "Add files…" past two "Remove" to "Next".
keys Tab Tab Tab Return
final drive
row_is 3 current

# Drive: past the place, the field and "Choose…" to "List the files".
keys Tab Tab Tab Tab Return
final listed
# "Choose…" opened after the listing: "Next" waits while it is open. A folder holding files of
# the same names is then chosen there; the page shows it, but the run reads the folder that
# was listed (what the server holds is checked at the end).
other="$work/Downloads/Copy of the drive"
(cd "$work/OneDrive/TaxDome Drive" && find . -type f) | while IFS= read -r f; do
  mkdir -p "$other/$(dirname "$f")"
  printf 'not a document of TaxDome Drive' >"$other/$f"
done
# "Choose…" beside the field and "Next" under the listing's figures, at the window's default size.
choose_x=712 choose_y=329 next_x=345 next_y=615
xdotool mousemove "$choose_x" "$choose_y" click 1
until_true chooser_shown "Choose TaxDome Drive" || fail "the folder chooser did not open"
# The program's window in front of the chooser (no window manager here does it).
xdotool windowraise "$window" windowfocus "$window" 2>/dev/null || true
xdotool mousemove "$next_x" "$next_y" click 1
final next-while-choosing
row_is 3 current
choose_in "Choose TaxDome Drive" "$other/"
final chose-another
# The same click, now that the chooser is closed, goes on.
xdotool mousemove "$next_x" "$next_y" click 1
xdotool mousemove 1050 730
final preview
row_is 4 current

# Each client to decide: its first button (the same client); then the folder's first client.
for _ in 1 2 3 4 5; do
  keys Tab Return
  final decided
done
keys Tab Tab Return
final folder-decided
# "Work out again", then "Import"; the window "Import now?" opens on its own "Import".
keys Tab Tab Return
final confirming
keys Return
row_becomes 5 current
# "Pause" while files are sent: the server holds every upload's answer, so the run cannot
# have ended before. Once the window has drawn what follows the key and holds still, the
# server is told to answer; the run ends paused, and the page must come to show it by itself.
keys Tab Return
settled pausing >/dev/null
touch "$work/go"
final paused
row_is 5 current
# What arrived was read from the folder that was listed, not from the one chosen after.
wrong=$(printf 'not a document of TaxDome Drive' | sha256sum | cut -d' ' -f1)
held=$("$server" documents --data "$work/server")
grep -q '"sha256": *"[0-9a-f]\{64\}"' <<<"$held" || fail "no document arrived"
! grep -q "$wrong" <<<"$held" || fail "a document was read from the folder chosen after the listing"
[ -n "${SHIFTOVER_WINDOW_TEST_KEEP:-}" ] && cp "$work"/*.png "$SHIFTOVER_WINDOW_TEST_KEEP"
echo "window test: every step showed its final picture without input"
