# Sourced by scripts/fuzz.sh and scripts/fuzz-explore.sh: builds the fuzz targets with
# Clang's libFuzzer (with AddressSanitizer and UndefinedBehaviorSanitizer) and sets what
# both run them with.
#   SHIFTOVER_FUZZ_TARGETS  names to run (default: all), e.g. "proxies run_report"
#   SHIFTOVER_FUZZ_BUILD    build folder (default build-fuzz)
# Sets build (the folder) and targets (the names), and defines fuzz_run. An input that
# makes a target fail is kept in {build}/findings/.
build=${SHIFTOVER_FUZZ_BUILD:-build-fuzz}
jobs=${SHIFTOVER_JOBS:-2}

generator=()
command -v ninja >/dev/null 2>&1 && [ ! -f "$build/Makefile" ] && generator=(-G Ninja)
# The clone's own folder is left out of the programs (names of source files in messages),
# so that a build in another clone is the same program.
flags="-O1 -g1 -ffile-prefix-map=$here/="
CC=clang CXX=clang++ cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" \
  -DSHIFTOVER_FUZZ=ON -DSHIFTOVER_SANITIZE=address,undefined \
  -DSHIFTOVER_BUILD_TESTS=OFF -DSHIFTOVER_BUILD_BENCH=OFF -DSHIFTOVER_BUILD_SERVER=OFF \
  -DSHIFTOVER_BUILD_GUI=OFF -DSHIFTOVER_WERROR="${SHIFTOVER_WERROR:-ON}" >/dev/null
targets=${SHIFTOVER_FUZZ_TARGETS:-$(sed -n 's/^  \([a-z_]*\) *#.*/\1/p' fuzz/CMakeLists.txt)}
build_targets=()
for t in $targets; do build_targets+=("fuzz_$t"); done
cmake --build "$build" -j"$jobs" --target "${build_targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:abort_on_error=1:print_stacktrace=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
mkdir -p "$build/findings"

# fuzz_run NAME FOLDER LOG ARGUMENTS...: runs the target NAME in FOLDER (made if missing),
# which holds whatever the target writes, from its kept inputs and with its dictionary;
# the ARGUMENTS (the folder for the inputs it finds first, then options) come first, and
# the output goes to LOG. Everything is named relative to FOLDER, so that the command
# line is the same in every clone. Set fuzz_prefix to run it under another command.
fuzz_prefix=()
fuzz_run() {
  local t=$1 dir=$2 log=$3 up to_build
  shift 3
  mkdir -p "$dir"
  up=$(realpath --relative-to="$dir" "$here")
  to_build=$(realpath --relative-to="$dir" "$build")
  local args=("$up/fuzz/corpus/$t" -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$to_build/findings/$t-")
  if [ -f "fuzz/dict/$t.dict" ]; then args+=(-dict="$up/fuzz/dict/$t.dict"); fi
  (cd "$dir" && exec "${fuzz_prefix[@]}" "$to_build/bin/fuzz_$t" "$@" "${args[@]}") >"$log" 2>&1
}
