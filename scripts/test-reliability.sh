#!/usr/bin/env bash
# Reliability runs beyond the test suites: the validator on both modules with a
# fresh seed, the default scenario under Valgrind's memcheck, and a short run
# of each libFuzzer target from its corpus in fuzz/corpus/, the targets side by
# side. Uses the Linux build in build/dev (or $TAVRIN_BUILD), building what it
# lacks, and builds the fuzz targets with the fuzz preset (clang) in build/fuzz.
#
#   FUZZ_SECONDS=20   how long each fuzz target runs
#   VALIDATE_SEED=N   the validator's seed (default: a fresh one, printed)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${TAVRIN_BUILD:-build/dev}
fuzz_seconds=${FUZZ_SECONDS:-20}
jobs=$(nproc)
work=$(mktemp -d)
pids=()  # the fuzz targets running
trap 'if ((${#pids[@]})); then kill "${pids[@]}" 2>/dev/null || true; fi; rm -rf "$work"' EXIT

if [ ! -f "$build/CMakeCache.txt" ]; then
  if [ "$build" = build/dev ]; then
    cmake --preset dev >/dev/null
  else
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
  fi
fi
cmake --build "$build" -j "$jobs" --target vessel-host tavrin_tmp tavrin_dov
host="$build/tools/vessel-host"
modules=("$build/stack/tavrin_tmp.so" "$build/module/tavrin_dov.so")

echo "== validate, fresh seed =="
seed=()
if [ -n "${VALIDATE_SEED:-}" ]; then seed=(--seed "$VALIDATE_SEED"); fi
"$host" validate "${seed[@]}" --config examples "${modules[@]}"

echo "== valgrind memcheck: vessel-host run examples/default.toml =="
valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
  "$host" run examples/default.toml --trace "$work/trace.jsonl" >"$work/run.txt"
echo "memcheck: no error and no leak ($(wc -l <"$work/trace.jsonl") journal lines)"

echo "== fuzz, ${fuzz_seconds} s per target, side by side =="
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
targets=(lift key scenario classcfg)
# All at once: each target runs its own time (on fewer cores than targets
# they share the cores, and each makes fewer executions).
for target in "${targets[@]}"; do
  mkdir -p "$work/corpus-$target" "$work/artifacts-$target"
  options=(-max_total_time="$fuzz_seconds" -print_final_stats=1
           -artifact_prefix="$work/artifacts-$target/")
  if [ -f "fuzz/$target.dict" ]; then options+=(-dict="fuzz/$target.dict"); fi
  if [ "$target" = lift ] || [ "$target" = key ]; then options+=(-use_value_profile=1); fi
  # New inputs go to the scratch corpus; the repository's corpus is only read.
  "build/fuzz/fuzz/fuzz_$target" "${options[@]}" "$work/corpus-$target" \
    "fuzz/corpus/$target" >"$work/fuzz-$target.log" 2>&1 &
  pids+=($!)
done
failed=()
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if ! wait "${pids[$i]}"; then
    tail -n 40 "$work/fuzz-$target.log"
    for a in "$work/artifacts-$target"/*; do
      [ -f "$a" ] && { echo "failing input ($a), base64:"; base64 "$a"; }
    done
    echo "fuzz_$target: FAILED"
    failed+=("fuzz_$target")
    continue
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/fuzz-$target.log")
  echo "fuzz_$target: $runs executions, no failure"
done
pids=()
if ((${#failed[@]})); then
  echo "fuzz: ${failed[*]} failed"
  exit 1
fi
