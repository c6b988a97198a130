#!/usr/bin/env bash
# Installs the Debian packages lumagen builds and tests against.
# Safe to run again: packages already present are left alone.
set -euo pipefail

# The libraries the project compiles and links against; scripts/make-armhf-sysroot.sh reads
# this list (up to the closing parenthesis) for the ARM cross build's sysroot.
LIBRARIES=(
  libpugixml-dev liblodepng-dev libtsl-ordered-map-dev libfftw3-dev
  libcairo2-dev libasound2-dev libudev-dev libi2c-dev libglm-dev
  libjpeg-dev libpng-dev
  libegl-dev libgles-dev
  libgtest-dev libgmock-dev
  libfreetype-dev
)
PACKAGES=(
  build-essential cmake ninja-build pkg-config
  "${LIBRARIES[@]}"
  ffmpeg libjpeg-turbo-progs
  libegl-mesa0 libgl1-mesa-dri
  libbenchmark-dev
  fonts-dejavu-core
  # The menu draws the characters its font lacks (Japanese file names) from a font that has
  # them; without one they show as boxes.
  fonts-vlgothic
  python3 python3-cairo
  # The end-to-end test of the card writes traces the program's system calls.
  strace
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
