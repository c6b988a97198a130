#!/usr/bin/env bash
# The instrument's own build, checked on an x86_64 Debian 12 machine (scripts/test.sh runs it
# as its last stage; it also runs alone):
#   0. checks that the toolchain file compiles with the compilers given to it (on the command
#      line, or as LUMAGEN_CROSS_PREFIX) and stops a build folder configured again with another
#      prefix, and that make-armhf-sysroot.sh --relative-links makes a copied image's absolute
#      links point inside the copy (a few seconds);
#   1. cross-compiles the pi flavour for ARMv6 hard-float against the armhf sysroot less what
#      Pi OS Buster lacks (lodepng, tsl-ordered-map) and the VideoCore display library and
#      links lumagen; checks that it and lumaglyph need no library outside the README's list
#      of Buster's (scripts/check-image-libraries.sh), that the binary is 32-bit ARM, that its
#      link names libdl (dlsym, which Buster's glibc has there alone), that it needs the
#      VideoCore EGL and host libraries and searches no empty (current) folder for them, that
#      every object of the project's own code is ARMv6 and calls none of the compiler's byte
#      and halfword __sync helpers (libgcc builds those for ARMv7 only), that it opens the
#      VideoCore display once, and prints the newest C library and libstdc++ the binary needs
#      on the image; for information, it also prints the binary's Thumb-2 functions (the
#      start-up code and helpers the cross compiler brings) and its imports newer than Pi OS
#      Buster gives, with a table of what each image gives (BuildReport);
#   2. installs it (cmake --install) into a folder of its own and starts it there under
#      qemu-user, on the pi platform with an empty card, as the instrument would, once for
#      each way the display fails (no /dev/vchiq, one the user may not open, the kernel's own
#      display driver loaded, as a module or as vc4's DRM card, EGL giving no display; and a
#      DRM card of another driver, which start-up goes past; a folder stands for the
#      machine's root, LUMAGEN_SYSTEM_ROOT): its start-up runs up to the display, which ends
#      it with the program's one line on stderr and status 1, never the VideoCore libraries'
#      own end; a run is ended only when it uses no CPU for two minutes
#      (scripts/run-watched.sh). The external programs it runs before that are stand-ins that
#      only write down what they were asked;
#   3. cross-compiles the sim flavour with the test programs that draw no GL, and the GL test
#      program test_gl, and runs them under qemu-user (test_gl with Mesa's softpipe; llvmpipe's
#      code generation does not work under the emulator). Cases the emulator cannot run skip
#      themselves there, saying why; the skips are listed. This build takes the project's own
#      code where an older image's libraries lack a call (LUMAGEN_FORCE_FALLBACKS, see
#      cmake/Fallbacks.cmake), so the tests of starting a child and of reading numbers run that
#      code; the native builds run the libraries' own calls.
# Every run under the emulator (steps 2 and 3) is made where this machine's own folder of armhf
# libraries is out of sight (WithoutHostArmFolder), so the runs take their libraries from the
# sysroot alone.
# The sysroot comes from scripts/make-armhf-sysroot.sh (made once, then kept), the VideoCore
# library from LUMAGEN_PI_SDK, else ../shared/pi-sdk/videocore-armhf.tar.xz beside the
# repository. Without that archive steps 1 and 2 are skipped with one line saying so, unless
# LUMAGEN_REQUIRE_PI_SDK=1 (as CI sets it), which makes the missing archive a failure. Both
# builds are optimised lightly (-O1, no debug information): they are here to compile, link
# and run the tests, and the time they take counts in every CI run.
set -euo pipefail
# readelf's and the tools' words are read below: untranslated, whatever the machine's locale
# (C.UTF-8 keeps the tests' UTF-8 names as they are).
export LC_ALL=C.UTF-8

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
JOBS="$(nproc 2>/dev/null || echo 2)"
export LUMAGEN_PLATFORM=sim

STEP_STARTED=$SECONDS
Step() {
  echo "--- $1 (at $(printf '%d:%02d' $(((SECONDS - STEP_STARTED) / 60)) $(((SECONDS - STEP_STARTED) % 60)))) ---"
}
Fail() {
  echo "$*" >&2
  exit 1
}

