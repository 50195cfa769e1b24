# Internal invariant checks (KVR_ASSERT in the runtime, TEVLO_ASSERT in the
# shell) are compiled in when TEVLO_ASSERTIONS is defined. The debug and
# sanitizer builds have them; a Release build never does, whatever the cache
# says, so a release binary carries no check.
if(CMAKE_BUILD_TYPE STREQUAL "Debug" OR TEVLO_SANITIZE)
  set(TEVLO_ASSERTIONS_DEFAULT ON)
else()
  set(TEVLO_ASSERTIONS_DEFAULT OFF)
endif()
option(TEVLO_ASSERTIONS "Compile internal invariant checks in (never in Release)" ${TEVLO_ASSERTIONS_DEFAULT})

if(TEVLO_ASSERTIONS AND CMAKE_BUILD_TYPE STREQUAL "Release")
  message(FATAL_ERROR "TEVLO_ASSERTIONS is for debug and sanitizer builds; a Release build never compiles the checks in")
endif()
if(TEVLO_ASSERTIONS)
  add_compile_definitions(TEVLO_ASSERTIONS=1)
endif()
message(STATUS "Internal invariant checks: ${TEVLO_ASSERTIONS}")
