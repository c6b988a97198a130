#!/usr/bin/env bash
# The instrument's own build, checked on an x86_64 Debian 12 machine (scripts/test.sh runs it
# as its last stage; it also runs alone):
#   1. cross-compiles the pi flavour for ARMv6 hard-float against the armhf sysroot and the
#      VideoCore display library, links lumagen and checks that the binary is 32-bit ARM and
#      needs the VideoCore EGL and host libraries;
#   2. cross-compiles the sim flavour with the test programs that draw no GL and runs them
#      under qemu-user (GL under the emulator is too slow and not what this checks). Cases
#      the emulator cannot run skip themselves there, saying why; the skips are listed.
# The sysroot comes from scripts/make-armhf-sysroot.sh (made once, then kept), the VideoCore
# library from LUMAGEN_PI_SDK, else ../shared/pi-sdk/videocore-armhf.tar.xz beside the
# repository. Both builds are optimised lightly (-O1, no debug information): they are here to
# compile, link and run the tests, and the time they take counts in every CI run.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
JOBS="$(nproc 2>/dev/null || echo 2)"
export LUMAGEN_PLATFORM=sim

STEP_STARTED=$SECONDS
Step() {
  echo "--- $1 (at $(printf '%d:%02d' $(((SECONDS - STEP_STARTED) / 60)) $(((SECONDS - STEP_STARTED) % 60)))) ---"
}

Step "armhf sysroot"
SYSROOT="$(bash "$ROOT/scripts/make-armhf-sysroot.sh" | tail -n 1)"
VC_ROOT="$SYSROOT/opt/vc"
if [ ! -f "$VC_ROOT/lib/libbrcmEGL.so" ]; then
  echo "The VideoCore display library is missing from $VC_ROOT (see scripts/make-armhf-sysroot.sh)." >&2
  exit 1
fi

LIGHT="-O1 -DNDEBUG"
ArmConfigure() {
  local dir="$1"
  shift
  local generator=()
  if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
    generator=(-G Ninja)
  fi
  cmake -S "$ROOT" -B "$dir" "${generator[@]}" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchains/armhf.cmake" \
    -DLUMAGEN_SYSROOT="$SYSROOT" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMAGEN_UNITY_BUILD=ON -DLUMAGEN_BENCH=OFF \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$LIGHT" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$LIGHT" "$@" >/dev/null
}

Step "pi flavour for ARMv6 hard-float: lumagen"
ArmConfigure "$ROOT/build-arm-pi" -DLUMAGEN_DEFAULT_PLATFORM=pi -DLUMAGEN_VC_ROOT="$VC_ROOT" -DLUMAGEN_TESTS=OFF
cmake --build "$ROOT/build-arm-pi" -j"$JOBS" --target lumagen
PI_BINARY="$ROOT/build-arm-pi/lumagen"
readelf -h "$PI_BINARY" | grep -Eq 'Machine:[[:space:]]+ARM$' ||
  { echo "$PI_BINARY is not a 32-bit ARM program" >&2; exit 1; }
for lib in libbrcmEGL.so libbcm_host.so; do
  readelf -d "$PI_BINARY" | grep -q "(NEEDED).*\[$lib\]" ||
    { echo "$PI_BINARY does not need $lib" >&2; exit 1; }
done
echo "$PI_BINARY: 32-bit ARM, needs libbrcmEGL.so and libbcm_host.so"

# The test programs that draw no GL.
ARM_TESTS=(test_utils test_xml test_settings test_parameters test_modmatrix test_threads test_platform
  test_files test_cv test_audio test_usbinput test_hardware test_videoin test_clipreader test_cliploader
  test_clipplayer test_objmesh test_layers test_install test_presetsave test_meshes test_companionchannel)
Step "sim flavour for armhf: ${#ARM_TESTS[@]} test programs"
ArmConfigure "$ROOT/build-arm-sim" -DLUMAGEN_DEFAULT_PLATFORM=sim -DLUMAGEN_TESTS=ON -DLUMAGEN_TESTS_BY_PROGRAM=ON
cmake --build "$ROOT/build-arm-sim" -j"$JOBS" --target "${ARM_TESTS[@]}"

Step "the test programs under qemu-user"
pattern="^($(IFS='|'; echo "${ARM_TESTS[*]}"))\$"
ctest --test-dir "$ROOT/build-arm-sim" --output-on-failure -j"$JOBS" -R "$pattern"
# What skipped under the emulator, and why (gtest prints the reason on the line after).
log="$ROOT/build-arm-sim/Testing/Temporary/LastTest.log"
if grep -q ': Skipped$' "$log" 2>/dev/null; then
  echo "Skipped under the emulator:"
  grep -A1 ': Skipped$' "$log" | grep -v '^--$' | paste - - | sed 's/^/  /'
fi
Step "done"