VC_ARCHIVE="${LUMAGEN_PI_SDK:-$ROOT/../shared/pi-sdk/videocore-armhf.tar.xz}"
PI_BUILD=1
if [ ! -f "$VC_ARCHIVE" ]; then
  [ "${LUMAGEN_REQUIRE_PI_SDK:-0}" = 1 ] &&
    Fail "No VideoCore archive at $VC_ARCHIVE, and LUMAGEN_REQUIRE_PI_SDK=1 asks for the pi binary: set LUMAGEN_PI_SDK to videocore-armhf.tar.xz (README, Building for the instrument)."
  echo "The pi binary is skipped: no VideoCore archive at $VC_ARCHIVE (LUMAGEN_PI_SDK names it)."
  PI_BUILD=0
fi

Step "armhf sysroot"
if [ "$PI_BUILD" = 1 ]; then
  SYSROOT="$(bash "$ROOT/scripts/make-armhf-sysroot.sh" "$VC_ARCHIVE" | tail -n 1)"
else
  SYSROOT="$(bash "$ROOT/scripts/make-armhf-sysroot.sh" none | tail -n 1)"
fi

LIGHT="-O1 -DNDEBUG"
ArmConfigure() {
  local dir="$1"
  shift
  # A build made against another sysroot keeps that one's compiler checks: start it anew.
  if [ -f "$dir/CMakeCache.txt" ] && ! grep -qxF "LUMAGEN_SYSROOT:PATH=$SYSROOT" "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
  fi
  local generator=()
  if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
    generator=(-G Ninja)
  fi
  cmake -S "$ROOT" -B "$dir" "${generator[@]}" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchains/armhf.cmake" \
    -DLUMAGEN_SYSROOT="$SYSROOT" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMAGEN_UNITY_BUILD=ON -DLUMAGEN_BENCH=OFF \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$LIGHT" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$LIGHT" "$@" >/dev/null
}

# A compiler given to the toolchain file is the one that compiles: -DCMAKE_C_COMPILER and
# -DCMAKE_CXX_COMPILER, else LUMAGEN_CROSS_PREFIX (cache or environment), else Debian's. Each
# case configures and builds a one-file project with wrappers that write down their name and
# run Debian's cross compiler, and checks which compilers ran for the build itself. A case
# with a fourth field then configures the same build folder again with those options, which
# must stop saying to use a new build folder (CMake would keep the first compilers).
CompilerChoice() {
  local work="$ROOT/build-arm-compiler"
  rm -rf "$work"
  mkdir -p "$work/bin" "$work/project"
  local tool wrapper
  for wrapper in wrapped other; do
    for tool in gcc g++; do
      printf '#!/bin/sh\necho "%s" >>"%s/called"\nexec arm-linux-gnueabihf-%s "$@"\n' \
        "$wrapper-$tool" "$work" "$tool" >"$work/bin/$wrapper-$tool"
      chmod +x "$work/bin/$wrapper-$tool"
    done
  done
  printf 'cmake_minimum_required(VERSION 3.18)\nproject(choice C CXX)\nadd_executable(choice main.cpp part.c)\n' \
    >"$work/project/CMakeLists.txt"
  echo 'extern "C" int Part(); int main() { return Part(); }' >"$work/project/main.cpp"
  echo 'int Part(void) { return 0; }' >"$work/project/part.c"

  local cases=(
    "command line|wrapped-g++ wrapped-gcc|-DCMAKE_C_COMPILER=$work/bin/wrapped-gcc -DCMAKE_CXX_COMPILER=$work/bin/wrapped-g++"
    "C++ compiler alone|wrapped-g++|-DCMAKE_CXX_COMPILER=$work/bin/wrapped-g++"
    "LUMAGEN_CROSS_PREFIX|wrapped-g++ wrapped-gcc|-DLUMAGEN_CROSS_PREFIX=$work/bin/wrapped-"
    "LUMAGEN_CROSS_PREFIX in the environment|wrapped-g++ wrapped-gcc|env"
    "nothing given (Debian's)||"
    "LUMAGEN_CROSS_PREFIX changed in a build folder|wrapped-g++ wrapped-gcc|-DLUMAGEN_CROSS_PREFIX=$work/bin/wrapped-|-DLUMAGEN_CROSS_PREFIX=$work/bin/other-"
  )
  local entry name expected options again build called debian="Debian's compilers only"
  for entry in "${cases[@]}"; do
    IFS='|' read -r name expected options again <<<"$entry"
    build="$work/build"
    rm -rf "$build" "$work/called"
    local prefix=""
    if [ "$options" = env ]; then
      prefix="$work/bin/wrapped-"
      options=""
    fi
    # shellcheck disable=SC2086
    LUMAGEN_CROSS_PREFIX="$prefix" cmake -S "$work/project" -B "$build" \
      -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchains/armhf.cmake" -DLUMAGEN_SYSROOT="$SYSROOT" $options \
      >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; Fail "compiler choice, $name: configuring failed"; }
    rm -f "$work/called"
    cmake --build "$build" >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; Fail "compiler choice, $name: building failed"; }
    called="$(sort -u "$work/called" 2>/dev/null | paste -sd' ' || true)"
    [ "$called" = "$(tr ' ' '\n' <<<"$expected" | sed '/^$/d' | sort -u | paste -sd' ')" ] ||
      Fail "compiler choice, $name: the build ran \"${called:-$debian}\", expected \"${expected:-$debian}\""
    [ -z "$again" ] && continue
    # CMake wraps a message's lines: the words are looked for across them.
    # shellcheck disable=SC2086
    if LUMAGEN_CROSS_PREFIX= cmake -S "$work/project" -B "$build" $again >"$work/configure.log" 2>&1 ||
       ! tr -s ' \n' '  ' <"$work/configure.log" | grep -q "use a new build folder"; then
      cat "$work/configure.log" >&2
      Fail "compiler choice, $name: configuring again with $again did not stop saying to use a new build folder"
    fi
  done
  rm -rf "$work"
  echo "the toolchain file compiles with the compilers given: ${#cases[@]} cases"
}

