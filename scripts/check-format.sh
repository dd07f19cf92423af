#!/usr/bin/env bash
# Checks that the files of src/ are laid out as .clang-format says; changes nothing.
#
#   scripts/check-format.sh [FILE...]   the given files (default every .cpp and .h of src/, server/, tests/, bench/ and fuzz/)
#
# Needs clang-format (Debian: clang-format). Prints each file that would change, with the
# lines that would, and ends with 1 when there is one.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
command -v clang-format >/dev/null || { echo "check-format: clang-format is not installed" >&2; exit 2; }

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(find src server tests bench fuzz \( -name "*.cpp" -o -name "*.h" \) | sort)
fi
bad=0
for f in "${files[@]}"; do
  if ! clang-format --style=file --dry-run --Werror "$f" >/dev/null 2>&1; then
    echo "check-format: $f"
    clang-format --style=file "$f" | diff -u --label "$f" --label "$f (formatted)" "$f" - | sed -n '3,40p' || true
    bad=$((bad + 1))
  fi
done
if [ "$bad" -gt 0 ]; then
  echo "check-format: $bad of ${#files[@]} files are not laid out as .clang-format says" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files as .clang-format says"
