# Fails when a private or protected data member in FOLDER's code does not end
# in an underscore: clang-tidy 14 with the root .clang-tidy (which enables only
# readability-identifier-naming) over every tracked source of FOLDER that the
# build compiles, and over the folder's own headers those sources include.
#   cmake -DCLANG_TIDY=<path> -DGIT=<path> -DSOURCE_DIR=<root> -DBUILD_DIR=<build> -DFOLDER=<dir>
#         -P CheckMemberNames.cmake
include("${CMAKE_CURRENT_LIST_DIR}/CheckScript.cmake")
tevlo_check_needs(CheckMemberNames.cmake CLANG_TIDY GIT SOURCE_DIR BUILD_DIR FOLDER)
tevlo_check_llvm_14("${CLANG_TIDY}" clang-tidy "the member-name check")

set(database "${BUILD_DIR}/compile_commands.json")
if(NOT EXISTS "${database}")
  message(FATAL_ERROR "no ${database}: the member-name check reads the build's compile commands")
endif()
file(READ "${database}" commands)

tevlo_tracked_files(tracked "${GIT}" "${SOURCE_DIR}" "the member-name check" "${FOLDER}/*.c" "${FOLDER}/*.cc"
                    "${FOLDER}/*.cpp")

# Only what this build compiles has flags to parse with; the rest is named.
set(files "")
set(unbuilt "")
foreach(file IN LISTS tracked)
  string(FIND "${commands}" "\"file\": \"${SOURCE_DIR}/${file}\"" at)
  if(at EQUAL -1)
    list(APPEND unbuilt "${file}")
  else()
    list(APPEND files "${SOURCE_DIR}/${file}")
  endif()
endforeach()
if(unbuilt)
  list(JOIN unbuilt "\n  " named)
  message(STATUS "not compiled in this build, not checked:\n  ${named}")
endif()
list(LENGTH files count)
if(count EQUAL 0)
  message(FATAL_ERROR "no compiled sources under ${SOURCE_DIR}/${FOLDER}")
endif()

# The folder's headers, however an include reaches them (folder/../FOLDER/x.h).
string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" root "${SOURCE_DIR}")
string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" folder "${FOLDER}")
execute_process(
  COMMAND "${CLANG_TIDY}" -p "${BUILD_DIR}" --quiet "--config-file=${SOURCE_DIR}/.clang-tidy"
          "--header-filter=^${root}/([^/]+/\\.\\./)*${folder}/" --extra-arg=-w ${files}
  WORKING_DIRECTORY "${SOURCE_DIR}"
  OUTPUT_VARIABLE report ERROR_VARIABLE noise RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "data members without the trailing _ (or sources clang-tidy could not parse):\n"
                      "${report}\n${noise}")
endif()
message(STATUS "${count} sources of ${FOLDER}/ and their headers: every private and protected member ends in _")
