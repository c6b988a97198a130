#!/usr/bin/env bash
# Builds lumagen and runs the whole test suite, on a fresh Debian 12 machine as well:
#   1. installs the Debian packages it needs (scripts/install-deps.sh; sudo when not root),
#   2. builds build/ (RelWithDebInfo) and runs every test with CTest,
#   3. builds build-asan/ with AddressSanitizer + UndefinedBehaviorSanitizer and runs the
#      tests again there,
#   4. builds the binary and the tests of the threaded code in build-tsan/ with
#      ThreadSanitizer, runs those tests and then the binary in the simulator (skipped, with
#      one line saying so, where the compiler cannot build with ThreadSanitizer),
#   5. builds and checks the instrument's own 32-bit ARM binary (skipped, with one line, where
#      the VideoCore archive is missing) and runs the test programs that draw no GL, and the GL
#      wrappers' own, in a 32-bit ARM build under qemu-user (scripts/test-arm.sh, which also
#      runs alone).
# Each stage prints its time at its end. Exits non-zero as soon as anything fails; a failed
# test is never run again to see whether it passes the second time.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
JOBS="$(nproc 2>/dev/null || echo 2)"
echo "=== $JOBS cores, $(awk '/MemTotal/ {printf "%d GB", $2 / 1048576}' /proc/meminfo 2>/dev/null) of memory ==="

STARTED=$SECONDS
STAGE=""
STAGE_STARTED=$SECONDS
Clock() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }
# Runs one stage: its name, then the command; prints the stage's time when it ends.
Stage() {
  STAGE="$1"
  shift
  STAGE_STARTED=$SECONDS
  echo "=== $STAGE ==="
  "$@"
  echo "=== $STAGE: done in $(Clock $((SECONDS - STAGE_STARTED))) ==="
  STAGE=""
}
Ending() {
  local status=$?
  if [ -n "$STAGE" ]; then
    echo "=== $STAGE: FAILED after $(Clock $((SECONDS - STAGE_STARTED))) ===" >&2
  fi
  echo "=== total: $(Clock $((SECONDS - STARTED))) ==="
  exit "$status"
}
trap Ending EXIT

Stage "Debian packages" bash "$ROOT/scripts/install-deps.sh"

# Tests always run against the simulated panel.
export LUMAGEN_PLATFORM=sim

# Debug information as line tables only (-g1): failures and sanitizer reports still name
# files and lines, and each build compiles in about half the time. The sanitizer builds use
# -O1, as the sanitizers' own documentation advises.
OPTIMISED=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
SANITIZED=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")

# Configures a build folder: Ninja when it is there (a folder keeps the generator it was
# made with), each test program as one CTest test where that is cheaper (see
# tests/CMakeLists.txt), and the engine compiled in batches (LUMAGEN_UNITY_BUILD), which
# takes well under half the time of one compiler run a source for each of the three builds.
Configure() {
  local dir="$1"
  shift
  local generator=()
  if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
    generator=(-G Ninja)
  fi
  cmake -S "$ROOT" -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMAGEN_TESTS_BY_PROGRAM=ON \
    -DLUMAGEN_UNITY_BUILD=ON "$@"
}

# Tests and benchmarks on (scripts/run.sh turns them off in the same folder).
PlainBuild() {
  Configure "$ROOT/build" -DLUMAGEN_TESTS=ON -DLUMAGEN_BENCH=ON "${OPTIMISED[@]}"
  cmake --build "$ROOT/build" -j"$JOBS"
}
PlainTests() {
  bash "$ROOT/scripts/with-own-tmp.sh" ctest --test-dir "$ROOT/build" --output-on-failure -j"$JOBS"
}
Stage "build (RelWithDebInfo)" PlainBuild
Stage "tests" PlainTests

