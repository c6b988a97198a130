#!/usr/bin/env bash
# Runs a lumagen binary built with ThreadSanitizer in the simulator, once per script (the two
# side by side), on a fresh card each, and fails on any race report or when a run does not
# end with its script's exit status 201 (a run whose frames stop advancing for two minutes is
# ended, scripts/run-watched.sh):
# - scripts/tsan.sim: keys, encoder turns and gates while the worker threads run, a few
#   hundred frames;
# - scripts/tsan-images.sim: the FILE page reads an image list on the display thread while
#   the main thread switches the image node between its lists (card images in images/a and
#   images/b).
#
#   scripts/tsan-sim.sh <path to the TSan-built lumagen>
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BIN="${1:?usage: tsan-sim.sh <lumagen binary>}"
BASE="$(cd "$(dirname "$BIN")" && pwd)/base"
WORK="$(mktemp -d /tmp/lumagen-tsan-XXXXXX)"
trap 'rm -rf "$WORK"' EXIT

# run <name> <script> <LCD dumps the run must write...>; the card is $WORK/<name>/sdcard.
run() {
  local name="$1" script="$2"
  shift 2
  local dir="$WORK/$name"
  mkdir -p "$dir/sdcard" "$dir/sim_out"
  # The installation folder of the binary's build tree (with the companion programs) is
  # linked in, so the files kept beside it (seed, hide lists) land in $dir.
  ln -s "$BASE" "$dir/lumagen"
  if [ "$name" = images ]; then
    mkdir -p "$dir/sdcard/images/a" "$dir/sdcard/images/b"
    cp "$BASE"/images/shapes/*.png "$dir/sdcard/images/a/"
    cp "$BASE"/images/textures/*.png "$dir/sdcard/images/b/"
  fi

  set +e
  LUMAGEN_PLATFORM=sim \
  LUMAGEN_BASE="$dir/lumagen" \
  LUMAGEN_SDCARD="$dir/sdcard" \
  LUMAGEN_SIM_OUT="$dir/sim_out" \
  LUMAGEN_SIM_SCRIPT="$script" \
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
    bash "$ROOT/scripts/run-watched.sh" "$dir/sim_out/frame" 120 "$BIN" >"$dir/stdout.log" 2>"$dir/stderr.log"
  local status=$?
  set -e

  if grep -q "ThreadSanitizer" "$dir/stderr.log"; then
    echo "tsan-sim ($name): ThreadSanitizer reported a problem:" >&2
    cat "$dir/stderr.log" >&2
    exit 1
  fi
  if [ "$status" -ne 201 ]; then
    echo "tsan-sim ($name): lumagen ended with status $status, expected 201" >&2
    tail -n 40 "$dir/stderr.log" >&2
    exit 1
  fi
  for f in "$@"; do
    if [ ! -s "$dir/sim_out/$f" ]; then
      echo "tsan-sim ($name): the LCD dump $f was not written" >&2
      exit 1
    fi
  done
  echo "tsan-sim ($name): clean run, status 201"
}

run panel "$ROOT/scripts/tsan.sim" tsan-lcd-start.png tsan-lcd-0200.png tsan-lcd-0380.png tsan-lcd-text.png &
panel=$!
run images "$ROOT/scripts/tsan-images.sim" tsan-images-lcd.png &
images=$!
status=0
wait "$panel" || status=1
wait "$images" || status=1
exit "$status"
