#!/usr/bin/env bash
# Builds everything and runs every test suite: the Linux build and the
# optimised one (the validator's tests among them; the two long runs under a
# memory limit in the optimised one alone, see tools/tests), the host library,
# the modules and their tests built for a CPU with fused multiply-add (and the
# validator on those modules), the Linux suite under AddressSanitizer,
# LeakSanitizer and UndefinedBehaviorSanitizer, the validator at length on the
# optimised modules, the Windows suites and the reliability runs. Installs the
# missing Debian packages first (see setup.sh).
#
# The Windows DLLs and the fuzz targets are built beside the Linux stages, at
# the lowest priority: they take the cores that those leave idle (link steps,
# the tail of a test suite, the validator) and give them back at once. Their
# tests run in line after the Linux ones.
#
# Ends with the time each stage took and one line that says what passed, and
# how long it all took (or where it failed).
#
#   VALIDATE_SEED=N   the validator's seed (default: a fresh one, printed)
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d)
passed=()   # what has passed so far, for the last line
timings=()  # each stage's wall and CPU time, for the lines before it
stage=setup
start=$SECONDS
background=""  # the process group of the builds beside the Linux stages

duration() {
  local s=$1
  if ((s >= 60)); then echo "$((s / 60)) min $((s % 60)) s"; else echo "$s s"; fi
}
took() { duration $((SECONDS - start)); }

# Sets cpu to the CPU time (user and system, whole seconds) of the processes
# this shell has waited for. Called in the shell itself, not in $(...): a
# subshell counts only its own children.
cpu_seconds() {
  local file=$work/times-$BASHPID
  times >"$file"
  cpu=$(awk 'NR == 2 { t = 0; for (i = 1; i <= 2; i++) { split($i, p, "m"); t += p[1] * 60 + p[2] }
                       printf "%d\n", t }' "$file")
}

