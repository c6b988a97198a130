#!/usr/bin/env bash
# Makes the sysroot of the 32-bit ARM (armhf) cross build on a Debian 12 x86_64 machine and
# prints its folder on the last line of its output:
#   1. adds the armhf architecture to dpkg, installs Debian's cross compilers
#      (crossbuild-essential-armhf) and qemu-user-static (skipped when they are there);
#   2. resolves the armhf libraries the project builds against (the LIBRARIES list of
#      scripts/install-deps.sh, and libatomic1) with all they depend on, as `apt-get install -s` would for an
#      empty machine, downloads exactly those versions with `apt-get download` and unpacks them
#      with `dpkg -x` into a folder of its own, absolute links made relative;
#   3. unpacks the VideoCore display library (videocore-armhf.tar.xz) into <sysroot>/opt/vc,
#      where a pi build's LUMAGEN_VC_ROOT points.
# The armhf packages are never installed on the machine: `apt-get install pkg:armhf` would
# replace the machine's own C library and Mesa with whatever versions the armhf packages need.
#
# The sysroot is kept in LUMAGEN_ARM_CACHE (default ~/.cache/lumagen-arm), in a folder named
# after the package list, so a second run, or a run from another clone of the repository,
# finds it and is done in a moment. It is made in a temporary folder and renamed into place
# when complete, so an interrupted run leaves nothing half made.
#
# Usage: scripts/make-armhf-sysroot.sh [videocore-armhf.tar.xz | none]
#   (default: LUMAGEN_PI_SDK, else ../shared/pi-sdk/videocore-armhf.tar.xz beside the repository;
#   "none" leaves the VideoCore library out, without a word)
#
#        scripts/make-armhf-sysroot.sh --relative-links <folder>
#   only makes the absolute links under <folder> relative, as step 2 does for its own: for a
#   sysroot copied from the instrument's image (README, Building for the instrument), whose
#   links name the image's own files (/lib/arm-linux-gnueabihf/...). Nothing is installed.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CACHE="${LUMAGEN_ARM_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/lumagen-arm}"
VC_ARCHIVE="${1:-${LUMAGEN_PI_SDK:-$ROOT/../shared/pi-sdk/videocore-armhf.tar.xz}}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
Say() { echo "make-armhf-sysroot: $*" >&2; }

