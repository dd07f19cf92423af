#!/usr/bin/env bash
# Builds the fuzz targets with Clang's libFuzzer (with AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each for a bounded time, starting
# from its seed inputs in fuzz/corpus/<target>.
#   SHIFTOVER_FUZZ_SECONDS  seconds per target (default 20)
#   SHIFTOVER_FUZZ_TARGETS  names to run (default: all), e.g. "proxies report_writer"
#   SHIFTOVER_FUZZ_BUILD    build folder (default build-fuzz)
# An input that makes a target fail is kept in {build}/findings/; copy it into
# fuzz/corpus/<target>/ so that the normal tests replay it from then on.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

seconds=${SHIFTOVER_FUZZ_SECONDS:-20}
build=${SHIFTOVER_FUZZ_BUILD:-build-fuzz}
jobs=${SHIFTOVER_JOBS:-2}

generator=()
command -v ninja >/dev/null 2>&1 && [ ! -f "$build/Makefile" ] && generator=(-G Ninja)
CC=clang CXX=clang++ cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DSHIFTOVER_FUZZ=ON -DSHIFTOVER_SANITIZE=address,undefined \
  -DSHIFTOVER_BUILD_TESTS=OFF -DSHIFTOVER_BUILD_BENCH=OFF -DSHIFTOVER_BUILD_SERVER=OFF \
  -DSHIFTOVER_BUILD_GUI=OFF >/dev/null
targets=${SHIFTOVER_FUZZ_TARGETS:-$(sed -n 's/^  \([a-z_]*\) *#.*/\1/p' fuzz/CMakeLists.txt)}
build_targets=()
for t in $targets; do build_targets+=("fuzz_$t"); done
cmake --build "$build" -j"$jobs" --target "${build_targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:abort_on_error=1:print_stacktrace=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
mkdir -p "$build/findings"
failed=()
for t in $targets; do
  work="$build/corpus/$t"
  mkdir -p "$work"
  dict=()
  [ -f "fuzz/dict/$t.dict" ] && dict=(-dict="fuzz/dict/$t.dict")
  echo "fuzz: $t for ${seconds}s"
  if ! "$build/bin/fuzz_$t" "$work" "fuzz/corpus/$t" "${dict[@]}" -max_total_time="$seconds" \
       -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$build/findings/$t-" >"$build/fuzz-$t.log" 2>&1; then
    failed+=("$t")
    tail -n 60 "$build/fuzz-$t.log"
  else
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|^#[0-9]+ *DONE' "$build/fuzz-$t.log" | tr '\n' ' '
    echo
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]} (inputs in $build/findings/)"
  exit 1
fi
echo "fuzz: no findings"
