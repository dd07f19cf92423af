#!/usr/bin/env bash
# TaxDome Drive benchmarks on a generated tree, each against a reference measured in
# the same run: listing (find, bare walk, memory, upload body), copy_and_hash of 1 GiB
# (openssl dgst) and of every small file (xargs sha256sum).
#   bench/perf_drive.sh [BENCH_BINARY] [WORK_DIR]
# WORK_DIR (default /tmp/shiftover-drive-bench) keeps the tree and the 1 GiB file between
# runs; remove it afterwards. Set ONE_MILLION=1 to also list a 1,000,000-file tree once.
set -euo pipefail

bench=${1:-build/bin/shiftover-bench}
work=${2:-/tmp/shiftover-drive-bench}
mkdir -p "$work"

tree="$work/tree-2000x200000"
if [ ! -d "$tree" ]; then
  "$bench" gen-tree "$tree" --accounts 2000 --files 200000
fi
big="$work/one-gib.bin"
if [ ! -f "$big" ] || [ "$(stat -c %s "$big")" -ne 1073741824 ]; then
  head -c 1073741824 /dev/urandom > "$big"
fi

# Whatever was just generated is written out now, not during the timings.
sync

echo "== listing: 2,000 account folders, 200,000 files (warm cache)"
find "$tree" -type f > /dev/null   # warm the cache
"$bench" perf-list "$tree"

echo "== copy_and_hash of 1 GiB in the page cache"
"$bench" perf-copy-hash "$big"

echo "== copy_and_hash over the 200,000 small files (0-2 KB)"
"$bench" perf-hash-tree "$tree" --rounds 2

# Scanned letters and PDFs are rarely under a few kilobytes: the same against files of
# 0-20 KB, where hashing rather than creating the copy dominates.
docs="$work/tree-200x20000-20k"
if [ ! -d "$docs" ]; then
  "$bench" gen-tree "$docs" --accounts 200 --files 20000 --bytes 20480
fi
sync
echo "== copy_and_hash over 20,000 files of 0-20 KB"
"$bench" perf-hash-tree "$docs" --rounds 3

if [ "${ONE_MILLION:-0}" = 1 ]; then
  million="$work/tree-5000x1000000"
  if [ ! -d "$million" ]; then
    "$bench" gen-tree "$million" --accounts 5000 --files 1000000 --bytes 0
  fi
  echo "== listing: 5,000 account folders, 1,000,000 files"
  "$bench" perf-list "$million" --rounds 1
fi
