# tevlo_unit_tests(TARGET [PREFIX p] [TIMEOUT s] SOURCES ... LIBRARIES ...):
# a GoogleTest program built with the project's warnings, its tests found by
# gtest_discover_tests under the "unit" label, named with PREFIX in front and
# listed within TIMEOUT seconds (CMake's default when not given).
function(tevlo_unit_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PREFIX;TIMEOUT" "SOURCES;LIBRARIES")
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "tevlo_unit_tests(${target}): no SOURCES")
  endif()
  add_executable(${target} ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE ${arg_LIBRARIES})
  target_compile_options(${target} PRIVATE ${TEVLO_WARNINGS})
  set(discover NO_PRETTY_VALUES)
  if(DEFINED arg_PREFIX)
    list(APPEND discover TEST_PREFIX ${arg_PREFIX})
  endif()
  list(APPEND discover PROPERTIES LABELS unit)
  if(DEFINED arg_TIMEOUT)
    list(APPEND discover DISCOVERY_TIMEOUT ${arg_TIMEOUT})
  endif()
  gtest_discover_tests(${target} ${discover})
endfunction()
