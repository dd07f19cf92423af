#!/usr/bin/env bash
# Installs what is needed, builds, starts the local substitute ZARVO server with a demo firm
# and a demo TaxDome Drive, and opens the wizard against it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

bash scripts/setup.sh
# Optimised, with line tables: enough for a crash's or a sanitizer's stack, and a quarter
# quicker to build than full debug information. The same in scripts/run.sh and
# scripts/test.sh, which share the build folder.
flags="-O2 -g1 -DNDEBUG"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" >/dev/null
cmake --build build -j"$(nproc)" --target tallowick-shiftover zarvo-server

demo=$here/build/demo
drive="$demo/OneDrive/TaxDome Drive"
if [ ! -d "$drive" ]; then
  echo "Writing the demo TaxDome Drive and export lists…"
  mkdir -p "$demo/OneDrive"
  build/bin/zarvo-server make-demo --drive "$drive" --lists "$demo/lists" >/dev/null
fi
mkdir -p "$demo/server"

server_log=$demo/server.log
build/bin/zarvo-server serve --data "$demo/server" --demo >"$server_log" 2>&1 &
server=$!
xvfb=""
cleanup() {
  kill "$server" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT

address="" code="" page=""
for _ in $(seq 1 100); do
  address=$(sed -n 's/^listening on \(http[^ ]*\).*/\1/p' "$server_log" | head -n1)
  code=$(sed -n 's/^code: \([A-Z0-9-]*\).*/\1/p' "$server_log" | head -n1)
  page=$(grep -o 'http[^ ]*/settings/shiftover?token=[^ ]*' "$server_log" | head -n1 || true)
  [ -n "$address" ] && [ -n "$code" ] && break
  kill -0 "$server" 2>/dev/null || { cat "$server_log"; exit 1; }
  sleep 0.1
done
[ -n "$address" ] || { echo "The demo server did not start:"; cat "$server_log"; exit 1; }

if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 77 120); do
    if [ ! -e /tmp/.X11-unix/X$n ]; then export DISPLAY=:$n; break; fi
  done
  Xvfb "$DISPLAY" -screen 0 1280x860x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  sleep 1
  echo "No display was set: the wizard runs on the virtual display $DISPLAY."
fi

copy_both="$address $code"
if command -v xclip >/dev/null 2>&1; then
  printf '%s' "$copy_both" | xclip -selection clipboard -loops 1 2>/dev/null &
fi

cat <<MSG

  Demo ZARVO server:  $address
  Connection code:    $code        (works once, for 15 minutes)
  "Copy both" text:   $copy_both   (on the clipboard: click "Paste from ZARVO")
  Firm's Shiftover page (new codes): ${page:-see $server_log}
  Demo TaxDome Drive: $drive
  Demo export lists:  $demo/lists

MSG

# The demo drive sits in a OneDrive-style folder, where the wizard finds it by itself.
OneDrive="$demo/OneDrive" build/bin/tallowick-shiftover
