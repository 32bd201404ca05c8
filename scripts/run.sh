#!/usr/bin/env bash
# Builds everything (optimised, in build/release) and flies the default
# scenario with the headless host: the stack splits into its three vessels.
# Installs missing Debian packages first (see setup.sh).
#
#   bash scripts/run.sh                      the default scenario
#   bash scripts/run.sh run my.toml --trace run.jsonl
#                                            any vessel-host command instead
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
echo
if (($#)); then
  exec build/release/tools/vessel-host "$@"
fi
exec build/release/tools/vessel-host run examples/default.toml
