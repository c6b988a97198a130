# The build's display decision, tried in cmake script mode:
#   cmake -DLUMAGEN_SOURCE=<source> -DWORK=<an empty scratch folder> -P check_display.cmake
# (RunInTempFolder.cmake gives each run a folder of its own and removes it after.)
# A sim build takes the headless display; a pi build finds the VideoCore library in a
# prepared folder and fails at configure, naming what is missing, where it is absent, and
# saying that it must lie inside the sysroot where a cross build's LUMAGEN_VC_ROOT does not.
foreach(v LUMAGEN_SOURCE WORK)
  if(NOT ${v})
    message(FATAL_ERROR "check_display.cmake needs -D${v}=...")
  endif()
endforeach()

# A VideoCore folder with empty stand-in files of every name the build looks for.
function(make_root root)
  foreach(f ${ARGN})
    file(WRITE "${root}/${f}" "")
  endforeach()
endfunction()
set(complete include/bcm_host.h lib/libbcm_host.so lib/libvcos.so lib/libvchiq_arm.so lib/libbrcmEGL.so
    lib/libbrcmGLESv2.so)
make_root("${WORK}/complete" ${complete})
make_root("${WORK}/sysroot/opt/vc" ${complete})
list(REMOVE_ITEM complete lib/libvchiq_arm.so)
make_root("${WORK}/partial" ${complete})
file(MAKE_DIRECTORY "${WORK}/empty")

include(${CMAKE_CURRENT_LIST_DIR}/ExpectConfigure.cmake)
set(failures "")
# name platform root expect-success output-regex [more cmake arguments]
function(try name platform root succeed regex)
  expect_configure(${name} ${succeed} "${regex}" -S "${LUMAGEN_SOURCE}/tests/cmake/display" "-DPLATFORM=${platform}"
                   "-DLUMAGEN_VC_ROOT=${root}" ${ARGN})
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

try(sim sim "${WORK}/empty" TRUE "display: headless")
try(pi-complete pi "${WORK}/complete" TRUE "display: videocore.*libbrcmEGL.so")
try(pi-absent pi "${WORK}/empty" FALSE "VideoCore display library.*not found.*bcm_host.h")
try(pi-partial pi "${WORK}/partial" FALSE "missing: libvchiq_arm")
try(other gpu "${WORK}/empty" FALSE "must be sim or pi")
# A cross build searches its sysroot alone, as the toolchain files set it up.
set(cross "-DCMAKE_SYSROOT=${WORK}/sysroot" "-DCMAKE_FIND_ROOT_PATH=${WORK}/sysroot"
    -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY)
try(cross-inside pi "${WORK}/sysroot/opt/vc" TRUE "display: videocore" ${cross})
try(cross-target-path pi /opt/vc TRUE "display: videocore" ${cross})
try(cross-outside pi "${WORK}/complete" FALSE
    "LUMAGEN_VC_ROOT \\(.*/complete\\) lies outside the sysroot .*It must lie inside the sysroot" ${cross})

if(failures)
  message(FATAL_ERROR "display configuration:${failures}")
endif()
message(STATUS "display configuration: all cases as expected")
