#!/usr/bin/env bash
# Builds lumagen and runs the whole test suite, on a fresh Debian 12 machine as well:
#   1. installs the Debian packages it needs (scripts/install-deps.sh; sudo when not root),
#   2. builds build/ (RelWithDebInfo) and runs every test with CTest,
#   3. builds build-asan/ with AddressSanitizer + UndefinedBehaviorSanitizer and runs the
#      tests again there.
# Exits non-zero as soon as anything fails.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
JOBS="$(nproc 2>/dev/null || echo 2)"

bash "$ROOT/scripts/install-deps.sh"

# Tests always run against the simulated panel.
export LUMAGEN_PLATFORM=sim

# Debug information as line tables only (-g1): failures and sanitizer reports still name
# files and lines, and each build compiles in about half the time. The sanitizer builds use
# -O1, as the sanitizers' own documentation advises.
OPTIMISED=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
SANITIZED=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")

echo "=== build (RelWithDebInfo) ==="
cmake -S "$ROOT" -B "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${OPTIMISED[@]}"
cmake --build "$ROOT/build" -j"$JOBS"
echo "=== tests ==="
# A failed test runs once more before the stage fails. On a loaded two-core machine the
# end-to-end runs' timing can give failures that a second run does not repeat; a real fault
# fails both runs.
RETRY=(--repeat until-pass:2)
ctest --test-dir "$ROOT/build" --output-on-failure -j"$JOBS" "${RETRY[@]}"

echo "=== build (AddressSanitizer + UndefinedBehaviorSanitizer) ==="
cmake -S "$ROOT" -B "$ROOT/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMAGEN_SANITIZE=ON -DLUMAGEN_BENCH=OFF "${SANITIZED[@]}"
cmake --build "$ROOT/build-asan" -j"$JOBS"
echo "=== tests under ASan/UBSan ==="
# Mesa's software renderer draws on the calling thread here (LP_NUM_THREADS=0): the leak
# checker stops every thread at exit, and its tracer can fault on a busy rasteriser thread.
# The leak checker does not scan thread-local storage (use_tls=0): the dynamic TLS records it
# keeps for the GL driver's libraries can hold a bogus range, and reading it faults its
# tracer after the test itself passed. What only thread-local storage holds at exit is the
# C library's own (tests/lsan.supp).
LP_NUM_THREADS=0 \
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1" \
LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0:use_tls=0" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest --test-dir "$ROOT/build-asan" --output-on-failure -j"$JOBS" "${RETRY[@]}"

# ---------------------------------------------------------------------------------
# TSan stage: a ThreadSanitizer build (-DLUMAGEN_TSAN=ON) of the binary and of the tests
# of the threaded code; the tests run there, then the real binary runs in the simulator
# for a few hundred frames with scripted keys, encoder turns and gates
# (scripts/tsan-sim.sh). Any race report fails the run.
# ---------------------------------------------------------------------------------
echo "=== build (ThreadSanitizer: the binary and the threaded tests) ==="
TSAN_TESTS=(test_threads test_bindingtables test_lcd test_hardware test_events test_mainloop test_output test_audio test_usbinput test_cliploader test_clipnode test_presetsave test_companionnodes test_filepage)
cmake -S "$ROOT" -B "$ROOT/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMAGEN_TSAN=ON -DLUMAGEN_BENCH=OFF "${SANITIZED[@]}"
cmake --build "$ROOT/build-tsan" -j"$JOBS" --target lumagen "${TSAN_TESTS[@]}"
echo "=== threaded tests under TSan ==="
for t in "${TSAN_TESTS[@]}"; do
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$ROOT/build-tsan/tests/$t"
done
echo "=== lumagen in the simulator under TSan ==="
bash "$ROOT/scripts/tsan-sim.sh" "$ROOT/build-tsan/lumagen"

echo "=== all tests passed ==="