# No benchmarks here: the plain build compiles them, and they are not run in CI. The tests
# whose checks the sanitizers do not see are left out (below).
AsanBuild() {
  Configure "$ROOT/build-asan" -DLUMAGEN_SANITIZE=ON -DLUMAGEN_TESTS=ON -DLUMAGEN_BENCH=OFF "${SANITIZED[@]}" \
    -DLUMAGEN_TESTS_LEFT_OUT="test_mediashaders;test_layers;DisplayConfiguration;TestToolsConfiguration"
  cmake --build "$ROOT/build-asan" -j"$JOBS"
}
# Mesa's software renderer draws on the calling thread here (LP_NUM_THREADS=0): the leak
# checker stops every thread at exit, and its tracer can fault on a busy rasteriser thread.
# The leak checker does not scan thread-local storage (use_tls=0): the dynamic TLS records it
# keeps for the GL driver's libraries can hold a bogus range, and reading it faults its
# tracer after the test itself passed. What only thread-local storage holds at exit is the
# C library's own (tests/lsan.supp).
# Only what the sanitizers can check is built and runs here; the rest runs in the plain stage
# only:
# - the shader sweep (test_mediashaders): what it checks is the bundled shaders, which the
#   sanitizers do not see, and the engine code it drives (loading a shader into its node,
#   setting parameters, drawing) is the code each node's own test program runs here;
# - the layer check (test_layers), which reads the sources' include lines, and the display
#   decision and the tests' tool check (DisplayConfiguration, TestToolsConfiguration), CMake
#   scripts: none of them runs the engine.
AsanTests() {
  LP_NUM_THREADS=0 \
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1" \
  LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0:use_tls=0" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    bash "$ROOT/scripts/with-own-tmp.sh" ctest --test-dir "$ROOT/build-asan" --output-on-failure -j"$JOBS"
}
Stage "build (AddressSanitizer + UndefinedBehaviorSanitizer)" AsanBuild
Stage "tests under ASan/UBSan" AsanTests

# ---------------------------------------------------------------------------------
# TSan stage: a ThreadSanitizer build (-DLUMAGEN_TSAN=ON) of the binary and of the tests
# of the threaded code; the tests run there, then the real binary runs in the simulator
# for a few hundred frames with scripted keys, encoder turns and gates
# (scripts/tsan-sim.sh). Any race report fails the run.
# The tests are the programs whose code runs on more than one thread, their own or the
# engine's workers; among them the card's write gate (test_cardgate: a format held open on
# one thread while another writes), the start-up (test_startup) and the atomic writes
# (test_xml: writers on several threads at once, the leftovers of a thread). Those three take
# about half a minute of one core under TSan, nearly all of it test_cardgate's.
# ---------------------------------------------------------------------------------
TSAN_TESTS=(test_threads test_bindingtables test_lcd test_hardware test_events test_mainloop test_output test_audio test_usbinput test_cliploader test_clipnode test_presetsave test_companionnodes test_filepage
            test_cardgate test_startup test_xml)
TsanBuild() {
  Configure "$ROOT/build-tsan" -DLUMAGEN_TSAN=ON -DLUMAGEN_TESTS=ON -DLUMAGEN_BENCH=OFF "${SANITIZED[@]}"
  cmake --build "$ROOT/build-tsan" -j"$JOBS" --target lumagen "${TSAN_TESTS[@]}"
}
# The test programs run side by side, each into its own log, which is shown when it fails,
# and each in a folder of its own, which goes with the logs also when a test fails.
TsanTests() {
  local logs status=0
  logs="$(mktemp -d /tmp/lumagen-tsan-tests-XXXXXX)"
  printf '%s\n' "${TSAN_TESTS[@]}" |
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" LOGS="$logs" BIN="$ROOT/build-tsan/tests" \
      xargs -P "$JOBS" -I{} sh -c '
        mkdir "$LOGS/$1.run" && cd "$LOGS/$1.run" || exit 1
        if "$BIN/$1" >"$LOGS/$1.log" 2>&1; then
          echo "passed: $1"
        else
          echo "FAILED: $1" >&2
          cat "$LOGS/$1.log" >&2
          exit 1
        fi' sh {} || status=$?
  rm -rf "$logs"
  return "$status"
}
# GCC has no ThreadSanitizer on 32-bit ARM, for one.
TsanAvailable() {
  echo 'int main() { return 0; }' | "${CXX:-c++}" -x c++ -fsanitize=thread -o /dev/null - >/dev/null 2>&1
}
if TsanAvailable; then
  Stage "build (ThreadSanitizer: the binary and the threaded tests)" TsanBuild
  Stage "threaded tests under TSan" TsanTests
  Stage "lumagen in the simulator under TSan" bash "$ROOT/scripts/tsan-sim.sh" "$ROOT/build-tsan/lumagen"
else
  echo "=== TSan stage skipped: ${CXX:-c++} cannot build with -fsanitize=thread here ==="
fi

Stage "32-bit ARM: the pi binary, and the armhf tests under qemu-user" bash "$ROOT/scripts/test-arm.sh"

echo "=== all tests passed ==="