# The absolute links of a sysroot copied from an image, made relative by
# make-armhf-sysroot.sh --relative-links: each must then reach the file inside the copy.
RelativeLinks() {
  local copy="$ROOT/build-arm-links"
  rm -rf "$copy"
  mkdir -p "$copy/lib/arm-linux-gnueabihf" "$copy/usr/lib/arm-linux-gnueabihf" "$copy/opt/vc/lib"
  echo libm >"$copy/lib/arm-linux-gnueabihf/libm.so.6"
  echo egl >"$copy/opt/vc/lib/libbrcmEGL.so"
  ln -s /lib/arm-linux-gnueabihf/libm.so.6 "$copy/usr/lib/arm-linux-gnueabihf/libm.so"
  ln -s /opt/vc/lib/libbrcmEGL.so "$copy/usr/lib/arm-linux-gnueabihf/libEGL.so"
  ln -s ../../../lib/arm-linux-gnueabihf/libm.so.6 "$copy/usr/lib/arm-linux-gnueabihf/libm-relative.so"
  bash "$ROOT/scripts/make-armhf-sysroot.sh" --relative-links "$copy"
  local link expected
  for link in libm.so:libm libEGL.so:egl libm-relative.so:libm; do
    expected="${link#*:}"
    link="$copy/usr/lib/arm-linux-gnueabihf/${link%%:*}"
    case "$(readlink "$link")" in /*) Fail "$link still points to $(readlink "$link")" ;; esac
    [ "$(cat "$link" 2>/dev/null)" = "$expected" ] || Fail "$link does not reach its file inside the copy: $(readlink "$link")"
  done
  rm -rf "$copy"
  echo "make-armhf-sysroot.sh --relative-links makes an image's absolute links point inside the copy"
}

PI_DIR="$ROOT/build-arm-pi"
PI_BINARY="$PI_DIR/lumagen"

# The pi binary is built against the sysroot less the packages Pi OS Buster lacks (lodepng
# and tsl-ordered-map), so that it is checked to build from an image's sysroot without them:
# a copy of hard links, made once beside the sysroot.
PiSysroot() {
  PI_SYSROOT="$SYSROOT-buster-less"
  # Made again when the VideoCore archive unpacked into the sysroot changed.
  [ -f "$PI_SYSROOT/.complete" ] &&
    [ "$(cat "$PI_SYSROOT/opt/vc/.sha256" 2>/dev/null)" = "$(cat "$SYSROOT/opt/vc/.sha256" 2>/dev/null)" ] && return
  rm -rf "$PI_SYSROOT.making"
  cp -al "$SYSROOT" "$PI_SYSROOT.making"
  rm -rf "$PI_SYSROOT.making"/usr/include/lodepng.h "$PI_SYSROOT.making"/usr/lib/arm-linux-gnueabihf/liblodepng.* \
    "$PI_SYSROOT.making"/usr/include/tsl "$PI_SYSROOT.making"/usr/share/cmake/tsl-ordered-map
  rm -rf "$PI_SYSROOT"
  mv -T "$PI_SYSROOT.making" "$PI_SYSROOT"
}

PiBinary() {
  PiSysroot
  local vc_root="$PI_SYSROOT/opt/vc"
  [ -f "$vc_root/lib/libbrcmEGL.so" ] ||
    Fail "The VideoCore display library is missing from $vc_root (see scripts/make-armhf-sysroot.sh)."
  SYSROOT="$PI_SYSROOT" ArmConfigure "$PI_DIR" -DLUMAGEN_DEFAULT_PLATFORM=pi -DLUMAGEN_VC_ROOT="$vc_root" -DLUMAGEN_TESTS=OFF
  cmake --build "$PI_DIR" -j"$JOBS" --target lumagen

  readelf -h "$PI_BINARY" | grep -Eq 'Machine:[[:space:]]+ARM$' || Fail "$PI_BINARY is not a 32-bit ARM program"
  LinkLineHasDl
  # Both programs that go onto the instrument need only what a Buster image has (the README's list).
  bash "$ROOT/scripts/check-image-libraries.sh" "$PI_BINARY" "$PI_DIR/lumaglyph"
  local lib
  for lib in libbrcmEGL.so libbcm_host.so; do
    readelf -d "$PI_BINARY" | grep -q "(NEEDED).*\[$lib\]" || Fail "$PI_BINARY does not need $lib"
  done
  echo "$PI_BINARY: 32-bit ARM, needs libbrcmEGL.so and libbcm_host.so"

  # An empty entry (a leading, trailing or doubled colon) is the current folder to the loader,
  # searched before the system for every library the binary needs.
  local path
  path="$(readelf -d "$PI_BINARY" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p')"
  if [ -n "$path" ]; then
    case ":$path:" in *::*) Fail "$PI_BINARY: its library search path \"$path\" has an empty entry (the current folder)" ;; esac
  fi
  echo "$PI_BINARY: library search path \"$path\", no empty entry"

  # The project's own objects (the C library's start files are Debian's, ARMv7).
  local objects=() object
  mapfile -t objects < <(find "$PI_DIR/CMakeFiles" -path '*.dir/*' -name '*.o' | sort)
  [ ${#objects[@]} -gt 0 ] || Fail "no objects found under $PI_DIR/CMakeFiles"
  local wrong=()
  for object in "${objects[@]}"; do
    readelf -A "$object" | grep -Eq 'Tag_CPU_arch:[[:space:]]+v6$' || wrong+=("${object#"$PI_DIR"/}")
  done
  [ ${#wrong[@]} -eq 0 ] || Fail "not ARMv6 (readelf -A): ${wrong[*]}"
  local helpers
  helpers="$(for object in "${objects[@]}"; do
    arm-linux-gnueabihf-nm -u "$object" | awk -v o="${object#"$PI_DIR"/}" '$NF ~ /^__sync_.*_[12]$/ { print "  " o ": " $NF }'
  done)"
  [ -z "$helpers" ] || Fail "byte or halfword atomics through libgcc's __sync helpers (ARMv7 code on Debian):
$helpers"
  echo "${#objects[@]} objects: ARMv6, no __sync_*_1 or __sync_*_2 helper"

  # Both display layers are on the one display the background opens.
  local opens
  opens="$(arm-linux-gnueabihf-objdump -d "$PI_BINARY" |
    grep -cE '[[:space:]]bl?[[:space:]].*<vc_dispmanx_display_open@plt>$' || true)"
  [ "$opens" = 1 ] || Fail "$PI_BINARY opens the VideoCore display in $opens places (once, for both layers, is right)"

  local needs glibc glibcxx
  needs="$(readelf -V "$PI_BINARY")"
  glibc="$(grep -o 'GLIBC_[0-9][0-9.]*' <<<"$needs" | sort -Vu | tail -n 1)"
  glibcxx="$(grep -o 'GLIBCXX_[0-9][0-9.]*' <<<"$needs" | sort -Vu | tail -n 1)"
  echo "$PI_BINARY needs at least $glibc and $glibcxx on the image"
  BuildReport
}

# The binary calls dlsym, which a C library before glibc 2.34 (Buster's 2.28) has only in
# libdl: its link must name that library, which Debian 12's C library would not miss (it has
# dlsym itself, so the link here succeeds either way and --as-needed drops the entry). The
# link line is read from the build files.
LinkLineHasDl() {
  local link
  if [ -f "$PI_DIR/build.ninja" ]; then
    link="$(ninja -C "$PI_DIR" -t commands lumagen | tail -n 1)"
  else
    link="$(cat "$PI_DIR/CMakeFiles/lumagen.dir/link.txt")"
  fi
  grep -qE '(^|[[:space:]])-ldl([[:space:]]|$)' <<<"$link" ||
    Fail "the link of lumagen does not name libdl (-ldl), which dlsym needs on glibc before 2.34: $link"
  echo "$PI_BINARY: its link names libdl (dlsym on Buster's glibc)"
}

# For information (nothing here fails the run): what keeps the binary linked here from an
# ARMv6 Pi and from an older image.
#
# Thumb-2: a function symbol whose address has its lowest bit set is Thumb code. The project's
# own code is ARM state (-marm, checked above); what is Thumb comes with Debian's cross
# compiler whatever the sysroot: crtbegin.o and crtend.o (frame_dummy and the others that run
# at start), libgcc.a's helpers, and the C start files (crt1.o) and libc_nonshared.a, which
# the cross compiler takes, with the C library's headers and libc.so, from its own folder
# (/usr/arm-linux-gnueabihf) before any sysroot's. Debian builds all of them for ARMv7 in
# Thumb-2 state.
#
# The images, with the C library and libstdc++ symbol versions each gives:
#   image      glibc  GLIBCXX  (GCC)
#   Buster     2.28   3.4.25   (8)
#   Bullseye   2.31   3.4.28   (10)
#   Bookworm   2.36   3.4.30   (12)
# How they were found: the glibc of each is the version of its libc6 package; the GLIBCXX
# version each GCC release brought is in the symbols file of Debian's libstdc++6 package
# (`dpkg-deb -e`: "GLIBCXX_3.4.25 8", "GLIBCXX_3.4.28 10.2", "GLIBCXX_3.4.30 12"), and
# Bookworm's are read again below from this sysroot's libc.so.6 and libstdc++.so.6.
IMAGES=("Buster 2.28 3.4.25" "Bullseye 2.31 3.4.28" "Bookworm 2.36 3.4.30")
# Whether version $1 is newer than $2.
Newer() {
  [ "$1" != "$2" ] && [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n 1)" = "$1" ]
}
# The binary's imports ("name@GLIBC_2.34") newer than glibc $1 or GLIBCXX $2.
NewerImports() {
  local symbol version
  while read -r symbol; do
    version="${symbol##*@}"
    case "$version" in
      GLIBC_*) Newer "${version#GLIBC_}" "$1" && echo "$symbol" ;;
      GLIBCXX_*) Newer "${version#GLIBCXX_}" "$2" && echo "$symbol" ;;
    esac
  done < <(arm-linux-gnueabihf-readelf --dyn-syms -W "$PI_BINARY" |
    awk '$7 == "UND" && $8 ~ /@GLIBC(XX)?_[0-9]/ { sub(/ .*/, "", $8); print $8 }' | sort -u)
  return 0
}
BuildReport() {
  local thumb
  thumb="$(arm-linux-gnueabihf-readelf -sW "$PI_BINARY" |
    awk '$4 == "FUNC" && $7 != "UND" && $2 ~ /[13579bdfBDF]$/ { print $8 }' | sort -u)"
  echo "for information: the Thumb-2 functions of $PI_BINARY, $(grep -c . <<<"$thumb" || true), none the" \
    "project's (the cross compiler's own crtbegin.o, crtend.o, libgcc, crt1.o and libc_nonshared.a):"
  echo "  $(paste -sd' ' <<<"$thumb")"
  echo "  the linked binary's attributes: $(arm-linux-gnueabihf-readelf -A "$PI_BINARY" |
    sed -n 's/^ *Tag_\(CPU_arch\|THUMB_ISA_use\): */\1 /p' | paste -sd',' | sed 's/,/, /g')"

  local libc libstdcxx
  libc="$(readelf -V "$SYSROOT/lib/arm-linux-gnueabihf/libc.so.6" | grep -o 'Name: GLIBC_[0-9][0-9.]*' |
    sed 's/.*GLIBC_//' | sort -Vu | tail -n 1)"
  libstdcxx="$(readelf -V "$SYSROOT/usr/lib/arm-linux-gnueabihf/libstdc++.so.6" |
    grep -o 'Name: GLIBCXX_[0-9][0-9.]*' | sed 's/.*GLIBCXX_//' | sort -Vu | tail -n 1)"
  echo "for information: what each image gives, and the imports of $PI_BINARY newer than that"
  echo "  (this sysroot, Debian 12 = Bookworm, gives glibc $libc and GLIBCXX $libstdcxx):"
  local image name glibc glibcxx newer
  for image in "${IMAGES[@]}"; do
    read -r name glibc glibcxx <<<"$image"
    newer="$(NewerImports "$glibc" "$glibcxx")"
    printf '  %-9s glibc %-5s GLIBCXX %-7s %3d newer imports\n' "$name" "$glibc" "$glibcxx" "$(grep -c . <<<"$newer" || true)"
  done
  read -r name glibc glibcxx <<<"${IMAGES[0]}"
  echo "  those newer than $name's, by version:"
  NewerImports "$glibc" "$glibcxx" | awk -F@ '{ names[$2] = names[$2] " " $1; count[$2]++ }
    END { for (v in names) print "    " v " (" count[v] "):" names[v] }' | sort -V
}

