# Cross build for 64-bit ARM with Debian's aarch64-linux-gnu compilers
# (crossbuild-essential-arm64); a sim build only: 64-bit Pi OS has no VideoCore EGL.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm64.cmake -DLUMAGEN_SYSROOT=<folder> ...
# LUMAGEN_SYSROOT (or the environment variable of that name) is the folder of the arm64
# libraries and headers. Programs built here run through qemu-aarch64-static.
set(LUMAGEN_CROSS_TRIPLE aarch64-linux-gnu)
set(LUMAGEN_CROSS_PROCESSOR aarch64)
set(LUMAGEN_CROSS_QEMU qemu-aarch64-static)
set(LUMAGEN_CROSS_FLAGS "")
include(${CMAKE_CURRENT_LIST_DIR}/CrossCommon.cmake)
