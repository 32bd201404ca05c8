#!/usr/bin/env bash
# Builds what it runs, optimised, in build/run (the program vessel-host, the
# host library, the two modules and their class configurations; no tests)
# and flies the default scenario with it: the stack splits into its three
# vessels. Installs the missing Debian packages that this build needs first
# (see setup.sh; the tests need more, which scripts/test.sh installs).
#
#   bash scripts/run.sh                      the default scenario
#   bash scripts/run.sh run my.toml --trace run.jsonl
#                                            any vessel-host command instead
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh run

cmake --preset run >/dev/null
cmake --build --preset run -j "$(nproc)"
echo
if (($#)); then
  exec build/run/tools/vessel-host "$@"
fi
exec build/run/tools/vessel-host run examples/default.toml