# Stand-ins for the VideoCore libraries the binary needs, in folder $1, for the display's one
# failure that comes after the libraries are started: EGL giving no display. Each has the real
# library's name and defines the binary's imports from it; bcm_host_init does nothing, the
# dispmanx calls that hand out a handle give 1 (the background layer comes up), and every
# other call gives 0: success for the dispmanx calls that return a status, EGL_NO_DISPLAY
# for eglGetDisplay.
VideoCoreStandIns() {
  local dir="$1" real soname imports names name
  mkdir -p "$dir"
  imports="$(arm-linux-gnueabihf-readelf --dyn-syms -W "$PI_BINARY" |
    awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }' | sort -u)"
  while read -r soname; do
    real="$SYSROOT/opt/vc/lib/$soname"
    [ -f "$real" ] || continue
    names="$(comm -12 <(echo "$imports") <(arm-linux-gnueabihf-readelf --dyn-syms -W "$real" |
      awk '$7 != "UND" && $4 == "FUNC" { sub(/@.*/, "", $8); print $8 }' | sort -u))"
    {
      echo "/* stand-in for $soname */"
      for name in $names; do
        case "$name" in
          bcm_host_init) echo "void $name(void) {}" ;;
          vc_dispmanx_display_open | vc_dispmanx_resource_create | vc_dispmanx_update_start | vc_dispmanx_element_add)
            echo "unsigned $name(void) { return 1; }" ;;
          *) echo "int $name(void) { return 0; }" ;;
        esac
      done
    } >"$dir/${soname%%.so*}.c"
    arm-linux-gnueabihf-gcc -shared -fPIC -fno-builtin -o "$dir/$soname" -Wl,-soname,"$soname" \
      "$dir/${soname%%.so*}.c" || Fail "cannot build the stand-in for $soname"
  done < <(readelf -d "$PI_BINARY" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
  [ -f "$dir/libbcm_host.so" ] && [ -f "$dir/libbrcmEGL.so" ] ||
    Fail "no stand-ins for libbcm_host.so and libbrcmEGL.so in $dir"
}

