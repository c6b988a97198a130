#!/bin/sh
# Writes the bundled 3D objects (install/obj) with the repository's own generator,
# tools/make_meshes.cpp. The objects are committed; run this after changing the generator
# (a test compares the committed files with the generator's output).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-"$here/build"}
cmake -S "$here" -B "$build" >/dev/null
cmake --build "$build" --target lumagen_make_meshes
rm -f "$here"/install/obj/*.obj
"$build/lumagen_make_meshes" "$here/install/obj"