# Absolute links under $1 name files of the machine they came from; inside the sysroot they
# must point inside it, so each becomes relative to its own folder, aimed at $1 + its target.
RelativeLinks() {
  local root link target
  root="$(realpath -s "$1")"
  while IFS= read -r -d '' link; do
    target="$(readlink "$link")"
    case "$target" in
      /*) ln -snf "$(realpath -m -s --relative-to="$(dirname "$link")" "$root$target")" "$link" ;;
    esac
  done < <(find "$root" -type l -print0)
}

if [ "${1:-}" = --relative-links ]; then
  [ $# -eq 2 ] && [ -d "$2" ] || { Say "usage: $0 --relative-links <folder>"; exit 2; }
  RelativeLinks "$2"
  exit 0
fi

# The library list, read from the one the machine's own build installs.
mapfile -t LIBRARIES < <(sed -n '/^LIBRARIES=(/,/^)/p' "$ROOT/scripts/install-deps.sh" |
  sed '1d;$d' | tr -s ' \t' '\n\n' | sed '/^$/d')
if [ ${#LIBRARIES[@]} -eq 0 ]; then
  Say "no LIBRARIES list found in scripts/install-deps.sh"
  exit 1
fi
# What the programs need at run time besides: the cross compiler links 8-byte atomics from
# libatomic on ARMv6, and the tests run against the sysroot's libraries.
LIBRARIES+=(libatomic1)
# The folder's name changes with the list (and with this script's way of making it).
KEY="$(printf '%s\n' 3 "${LIBRARIES[@]}" | sha256sum | cut -c1-16)"
SYSROOT="$CACHE/armhf-$KEY"

# Step 1: the cross compilers and the emulator.
HostTools() {
  if dpkg --print-foreign-architectures | grep -qx armhf &&
     command -v arm-linux-gnueabihf-g++ >/dev/null && command -v qemu-arm-static >/dev/null; then
    return
  fi
  Say "installing the armhf cross compilers and qemu-user-static"
  $SUDO dpkg --add-architecture armhf
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends crossbuild-essential-armhf qemu-user-static >&2
}

# Step 2: the libraries, resolved against an empty package status so that the whole closure
# is listed whatever the machine itself has installed; only armhf and architecture-independent
# packages go in (the headers of glm, the X11 protocol and the like are the latter).
MakeSysroot() {
  [ -f "$SYSROOT/.complete" ] && return
  mkdir -p "$CACHE"
  local work
  work="$(mktemp -d "$CACHE/.making-XXXXXX")"
  trap 'rm -rf "$work"' RETURN
  : >"$work/status"
  local wanted=()
  local p
  for p in "${LIBRARIES[@]}"; do wanted+=("$p:armhf"); done
  Say "resolving ${#wanted[@]} armhf libraries"
  if ! apt-get install -s -qq --no-install-recommends -o Dir::State::status="$work/status" \
       "${wanted[@]}" >"$work/plan" 2>&1; then
    # An outdated package index is the usual cause on a machine set up earlier.
    $SUDO apt-get update -qq
    apt-get install -s -qq --no-install-recommends -o Dir::State::status="$work/status" \
      "${wanted[@]}" >"$work/plan" 2>&1 || { cat "$work/plan" >&2; return 1; }
  fi
  # "Inst name[:arch] (version release [arch]) ..." -> name:arch=version
  awk '$1 == "Inst" {
         arch = $NF; for (i = 4; i <= NF; i++) if ($i ~ /^\[/) { arch = $i; break }
         gsub(/[\[\]]/, "", arch); sub(/\).*/, "", arch)
         name = $2; sub(/:.*/, "", name); version = $3; sub(/^\(/, "", version)
         if (arch == "armhf" || arch == "all") print name ":" arch "=" version
       }' "$work/plan" >"$work/packages"
  Say "downloading $(wc -l <"$work/packages") packages"
  mkdir -p "$work/debs" "$work/root"
  (cd "$work/debs" && xargs -a "$work/packages" apt-get download -qq) 2>"$work/download.log" ||
    { cat "$work/download.log" >&2; return 1; }
  Say "unpacking"
  local deb
  for deb in "$work/debs"/*.deb; do dpkg -x "$deb" "$work/root"; done
  RelativeLinks "$work/root"
  printf '%s\n' "${LIBRARIES[@]}" >"$work/root/.libraries"
  cp "$work/packages" "$work/root/.packages"
  touch "$work/root/.complete"
  # Another run may have finished the same folder meanwhile: either one is complete.
  if ! mv -T "$work/root" "$SYSROOT" 2>/dev/null; then
    [ -f "$SYSROOT/.complete" ] || { Say "could not move the sysroot into $SYSROOT"; return 1; }
  fi
}

# Step 3: the VideoCore library, unpacked again only when the archive changes.
VideoCore() {
  [ "$VC_ARCHIVE" = none ] && return
  if [ ! -f "$VC_ARCHIVE" ]; then
    Say "no VideoCore library at $VC_ARCHIVE: a pi build will not find it (LUMAGEN_VC_ROOT)"
    return
  fi
  local sum
  sum="$(sha256sum "$VC_ARCHIVE" | cut -d' ' -f1)"
  [ "$(cat "$SYSROOT/opt/vc/.sha256" 2>/dev/null)" = "$sum" ] && return
  local work
  work="$(mktemp -d "$SYSROOT/opt.vc-XXXXXX")"
  tar -xJf "$VC_ARCHIVE" -C "$work" --strip-components=1
  echo "$sum" >"$work/.sha256"
  mkdir -p "$SYSROOT/opt"
  rm -rf "$SYSROOT/opt/vc"
  mv -T "$work" "$SYSROOT/opt/vc"
}

HostTools
MakeSysroot
VideoCore
echo "$SYSROOT"
