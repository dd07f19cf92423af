#!/usr/bin/env bash
# The move from TaxDome Drive as a cloud drive: every file's first open waits for its
# download, and 3 % of the files fail their first read once with EIO (shiftover-slow-drive,
# through FUSE). A mixed drive of CLOUD_MB (default 120) MB is moved whole, over the bench's
# relay, for each link (20 Mbit/s up, 10 ms each way, buffer 300 ms; 100 Mbit/s up, 25 ms each
# way, buffer 25 ms) and each wait per download (0, 0.3 and 1 s), at full speed, on a fresh
# mount (every file online-only again) and a fresh server. Figures against their goals: the
# documents' rate against the link's, and how many times each file was read on average.
#
#   bench/cloud_drive.sh [BUILD_DIR]   (default: build; needs /dev/fuse and fusermount3)
#
# CLOUD_LINKS="small large" and CLOUD_WAITS="0 300 1000" (ms) choose the runs. Inputs are
# made once under SHIFTOVER_CLOUD_DIR (default /var/tmp/shiftover-cloud) and reused.
# Everything runs on 127.0.0.1 over HTTPS, in a private mount namespace where an authority
# made for the run is the only one trusted. Every run has a time limit.
set -euo pipefail
. "$(dirname "$0")/test_authority.sh"

build=$(cd "${1:-build}" && pwd)
work=${SHIFTOVER_CLOUD_DIR:-/var/tmp/shiftover-cloud}
links=${CLOUD_LINKS:-small large}
waits=${CLOUD_WAITS:-0 300 1000}
megabytes=${CLOUD_MB:-120}
bench="$build/bin/shiftover-bench"
server="$build/bin/zarvo-server"
slow="$build/bin/shiftover-slow-drive"
for program in "$bench" "$server" "$slow"; do
  [ -x "$program" ] || { echo "cloud: $program is missing (the slow drive needs libfuse3-dev)" >&2; exit 2; }
done
[ -c /dev/fuse ] || { echo "cloud: /dev/fuse is missing: FUSE is not available here" >&2; exit 2; }
command -v fusermount3 >/dev/null || { echo "cloud: fusermount3 is missing (Debian's fuse3)" >&2; exit 2; }
mkdir -p "$work"

if [ "${SHIFTOVER_BENCH_INNER:-}" != 1 ]; then
  make_test_authority "$work/tls" "Shiftover Cloud Authority"
  unshare_args=(-m --propagation private)
  [ "$(id -u)" -ne 0 ] && unshare_args=(-Urm --propagation private)
  set +e
  env SHIFTOVER_BENCH_INNER=1 unshare "${unshare_args[@]}" "$0" "$build" 2>&1 | tee "$work/last-run.txt"
  status=${PIPESTATUS[0]}
  set -e
  echo
  echo "== every figure with a goal"
  grep -E '(PASS|FAIL)' "$work/last-run.txt" || true
  exit "$status"
fi
mount --bind "$work/tls/certs" /etc/ssl/certs
echo "== $(date -u '+%Y-%m-%d %H:%M') UTC on $(nproc) processors; load: $(cut -d' ' -f1-3 /proc/loadavg)"

drive="$work/drive-$megabytes"
if [ ! -f "$drive.complete" ]; then
  rm -rf "$drive"
  timeout 1h "$bench" gen-tree "$drive" --accounts 20 --mixed "$megabytes" --seed 5
  touch "$drive.complete"
fi
mountpoint="$work/mounted"
mkdir -p "$mountpoint"

server_pid="" drive_pid=""
stop_server() { if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi; server_pid=""; }
unmount() {
  if [ -n "$drive_pid" ]; then
    fusermount3 -u "$mountpoint" 2>/dev/null || true
    wait "$drive_pid" 2>/dev/null || true
  fi
  drive_pid=""
}
trap 'stop_server; unmount' EXIT

start_fresh_server() {
  stop_server
  rm -rf "$work/server"
  "$server" serve --data "$work/server" --demo --cert "$work/tls/server.crt" --key "$work/tls/server.key" \
    > "$work/server.out" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 300); do grep -q '^code:' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
  url=$(head -1 "$work/server.out" | awk '{print $3}')
  code=$(grep '^code:' "$work/server.out" | awk '{print $2}')
  [ -n "$code" ] || { echo "cloud: the server did not start" >&2; cat "$work/server.out" >&2; exit 1; }
}

mount_drive() {  # wait in ms
  unmount
  rm -f "$work/stats"
  "$slow" "$drive" "$mountpoint" --open-ms "$1" --eio-share 0.03 --stats "$work/stats" 2>"$work/slow-drive.err" &
  drive_pid=$!
  for _ in $(seq 1 100); do mountpoint -q "$mountpoint" && return 0; sleep 0.1; done
  echo "cloud: the slow drive did not mount" >&2; cat "$work/slow-drive.err" >&2; exit 1
}

verdict() { awk -v v="$1" -v test="$2" -v g="$3" 'BEGIN {
  ok = (test == "le") ? (v <= g) : (test == "ge") ? (v >= g) : 0; print (ok ? "PASS" : "FAIL") }'; }

status=0
for link in $links; do
  case $link in
    small) up=20 path=(--delay-ms 10 --up-mbit 20 --down-mbit 100 --queue-ms 300) goal=0.90 ;;
    large) up=100 path=(--delay-ms 25 --up-mbit 100 --down-mbit 100 --queue-ms 25) goal=0.85 ;;
    *) echo "cloud: unknown link $link" >&2; exit 2 ;;
  esac
  for wait_ms in $waits; do
    label="$link link ($up Mbit/s up), $wait_ms ms per download"
    echo "-- $label"
    start_fresh_server
    mount_drive "$wait_ms"
    if ! timeout 1200 "$bench" send "$mountpoint" --server "$url" --code "$code" "${path[@]}" > "$work/run.txt" 2>&1; then
      cat "$work/run.txt"
      echo "RESULT $label: the run failed or overran FAIL"
      status=1
      unmount
      continue
    fi
    unmount
    grep -E '^(run|rate|link use|  link|  files)' "$work/run.txt" || true
    ratio=$(sed -n 's/^link use: .* ratio \([0-9.]*\).*/\1/p' "$work/run.txt")
    read_ratio=$(sed -n 's/.* read \([0-9.]*\) .*/\1/p' "$work/stats")
    echo "slow drive: $(cat "$work/stats")"
    echo "RESULT $label: the move ${ratio:-?} of the link (goal at least $goal) $(verdict "${ratio:-0}" ge "$goal")"
    echo "RESULT $label: each file read ${read_ratio:-?} times on average (goal at most 1.1) $(verdict "${read_ratio:-9}" le 1.1)"
    stop_server
  done
done
exit "$status"
