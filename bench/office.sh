#!/usr/bin/env bash
# The move beside an office on the same uplink, each figure against its goal:
#   1. office: the office's links: 20 Mbit/s up (100 down) with 10 ms each way behind a router
#      buffer of 300 ms, and 100 Mbit/s each way with 25 ms each way behind a buffer of 100 ms.
#      On each, the move at full speed, automatic and at a fixed limit of half the link, first
#      beside the office's small requests alone (one every 100 ms: the delay the move adds to
#      them, and the move's share of the link), then beside its bulk upload as well (the
#      share of each). The figures come from a window of OFFICE_SECONDS (default 30) seconds
#      that opens OFFICE_WARM_UP (default 20) seconds after the move starts; the move is
#      paused when the window closes.
#   2. paths: the small office's uplink (20 Mbit/s, buffer 300 ms) with ZARVO at each distance
#      of OFFICE_DISTANCES (default "0 5 20 50" ms each way), full speed and automatic, beside
#      the small requests and beside the bulk upload.
#   3. mixed: a whole move of a mixed drive (most files small, a few of 10-50 MB) on the small
#      office's link beside the small requests, full speed and automatic.
#   4. busy: the small office's link with two programs keeping the processors busy
#      beside the move (on the processors of OFFICE_CPUS when given).
#   5. fill: 100 Mbit/s up, 25 ms each way (buffer 25 ms), a whole move of FILL_FILES (default
#      20,000) documents of 50-150 KB, and of the mixed drive of bench/scale.sh, at full speed
#      and automatic, against the link's rate.
#
#   bench/office.sh [BUILD_DIR]            (default: build; a Release or RelWithDebInfo build)
#
# The bench's relay ends every TCP connection on this computer, before the router's buffer, as
# security software or an inspecting firewall does: TCP's own round trip never shows that
# buffer, and only the requests' answers do.
#
# OFFICE_CASES="office paths mixed busy fill" chooses the cases (default "office fill"),
# OFFICE_LINKS="small large" the office's links, OFFICE_MODES="full auto fixed" the speeds;
# OFFICE_BULK_FULL=no leaves out full speed beside the bulk upload (paths and busy leave it out).
# OFFICE_REPEAT (default 1) runs each automatic move that many times; the summary at the end
# holds, for each figure with a goal, the worst of its runs. OFFICE_CPUS (e.g. "2,3") pins the
# bench, the server and the busy programs to those processors with taskset. Inputs are made
# once under SHIFTOVER_OFFICE_DIR (default /var/tmp/shiftover-office: about 3.5 GB) and reused.
# Everything runs on 127.0.0.1 over HTTPS, in a private mount namespace where an authority
# made for the run is the only one trusted (root, or unprivileged user namespaces). Every run
# has a time limit.
set -euo pipefail
. "$(dirname "$0")/test_authority.sh"

build=$(cd "${1:-build}" && pwd)
work=${SHIFTOVER_OFFICE_DIR:-/var/tmp/shiftover-office}
cases=${OFFICE_CASES:-office fill}
repeat=${OFFICE_REPEAT:-1}
distances=${OFFICE_DISTANCES:-0 5 20 50}
pin=()
[ -n "${OFFICE_CPUS:-}" ] && pin=(taskset -c "$OFFICE_CPUS")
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
  grep -E '^(==.*worst|WORST)' "$work/last-run.txt" || true
  echo "office.sh took $(( $(date +%s) - started )) s (status $status); the whole output is in $work/last-run.txt"
  exit "$status"
fi
mount --bind "$work/tls/certs" /etc/ssl/certs

