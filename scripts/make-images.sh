#!/bin/sh
# Draws the bundled still images (install/images, its sub-folders "shapes" and "textures")
# with the repository's own Cairo tool, tools/make_images.cpp. The images are committed; run
# this after changing the tool. Needs only what the build needs (Cairo).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-"$here/build"}
cmake -S "$here" -B "$build" >/dev/null
cmake --build "$build" --target lumagen_make_images
"$build/lumagen_make_images" "$here/install/images"
