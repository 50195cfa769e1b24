# The controller's reports: part of the diagnostics test binary.
target_sources(tevlo_diagnostics_tests PRIVATE
  "${CMAKE_CURRENT_LIST_DIR}/lifecycle_log_test.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/hello_test.cpp"
)
# The strict-JSON helpers of the format tests.
target_include_directories(tevlo_diagnostics_tests PRIVATE "${CMAKE_CURRENT_LIST_DIR}/../formats")
