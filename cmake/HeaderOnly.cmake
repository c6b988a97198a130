# Libraries made of headers only, which the program needs at compile time and never on the
# instrument. An older image (Pi OS Buster) has no package of some of them, so a sysroot made
# from it lacks them: a cross build then takes the build machine's own copy of the library's
# headers.
#
# lumagen_header_only_library(<NAME> <header> <folder> <package>) looks for <header> (such as
# tsl/ordered_map.h) where the build looks for headers (a cross build: its sysroot), and sets
# <NAME>_INCLUDE_DIRS in the caller to the folder to add, empty when the compiler finds it
# anyway. When only the build machine has it, its <folder> (the header's own, such as tsl) is
# copied into the build tree and that copy is the folder added: the build machine's /usr/include
# itself holds its own C library's headers, which must never come before the sysroot's.
# Without it anywhere the configuration stops naming the Debian <package> that brings it.
function(lumagen_header_only_library name header folder package)
  find_path(${name}_INCLUDE_DIR ${header})
  if(${name}_INCLUDE_DIR)
    set(${name}_INCLUDE_DIRS "" PARENT_SCOPE)
    return()
  endif()
  if(CMAKE_CROSSCOMPILING)
    find_path(${name}_BUILD_MACHINE_DIR ${header} NO_CMAKE_FIND_ROOT_PATH)
    if(${name}_BUILD_MACHINE_DIR)
      set(copy "${CMAKE_BINARY_DIR}/build-machine-headers/${name}")
      file(REMOVE_RECURSE "${copy}")
      file(COPY "${${name}_BUILD_MACHINE_DIR}/${folder}" DESTINATION "${copy}")
      message(STATUS "${header}: not in the sysroot, the build machine's ${${name}_BUILD_MACHINE_DIR}/${folder} is used")
      set(${name}_INCLUDE_DIRS "${copy}" PARENT_SCOPE)
      return()
    endif()
    message(FATAL_ERROR "${header} was found neither in the sysroot (${CMAKE_SYSROOT}) nor on the build "
                        "machine: install Debian's ${package} on the build machine (it holds headers only).")
  endif()
  message(FATAL_ERROR "${header} was not found: install Debian's ${package}.")
endfunction()
