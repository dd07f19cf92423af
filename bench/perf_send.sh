#!/usr/bin/env bash
# Sending benchmarks against the substitute server over HTTPS on loopback, each against
# a reference measured in the same run:
#   - 10,000 small files (1-20 KB) against three curl processes uploading the same files;
#   - one 1 GiB file against one curl upload of it;
#   - re-runs where the server holds everything, against their batch checks alone;
#   - 300 small files over a path adding 50 ms each way, against what three workers
#     making two requests per file allow;
#   - the upload speed on loopback, where nothing queues: about 500 MB of an office's
#     documents sent automatically ("auto") against full speed, each twice, alternating.
#   [CASES="small big path upload"] [SMALL_FILES=10000] bench/perf_send.sh [BUILD_DIR] [WORK_DIR]
# Runs in a private mount namespace where a certificate authority made for the run is the
# only one trusted (root, or unprivileged user namespaces). WORK_DIR (default
# /tmp/shiftover-send-bench) keeps the generated trees between runs; remove it afterwards.
set -euo pipefail
. "$(dirname "$0")/test_authority.sh"

build=$(cd "${1:-build}" && pwd)
work=${2:-/tmp/shiftover-send-bench}
bench="$build/bin/shiftover-bench"
server="$build/bin/zarvo-server"

if [ "${SHIFTOVER_BENCH_INNER:-}" != 1 ]; then
  make_test_authority "$work/tls" "Shiftover Bench Authority"
  unshare_args=(-m --propagation private)
  [ "$(id -u)" -ne 0 ] && unshare_args=(-Urm --propagation private)
  exec env SHIFTOVER_BENCH_INNER=1 unshare "${unshare_args[@]}" "$0" "$build" "$work"
fi
mount --bind "$work/tls/certs" /etc/ssl/certs

server_pid=""
stop_server() { if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi; server_pid=""; }
trap stop_server EXIT

# A fresh server whose firm accepts files up to 4 GB; sets $url and $code.
start_server() {
  stop_server
  rm -rf "$work/data"
  "$server" serve --data "$work/data" --demo --cert "$work/tls/server.crt" --key "$work/tls/server.key" \
    > "$work/server.out" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 100); do grep -q '^code:' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
  url=$(head -1 "$work/server.out" | awk '{print $3}')
  sqlite3 "$work/data/zarvo.db" "UPDATE firms SET max_file_mb = 4000;"
  code=$("$server" issue-code --data "$work/data" | grep -o '[A-Z0-9]\{4\}-[A-Z0-9-]*' | head -1)
}

small="$work/small-${SMALL_FILES:-10000}"
[ -d "$small" ] || "$bench" gen-tree "$small" --accounts 100 --files "${SMALL_FILES:-10000}" --bytes 20480 >/dev/null
big="$work/big/Quillfeather Bench 0001"
if [ ! -f "$big/one-gib.pdf" ]; then
  mkdir -p "$big"
  head -c 1073741824 /dev/urandom > "$big/one-gib.pdf"
fi
path="$work/small-300"
[ -d "$path" ] || "$bench" gen-tree "$path" --accounts 10 --files 300 --bytes 20480 >/dev/null

cases=${CASES:-small big path upload}
mixed="$work/mixed-500"
case " $cases " in *" upload "*)
  [ -d "$mixed" ] || "$bench" gen-tree "$mixed" --accounts 50 --mixed 500 >/dev/null
esac
case " $cases " in *" small "*)
  echo "== ${SMALL_FILES:-10000} small files, then two re-runs where the server holds everything"
  start_server
  "$bench" send "$small" --server "$url" --code "$code" --curl 3 --again 2
esac
case " $cases " in *" big "*)
  echo "== one file of 1 GiB"
  start_server
  "$bench" send "$work/big" --server "$url" --code "$code" --curl 1
esac
case " $cases " in *" path "*)
  echo "== 300 small files over a path adding 50 ms each way"
  start_server
  "$bench" send "$path" --server "$url" --code "$code" --delay-ms 50
esac
case " $cases " in *" upload "*)
  echo "== upload speed on loopback, where nothing queues: full speed and automatic, each twice"
  full_rates=() auto_rates=()
  for mode in full auto auto full; do
    start_server
    out=$("$bench" send "$mixed" --server "$url" --code "$code" --upload "$mode")
    echo "$out" | grep -E '^(upload|run|rate|pace now):'
    rate=$(echo "$out" | sed -n 's/^rate: .* files\/s, \([0-9.]*\) MB\/s$/\1/p')
    if [ "$mode" = full ]; then full_rates+=("$rate"); else auto_rates+=("$rate"); fi
  done
  awk -v f="${full_rates[*]}" -v a="${auto_rates[*]}" 'BEGIN {
    split(f, fs, " "); split(a, as, " ");
    full = (fs[1] + fs[2]) / 2; auto = (as[1] + as[2]) / 2;
    printf "automatic %.1f MB/s against full speed %.1f MB/s (means of two runs each): ratio %.2f (goal at least 0.90)\n", auto, full, auto / full }'
esac
