# The tests' tool check, tried in cmake script mode:
#   cmake -DLUMAGEN_SOURCE=<source> -DWORK=<an empty scratch folder> -P check_test_tools.cmake
# (RunInTempFolder.cmake gives each run a folder of its own and removes it after.)
# A configure with tests stops with its one line on a CMake older than 3.20 or a GoogleTest
# older than 1.11 (one without GTEST_FLAG_SET, made here as a package of its own), also in a
# build folder that passed with another GoogleTest before, and goes on with this machine's.
foreach(v LUMAGEN_SOURCE WORK)
  if(NOT ${v})
    message(FATAL_ERROR "check_test_tools.cmake needs -D${v}=...")
  endif()
endforeach()

# A GoogleTest as 1.10 was to a build: a package config with its version, and a gtest.h that
# has the flags' old macro but not GTEST_FLAG_SET.
set(old "${WORK}/googletest-1.10")
file(WRITE "${old}/include/gtest/gtest.h" "#pragma once\n#define GTEST_FLAG(name) FLAGS_gtest_##name\n")
file(WRITE "${old}/GTestConfig.cmake" "
add_library(GTest::gtest INTERFACE IMPORTED)
set_target_properties(GTest::gtest PROPERTIES INTERFACE_INCLUDE_DIRECTORIES \"${old}/include\")
add_library(GTest::gmock INTERFACE IMPORTED)
")
file(WRITE "${old}/GTestConfigVersion.cmake" "
set(PACKAGE_VERSION 1.10.0)
set(PACKAGE_VERSION_COMPATIBLE TRUE)
")

include(${CMAKE_CURRENT_LIST_DIR}/ExpectConfigure.cmake)
set(failures "")
# name version expect-success output-regex [more cmake arguments]
function(try name version succeed regex)
  expect_configure(${name} ${succeed} "${regex}" -S "${LUMAGEN_SOURCE}/tests/cmake/testtools" "-DSEEN_VERSION=${version}"
                   ${ARGN})
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

try(cmake-3.18 3.18.4 FALSE "the tests need CMake 3.20 or later .*this is CMake 3.18.4: configure with -DLUMAGEN_TESTS=OFF")
# 3.19 lacks both ctest --test-dir and FindGTest's GTest::gmock: the newest that must stop.
try(cmake-3.19 3.19.8 FALSE "the tests need CMake 3.20 or later .*this is CMake 3.19.8: configure with -DLUMAGEN_TESTS=OFF")
try(cmake-3.20 3.20.0 TRUE "test tools: found")
set(too_old "the tests need GoogleTest 1.11 or later \\(GTEST_FLAG_SET\\); found GoogleTest 1.10.0: configure with -DLUMAGEN_TESTS=OFF")
try(googletest-1.10 3.20.0 FALSE "${too_old}" "-DGTest_DIR=${old}")
# A build folder that passed with this machine's GoogleTest, configured again with the old one
# (one folder, two configures): the check's cached result must not carry over.
try(googletest-changed 3.20.0 TRUE "test tools: found")
try(googletest-changed 3.20.0 FALSE "${too_old}" "-DGTest_DIR=${old}")

if(failures)
  message(FATAL_ERROR "test tools:${failures}")
endif()
message(STATUS "test tools: all cases as expected")
