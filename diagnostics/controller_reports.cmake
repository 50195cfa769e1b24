# The controller's own reports: lifecycle log, hello blocks with the page's
# build facts, and the host identity. Like the rest of this folder they see
# nothing of the SDK.
target_sources(tevlo_diagnostics PRIVATE
  "${CMAKE_CURRENT_LIST_DIR}/lifecycle_log.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/hello.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/ui_bundle_facts.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/host_identity.cpp"
)
# dladdr finds the bundle's own code file.
target_link_libraries(tevlo_diagnostics PUBLIC ${CMAKE_DL_LIBS})
