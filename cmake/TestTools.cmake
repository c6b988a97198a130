# What the tests need beyond what the programs need: CMake 3.20 (FindGTest makes the
# GTest::gmock target from 3.20 on, and the scripts run `ctest --test-dir`, also 3.20) and
# GoogleTest 1.11 (the tests set gtest's flags with GTEST_FLAG_SET). A configure with tests on
# older ones stops here with one line that says so, rather than deep in the tests' own files
# ("links to target GTest::gmock but the target was not found"). The programs alone
# (-DLUMAGEN_TESTS=OFF -DLUMAGEN_BENCH=OFF) need neither.
#
# `cmake_version` is the CMake that configures: ${CMAKE_VERSION}. A macro, so that what
# find_package sets is the caller's.
macro(lumagen_find_test_tools cmake_version)
  if("${cmake_version}" VERSION_LESS 3.20)
    message(FATAL_ERROR "the tests need CMake 3.20 or later (FindGTest's GTest::gmock target, "
                        "ctest --test-dir); this is CMake ${cmake_version}: configure with "
                        "-DLUMAGEN_TESTS=OFF to build the programs alone")
  endif()
  find_package(GTest REQUIRED)
  # check_cxx_source_compiles keeps its result in the cache and does not check again while it
  # is there, so a build folder that once passed would never look at a GoogleTest changed
  # since: the result holds only for the GoogleTest it was found with.
  lumagen_gtest_identity(lumagen_gtest_seen)
  if(NOT "${lumagen_gtest_seen}" STREQUAL "${LUMAGEN_GTEST_FLAG_SET_FOR}")
    unset(LUMAGEN_GTEST_FLAG_SET CACHE)
  endif()
  set(LUMAGEN_GTEST_FLAG_SET_FOR "${lumagen_gtest_seen}" CACHE INTERNAL "The GoogleTest LUMAGEN_GTEST_FLAG_SET was found with")
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_LIBRARIES GTest::gtest)
  check_cxx_source_compiles("#include <gtest/gtest.h>
int main() { GTEST_FLAG_SET(repeat, 1); return 0; }" LUMAGEN_GTEST_FLAG_SET)
  unset(CMAKE_REQUIRED_LIBRARIES)
  if(NOT LUMAGEN_GTEST_FLAG_SET)
    # Asked again at the next configure, once a newer one is installed.
    unset(LUMAGEN_GTEST_FLAG_SET CACHE)
    if(GTest_VERSION)
      set(lumagen_gtest_found "GoogleTest ${GTest_VERSION}")
    else()
      get_target_property(lumagen_gtest_found GTest::gtest INTERFACE_INCLUDE_DIRECTORIES)
      set(lumagen_gtest_found "the one in ${lumagen_gtest_found}")
    endif()
    message(FATAL_ERROR "the tests need GoogleTest 1.11 or later (GTEST_FLAG_SET); found "
                        "${lumagen_gtest_found}: configure with -DLUMAGEN_TESTS=OFF to build the "
                        "programs alone")
  endif()
endmacro()

# What tells one GoogleTest from another: its version, its headers' folders with gtest.h's
# time (an upgrade in place changes it) and its library files. Into `out`.
function(lumagen_gtest_identity out)
  set(identity "${GTest_VERSION}")
  get_target_property(dirs GTest::gtest INTERFACE_INCLUDE_DIRECTORIES)
  foreach(dir ${dirs})
    file(TIMESTAMP "${dir}/gtest/gtest.h" time)
    list(APPEND identity "${dir}" "${time}")
  endforeach()
  get_target_property(configs GTest::gtest IMPORTED_CONFIGURATIONS)
  foreach(suffix "" ${configs})
    if(suffix)
      set(suffix "_${suffix}")
    endif()
    get_target_property(library GTest::gtest IMPORTED_LOCATION${suffix})
    if(library)
      list(APPEND identity "${library}")
    endif()
  endforeach()
  set(${out} "${identity}" PARENT_SCOPE)
endfunction()
