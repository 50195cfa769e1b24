# Fails when a tracked C or C++ file is not as clang-format 14 writes it with
# the root .clang-format (the version is pinned: other versions lay out some
# constructs differently).
#   cmake -DCLANG_FORMAT=<path> -DGIT=<path> -DSOURCE_DIR=<root> -P CheckFormat.cmake
include("${CMAKE_CURRENT_LIST_DIR}/CheckScript.cmake")
tevlo_check_needs(CheckFormat.cmake CLANG_FORMAT GIT SOURCE_DIR)
tevlo_check_llvm_14("${CLANG_FORMAT}" clang-format "the format check")
tevlo_tracked_files(files "${GIT}" "${SOURCE_DIR}" "the format check" "*.c" "*.h" "*.cc" "*.cpp" "*.hpp")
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
