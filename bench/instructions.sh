#!/usr/bin/env bash
# The instructions per vessel-step of the host's flight and of its floor
# kernel, counted by callgrind (repeatable on a loaded machine, unlike time):
#
#   bash bench/instructions.sh [BUILD] [WHERE] [VESSELS] [STEPS]
#
# BUILD defaults to build/release, WHERE (orbit or atmosphere, either one ending
# in -turning-oblate: about the Earth turning, with its J2 term) to atmosphere,
# VESSELS to 100, STEPS to 200. flight_bench flies the host's world and then
# the floor's fleet from the same states, untimed, and checks that they end
# bit for bit alike; the counts are the inclusive ones of Host::Step and of
# floorkernel::Fly over all the steps.
set -euo pipefail
build=${1:-build/release}
where=${2:-atmosphere}
vessels=${3:-100}
steps=${4:-200}
bench="$build/bench/flight_bench"
[[ -x $bench ]] || { echo "instructions.sh: no $bench (cmake --preset release && cmake --build --preset release)" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "instructions.sh: valgrind is not installed" >&2; exit 2; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out/cg" -q \
    "$bench" --instructions "$where" "$vessels" "$steps"
callgrind_annotate --inclusive=yes "$out/cg" >"$out/report" 2>/dev/null
# The inclusive count of the first function whose name begins with $1.
count() {
    awk -v name="$1" 'index($0, name) { gsub(",", "", $1); print $1; exit }' "$out/report"
}
host=$(count 'vhost::Host::Step(')
floor=$(count 'floorkernel::Fly(')
[[ -n $host && -n $floor ]] || { echo "instructions.sh: no counts in callgrind's report" >&2; exit 1; }
awk -v h="$host" -v f="$floor" -v n="$vessels" -v s="$steps" -v w="$where" 'BEGIN {
    printf "%s, %d vessels, %d steps: host %.0f, floor %.0f instructions per vessel-step; ratio %.2f\n",
        w, n, s, h / (n * s), f / (n * s), h / f
}'