# A DRM card in the machine's root folder $1, as the kernel shows one: /dev/dri/card0, and its
# device's driver, a link into the folder of bus $2's drivers named after driver $3.
DrmCard() {
  mkdir -p "$1/dev/dri" "$1/sys/bus/$2/drivers/$3" "$1/sys/class/drm/card0/device"
  : >"$1/dev/dri/card0"
  ln -s "../../../../bus/$2/drivers/$3" "$1/sys/class/drm/card0/device/driver"
}

# The installed binary on the pi platform (the emulator has no /dev/gpiomem, so it is asked
# for), with an empty card, once for each way the display fails: its start-up must end there
# with status 1 and the program's own line, never with the VideoCore libraries' own end
# ("* failed to ..." and status 1 or 255). A folder of each case stands for the machine's
# root (LUMAGEN_SYSTEM_ROOT), holding what the display's checks look for, and no card's
# device (the card's looks go under that root too), so the slot is empty whatever card
# reader the build machine has:
#   no device               no /dev/vchiq
#   unreadable device       a /dev/vchiq no one may open, the binary run without root's rights
#   kernel display driver   a /dev/vchiq that opens, and /sys/module/vc4 (an image on KMS)
#   VideoCore's DRM card    a /dev/vchiq that opens, and a /dev/dri/card0 whose driver (the
#                           link /sys/class/drm/card0/device/driver) is vc4's
#   another driver's card   the same with a USB display adapter's driver (udl), which does not
#                           hold the VideoCore: start-up goes past it, up to EGL (stand-ins)
#   EGL gives no display    a /dev/vchiq that opens, and stand-ins for the VideoCore libraries
# They run side by side, where this machine's own armhf folder is out of sight
# (WithoutHostArmFolder): the sysroot's library folders are named to the loader.
PiStartUp() {
  local stage="$PI_DIR/startup"
  rm -rf "$stage"
  mkdir -p "$stage/stand-ins"
  cmake --install "$PI_DIR" --prefix "$stage/lumagen" >/dev/null
  printf '%s\n' '#!/bin/sh' 'echo "$(basename "$0") $*" >>"$STAND_IN_LOG"' >"$stage/stand-ins/stand-in"
  chmod +x "$stage/stand-ins/stand-in"
  local program
  for program in sudo mount umount mkdosfs sync reboot tvservice gpio amidi aplay; do
    ln -s stand-in "$stage/stand-ins/$program"
  done
  VideoCoreStandIns "$stage/videocore"

  local check="(check that the image runs the firmware display stack: no dtoverlay=vc4-kms-v3d or vc4-fkms-v3d in /boot/config.txt)"
  local -a names=("no device" "unreadable device" "kernel display driver" "VideoCore's DRM card"
    "another driver's card" "EGL gives no display")
  local -a expected=(
    "display: /dev/vchiq cannot be opened (No such file or directory)"
    "display: /dev/vchiq cannot be opened (Permission denied)"
    "display: the kernel's own display driver is loaded, /sys/module/vc4 $check"
    "display: the kernel's own display driver is loaded, /dev/dri/card0 (driver vc4-drm) $check"
    "display: cannot bring up EGL: no EGL display $check"
    "display: cannot bring up EGL: no EGL display $check")
  # Root opens any file while it keeps its capabilities.
  local -a unprivileged=()
  [ "$(id -u)" -ne 0 ] || unprivileged=(setpriv --bounding-set=-all --inh-caps=-all)
  local i run root libraries
  local -a pids=() wrapper
  for i in "${!names[@]}"; do
    run="$stage/case$i"
    root="$run/root"
    mkdir -p "$run/card" "$root/dev"
    : >"$run/commands.log"
    # The emulator finds the binary's libraries in the sysroot, but not the folders the
    # loader searches, its own (/lib/arm-linux-gnueabihf, ...) and the binary's search path
    # (/opt/vc/lib): the loader's check that a folder exists is not redirected there. The
    # sysroot's copies are named instead.
    libraries="$SYSROOT/opt/vc/lib:$SYSROOT/lib/arm-linux-gnueabihf:$SYSROOT/usr/lib/arm-linux-gnueabihf"
    wrapper=()
    case $i in
      1) : >"$root/dev/vchiq"; chmod 000 "$root/dev/vchiq"; wrapper=("${unprivileged[@]}") ;;
      2) : >"$root/dev/vchiq"; mkdir -p "$root/sys/module/vc4" ;;
      3) : >"$root/dev/vchiq"; DrmCard "$root" platform vc4-drm ;;
      4) : >"$root/dev/vchiq"; DrmCard "$root" usb udl; libraries="$stage/videocore:$libraries" ;;
      5) : >"$root/dev/vchiq"; libraries="$stage/videocore:$libraries" ;;
    esac
    (cd "$run" && WithoutHostArmFolder env PATH="$stage/stand-ins:$PATH" STAND_IN_LOG="$run/commands.log" \
       LUMAGEN_PLATFORM=pi LUMAGEN_BASE="$stage/lumagen/share/lumagen" LUMAGEN_SDCARD="$run/card" \
       LUMAGEN_SYSTEM_ROOT="$root" bash "$ROOT/scripts/run-watched.sh" - 120 "${wrapper[@]}" \
       qemu-arm-static -L "$SYSROOT" -E LD_LIBRARY_PATH="$libraries" "$stage/lumagen/bin/lumagen" \
       >"$run/stdout" 2>"$run/stderr" && echo 0 >"$run/status" || echo $? >"$run/status") &
    pids+=($!)
  done
  wait "${pids[@]}"

  local failed=0 status
  echo "the installed pi binary ends its start-up at the display, status 1, in each case:"
  for i in "${!names[@]}"; do
    run="$stage/case$i"
    status="$(cat "$run/status")"
    if [ "$status" -ne 1 ] || [ "$(grep -cF "${expected[$i]}" "$run/stderr")" -ne 1 ] ||
       grep -q '^\* failed' "$run/stdout" "$run/stderr"; then
      echo "${names[$i]}: ended with status $status (expected 1 and one line with \"${expected[$i]}\"):" >&2
      cat "$run/stdout" "$run/stderr" >&2
      failed=1
      continue
    fi
    echo "  ${names[$i]}: $(grep -F "${expected[$i]}" "$run/stderr")"
  done
  [ "$failed" = 0 ] || exit 1
  if [ -s "$stage/case0/commands.log" ]; then
    echo "  (external programs it ran before: $(paste -sd ';' "$stage/case0/commands.log"))"
  fi
}

