# One configure of a small project of the CMake script tests, in "${WORK}/build-<name>", with
# -DLUMAGEN_SOURCE and the arguments given (its -S among them): it must succeed or fail as
# `succeed` says, and its output match `regex`. A mismatch is added to the caller's `failures`.
#   expect_configure(<name> <succeed> <regex> <cmake arguments>...)
function(expect_configure name succeed regex)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -B "${WORK}/build-${name}" "-DLUMAGEN_SOURCE=${LUMAGEN_SOURCE}" ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  # CMake wraps its messages: one blank between words, so the phrases match whole.
  string(REGEX REPLACE "[ \n]+" " " text "${out}${err}")
  if((rc EQUAL 0) AND NOT succeed)
    set(failures "${failures}\n${name}: configured, but should have failed" PARENT_SCOPE)
  elseif(NOT (rc EQUAL 0) AND succeed)
    set(failures "${failures}\n${name}: failed: ${text}" PARENT_SCOPE)
  elseif(NOT text MATCHES "${regex}")
    set(failures "${failures}\n${name}: output does not match \"${regex}\":\n${text}" PARENT_SCOPE)
  endif()
endfunction()
