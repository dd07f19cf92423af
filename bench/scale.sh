#!/usr/bin/env bash
# A large firm's move, each figure against a reference measured in the same run:
#   1. a TaxDome Drive of 1,000,000 files (0-8 KB) in 20,000 account folders through the
#      real operations: listing, listing upload, preview, import, a continuing run when the
#      server holds every file, the report and the check (the first run sends every file
#      for real, and the server keeps them for later runs);
#   2. this program's memory per file across all of it, and the server's peak;
#   3. frames of the Move and check pages with 1,000,000 results, and saving the report;
#   4. an office's uplink: about 500 MB of mixed documents through a path of 100 Mbit/s up
#      and 25 ms each way, against one curl upload through the same path (and the same
#      move on loopback, where neither the path nor the server holds it back);
#   5. a move of 200,000 small files over HTTPS, ending with the check.
#
#   bench/scale.sh [BUILD_DIR]            (default: build; a Release or RelWithDebInfo build)
#
# Inputs are made once under SHIFTOVER_SCALE_DIR (default /var/tmp/shiftover-scale: about
# 9 GB and 2.5 million inodes) and reused by later runs; remove the folder to start over.
# SCALE_CASES="firm frames link small" chooses the cases. Everything runs on 127.0.0.1 over
# HTTPS, in a private mount namespace where an authority made for the run is the only one
# trusted (root, or unprivileged user namespaces). Every step has a time limit.
set -euo pipefail
. "$(dirname "$0")/test_authority.sh"

build=$(cd "${1:-build}" && pwd)
work=${SHIFTOVER_SCALE_DIR:-/var/tmp/shiftover-scale}
cases=${SCALE_CASES:-firm frames link small}
bench="$build/bin/shiftover-bench"
server="$build/bin/zarvo-server"
for program in "$bench" "$server"; do
  [ -x "$program" ] || { echo "scale: $program is missing; build the targets shiftover-bench and zarvo-server" >&2; exit 2; }
done

if [ "${SHIFTOVER_BENCH_INNER:-}" != 1 ]; then
  make_test_authority "$work/tls" "Shiftover Scale Authority"
  unshare_args=(-m --propagation private)
  [ "$(id -u)" -ne 0 ] && unshare_args=(-Urm --propagation private)
  started=$(date +%s)
  set +e
  env SHIFTOVER_BENCH_INNER=1 unshare "${unshare_args[@]}" "$0" "$build" 2>&1 | tee "$work/last-run.txt"
  status=${PIPESTATUS[0]}
  set -e
  echo
  echo "== every figure with a goal"
  grep -E 'goal' "$work/last-run.txt" || true
  echo "scale.sh took $(( $(date +%s) - started )) s (status $status); the whole output is in $work/last-run.txt"
  exit "$status"
fi
mount --bind "$work/tls/certs" /etc/ssl/certs

echo "== $(date -u '+%Y-%m-%d %H:%M') UTC on $(nproc) processors; load: $(cut -d' ' -f1-3 /proc/loadavg)"

# Inputs: each tree is made once, complete, and marked so; an interrupted one is made again.
make_tree() {  # folder, gen-tree arguments...
  local folder=$1
  shift
  [ -f "$folder.complete" ] && return 0
  rm -rf "$folder"
  echo "== making $folder (once; later runs reuse it)"
  timeout 3h "$bench" gen-tree "$folder" "$@"
  sync
  touch "$folder.complete"
}
need_space() {  # GB, inodes
  local free_kb free_inodes
  free_kb=$(df -Pk "$work" | awk 'NR==2 {print $4}')
  free_inodes=$(df -Pi "$work" | awk 'NR==2 {print $4}')
  if [ "$free_kb" -lt $(( $1 * 1024 * 1024 )) ] || { [ "$free_inodes" != "-" ] && [ "$free_inodes" -lt "$2" ]; }; then
    echo "scale: $work needs about $1 GB and $2 inodes free to make its inputs" >&2
    exit 1
  fi
}

million="$work/drive-1m"
mixed="$work/drive-mixed"
small="$work/drive-200k"
link_reference="$work/link-reference-100mb.bin"
case " $cases " in *" firm "*)
  if [ ! -f "$million.complete" ]; then
    need_space 12 3000000
    rm -rf "$work/server-1m"  # it held the files of another tree
  fi
  make_tree "$million" --accounts 20000 --files 1000000 --bytes 8192
esac
case " $cases " in *" link "*)
  [ -f "$mixed.complete" ] || need_space 2 10000
  make_tree "$mixed" --accounts 40 --mixed 500 --seed 7
  if [ ! -f "$link_reference" ] || [ "$(stat -c %s "$link_reference")" -ne 100000000 ]; then
    head -c 100000000 /dev/urandom > "$link_reference"
  fi
esac
case " $cases " in *" small "*)
  [ -f "$small.complete" ] || need_space 4 700000
  make_tree "$small" --accounts 2000 --files 200000 --bytes 8192 --unique
esac

failed=()
server_pid=""
stop_server() { if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi; server_pid=""; }
trap stop_server EXIT

# A server on the data folder given (kept as it is); sets $url and $code.
start_server() {  # data folder
  stop_server
  local data=$1
  "$server" serve --data "$data" --demo --cert "$work/tls/server.crt" --key "$work/tls/server.key" \
    > "$work/server.out" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 600); do grep -q '^code:' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
  url=$(head -1 "$work/server.out" | awk '{print $3}')
  code=$(grep '^code:' "$work/server.out" | awk '{print $2}')
  [ -n "$code" ] || { echo "scale: the server did not start" >&2; cat "$work/server.out" >&2; exit 1; }
}
# A fresh server for one move.
start_fresh_server() {
  rm -rf "$work/server-fresh"
  start_server "$work/server-fresh"
}

case " $cases " in *" frames "*)
  echo
  echo "#### 3. The window with 1,000,000 results"
  timeout 20m "$bench" frame-results --results 1000000 --scratch "$work/home" || failed+=(frames)
esac

case " $cases " in *" firm "*)
  echo
  echo "#### 1 and 2. A firm of 1,000,000 files in 20,000 account folders"
  # The server's data is kept between runs: the first run sends every file to it.
  start_server "$work/server-1m"
  timeout 4h "$bench" scale "$million" --server "$url" --code "$code" --server-pid "$server_pid" \
    --server-data "$work/server-1m" --scratch "$work/scratch" || failed+=(firm)
  stop_server
esac

case " $cases " in *" link "*)
  echo
  echo "#### 4. An office's uplink: 100 Mbit/s up, 25 ms each way"
  start_fresh_server
  timeout 30m "$bench" send "$mixed" --server "$url" --code "$code" --delay-ms 25 --up-mbit 100 --down-mbit 100 \
    --link-reference "$link_reference" || failed+=(link)
  echo "-- the same move on loopback, with no path in between: the program and the server alone"
  start_fresh_server
  timeout 30m "$bench" send "$mixed" --server "$url" --code "$code" || failed+=(link-loopback)
  stop_server
esac

case " $cases " in *" small "*)
  echo
  echo "#### 5. A move of 200,000 small files over HTTPS, ending with the check"
  start_fresh_server
  timeout 3h "$bench" send "$small" --server "$url" --code "$code" --check --curl 3 --curl-files 10000 || failed+=(small)
  stop_server
esac

if [ ${#failed[@]} -gt 0 ]; then
  echo "scale: these cases failed: ${failed[*]}" >&2
  exit 1
fi
