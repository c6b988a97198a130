# Cross build for 32-bit ARM hard-float (the Raspberry Pi's Pi OS) with Debian's
# arm-linux-gnueabihf compilers (crossbuild-essential-armhf).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armhf.cmake -DLUMAGEN_SYSROOT=<folder> ...
# LUMAGEN_SYSROOT (or the environment variable of that name) is the folder of the armhf
# libraries and headers, as scripts/make-armhf-sysroot.sh makes it. The code is compiled for
# ARMv6 with VFP in ARM state, the oldest Pi and the default of Pi OS's own compiler.
# Programs built here run on this machine through qemu-arm-static, with the sysroot as the
# root of their libraries (CTest uses it as the emulator of every test).
set(LUMAGEN_CROSS_TRIPLE arm-linux-gnueabihf)
set(LUMAGEN_CROSS_PROCESSOR arm)
set(LUMAGEN_CROSS_QEMU qemu-arm-static)
set(LUMAGEN_CROSS_FLAGS "-march=armv6+fp -mfpu=vfp -mfloat-abi=hard -marm")
include(${CMAKE_CURRENT_LIST_DIR}/CrossCommon.cmake)
