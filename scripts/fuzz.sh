#!/usr/bin/env bash
# The fuzzing check of the test suite: each fuzz target (built by scripts/fuzz-build.sh in
# build-fuzz/) runs over its kept inputs in fuzz/corpus/<target>, then tries a fixed
# number of inputs made from them with a fixed seed, in one process. The same commit built
# with the same compiler therefore always gives the same verdict: a fault found here was
# reached from the kept inputs by the change under test, not by chance on the day.
# Looking for new faults, with random seeds and for as long as wanted, is
# scripts/fuzz-explore.sh.
#   SHIFTOVER_FUZZ_SEED     the seed (default 1)
#   SHIFTOVER_FUZZ_RUNS     inputs per target, overriding each target's own number below
#   SHIFTOVER_FUZZ_TARGETS, SHIFTOVER_FUZZ_BUILD: see scripts/fuzz-build.sh
# An input that makes a target fail is kept in {build}/findings/; copy it into
# fuzz/corpus/<target>/ once it is mended, so that the normal tests replay it from then on.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
source scripts/fuzz-build.sh

seed=${SHIFTOVER_FUZZ_SEED:-1}
# Inputs tried per target: about ten seconds of each on a machine with two cores (the
# targets differ a hundredfold in speed).
runs_of() {
  if [ -n "${SHIFTOVER_FUZZ_RUNS:-}" ]; then echo "$SHIFTOVER_FUZZ_RUNS"; return; fi
  case $1 in
    proxies) echo 60000 ;;
    connection_text) echo 30000 ;;
    describe_answer) echo 25000 ;;
    listing_body) echo 12000 ;;
    server_answers) echo 10000 ;;
    run_report) echo 20000 ;;
    plain_answer) echo 4000 ;;
    server_time) echo 200000 ;;
    *) echo 2000 ;;  # server_readers
  esac
}

# Addresses must not vary from run to run either: the engine learns from the values the
# code compares, pointers included. Without address randomisation, and with the same small
# environment (whose size moves the stack), the runs repeat exactly.
fuzz_prefix=(env -i PATH=/usr/local/bin:/usr/bin:/bin ASAN_OPTIONS="$ASAN_OPTIONS" UBSAN_OPTIONS="$UBSAN_OPTIONS")
if "${fuzz_prefix[@]}" setarch "$(uname -m)" -R true 2>/dev/null; then
  fuzz_prefix+=(setarch "$(uname -m)" -R)
else
  echo "fuzz: address randomisation cannot be turned off here; the runs may differ slightly from one to the next"
fi

failed=()
for t in $targets; do
  # Every run starts from the kept inputs alone: what it finds on the way, and what the
  # target writes, go to a folder emptied first.
  run="$build/check/$t"
  rm -rf "$run"
  mkdir -p "$run/found"
  runs=$(runs_of "$t")
  echo "fuzz: $t, seed $seed, $runs inputs"
  started=$SECONDS
  log="$build/fuzz-$t.log"
  # A time-out per input only for an input that hangs: a slow machine must not fail it.
  if ! fuzz_run "$t" "$run" "$log" found -seed="$seed" -runs="$runs" -reload=0 -timeout=120; then
    failed+=("$t")
    tail -n 60 "$log"
  else
    # Where it ended (inputs run, coverage, corpus): the same on every run of a commit.
    echo "$(grep -E '^#[0-9]+' "$log" | tail -n1 | sed 's/ exec\/s:.*//') ($((SECONDS - started)) s)"
  fi
done
rm -rf "$build/check"

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]} (inputs in $build/findings/; to reproduce, run the target on the input)"
  exit 1
fi
echo "fuzz: no findings"
