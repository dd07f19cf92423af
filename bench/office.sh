#!/usr/bin/env bash
# The move beside an office on the same uplink, each figure against its goal:
#   1. the office's links: 20 Mbit/s up (100 down) with 10 ms each way behind a router buffer
#      of 300 ms, and 100 Mbit/s each way with 25 ms each way behind a buffer of 100 ms. On
#      each, the move at full speed, automatic and at a fixed limit of half the link, first
#      beside the office's small requests alone (one every 100 ms: the delay the move adds to
#      them, and the move's share of the link), then beside its bulk upload as well (the
#      share of each). The figures come from a window of OFFICE_SECONDS (default 30) seconds
#      that opens OFFICE_WARM_UP (default 20) seconds after the move starts; the move is
#      paused when the window closes.
#   2. filling the link: 100 Mbit/s up, 25 ms each way (buffer 25 ms), a whole move of
#      FILL_FILES (default 20,000) documents of 50-150 KB, and of the mixed drive of
#      bench/scale.sh, at full speed and automatic, against the link's rate.
#
#   bench/office.sh [BUILD_DIR]            (default: build; a Release or RelWithDebInfo build)
#
# OFFICE_CASES="office fill" chooses the cases, OFFICE_LINKS="small large" the office's links,
# OFFICE_MODES="full auto fixed" the speeds. Inputs are made once under
# SHIFTOVER_OFFICE_DIR (default /var/tmp/shiftover-office: about 3.5 GB) and reused. Until
# shiftover-bench send knows --upload, only the runs at full speed are made. Everything runs
# on 127.0.0.1 over HTTPS, in a private mount namespace where an authority made for the run
# is the only one trusted (root, or unprivileged user namespaces). Every run has a time limit.
set -euo pipefail
. "$(dirname "$0")/test_authority.sh"

build=$(cd "${1:-build}" && pwd)
work=${SHIFTOVER_OFFICE_DIR:-/var/tmp/shiftover-office}
cases=${OFFICE_CASES:-office fill}
window=${OFFICE_SECONDS:-30}
warm_up=${OFFICE_WARM_UP:-20}
fill_files=${FILL_FILES:-20000}
bench="$build/bin/shiftover-bench"
server="$build/bin/zarvo-server"
for program in "$bench" "$server"; do
  [ -x "$program" ] || { echo "office: $program is missing; build the targets shiftover-bench and zarvo-server" >&2; exit 2; }
done
mkdir -p "$work"

if [ "${SHIFTOVER_BENCH_INNER:-}" != 1 ]; then
  make_test_authority "$work/tls" "Shiftover Office Authority"
  unshare_args=(-m --propagation private)
  [ "$(id -u)" -ne 0 ] && unshare_args=(-Urm --propagation private)
  started=$(date +%s)
  set +e
  env SHIFTOVER_BENCH_INNER=1 unshare "${unshare_args[@]}" "$0" "$build" 2>&1 | tee "$work/last-run.txt"
  status=${PIPESTATUS[0]}
  set -e
  echo
  echo "== every figure with a goal"
  grep -E '(PASS|FAIL)' "$work/last-run.txt" || true
  echo "office.sh took $(( $(date +%s) - started )) s (status $status); the whole output is in $work/last-run.txt"
  exit "$status"
fi
mount --bind "$work/tls/certs" /etc/ssl/certs

echo "== $(date -u '+%Y-%m-%d %H:%M') UTC on $(nproc) processors; load: $(cut -d' ' -f1-3 /proc/loadavg)"

make_tree() {  # folder, gen-tree arguments...
  local folder=$1
  shift
  [ -f "$folder.complete" ] && return 0
  rm -rf "$folder"
  echo "== making $folder (once; later runs reuse it)"
  timeout 1h "$bench" gen-tree "$folder" "$@"
  sync
  touch "$folder.complete"
}

office_drive="$work/drive-office"
fill_drive="$work/drive-fill-$fill_files"
mixed_drive="$work/drive-mixed"
case " $cases " in *" office "*) make_tree "$office_drive" --accounts 40 --mixed 800 --seed 11 ;; esac
case " $cases " in *" fill "*)
  make_tree "$fill_drive" --accounts 200 --files "$fill_files" --min-bytes 50000 --bytes 150000 --unique
  make_tree "$mixed_drive" --accounts 40 --mixed 500 --seed 7
