# What the ARM toolchain files share; they set LUMAGEN_CROSS_TRIPLE, LUMAGEN_CROSS_PROCESSOR,
# LUMAGEN_CROSS_QEMU and LUMAGEN_CROSS_FLAGS first.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${LUMAGEN_CROSS_PROCESSOR})

# The compilers: those given on the command line (-DCMAKE_C_COMPILER, -DCMAKE_CXX_COMPILER)
# stand, as a deployable build needs the compiler of the instrument image's own release; else
# LUMAGEN_CROSS_PREFIX (a cache or environment variable) followed by gcc and g++, such as
# /opt/buster-toolchain/bin/arm-linux-gnueabihf-; else Debian's <triple>-gcc and <triple>-g++.
# The toolchain file is read again for every compiler check, where only the environment and
# the variables listed in CMAKE_TRY_COMPILE_PLATFORM_VARIABLES are passed on.
if(NOT LUMAGEN_CROSS_PREFIX AND DEFINED ENV{LUMAGEN_CROSS_PREFIX})
  set(LUMAGEN_CROSS_PREFIX "$ENV{LUMAGEN_CROSS_PREFIX}")
endif()
if(NOT LUMAGEN_CROSS_PREFIX)
  set(LUMAGEN_CROSS_PREFIX "${LUMAGEN_CROSS_TRIPLE}-")
endif()
set(LUMAGEN_CROSS_PREFIX "${LUMAGEN_CROSS_PREFIX}" CACHE STRING "The cross compilers' prefix, before gcc and g++")
set(ENV{LUMAGEN_CROSS_PREFIX} "${LUMAGEN_CROSS_PREFIX}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LUMAGEN_CROSS_PREFIX)
# CMake fixes a build folder's compilers at its first configure (in CMakeFiles, not in the
# cache) and keeps them from then on, so a prefix changed later would be written into the
# cache while the first prefix's compilers went on building, with nothing said. The prefix
# each compiler came from is kept in the cache, and a configure that asks for another stops
# instead. Compilers given with -DCMAKE_<LANG>_COMPILER (cache variables) did not come from a
# prefix, and a prefix given later does not change them.
function(lumagen_cross_compiler lang tool)
  if(CMAKE_${lang}_COMPILER)
    return()
  endif()
  set(from LUMAGEN_CROSS_${lang}_COMPILER_PREFIX)
  if(DEFINED CACHE{${from}} AND NOT "$CACHE{${from}}" STREQUAL "${LUMAGEN_CROSS_PREFIX}")
    message(FATAL_ERROR "This build folder compiles ${lang} with the compiler of LUMAGEN_CROSS_PREFIX "
                        "\"$CACHE{${from}}\", and CMake keeps a build folder's first compilers: the prefix "
                        "\"${LUMAGEN_CROSS_PREFIX}\" would not be used. For that prefix, use a new build folder "
                        "(or give the first prefix again).")
  endif()
  set(CMAKE_${lang}_COMPILER ${LUMAGEN_CROSS_PREFIX}${tool} PARENT_SCOPE)
  set(${from} "${LUMAGEN_CROSS_PREFIX}" CACHE INTERNAL "The prefix of this build folder's ${lang} compiler")
endfunction()
lumagen_cross_compiler(C gcc)
lumagen_cross_compiler(CXX g++)

if(NOT LUMAGEN_SYSROOT AND DEFINED ENV{LUMAGEN_SYSROOT})
  set(LUMAGEN_SYSROOT "$ENV{LUMAGEN_SYSROOT}")
endif()
if(NOT LUMAGEN_SYSROOT OR NOT IS_DIRECTORY "${LUMAGEN_SYSROOT}/usr/include")
  message(FATAL_ERROR "LUMAGEN_SYSROOT must name the ${LUMAGEN_CROSS_TRIPLE} sysroot "
                      "(scripts/make-armhf-sysroot.sh prints it); it is \"${LUMAGEN_SYSROOT}\".")
endif()
set(LUMAGEN_SYSROOT "${LUMAGEN_SYSROOT}" CACHE PATH "The cross build's sysroot")
set(ENV{LUMAGEN_SYSROOT} "${LUMAGEN_SYSROOT}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LUMAGEN_SYSROOT)

set(CMAKE_SYSROOT "${LUMAGEN_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH "${LUMAGEN_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# qemu-user's -L finds the libraries a program loads in the sysroot, but not the folders the
# loader searches by default: qemu does not redirect the loader's look at whether such a
# folder exists, and the loader drops /lib/<triple> from its search where this machine has
# no such folder. The sysroot's library folders are named to the loader instead, so a run
# does not depend on what this machine happens to have installed.
set(LUMAGEN_CROSS_LIBRARY_PATH
    "${LUMAGEN_SYSROOT}/lib/${LUMAGEN_CROSS_TRIPLE}:${LUMAGEN_SYSROOT}/usr/lib/${LUMAGEN_CROSS_TRIPLE}")
set(CMAKE_CROSSCOMPILING_EMULATOR ${LUMAGEN_CROSS_QEMU} -L ${LUMAGEN_SYSROOT} -E
    LD_LIBRARY_PATH=${LUMAGEN_CROSS_LIBRARY_PATH})

# pkg-config reads the sysroot's .pc files and prefixes the paths they name with it.
set(ENV{PKG_CONFIG_DIR} "")
set(ENV{PKG_CONFIG_LIBDIR}
    "${LUMAGEN_SYSROOT}/usr/lib/${LUMAGEN_CROSS_TRIPLE}/pkgconfig:${LUMAGEN_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${LUMAGEN_SYSROOT}")

# GCC's notes that an ABI changed in an old release (-Wpsabi) are about its own history on
# 32-bit ARM, not about this code.
set(CMAKE_C_FLAGS_INIT "${LUMAGEN_CROSS_FLAGS} -Wno-psabi")
set(CMAKE_CXX_FLAGS_INIT "${LUMAGEN_CROSS_FLAGS} -Wno-psabi")
