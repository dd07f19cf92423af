#!/usr/bin/env bash
# Fuzzing to look for new faults: each fuzz target runs for a bounded time with a random
# seed, from its kept inputs in fuzz/corpus/<target> and the inputs earlier runs of this
# script found ({build}/corpus/<target>, kept between runs). Not part of the test suite:
# what it finds depends on the seed and the time it was given.
#   SHIFTOVER_FUZZ_SECONDS  seconds per target (default 300)
#   SHIFTOVER_FUZZ_TARGETS, SHIFTOVER_FUZZ_BUILD: see scripts/fuzz-build.sh
# An input that makes a target fail is kept in {build}/findings/, and the log names the
# seed. Mend the fault, then copy the input into fuzz/corpus/<target>/ so that the normal
# tests replay it and scripts/fuzz.sh starts from it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
source scripts/fuzz-build.sh

seconds=${SHIFTOVER_FUZZ_SECONDS:-300}
failed=()
for t in $targets; do
  echo "fuzz-explore: $t for ${seconds}s"
  log="$build/fuzz-explore-$t.log"
  mkdir -p "$build/corpus/$t"
  if ! fuzz_run "$t" "$build/explore/$t" "$log" "../../corpus/$t" -max_total_time="$seconds" -timeout=10; then
    failed+=("$t")
    tail -n 60 "$log"
  else
    grep -E '^INFO: Seed:|^#[0-9]+[[:space:]]+DONE' "$log" | tr '\n' ' ' || true
    echo
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz-explore: findings in ${failed[*]} (inputs in $build/findings/, seeds in $build/fuzz-explore-*.log)"
  exit 1
fi
echo "fuzz-explore: no findings"
