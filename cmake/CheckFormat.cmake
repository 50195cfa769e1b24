# Fails when a tracked C or C++ file is not as clang-format 14 writes it with
# the root .clang-format (the version is pinned: other versions lay out some
# constructs differently).
#   cmake -DCLANG_FORMAT=<path> -DGIT=<path> -DSOURCE_DIR=<root> -P CheckFormat.cmake
foreach(var CLANG_FORMAT GIT SOURCE_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "CheckFormat.cmake needs -D${var}=...")
  endif()
endforeach()

execute_process(COMMAND "${CLANG_FORMAT}" --version OUTPUT_VARIABLE version RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT version MATCHES "version 14\\.")
  message(FATAL_ERROR "the format check needs clang-format 14 (found: ${version}); run scripts/setup.sh")
endif()

execute_process(
  COMMAND "${GIT}" -C "${SOURCE_DIR}" ls-files -- "*.c" "*.h" "*.cc" "*.cpp" "*.hpp"
  OUTPUT_VARIABLE listed RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "git ls-files failed in ${SOURCE_DIR}: the format check needs a git checkout")
endif()
string(STRIP "${listed}" listed)
string(REPLACE "\n" ";" files "${listed}")
list(LENGTH files count)
if(count EQUAL 0)
  message(FATAL_ERROR "no tracked C or C++ files under ${SOURCE_DIR}")
endif()

execute_process(
  COMMAND "${CLANG_FORMAT}" --dry-run -Werror --style=file ${files}
  WORKING_DIRECTORY "${SOURCE_DIR}"
  ERROR_VARIABLE report RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  string(REGEX MATCHALL "[^\n]*: error: code should be clang-formatted[^\n]*" lines "${report}")
  set(offenders "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ":[0-9]+:[0-9]+: error:.*" "" file "${line}")
    list(APPEND offenders "${file}")
  endforeach()
  list(REMOVE_DUPLICATES offenders)
  list(JOIN offenders "\n  " named)
  message(FATAL_ERROR "not formatted (run clang-format-14 -i on them):\n  ${named}\n${report}")
endif()
message(STATUS "${count} tracked C/C++ files are formatted")
