#!/usr/bin/env bash
# Cross-builds the modules, the host library and the test suite for 64-bit and
# 32-bit Windows with MinGW-w64 and runs the suite under Wine, with the Windows
# loader itself. Each build runs Wine in a prefix of its own under its build
# directory (made on first use, which takes a few seconds); the 32-bit build
# needs Debian's wine32:i386 (see setup.sh).
#
#   bash scripts/test-windows.sh [windows] [windows32]   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
if ((${#presets[@]} == 0)); then presets=(windows windows32); fi
jobs=$(nproc)
for preset in "${presets[@]}"; do
  case "$preset" in
    windows | windows32) ;;
    *) echo "test-windows: no Windows preset $preset (windows, windows32)" >&2; exit 2 ;;
  esac
  echo "== $preset =="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  # Starts that Wine did not carry out and build/*/wine-run made again.
  restarts=build/$preset/wine-restarts.log
  rm -f "$restarts"
  status=0
  ctest --preset "$preset" -j "$jobs" || status=$?
  if [ -s "$restarts" ]; then
    echo "$preset: Wine did not carry out $(wc -l <"$restarts") start(s) of a test program" \
      "(wine-run starts a program again, up to 3 starts, when it wrote nothing):"
    sed 's/^/  /' "$restarts"
  fi
  # Leave no Wine server behind (wine-run's stays a minute after the last program).
  WINEPREFIX="$PWD/build/$preset/wineprefix" wineserver -k 2>/dev/null || true
  WINEPREFIX="$PWD/build/$preset/wineprefix" wineserver -w 2>/dev/null || true
  if [ "$status" -ne 0 ]; then exit "$status"; fi
done
