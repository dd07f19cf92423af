#!/usr/bin/env bash
# Run by scripts/test.sh after the tests (a few minutes): finds, with the compiler's types, every
# place outside the platform layer where a narrow std::string or std::string_view becomes a
# std::filesystem::path without a word in the source saying so: passed where a path is
# expected, assigned to one, or joined to one with operator/. Such a path is read in the ANSI
# code page on Windows. The quick check that runs with the tests
# (lint.text_and_paths_meet_only_in_the_platform_layer) sees only what needs no types.
#
#   scripts/check-path-text-deep.sh [BUILD]   a configured Linux build folder (default build)
#
# Needs clang-query (Debian: clang-tools); SHIFTOVER_JOBS processes at once (default 2).
# Files that run on Linux only are left out as the quick check leaves them out. Ends with 1
# when anything was found.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
command -v clang-query >/dev/null || { echo "check-path-text-deep: clang-query is not installed" >&2; exit 2; }
[ -f "$build/compile_commands.json" ] || { echo "check-path-text-deep: no compile_commands.json in $build" >&2; exit 2; }

queries=$(mktemp)
raw=$(mktemp)
trap 'rm -f "$queries" "$raw"' EXIT
# clang-query's names for matchers are letters and digits only: a name with "_" is not
# taken, and every query that uses it is refused.
cat > "$queries" <<'QUERIES'
set output diag
set bind-root false
let narrow type(hasUnqualifiedDesugaredType(recordType(hasDeclaration(classTemplateSpecializationDecl(hasAnyName("::std::__cxx11::basic_string", "::std::basic_string_view"), hasTemplateArgument(0, refersToType(asString("char"))))))))
let pathclass cxxRecordDecl(hasName("::std::filesystem::__cxx11::path"))
match cxxConstructExpr(hasDeclaration(cxxConstructorDecl(ofClass(pathclass))), hasArgument(0, expr(hasType(narrow))), isExpansionInMainFile()).bind("narrow text made into a path")
match cxxOperatorCallExpr(callee(cxxMethodDecl(ofClass(pathclass))), hasArgument(1, expr(hasType(narrow))), isExpansionInMainFile()).bind("narrow text given to a path operator")
QUERIES

# The files of the compile database that run on Windows, as the quick check sees them.
mapfile -t files < <(python3 - "$build/compile_commands.json" "$here" <<'PY'
import json, sys
root = sys.argv[2].rstrip('/') + '/'
linux_only = ('src/platform/', 'server/', 'fuzz/', 'tests/server/', 'tests/dialogs/', 'tests/lint/',
              'tests/net/fixtures.cpp', 'tests/net/reach_e2e_test.cpp', 'tests/net/http_client_test.cpp',
              'tests/net/zarvo_server_test.cpp', 'tests/net/system_proxies_test.cpp', 'tests/net/programs_test.cpp',
              'tests/support/control_service.cpp', 'tests/harness/screen_capture.cpp', 'bench/cmd_perf_',
              'bench/cmd_startup.cpp', 'bench/cmd_frame.cpp', 'bench/cmd_scale.cpp', 'bench/delay_relay.cpp', 'bench/server_bench.cpp',
              'bench/window_reference.cpp')
seen = set()
for entry in json.load(open(sys.argv[1])):
    path = entry['file']
    if not path.startswith(root): continue
    relative = path[len(root):]
    if relative.startswith(linux_only) or '/posix/' in relative or relative.endswith('posix_test.cpp'): continue
    if relative in seen: continue
    seen.add(relative)
    print(path)
PY
)
jobs=${SHIFTOVER_JOBS:-2}
echo "check-path-text-deep: ${#files[@]} files, $jobs clang-query at a time"
# The files shared out among the clang-query processes, each given an equal part.
per=$(( (${#files[@]} + jobs - 1) / jobs ))
# A query it refuses, or a file it cannot read, makes clang-query fail: the check then has
# not looked, and says so rather than finding nothing.
if ! printf '%s\0' "${files[@]}" | xargs -0 -n "$per" -P "$jobs" clang-query -p "$build" -f "$queries" > "$raw" 2>&1; then
  grep -v '^$' "$raw" | grep -v 'binds here\|^[0-9]* match' | head -n 40 >&2
  echo "check-path-text-deep: clang-query failed, so nothing was checked" >&2
  exit 2
fi
out=$(grep -E 'note: "narrow' "$raw" || true)
if [ -n "$out" ]; then
  echo "$out" | sed "s|$here/||"
  exit 1
fi
echo "check-path-text-deep: nothing found"
