# The Raspberry Pi's VideoCore display library: the host interface (bcm_host.h, libbcm_host
# with libvcos and libvchiq_arm) and the EGL / OpenGL ES libraries that draw on its dispmanx
# windows (libbrcmEGL, libbrcmGLESv2; older firmware names them libEGL and libGLESv2).
#
# lumagen_find_videocore() looks in LUMAGEN_VC_ROOT when it is set (nothing else then), else
# in /opt/vc and the system's own folders, and sets in the caller:
#   VIDEOCORE_FOUND         TRUE or FALSE
#   VIDEOCORE_INCLUDE_DIRS  the header folders (they also hold the VideoCore EGL headers)
#   VIDEOCORE_LIBRARIES     the libraries to link, EGL and GLES included
#   VIDEOCORE_MISSING       what was not found, for the message
#   VIDEOCORE_RUNTIME_DIR   the libraries' folder as the machine that runs the binary sees it
#                           (a cross build's sysroot taken off), empty when the loader
#                           searches it anyway (the system's own folders)
#
# lumagen_require_videocore() does the same and stops the configuration with a clear message
# when something is missing (or, in a cross build, LUMAGEN_VC_ROOT lies outside the sysroot,
# where nothing is searched): a Pi build must show its output, never render into a buffer
# nobody sees.
#
# lumagen_choose_display(<platform>) sets LUMAGEN_DISPLAY in the caller for the build's
# default platform: "videocore" for pi (which requires the library), "headless" for sim
# (an offscreen surface through Mesa); any other platform stops the configuration.
set(LUMAGEN_VC_ROOT "" CACHE PATH "Where the VideoCore display library is installed (default: /opt/vc, then the system)")