echo "== $(date -u '+%Y-%m-%d %H:%M') UTC on $(nproc) processors; load: $(cut -d' ' -f1-3 /proc/loadavg)${OFFICE_CPUS:+; pinned to processors $OFFICE_CPUS}; each automatic move $repeat times"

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
mixed_small_drive="$work/drive-mixed-150"
case " $cases " in *" office "*|*" paths "*|*" busy "*) make_tree "$office_drive" --accounts 40 --mixed 800 --seed 11 ;; esac
case " $cases " in *" mixed "*) make_tree "$mixed_small_drive" --accounts 20 --mixed 150 --seed 5 ;; esac
case " $cases " in *" fill "*)
  make_tree "$fill_drive" --accounts 200 --files "$fill_files" --min-bytes 50000 --bytes 150000 --unique
  make_tree "$mixed_drive" --accounts 40 --mixed 500 --seed 7
esac

server_pid=""
stop_server() { if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi; server_pid=""; }

# A fresh server for one move; sets $url and $code.
start_fresh_server() {
  stop_server
  rm -rf "$work/server"
  "${pin[@]}" "$server" serve --data "$work/server" --demo --cert "$work/tls/server.crt" --key "$work/tls/server.key" \
    > "$work/server.out" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 300); do grep -q '^code:' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
  url=$(head -1 "$work/server.out" | awk '{print $3}')
  code=$(grep '^code:' "$work/server.out" | awk '{print $2}')
  [ -n "$code" ] || { echo "office: the server did not start" >&2; cat "$work/server.out" >&2; exit 1; }
}

# Programs of the office's own that keep the processors busy (one each of two), for `busy`.
spinners=()
busy=no
start_spinners() {
  [ "$busy" = yes ] || return 0
  local _
  for _ in 1 2; do
    "${pin[@]}" timeout 3600 sh -c 'while :; do :; done' &
    spinners+=($!)
  done
}
stop_spinners() {
  local pid
  for pid in "${spinners[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  spinners=()
}
trap 'stop_spinners; stop_server' EXIT