esac

if "$bench" help | grep -q -- '--upload'; then upload=yes; else upload=no; fi
[ "$upload" = yes ] || echo "== shiftover-bench send has no --upload yet: only the runs at full speed are made"

server_pid=""
stop_server() { if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi; server_pid=""; }
trap stop_server EXIT

# A fresh server for one move; sets $url and $code.
start_fresh_server() {
  stop_server
  rm -rf "$work/server"
  "$server" serve --data "$work/server" --demo --cert "$work/tls/server.crt" --key "$work/tls/server.key" \
    > "$work/server.out" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 300); do grep -q '^code:' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
  url=$(head -1 "$work/server.out" | awk '{print $3}')
  code=$(grep '^code:' "$work/server.out" | awk '{print $2}')
  [ -n "$code" ] || { echo "office: the server did not start" >&2; cat "$work/server.out" >&2; exit 1; }
}

failed=()
# One move on a fresh server; its whole output is kept in $work/runs/ (with the pace second by
# second) and in $work/run.txt, its figures line in $figures.
figures=""
runs=0
rm -rf "$work/runs"
mkdir -p "$work/runs"
move() {  # label, limit in seconds, send arguments...
  local label=$1 limit=$2 kept
  shift 2
  runs=$(( runs + 1 ))
  kept="$work/runs/$(printf '%02d' "$runs") $(tr -c 'A-Za-z0-9.\n-' '_' <<< "$label").txt"
  echo "-- $label"
  start_fresh_server
  figures=""
  if timeout "$limit" "$bench" send "$@" --server "$url" --code "$code" > "$work/run.txt" 2>&1; then
    cp "$work/run.txt" "$kept"
    grep -E '^(through|upload|run|rate|link use|window|pace now|the move|failed: |  )' "$work/run.txt" || true
    figures=$(grep '^figures:' "$work/run.txt" | tail -1 || true)
  else
    cp "$work/run.txt" "$kept"
    cat "$work/run.txt"
    echo "office: the run \"$label\" failed or overran its $limit s"
    failed+=("$label")
  fi
  stop_server
}
# A value of the last figures line.
figure() { sed -n "s/.* $1=\([-0-9.]*\).*/\1/p" <<< "$figures"; }
verdict() { awk -v v="$1" -v test="$2" -v g="$3" 'BEGIN {
  ok = (test == "le") ? (v <= g) : (test == "ge") ? (v >= g) : 0; print (ok ? "PASS" : "FAIL") }'; }

