# Fails when a private or protected data member in FOLDER's code does not end
# in an underscore: clang-tidy 14 with the root .clang-tidy (which enables only
# readability-identifier-naming) over every tracked source of FOLDER that the
# build compiles, and over the folder's own headers those sources include.
#   cmake -DCLANG_TIDY=<path> -DGIT=<path> -DSOURCE_DIR=<root> -DBUILD_DIR=<build> -DFOLDER=<dir>
#         -P CheckMemberNames.cmake
foreach(var CLANG_TIDY GIT SOURCE_DIR BUILD_DIR FOLDER)
  if(NOT ${var})
    message(FATAL_ERROR "CheckMemberNames.cmake needs -D${var}=...")
  endif()
endforeach()

execute_process(COMMAND "${CLANG_TIDY}" --version OUTPUT_VARIABLE version RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT version MATCHES "version 14\\.")
  message(FATAL_ERROR "the member-name check needs clang-tidy 14 (found: ${version}); run scripts/setup.sh")
endif()

set(database "${BUILD_DIR}/compile_commands.json")
if(NOT EXISTS "${database}")
  message(FATAL_ERROR "no ${database}: the member-name check reads the build's compile commands")
endif()
file(READ "${database}" commands)

execute_process(
  COMMAND "${GIT}" -C "${SOURCE_DIR}" ls-files -- "${FOLDER}/*.c" "${FOLDER}/*.cc" "${FOLDER}/*.cpp"
  OUTPUT_VARIABLE listed RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "git ls-files failed in ${SOURCE_DIR}: the member-name check needs a git checkout")
endif()
string(STRIP "${listed}" listed)
string(REPLACE "\n" ";" tracked "${listed}")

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