# The runs under the emulator must take their libraries from the sysroot alone. This
# machine has a folder of the target's libraries, /usr/lib/arm-linux-gnueabihf, only because
# Debian's cross binutils make one, and the loader under qemu-user searches its own default
# folders only where this machine has them. So each run sees none: it runs in a mount
# namespace of its own, where /usr/lib (and /lib where it is a folder of its own) is an
# overlay without that folder. Where a namespace or an overlay cannot be made (not root, or
# a container that forbids them), the runs see the folder, and that is said once.
HOST_VIEW="$ROOT/build-arm-view"
HIDE_HOST_ARM=0
WithoutHostArmFolder() {
  if [ "$HIDE_HOST_ARM" != 1 ]; then
    "$@"
    return
  fi
  unshare -m bash -c '
    set -e
    view="$1"
    shift
    mount -t tmpfs tmpfs "$view"
    for lib in /usr/lib /lib; do
      [ -d "$lib/arm-linux-gnueabihf" ] && [ ! -L "$lib" ] || continue
      mkdir -p "$view$lib/upper" "$view$lib/work"
      mount -t overlay overlay -o "lowerdir=$lib,upperdir=$view$lib/upper,workdir=$view$lib/work" "$lib"
      rm -rf "$lib/arm-linux-gnueabihf"
    done
    exec "$@"' hide "$HOST_VIEW" "$@"
}
HideHostArmFolder() {
  mkdir -p "$HOST_VIEW"
  HIDE_HOST_ARM=1
  if WithoutHostArmFolder test ! -e /usr/lib/arm-linux-gnueabihf -a ! -e /lib/arm-linux-gnueabihf 2>/dev/null; then
    echo "the runs under qemu-user see no /usr/lib/arm-linux-gnueabihf of this machine"
  else
    HIDE_HOST_ARM=0
    echo "the runs under qemu-user see this machine's /usr/lib/arm-linux-gnueabihf (no mount namespace or overlay can be made here)"
  fi
}

