# What the C library and libstdc++ of the build's target offer, checked when configuring, and
# the project's own code where they lack it. The instrument's image may be an older release
# than this machine (Pi OS Buster: glibc 2.28, GCC 8), so each check looks at the symbol or
# the feature itself, never at a version number:
#   LUMAGEN_HAVE_SPAWN_CLOSEFROM   posix_spawn_file_actions_addclosefrom_np (glibc 2.34);
#                                  else a child is started by platform/ChildStart.cpp's own
#                                  vfork path, which closes the descriptors itself
#   LUMAGEN_HAVE_FLOAT_FROM_CHARS  std::from_chars for float (libstdc++ of GCC 11); else
#                                  platform/FloatChars.cpp reads the same forms through the C
#                                  library under the "C" locale
#   std::filesystem                in libstdc++ itself (GCC 9 and later), else in
#                                  libstdc++fs, which is then linked
# LUMAGEN_FORCE_FALLBACKS takes the project's own code (and links libstdc++fs) even where the
# library has it, so that code is built and tested on this machine too.
#
# lumagen_use_fallbacks(<target>) puts the definitions (1 or 0, PUBLIC) and the library on the
# target, and sets LUMAGEN_FILESYSTEM_LIBRARY in the caller (stdc++fs or empty) for programs
# that use std::filesystem without the target.
option(LUMAGEN_FORCE_FALLBACKS "Use the project's own code where an older C library or libstdc++ would need it" OFF)

include(CheckCXXSourceCompiles)
include(CheckCXXSymbolExists)

function(lumagen_use_fallbacks target)
  check_cxx_symbol_exists(posix_spawn_file_actions_addclosefrom_np spawn.h LUMAGEN_SPAWN_CLOSEFROM_FOUND)
  check_cxx_source_compiles("#include <charconv>
int main(int argc, char** argv)
{
    float v = 0.0f;
    const auto r = std::from_chars(argv[0], argv[0] + 1, v, std::chars_format::general);
    return r.ec == std::errc() ? argc : 0;
}" LUMAGEN_FLOAT_FROM_CHARS_FOUND)

  set(fsTest "#include <filesystem>
int main(int argc, char** argv) { return std::filesystem::exists(std::filesystem::path(argv[0])) ? 0 : argc; }")
  check_cxx_source_compiles("${fsTest}" LUMAGEN_FILESYSTEM_IN_LIBSTDCXX)
  set(fsLibrary "")
  if(NOT LUMAGEN_FILESYSTEM_IN_LIBSTDCXX OR LUMAGEN_FORCE_FALLBACKS)
    set(CMAKE_REQUIRED_LIBRARIES stdc++fs)
    check_cxx_source_compiles("${fsTest}" LUMAGEN_FILESYSTEM_IN_STDCXXFS)
    unset(CMAKE_REQUIRED_LIBRARIES)
    if(NOT LUMAGEN_FILESYSTEM_IN_STDCXXFS)
      message(FATAL_ERROR "std::filesystem links neither from libstdc++ nor from libstdc++fs on this target.")
    endif()
    set(fsLibrary stdc++fs)
  endif()

  set(closefrom 0)
  set(fromChars 0)
  if(NOT LUMAGEN_FORCE_FALLBACKS)
    if(LUMAGEN_SPAWN_CLOSEFROM_FOUND)
      set(closefrom 1)
    endif()
    if(LUMAGEN_FLOAT_FROM_CHARS_FOUND)
      set(fromChars 1)
    endif()
  endif()
  target_compile_definitions(${target} PUBLIC LUMAGEN_HAVE_SPAWN_CLOSEFROM=${closefrom}
                                              LUMAGEN_HAVE_FLOAT_FROM_CHARS=${fromChars})
  if(fsLibrary)
    target_link_libraries(${target} PUBLIC ${fsLibrary})
  endif()
  set(LUMAGEN_FILESYSTEM_LIBRARY "${fsLibrary}" PARENT_SCOPE)
  set(fallbacks "")
  if(NOT closefrom)
    list(APPEND fallbacks "a child's descriptors closed by our own code")
  endif()
  if(NOT fromChars)
    list(APPEND fallbacks "floats read through strtof_l")
  endif()
  if(fsLibrary)
    list(APPEND fallbacks "std::filesystem from libstdc++fs")
  endif()
  if(fallbacks)
    list(JOIN fallbacks "; " text)
    message(STATUS "Fallbacks: ${text}")
  endif()
endfunction()
