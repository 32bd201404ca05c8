#!/usr/bin/env bash
# Builds everything and runs every test suite: the Linux build, the optimised
# build and the one for a CPU with fused multiply-add (the validator's tests
# among them, on modules built there), the same suite under AddressSanitizer,
# LeakSanitizer and UndefinedBehaviorSanitizer, the validator at length on the
# optimised modules, and whatever further suites are listed below. Installs
# the missing Debian packages first (see setup.sh). Ends with one line that
# says what passed, and how long it all took (or where it failed).
#
#   VALIDATE_SEED=N   the validator's seed (default: a fresh one, printed)
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d)
passed=()  # what has passed so far, for the last line
stage=setup
start=$SECONDS
took() {
  local s=$((SECONDS - start))
  if ((s >= 60)); then echo "$((s / 60)) min $((s % 60)) s"; else echo "$s s"; fi
}
finish() {
  local status=$?
  rm -rf "$work"
  local what="nothing"
  if ((${#passed[@]})); then what=$(IFS=';'; echo "${passed[*]}" | sed 's/;/, /g'); fi
  echo
  if [ "$status" -eq 0 ]; then
    echo "test.sh: all passed in $(took): $what"
  else
    echo "test.sh: FAILED in $stage (exit $status) after $(took); passed before it: $what"
  fi
}
trap finish EXIT

# "N tests" (", K skipped") from the closing lines of one ctest run's output.
tests_in() {
  local n k
  n=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$1" | tail -n 1)
  k=$(grep -c '(Skipped)$' "$1" || true)
  echo "${n:-?} tests$( ((k)) && echo ", $k skipped")"
}

bash scripts/setup.sh test

jobs=$(nproc)
for preset in dev release fma asan; do
  stage=$preset
  echo "== $preset =="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" | tee "$work/$preset.log"
  passed+=("$preset ($(tests_in "$work/$preset.log"))")
done

# The validator on the optimised modules, at least 10^5 callbacks each.
stage="the validator at length"
echo "== validate, optimised modules =="
seed=()
if [ -n "${VALIDATE_SEED:-}" ]; then seed=(--seed "$VALIDATE_SEED"); fi
out=$work/validate.log
begin=$SECONDS
status=0
build/release/tools/vessel-host validate "${seed[@]}" --config examples --actions 1500 \
  build/release/stack/tavrin_tmp.so build/release/module/tavrin_dov.so | tee "$out" || status=$?
echo "validate: $((SECONDS - begin)) s"
[ "$status" -eq 0 ] || exit "$status"
counts=$(sed -n 's/^  figures:.* \([0-9]*\) callbacks driven.*/\1/p' "$out")
echo "validate: callbacks driven per module:" $counts
[ "$(echo "$counts" | wc -w)" -eq 2 ] || { echo "validate: no figures for both modules"; exit 1; }
for n in $counts; do
  if [ "$n" -lt 100000 ]; then
    echo "validate: only $n callbacks driven in a module's run, 100000 wanted"
    exit 1
  fi
done
passed+=("the validator at length on 2 modules ($(echo $counts | sed 's/ / and /') callbacks, $((SECONDS - begin)) s)")

# The Windows DLLs and the same suite under Wine.
stage="the Windows suites"
bash scripts/test-windows.sh | tee "$work/wine.log"
for preset in windows windows32; do
  # The part of the log from the preset's heading to the next one.
  awk -v p="== $preset ==" '$0 == p {on = 1; next} /^== .* ==$/ {on = 0} on' \
    "$work/wine.log" >"$work/$preset.log"
  restarts=$(grep -c '^  Wine did not start' "$work/$preset.log" || true)
  again=""
  if ((restarts)); then again=", $restarts start(s) made again"; fi
  passed+=("$preset ($(tests_in "$work/$preset.log")$again)")
done

# The validator with a fresh seed, Valgrind's memcheck of the default scenario
# and a short run of each fuzz target.
stage="the reliability runs"
bash scripts/test-reliability.sh | tee "$work/reliability.log"
fuzzed=$(grep -c '^fuzz_.*executions, no failure$' "$work/reliability.log" || true)
passed+=("reliability (the validator with a fresh seed, memcheck, $fuzzed fuzz targets)")
stage=done
