# tevlo::KernelEngine and the process-wide kernel gate. The kernel's entries
# stay unresolved here: the bundle links the real kernel, the engine tests a
# recording fake with the same exported names.
add_library(tevlo_engine STATIC
  ${CMAKE_CURRENT_LIST_DIR}/kernel_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel_gate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rate_adapter.cpp
)
target_include_directories(tevlo_engine PUBLIC "${CMAKE_CURRENT_LIST_DIR}/..")
# Only the kernel's ABI header (and the runtime header it names); no library.
target_include_directories(tevlo_engine PRIVATE
  "${CMAKE_CURRENT_LIST_DIR}/../kernel"
  "${CMAKE_CURRENT_LIST_DIR}/../runtime/include")
target_link_libraries(tevlo_engine PUBLIC tevlo_diagnostics tevlo_formats tevlo_banks tevlo_params)
target_compile_options(tevlo_engine PRIVATE ${TEVLO_WARNINGS})