# Each figure with a goal, one line a run: key, what it is, the value, le or ge, the goal.
results="$work/results.txt"
: > "$results"
record() {  # key, text, value, test, goal
  [ -n "$3" ] && printf '%s|%s|%s|%s|%s\n' "$1" "$2" "$3" "$4" "$5" >> "$results"
  return 0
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
  start_spinners
  if timeout "$limit" "${pin[@]}" "$bench" send "$@" --server "$url" --code "$code" > "$work/run.txt" 2>&1; then
    cp "$work/run.txt" "$kept"
    grep -E '^(through|upload|run|rate|link use|window|pace now|the move|failed: |  )' "$work/run.txt" || true
    figures=$(grep '^figures:' "$work/run.txt" | tail -1 || true)
  else
    cp "$work/run.txt" "$kept"
    cat "$work/run.txt"
    echo "office: the run \"$label\" failed or overran its $limit s"
    failed+=("$label")
  fi
  stop_spinners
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
  local half
  half=$(awk -v u="$up" 'BEGIN { print u / 2 }')
  echo
  echo "#### $name: $up Mbit/s up, $down down, $delay ms each way, router buffer $buffer ms"
  local modes=() mode
  for mode in ${OFFICE_MODES:-full auto fixed}; do
    case $mode in
      full) modes+=(full) ;;
      auto) modes+=(auto) ;;
      fixed) modes+=("$half") ;;
    esac
  done
  local full_share="" runs_of run
  for mode in "${modes[@]}"; do
    runs_of=1
    [ "$mode" = auto ] && runs_of=$repeat
    for run in $(seq 1 "$runs_of"); do
      move "$name, $mode, beside the office's small requests (run $run of $runs_of)" "$limit" "$office_drive" \
        "${path[@]}" "${timed[@]}" --office --upload "$mode"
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
          record "$name|median" "$name, automatic: added delay, median (ms)" "$median" le 25
          record "$name|p95" "$name, automatic: added delay, 95th percentile (ms)" "$p95" le 60
          if [ -n "$full_share" ]; then
            local ratio
            ratio=$(awk -v a="$share" -v f="$full_share" 'BEGIN { printf "%.2f", a / f }')
            echo "RESULT $name auto: the move $share of the link, $ratio of full speed's $full_share (goal at least 0.80) $(verdict "$ratio" ge 0.80)"
            record "$name|share" "$name, automatic: the move, of full speed's share" "$ratio" ge 0.80
          fi
          ;;
        *)
          local off
          off=$(awk -v m="$mbit" -v l="$mode" 'BEGIN { printf "%+.1f", 100 * (m - l) / l }')
          echo "RESULT $name at most $mode Mbit/s: the move $mbit Mbit/s, $off % of the limit (goal within 5 %) $(verdict "${off#[-+]}" le 5)"
          echo "RESULT $name at most $mode Mbit/s: added delay median $median ms, 95th percentile $p95 ms"
          record "$name|fixed" "$name, at most $mode Mbit/s: off the limit (%)" "${off#[-+]}" le 5
          ;;
      esac
    done
  done
  for mode in "${modes[@]}"; do
    [ "$mode" = full ] && [ "${OFFICE_BULK_FULL:-yes}" = no ] && continue
    runs_of=1
    [ "$mode" = auto ] && runs_of=$repeat
    for run in $(seq 1 "$runs_of"); do
      move "$name, $mode, beside the office's small requests and bulk upload (run $run of $runs_of)" "$limit" \
        "$office_drive" "${path[@]}" "${timed[@]}" --office-bulk --upload "$mode"
      [ -n "$figures" ] || continue
      local share office_share mbit
      share=$(figure move_share); office_share=$(figure office_share); mbit=$(figure move_mbit)
      case $mode in
        full) echo "RESULT $name full beside the bulk upload: the move $share of the link, the office $office_share" ;;
        auto)
          echo "RESULT $name auto beside the bulk upload: the move $share of the link, the office $office_share (goal at least 0.50) $(verdict "$office_share" ge 0.50)"
          record "$name|bulk" "$name, automatic: the office's bulk upload, of the link" "$office_share" ge 0.50
          ;;
        *)
          local off
          off=$(awk -v m="$mbit" -v l="$mode" 'BEGIN { printf "%+.1f", 100 * (m - l) / l }')
          echo "RESULT $name at most $mode Mbit/s beside the bulk upload: the move $mbit Mbit/s, $off % of the limit (goal within 5 %) $(verdict "${off#[-+]}" le 5); the office $office_share of the link"
          ;;
      esac
    done
  done
}

# A whole move of a drive beside the office's small requests: the documents' share of the link
# against full speed's, and the delay added to the office.
whole_move() {  # name, drive, delay ms
  local name=$1 drive=$2 delay=$3
  local path=(--delay-ms "$delay" --up-mbit 20 --down-mbit 100 --queue-ms 300)
  echo
  echo "#### $name: 20 Mbit/s up, 100 down, $delay ms each way, router buffer 300 ms, the whole move"
  local full_share="" mode run runs_of share median p95
  for mode in ${OFFICE_MODES:-full auto}; do
    case $mode in full|auto) ;; *) continue ;; esac
    runs_of=1
    [ "$mode" = auto ] && runs_of=$repeat
    for run in $(seq 1 "$runs_of"); do
      move "$name, $mode (run $run of $runs_of)" 1200 "$drive" "${path[@]}" --office --upload "$mode"
      share=$(sed -n 's/^link use: .*ratio \([0-9.]*\) .*/\1/p' "$work/run.txt")
      median=$(figure added_median_ms); p95=$(figure added_p95_ms)
      [ -n "$share" ] || continue
      if [ "$mode" = full ]; then
        full_share=$share
        echo "RESULT $name full: the documents $share of the link (the reference); added delay median $median ms, 95th percentile $p95 ms"
      else
        echo "RESULT $name auto: added delay median $median ms (goal at most 25) $(verdict "$median" le 25)"
        echo "RESULT $name auto: added delay 95th percentile $p95 ms (goal at most 60) $(verdict "$p95" le 60)"
        record "$name|median" "$name, automatic: added delay, median (ms)" "$median" le 25
        record "$name|p95" "$name, automatic: added delay, 95th percentile (ms)" "$p95" le 60
        if [ -n "$full_share" ]; then
          local ratio
          ratio=$(awk -v a="$share" -v f="$full_share" 'BEGIN { printf "%.2f", a / f }')
          echo "RESULT $name auto: the documents $share of the link, $ratio of full speed's $full_share (goal at least 0.80) $(verdict "$ratio" ge 0.80)"
          record "$name|share" "$name, automatic: the documents, of full speed's share" "$ratio" ge 0.80
        fi
      fi
    done
  done
}

