#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over src/, and ends with 1 when it finds
# anything. It reads the compiler's commands from a configured Linux build folder
# (compile_commands.json, which the project writes), so it checks the files that build
# builds: the posix platform layer and everything above it.
#
#   scripts/check-tidy.sh [BUILD] [FILE...]   a configured Linux build (default build); the
#                                            given files of src/ (default all of them)
#
# Needs clang-tidy (Debian: clang-tidy). SHIFTOVER_JOBS files at a time (default 2).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
[ $# -gt 0 ] && shift
jobs=${SHIFTOVER_JOBS:-2}
command -v clang-tidy >/dev/null || { echo "check-tidy: clang-tidy is not installed" >&2; exit 2; }
[ -f "$build/compile_commands.json" ] || { echo "check-tidy: no compile_commands.json in $build" >&2; exit 2; }

# The compiled files of src/ (each once), or those asked for.
mapfile -t files < <(python3 - "$build/compile_commands.json" "$here" "$@" <<'PY'
import json, os, sys
root = os.path.realpath(sys.argv[2]) + '/'
wanted = {os.path.realpath(f) for f in sys.argv[3:]}
seen = set()
for entry in json.load(open(sys.argv[1])):
    path = os.path.realpath(os.path.join(entry.get('directory', ''), entry['file']))
    if not path.startswith(root + 'src/') or path in seen: continue
    if wanted and path not in wanted: continue
    seen.add(path)
    print(path)
PY
)
[ ${#files[@]} -gt 0 ] || { echo "check-tidy: no file of src/ to check in $build" >&2; exit 2; }
echo "check-tidy: ${#files[@]} files, $jobs at a time"

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
# One clang-tidy a file, each writing to a log of its own so that their findings never mix;
# any finding makes that clang-tidy fail.
tidy_one() {  # build logs number file
  clang-tidy --quiet --warnings-as-errors='*' -p "$1" "$4" > "$2/$3.log" 2>&1 || touch "$2/$3.failed"
}
export -f tidy_one
n=${#files[@]}
for i in "${!files[@]}"; do
  printf '%s\0%s\0' "$((i + 1))" "${files[$i]}"
done | xargs -0 -n 2 -P "$jobs" bash -c 'tidy_one "$0" "$1" "$2" "$3"' "$build" "$logs"

failed=0
for i in $(seq 1 "$n"); do
  if [ -e "$logs/$i.failed" ]; then
    failed=$((failed + 1))
    grep -v '^[0-9]* warnings\? \(and [0-9]* errors\? \)\?generated\.$' "$logs/$i.log" | sed "s|$here/||g" || true
  fi
done
if [ "$failed" -gt 0 ]; then
  echo "check-tidy: findings in $failed of $n files" >&2
  exit 1
fi
echo "check-tidy: nothing found in $n files"
