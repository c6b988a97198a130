#!/usr/bin/env bash
# Runs a lumagen binary built with ThreadSanitizer in the simulator for a few hundred frames
# (scripts/tsan.sim: keys, encoder turns and gates while the worker threads run) and fails
# on any race report or when the program does not end with the script's exit status 201.
#
#   scripts/tsan-sim.sh <path to the TSan-built lumagen>
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BIN="${1:?usage: tsan-sim.sh <lumagen binary>}"
WORK="$(mktemp -d /tmp/lumagen-tsan-XXXXXX)"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/sdcard" "$WORK/sim_out"
# The installation folder of the binary's build tree (with the companion programs) is linked
# in, so the files kept beside it (seed, hide lists) land in $WORK.
ln -s "$(cd "$(dirname "$BIN")" && pwd)/base" "$WORK/lumagen"

set +e
LUMAGEN_PLATFORM=sim \
LUMAGEN_BASE="$WORK/lumagen" \
LUMAGEN_SDCARD="$WORK/sdcard" \
LUMAGEN_SIM_OUT="$WORK/sim_out" \
LUMAGEN_SIM_SCRIPT="$ROOT/scripts/tsan.sim" \
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
  timeout 600 "$BIN" >"$WORK/stdout.log" 2>"$WORK/stderr.log"
status=$?
set -e

if grep -q "ThreadSanitizer" "$WORK/stderr.log"; then
  echo "tsan-sim: ThreadSanitizer reported a problem:" >&2
  cat "$WORK/stderr.log" >&2
  exit 1
fi
if [ "$status" -ne 201 ]; then
  echo "tsan-sim: lumagen ended with status $status, expected 201" >&2
  tail -n 40 "$WORK/stderr.log" >&2
  exit 1
fi
for f in tsan-lcd-start.png tsan-lcd-0200.png tsan-lcd-0380.png tsan-lcd-text.png; do
  if [ ! -s "$WORK/sim_out/$f" ]; then
    echo "tsan-sim: the LCD dump $f was not written" >&2
    exit 1
  fi
done
echo "tsan-sim: clean run, status 201"
