#!/usr/bin/env bash
# Builds everything and runs every test suite: the Linux build, the optimised
# build and the one for a CPU with fused multiply-add (the validator's tests
# among them, on modules built there), the same suite under AddressSanitizer,
# LeakSanitizer and UndefinedBehaviorSanitizer, the validator at length on the
# optimised modules, and whatever further suites are listed below. Installs
# missing Debian packages first (see setup.sh).
#
#   VALIDATE_SEED=N   the validator's seed (default: a fresh one, printed)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test

jobs=$(nproc)
for preset in dev release fma asan; do
  echo "== $preset =="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

# The validator on the optimised modules, at least 10^5 callbacks each.
echo "== validate, optimised modules =="
seed=()
if [ -n "${VALIDATE_SEED:-}" ]; then seed=(--seed "$VALIDATE_SEED"); fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
start=$SECONDS
status=0
build/release/tools/vessel-host validate "${seed[@]}" --config examples --actions 1500 \
  build/release/stack/tavrin_tmp.so build/release/module/tavrin_dov.so | tee "$out" || status=$?
echo "validate: $((SECONDS - start)) s"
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

# The Windows DLLs and the same suite under Wine.
bash scripts/test-windows.sh

# The validator with a fresh seed, Valgrind's memcheck of the default scenario
# and a short run of each fuzz target.
bash scripts/test-reliability.sh