office_link() {  # name, up Mbit/s, down Mbit/s, delay ms, buffer ms
  local name=$1 up=$2 down=$3 delay=$4 buffer=$5
  local path=(--delay-ms "$delay" --up-mbit "$up" --down-mbit "$down" --queue-ms "$buffer")
  local timed=(--seconds $(( warm_up + window )) --warm-up "$warm_up")
  local limit=$(( warm_up + window + 180 ))
  local fixed half
  half=$(awk -v u="$up" 'BEGIN { print u / 2 }')
  echo
  echo "#### $name: $up Mbit/s up, $down down, $delay ms each way, router buffer $buffer ms"
  local modes=() mode
  for mode in ${OFFICE_MODES:-full auto fixed}; do
    case $mode in
      full) modes+=(full) ;;
      auto) [ "$upload" = yes ] && modes+=(auto) ;;
      fixed) [ "$upload" = yes ] && modes+=("$half") ;;
    esac
  done
  local full_share=""
  for mode in "${modes[@]}"; do
    local upload_args=()
    [ "$upload" = yes ] && upload_args=(--upload "$mode")
    move "$name, $mode, beside the office's small requests" "$limit" "$office_drive" "${path[@]}" "${timed[@]}" \
      --office "${upload_args[@]}"
    [ -n "$figures" ] || continue
    local share median p95 mbit
    share=$(figure move_share); median=$(figure added_median_ms); p95=$(figure added_p95_ms); mbit=$(figure move_mbit)
    case $mode in
      full)
        full_share=$share
        echo "RESULT $name full: added delay median $median ms, 95th percentile $p95 ms; the move $share of the link (the reference)"
        ;;
      auto)
        echo "RESULT $name auto: added delay median $median ms (goal at most 25) $(verdict "$median" le 25)"
        echo "RESULT $name auto: added delay 95th percentile $p95 ms (goal at most 60) $(verdict "$p95" le 60)"
        if [ -n "$full_share" ]; then
          local ratio
          ratio=$(awk -v a="$share" -v f="$full_share" 'BEGIN { printf "%.2f", a / f }')
          echo "RESULT $name auto: the move $share of the link, $ratio of full speed's $full_share (goal at least 0.80) $(verdict "$ratio" ge 0.80)"
        fi
        ;;
      *)
        local off
        off=$(awk -v m="$mbit" -v l="$mode" 'BEGIN { printf "%+.1f", 100 * (m - l) / l }')
        echo "RESULT $name at most $mode Mbit/s: the move $mbit Mbit/s, $off % of the limit (goal within 5 %) $(verdict "${off#[-+]}" le 5)"
        echo "RESULT $name at most $mode Mbit/s: added delay median $median ms, 95th percentile $p95 ms"
        ;;
    esac
  done
  for mode in "${modes[@]}"; do
    local upload_args=()
    [ "$upload" = yes ] && upload_args=(--upload "$mode")
    move "$name, $mode, beside the office's small requests and bulk upload" "$limit" "$office_drive" "${path[@]}" \
      "${timed[@]}" --office-bulk "${upload_args[@]}"
    [ -n "$figures" ] || continue
    local share office_share mbit
    share=$(figure move_share); office_share=$(figure office_share); mbit=$(figure move_mbit)
    case $mode in
      full) echo "RESULT $name full beside the bulk upload: the move $share of the link, the office $office_share" ;;
      auto) echo "RESULT $name auto beside the bulk upload: the move $share of the link, the office $office_share (goal at least 0.50) $(verdict "$office_share" ge 0.50)" ;;
      *)
        local off
        off=$(awk -v m="$mbit" -v l="$mode" 'BEGIN { printf "%+.1f", 100 * (m - l) / l }')
        echo "RESULT $name at most $mode Mbit/s beside the bulk upload: the move $mbit Mbit/s, $off % of the limit (goal within 5 %) $(verdict "${off#[-+]}" le 5); the office $office_share of the link"
        ;;
    esac
  done
}

case " $cases " in *" office "*)
  case " ${OFFICE_LINKS:-small large} " in *" small "*) office_link "small office" 20 100 10 300 ;; esac
  case " ${OFFICE_LINKS:-small large} " in *" large "*) office_link "large office" 100 100 25 100 ;; esac
esac

case " $cases " in *" fill "*)
  echo
  echo "#### Filling the link: 100 Mbit/s up, 25 ms each way, buffer 25 ms"
  modes=()
  for mode in ${OFFICE_MODES:-full auto}; do
    case $mode in
      full) modes+=(full) ;;
      auto) [ "$upload" = yes ] && modes+=(auto) ;;
    esac
  done
  for drive in "$fill_drive" "$mixed_drive"; do
    for mode in "${modes[@]}"; do
      upload_args=()
      [ "$upload" = yes ] && upload_args=(--upload "$mode")
      move "$(basename "$drive"), $mode" 1800 "$drive" --delay-ms 25 --up-mbit 100 --down-mbit 100 --queue-ms 25 \
        "${upload_args[@]}"
      share=$(sed -n 's/^link use: .*ratio \([0-9.]*\) .*/\1/p' "$work/run.txt")
      [ -n "$share" ] && echo "RESULT $(basename "$drive") $mode: the documents $share of the link (goal at least 0.90) $(verdict "$share" ge 0.90)"
    done
  done
esac

if [ ${#failed[@]} -gt 0 ]; then
  echo "office: these runs failed: ${failed[*]}" >&2
  exit 1
fi
