#!/usr/bin/env bash
# A move that outlives an outage: the substitute server, or the office's proxy (tinyproxy) in
# front of it, stopped for a while in the middle of a move of the real sending engine, then
# started again on the same port. Prints what the move recorded, how soon the next document
# was stored after the way came back, and how many bodies the server received for how many
# files (the reference: one body per file, none counted as sent again).
#   [OUTAGE="zarvo proxy"] [OUT_SECONDS=60] [FILES=400] bench/outage.sh [BUILD_DIR] [WORK_DIR]
# The ZARVO case runs over a link of 20 Mbit/s with 10 ms each way (the bench's relay); the
# proxy case on loopback through tinyproxy. Plain HTTP on 127.0.0.1; every process started is
# stopped at the end. WORK_DIR (default /tmp/shiftover-outage-bench) is made anew each case.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
work=${2:-/tmp/shiftover-outage-bench}
bench="$build/bin/shiftover-bench"
server="$build/bin/zarvo-server"
out_seconds=${OUT_SECONDS:-60}
files=${FILES:-400}
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT

stored() {
  "$server" documents --data "$work/data" 2>/dev/null |
    python3 -c 'import json, sys; print(len(json.load(sys.stdin)["documents"]))' 2>/dev/null || echo 0
}

wait_for_code() {
  for _ in $(seq 1 300); do grep -q '^code:' "$1" 2>/dev/null && return 0; sleep 0.1; done
  echo "outage: the server did not start" >&2
  exit 1
}

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

start_tinyproxy() {
  printf 'Port %s\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 60\nLogLevel Critical\nMaxClients 100\n' "$1" \
    > "$work/tinyproxy.conf"
  tinyproxy -d -c "$work/tinyproxy.conf" > /dev/null 2>&1 &
  proxy_pid=$!
  pids+=("$proxy_pid")
  for _ in $(seq 1 100); do (echo > "/dev/tcp/127.0.0.1/$1") 2> /dev/null && return 0; sleep 0.1; done
}

run_case() {
  local what=$1
  rm -rf "$work"
  mkdir -p "$work"
  "$bench" gen-tree "$work/drive" --accounts 10 --files "$files" --min-bytes 100000 --bytes 400000 --unique > /dev/null
  "$server" serve --data "$work/data" --demo > "$work/server.out" 2>&1 &
  server_pid=$!
  pids+=("$server_pid")
  wait_for_code "$work/server.out"
  local url code port
  url=$(head -1 "$work/server.out" | awk '{print $3}')
  code=$(grep '^code:' "$work/server.out" | awk '{print $2}')
  port=${url##*:}
  local link=(--delay-ms 10 --up-mbit 20)
  local proxy_env=()
  if [ "$what" = proxy ]; then
    proxy_port=$(free_port)
    start_tinyproxy "$proxy_port"
    link=()
    proxy_env=(http_proxy="http://127.0.0.1:$proxy_port" HTTP_PROXY="http://127.0.0.1:$proxy_port")
  fi
  env "${proxy_env[@]}" "$bench" send "$work/drive" --server "$url" --code "$code" "${link[@]}" --check \
    > "$work/bench.out" 2>&1 &
  local bench_pid=$!
  pids+=("$bench_pid")

  # A quarter of the files stored, then the way goes.
  local before=0
  for _ in $(seq 1 1200); do
    before=$(stored)
    [ "$before" -ge $((files / 4)) ] && break
    sleep 0.2
  done
  if [ "$what" = proxy ]; then kill -9 "$proxy_pid"; else kill -9 "$server_pid"; fi
  sleep "$out_seconds"
  if [ "$what" = proxy ]; then
    start_tinyproxy "$proxy_port"
  else
    "$server" serve --data "$work/data" --port "$port" > "$work/server-again.out" 2>&1 &
    server_pid=$!
    pids+=("$server_pid")
  fi
  local back after=0
  back=$(date +%s.%N)
  for _ in $(seq 1 1200); do
    after=$(stored)
    [ "$after" -gt "$before" ] && break
    sleep 0.1
  done
  local next
  next=$(python3 -c "import time; print(round(time.time() - $back, 1))")
  local status=0
  wait "$bench_pid" || status=$?
  echo "== $what away for $out_seconds s after $before of $files documents were stored"
  grep -E '^(run|check):' "$work/bench.out" || cat "$work/bench.out"
  echo "next document stored $next s after the way came back (goal at most 30 s)"
  "$server" documents --data "$work/data" | python3 -c '
import json, sys
d = json.load(sys.stdin)
uploads = d.get("uploads", [])
bodies = sum(u["uploads"] for u in uploads)
again = sum(u.get("again", 0) for u in uploads)
print("bodies received %d for %d documents stored, %d counted as sent again (goal 0)" % (bodies, len(d["documents"]), again))'
  echo "bench exit status $status"
  kill "$server_pid" 2>/dev/null || true
  [ "$what" = proxy ] && kill "$proxy_pid" 2>/dev/null || true
}

for what in ${OUTAGE:-zarvo proxy}; do run_case "$what"; done
