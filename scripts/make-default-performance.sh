#!/bin/sh
# Renders the bundled default performance (install/performances/PERF001) headlessly with the
# engine's own preset builder. Run from the repository root after a build:
#   scripts/make-default-performance.sh [build-folder]
set -e
build=${1:-build}
out=install/performances/PERF001
cmake --build "$build" --target lumagen_make_performance
rm -rf "$out.new"
LUMAGEN_BASE="$(pwd)/install" "$build/lumagen_make_performance" "$out.new"
rm -rf "$out"
mv "$out.new" "$out"