Step "the cross compiler chosen, and a sysroot's absolute links"
CompilerChoice
RelativeLinks
HideHostArmFolder

if [ "$PI_BUILD" = 1 ]; then
  Step "pi flavour for ARMv6 hard-float: lumagen"
  PiBinary
  Step "the installed pi binary under qemu-user, up to the display's failures"
  PiStartUp
fi

# The test programs that draw no GL, and the GL wrappers' own (under softpipe).
ARM_TESTS=(test_utils test_xml test_settings test_parameters test_modmatrix test_threads test_platform
  test_files test_cv test_audio test_usbinput test_hardware test_videoin test_clipreader test_cliploader
  test_clipplayer test_objmesh test_layers test_install test_presetsave test_meshes test_companionchannel
  test_gl)
Step "sim flavour for armhf: ${#ARM_TESTS[@]} test programs"
ArmConfigure "$ROOT/build-arm-sim" -DLUMAGEN_DEFAULT_PLATFORM=sim -DLUMAGEN_TESTS=ON -DLUMAGEN_TESTS_BY_PROGRAM=ON \
  -DLUMAGEN_FORCE_FALLBACKS=ON
cmake --build "$ROOT/build-arm-sim" -j"$JOBS" --target "${ARM_TESTS[@]}"

Step "the test programs under qemu-user"
pattern="^($(IFS='|'; echo "${ARM_TESTS[*]}"))\$"
WithoutHostArmFolder env GALLIUM_DRIVER=softpipe bash "$ROOT/scripts/with-own-tmp.sh" ctest --test-dir "$ROOT/build-arm-sim" --output-on-failure \
  -j"$JOBS" -R "$pattern"
# What skipped under the emulator, and why (gtest prints the reason on the line after).
log="$ROOT/build-arm-sim/Testing/Temporary/LastTest.log"
if grep -q ': Skipped$' "$log" 2>/dev/null; then
  echo "Skipped under the emulator:"
  grep -A1 ': Skipped$' "$log" | grep -v '^--$' | paste - - | sed 's/^/  /'
fi
Step "done"
