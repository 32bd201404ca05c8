#!/usr/bin/env bash
# Builds everything and runs every test suite: the Linux build, the same suite
# under AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer, and
# whatever further suites are listed below. Installs missing Debian packages
# first (see setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
for preset in dev asan; do
  echo "== $preset =="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

# The Windows DLLs and the same suite under Wine.
bash scripts/test-windows.sh

# The validator with a fresh seed, Valgrind's memcheck of the default scenario
# and a short run of each fuzz target.
bash scripts/test-reliability.sh