finish() {
  local status=$?
  if [ -n "$background" ]; then kill -- -"$background" 2>/dev/null || true; fi
  rm -rf "$work"
  local what="nothing"
  if ((${#passed[@]})); then what=$(IFS=';'; echo "${passed[*]}" | sed 's/;/, /g'); fi
  echo
  if ((${#timings[@]})); then
    echo "test.sh: stage times (wall, and the CPU time of the stage's processes):"
    printf '  %s\n' "${timings[@]}"
  fi
  if [ "$status" -eq 0 ]; then
    echo "test.sh: all passed in $(took): $what"
  else
    echo "test.sh: FAILED in $stage (exit $status) after $(took); passed before it: $what"
  fi
}
trap finish EXIT

# A stage begins: checks first that no build beside has failed.
begin() {
  collect
  stage=$1
  stage_began=$SECONDS
  cpu_seconds
  stage_cpu=$cpu
}
# A stage ends: its times, with the build's share when it built.
end() {
  cpu_seconds
  local built=""
  if [ -n "${1:-}" ]; then built=", built in $(duration "$1")"; fi
  timings+=("$stage: $(duration $((SECONDS - stage_began)))$built; CPU $((cpu - stage_cpu)) s")
}

# "N tests" (", K skipped") from the closing lines of one ctest run's output.
tests_in() {
  local n k
  n=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$1" | tail -n 1)
  k=$(grep -c '(Skipped)$' "$1" || true)
  echo "${n:-?} tests$( ((k)) && echo ", $k skipped")"
}

bash scripts/setup.sh test
jobs=$(nproc)

# The builds beside the Linux stages, one after another in the order their
# tests come, each into its own log; for each, a line "preset status seconds
# cpu" into the pipe that collect reads.
later=(windows windows32 fuzz)
declare -A built=()  # preset -> "status seconds cpu", once reported
build_later() {
  renice -n 19 -p "$BASHPID" >/dev/null || true
  local preset status began before
  for preset in "${later[@]}"; do
    began=$SECONDS
    cpu_seconds
    before=$cpu
    status=0
    { cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$jobs"; } \
      >"$work/$preset-build.log" 2>&1 || status=$?
    cpu_seconds
    echo "$preset $status $((SECONDS - began)) $((cpu - before))"
    if ((status)); then return "$status"; fi
  done
  # Ends with this script (its end closes the pipe read here), so that its
  # CPU time is never counted in the stage during which it would end.
  read -r _ || true
}
mkfifo "$work/built" "$work/hold"
set -m  # a process group of its own, to end it with all it started
build_later >"$work/built" <"$work/hold" &
background=$!
set +m
exec 3<"$work/built" 4>"$work/hold"

# Reads what the builds beside have reported so far and, given a preset,
# waits for its build. A failed build ends the run, in a stage named for it.
collect() {
  local want=${1:-} preset status seconds used
  while ((${#built[@]} < ${#later[@]})) &&
        { { [ -n "$want" ] && [ -z "${built[$want]:-}" ]; } || read -r -t 0 -u 3; }; do
    if ! read -r -u 3 preset status seconds used; then
      stage="the builds beside the Linux stages"
      echo "test.sh: the builds beside the Linux stages ended before they all reported"
      exit 1
    fi
    built[$preset]="$status $seconds $used"
    if ((status)); then
      stage="the $preset build"
      echo "== $preset build, beside the Linux stages: FAILED =="
      cat "$work/$preset-build.log"
      exit "$status"
    fi
    timings+=("the $preset build, beside the Linux stages: $(duration "$seconds"); CPU $used s")
  done
}
# The log of a build beside, once it is done.
show_build() {
  collect "$1"
  echo "== $1 build, beside the Linux stages =="
  cat "$work/$1-build.log"
}

for preset in dev release fma asan; do
  begin "$preset"
  echo "== $preset =="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  build_time=$((SECONDS - stage_began))
  ctest --preset "$preset" -j "$jobs" | tee "$work/$preset.log"
  what=$(tests_in "$work/$preset.log")
  if [ "$preset" = fma ]; then
    # The validator on the modules built here, driven by the optimised program
    # (this preset builds no program): the module code is this build's.
    echo "== validate, the fma modules =="
    build/release/tools/vessel-host validate --seed 1 --config examples \
      build/fma/stack/tavrin_tmp.so build/fma/module/tavrin_dov.so
    what+=", the validator on its modules"
  fi
  passed+=("$preset ($what)")
  end "$build_time"
done

# The validator on the optimised modules, at least 10^5 callbacks each.
begin "the validator at length"
echo "== validate, optimised modules =="
seed=()
if [ -n "${VALIDATE_SEED:-}" ]; then seed=(--seed "$VALIDATE_SEED"); fi
out=$work/validate.log
status=0
build/release/tools/vessel-host validate "${seed[@]}" --config examples --actions 1500 \
  build/release/stack/tavrin_tmp.so build/release/module/tavrin_dov.so | tee "$out" || status=$?
echo "validate: $((SECONDS - stage_began)) s"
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
passed+=("the validator at length on 2 modules ($(echo $counts | sed 's/ / and /') callbacks, $((SECONDS - stage_began)) s)")
end

# The Windows DLLs and the same suite under Wine, each as soon as it is built.
for preset in windows windows32; do
  begin "the $preset suite"
  show_build "$preset"
  bash scripts/test-windows.sh "$preset" | tee "$work/$preset.log"
  restarts=$(grep -c '^  Wine did not start' "$work/$preset.log" || true)
  again=""
  if ((restarts)); then again=", $restarts start(s) made again"; fi
  passed+=("$preset ($(tests_in "$work/$preset.log")$again)")
  end
done

# The validator with a fresh seed, Valgrind's memcheck of the default scenario
# and a short run of each fuzz target.
begin "the reliability runs"
show_build fuzz
bash scripts/test-reliability.sh | tee "$work/reliability.log"
fuzzed=$(grep -c '^fuzz_.*executions, no failure$' "$work/reliability.log" || true)
passed+=("reliability (the validator with a fresh seed, memcheck, $fuzzed fuzz targets)")
end
stage=done
