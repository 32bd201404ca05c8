#!/usr/bin/env bash
# Rebuilds tools/replay/vendor/three.min.js, the parts of three.js that the
# replay page of `vessel-host run --report` uses (tools/replay/three-entry.js),
# from the versions that tools/replay/package-lock.json pins: npm ci, then
# esbuild bundles and minifies them into one script that defines the global
# THREE. Copies three.js's licence beside it. Needs node and npm; the build
# and the run command do not: they use the committed copy.
set -euo pipefail
cd "$(dirname "$0")/../tools/replay"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp package.json package-lock.json three-entry.js "$work"/
(
  cd "$work"
  npm ci --no-audit --no-fund --ignore-scripts >/dev/null
  node_modules/.bin/esbuild three-entry.js --bundle --minify --format=iife \
    --global-name=THREE --legal-comments=none --log-level=warning --outfile=three.min.js
)
version=$(node -p "require('$work/node_modules/three/package.json').version")
esbuild=$(node -p "require('$work/node_modules/esbuild/package.json').version")
{
  echo "/* three.js $version (MIT licence: LICENSE beside this file): the parts that"
  echo "   three-entry.js names, bundled by esbuild $esbuild (scripts/vendor-three.sh) */"
  cat "$work/three.min.js"
} > vendor/three.min.js
cp "$work/node_modules/three/LICENSE" vendor/LICENSE
echo "vendor-three: three.js $version in tools/replay/vendor/three.min.js ($(wc -c < vendor/three.min.js) bytes)"