case " $cases " in *" office "*)
  case " ${OFFICE_LINKS:-small large} " in *" small "*) office_link "small office" 20 100 10 300 ;; esac
  case " ${OFFICE_LINKS:-small large} " in *" large "*) office_link "large office" 100 100 25 100 ;; esac
esac

case " $cases " in *" paths "*)
  for distance in $distances; do
    OFFICE_BULK_FULL=no OFFICE_MODES=${OFFICE_MODES:-full auto} office_link "ZARVO $distance ms away" 20 100 "$distance" 300
  done
esac

case " $cases " in *" mixed "*) whole_move "mixed drive" "$mixed_small_drive" 10 ;; esac

case " $cases " in *" busy "*)
  busy=yes
  OFFICE_BULK_FULL=no OFFICE_MODES=${OFFICE_MODES:-full auto} office_link "busy computer" 20 100 10 300
  busy=no
esac

case " $cases " in *" fill "*)
  echo
  echo "#### Filling the link: 100 Mbit/s up, 25 ms each way, buffer 25 ms"
  for drive in "$fill_drive" "$mixed_drive"; do
    for mode in ${OFFICE_MODES:-full auto}; do
      case $mode in full|auto) ;; *) continue ;; esac
      move "$(basename "$drive"), $mode" 1800 "$drive" --delay-ms 25 --up-mbit 100 --down-mbit 100 --queue-ms 25 \
        --upload "$mode"
      share=$(sed -n 's/^link use: .*ratio \([0-9.]*\) .*/\1/p' "$work/run.txt")
      if [ -n "$share" ]; then
        echo "RESULT $(basename "$drive") $mode: the documents $share of the link (goal at least 0.90) $(verdict "$share" ge 0.90)"
        [ "$mode" = auto ] && record "$(basename "$drive")|fill" "$(basename "$drive"), automatic: the documents, of the link" "$share" ge 0.90
      fi
    done
  done
esac

# The worst of the runs of each figure beside its goal.
if [ -s "$results" ]; then
  echo
  echo "== the worst of the runs, each figure beside its goal"
  awk -F'|' '{
    key = $1 "|" $2
    if (!(key in worst)) { order[++n] = key; text[key] = $3; test[key] = $5; goal[key] = $6; worst[key] = $4; runs[key] = 0 }
    runs[key]++
    if (($5 == "le" && $4 + 0 > worst[key] + 0) || ($5 == "ge" && $4 + 0 < worst[key] + 0)) worst[key] = $4
    all[key] = all[key] (all[key] == "" ? "" : " ") $4
  } END {
    for (i = 1; i <= n; i++) {
      k = order[i]
      ok = (test[k] == "le") ? (worst[k] + 0 <= goal[k] + 0) : (worst[k] + 0 >= goal[k] + 0)
      printf "WORST %s: %s of %d runs (%s), goal %s %s %s\n", text[k], worst[k], runs[k], all[k],
             (test[k] == "le" ? "at most" : "at least"), goal[k], (ok ? "MET" : "MISSED")
    }
  }' "$results"
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "office: these runs failed: ${failed[*]}" >&2
  exit 1
fi
