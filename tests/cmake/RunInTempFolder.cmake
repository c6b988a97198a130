# Runs one of the CMake script tests in a scratch folder of its own:
#   cmake -DSCRIPT=<check script> -DLUMAGEN_SOURCE=<source> -P RunInTempFolder.cmake
# The folder is made new under the temporary folder ($TMPDIR, else /tmp) for this run alone,
# so runs of one build folder side by side never remove each other's configures, and it is
# removed after the script however the script ends (a mismatch, or an error of CMake's own).
foreach(v SCRIPT LUMAGEN_SOURCE)
  if(NOT ${v})
    message(FATAL_ERROR "RunInTempFolder.cmake needs -D${v}=...")
  endif()
endforeach()
get_filename_component(name "${SCRIPT}" NAME_WE)
execute_process(COMMAND mktemp -d -t "lumagen-${name}-XXXXXX"
  OUTPUT_VARIABLE work RESULT_VARIABLE made OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT made EQUAL 0 OR NOT IS_DIRECTORY "${work}")
  message(FATAL_ERROR "cannot make a temporary folder for ${name}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" "-DLUMAGEN_SOURCE=${LUMAGEN_SOURCE}" "-DWORK=${work}" -P "${SCRIPT}"
  RESULT_VARIABLE rc)
file(REMOVE_RECURSE "${work}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${name} failed (${rc})")
endif()
