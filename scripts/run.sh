#!/usr/bin/env bash
# Builds lumagen and runs it for a few seconds in the simulator, on a fresh Debian 12
# machine as well. The program runs on a copy of the bundled installation with an empty
# temporary SD card, driven by scripts/demo.sim, which captures the output image and the
# LCD as PNG files and then ends the program. Prints where the PNG files are.
#
#   ./scripts/run.sh [seconds]     (default 600: the longest the run may take)
#
# The demo ends the program itself (its last line), after a few seconds on a quiet machine.
# The limit only guards against a run that hangs, so it is generous: on a busy machine Mesa's
# software renderer can take well over 30 s just to start (its start-up moves the main thread
# over every CPU), and a run cut off there is killed before it has drawn a picture.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
JOBS="$(nproc 2>/dev/null || echo 2)"
LIMIT="${1:-600}"

bash "$ROOT/scripts/install-deps.sh"

# Only the binary and the companion programs: no tests, no benchmarks (scripts/test.sh turns
# them back on in the same folder). Ninja when it is there (a folder keeps the generator it
# was made with); the same compiler flags and batches of engine sources as scripts/test.sh,
# so either reuses the other's objects.
GENERATOR=()
if [ ! -f "$ROOT/build/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
  GENERATOR=(-G Ninja)
fi
cmake -S "$ROOT" -B "$ROOT/build" "${GENERATOR[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUMAGEN_TESTS=OFF -DLUMAGEN_BENCH=OFF -DLUMAGEN_UNITY_BUILD=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
cmake --build "$ROOT/build" -j"$JOBS" --target lumagen

# A fresh place for this run: a copy of the build tree's installation folder, with the
# companion programs (the program writes its seed file and hide lists next to it), an empty
# card and the sim output folder.
WORK="$(mktemp -d /tmp/lumagen-run-XXXXXX)"
mkdir -p "$WORK/lumagen" "$WORK/sdcard" "$WORK/sim_out"
cp -a "$ROOT/build/base/." "$WORK/lumagen/"

export LUMAGEN_PLATFORM=sim
export LUMAGEN_BASE="$WORK/lumagen"
export LUMAGEN_SDCARD="$WORK/sdcard"
export LUMAGEN_SIM_OUT="$WORK/sim_out"
export LUMAGEN_SIM_SCRIPT="$ROOT/scripts/demo.sim"

# One stop signal at the limit and on Ctrl+C, so that the program ends in order (run-limited.sh).
echo "=== running lumagen in the simulator (at most ${LIMIT} s) ==="
set +e
(cd "$WORK/lumagen" && bash "$ROOT/scripts/run-limited.sh" "$LIMIT" "$ROOT/build/lumagen")
status=$?
set -e

case "$status" in
  0|201) echo "lumagen ended with status $status" ;;
  124)   echo "lumagen was still running after ${LIMIT} s and was stopped" ;;
  *)     echo "lumagen ended with status $status" >&2 ;;
esac

echo "=== simulator output in $WORK/sim_out ==="
pngs="$(find "$WORK/sim_out" -name '*.png' | sort)"
if [ -n "$pngs" ]; then
  echo "$pngs"
else
  echo "(no PNG files were written)"
fi
for log in commands.log gpio.log; do
  [ -f "$WORK/sim_out/$log" ] && echo "$WORK/sim_out/$log"
done

case "$status" in
  0|201|124) exit 0 ;;
  *)         exit "$status" ;;
esac