function(lumagen_find_videocore)
  if(NOT CMAKE_FIND_LIBRARY_SUFFIXES)
    set(CMAKE_FIND_LIBRARY_PREFIXES "lib")
    set(CMAKE_FIND_LIBRARY_SUFFIXES ".so" ".a")
  endif()
  if(LUMAGEN_VC_ROOT)
    set(where PATHS "${LUMAGEN_VC_ROOT}" NO_DEFAULT_PATH)
  else()
    set(where PATHS /opt/vc)
  endif()

  set(missing "")
  find_path(VIDEOCORE_HOST_INCLUDE bcm_host.h ${where} PATH_SUFFIXES include)
  if(NOT VIDEOCORE_HOST_INCLUDE)
    list(APPEND missing "bcm_host.h")
  endif()
  set(libraries "")
  foreach(lib bcm_host vcos vchiq_arm)
    find_library(VIDEOCORE_LIB_${lib} ${lib} ${where} PATH_SUFFIXES lib)
    if(VIDEOCORE_LIB_${lib})
      list(APPEND libraries "${VIDEOCORE_LIB_${lib}}")
    else()
      list(APPEND missing "lib${lib}")
    endif()
  endforeach()
  find_library(VIDEOCORE_LIB_EGL NAMES brcmEGL EGL ${where} PATH_SUFFIXES lib)
  find_library(VIDEOCORE_LIB_GLES NAMES brcmGLESv2 GLESv2 ${where} PATH_SUFFIXES lib)
  if(VIDEOCORE_LIB_EGL AND VIDEOCORE_LIB_GLES)
    list(PREPEND libraries "${VIDEOCORE_LIB_EGL}" "${VIDEOCORE_LIB_GLES}")
  else()
    list(APPEND missing "libbrcmEGL/libbrcmGLESv2")
  endif()

  if(missing)
    set(VIDEOCORE_FOUND FALSE PARENT_SCOPE)
  else()
    set(VIDEOCORE_FOUND TRUE PARENT_SCOPE)
  endif()
  string(REPLACE ";" ", " missingText "${missing}")
  set(VIDEOCORE_MISSING "${missingText}" PARENT_SCOPE)
  set(VIDEOCORE_INCLUDE_DIRS
      "${VIDEOCORE_HOST_INCLUDE}"
      "${VIDEOCORE_HOST_INCLUDE}/interface/vcos/pthreads"
      "${VIDEOCORE_HOST_INCLUDE}/interface/vmcs_host/linux"
      PARENT_SCOPE)
  set(VIDEOCORE_LIBRARIES "${libraries}" PARENT_SCOPE)

  set(runtimeDir "")
  if(VIDEOCORE_LIB_bcm_host)
    get_filename_component(runtimeDir "${VIDEOCORE_LIB_bcm_host}" DIRECTORY)
    if(CMAKE_SYSROOT)
      string(FIND "${runtimeDir}/" "${CMAKE_SYSROOT}/" atSysroot)
      if(atSysroot EQUAL 0)
        string(LENGTH "${CMAKE_SYSROOT}" sysrootLength)
        string(SUBSTRING "${runtimeDir}" ${sysrootLength} -1 runtimeDir)
      endif()
    endif()
    if(runtimeDir IN_LIST CMAKE_C_IMPLICIT_LINK_DIRECTORIES OR runtimeDir IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
      set(runtimeDir "")
    endif()
  endif()
  set(VIDEOCORE_RUNTIME_DIR "${runtimeDir}" PARENT_SCOPE)
endfunction()

# A cross build finds libraries and headers inside its sysroot only (the toolchain files
# search it alone), so a LUMAGEN_VC_ROOT elsewhere is never searched, however complete: true
# when LUMAGEN_VC_ROOT lies neither in CMAKE_SYSROOT nor, read as a path of the target, there.
function(lumagen_videocore_outside_sysroot result)
  set(outside FALSE)
  if(CMAKE_SYSROOT AND LUMAGEN_VC_ROOT)
    get_filename_component(root "${LUMAGEN_VC_ROOT}" ABSOLUTE)
    get_filename_component(sysroot "${CMAKE_SYSROOT}" ABSOLUTE)
    string(FIND "${root}/" "${sysroot}/" atSysroot)
    if(NOT atSysroot EQUAL 0 AND NOT IS_DIRECTORY "${sysroot}${root}")
      set(outside TRUE)
    endif()
  endif()
  set(${result} ${outside} PARENT_SCOPE)
endfunction()

function(lumagen_require_videocore)
  lumagen_find_videocore()
  lumagen_videocore_outside_sysroot(outside)
  if(NOT VIDEOCORE_FOUND AND outside)
    message(FATAL_ERROR
      "LUMAGEN_VC_ROOT (${LUMAGEN_VC_ROOT}) lies outside the sysroot (${CMAKE_SYSROOT}): a cross "
      "build looks for the VideoCore display library inside the sysroot only, so it was not found "
      "there. It must lie inside the sysroot: unpack it there (scripts/make-armhf-sysroot.sh puts "
      "it in <sysroot>/opt/vc) and point LUMAGEN_VC_ROOT at that folder.")
  elseif(NOT VIDEOCORE_FOUND)
    message(FATAL_ERROR
      "The pi platform needs the Raspberry Pi's VideoCore display library to show its output, "
      "and it was not found (missing: ${VIDEOCORE_MISSING}). Install the Pi's userland headers "
      "and libraries (/opt/vc or the system's), point LUMAGEN_VC_ROOT at them, or configure with "
      "-DLUMAGEN_DEFAULT_PLATFORM=sim for a simulator build.")
  endif()
  set(VIDEOCORE_INCLUDE_DIRS "${VIDEOCORE_INCLUDE_DIRS}" PARENT_SCOPE)
  set(VIDEOCORE_LIBRARIES "${VIDEOCORE_LIBRARIES}" PARENT_SCOPE)
  set(VIDEOCORE_RUNTIME_DIR "${VIDEOCORE_RUNTIME_DIR}" PARENT_SCOPE)
  message(STATUS "VideoCore display library: ${VIDEOCORE_INCLUDE_DIRS}")
endfunction()

function(lumagen_choose_display platform)
  if(platform STREQUAL "pi")
    lumagen_require_videocore()
    set(LUMAGEN_DISPLAY videocore PARENT_SCOPE)
    set(VIDEOCORE_INCLUDE_DIRS "${VIDEOCORE_INCLUDE_DIRS}" PARENT_SCOPE)
    set(VIDEOCORE_LIBRARIES "${VIDEOCORE_LIBRARIES}" PARENT_SCOPE)
    set(VIDEOCORE_RUNTIME_DIR "${VIDEOCORE_RUNTIME_DIR}" PARENT_SCOPE)
  elseif(platform STREQUAL "sim")
    set(LUMAGEN_DISPLAY headless PARENT_SCOPE)
  else()
    message(FATAL_ERROR "LUMAGEN_DEFAULT_PLATFORM is \"${platform}\"; it must be sim or pi.")
  endif()
endfunction()
