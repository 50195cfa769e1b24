# The product bundle: the factory with both halves of the plug-in. The runtime
# and the kernel go in whole, so that every C symbol they export stays visible
# in the bundle's shared object.
if(NOT TARGET tevlo_processor OR NOT EXISTS "${CMAKE_SOURCE_DIR}/controller/CMakeLists.txt")
  return()
endif()

tevlo_add_vst3_bundle(tevlo_parametric_eq BUNDLE TevloParametricEq
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/factory.cpp)
target_link_libraries(tevlo_parametric_eq PRIVATE tevlo_processor tevlo_controller tevlo_vst3)
# The libraries also arrive through tevlo_processor, where CMake will not mix
# link features; the whole-archive pass comes first, so the later plain
# mention adds nothing.
target_link_options(tevlo_parametric_eq PRIVATE
  "LINKER:--whole-archive" "$<TARGET_FILE:tevlo_kernel>" "$<TARGET_FILE:kvr_runtime>" "LINKER:--no-whole-archive")
add_dependencies(tevlo_parametric_eq tevlo_kernel kvr_runtime)
target_compile_options(tevlo_parametric_eq PRIVATE ${TEVLO_WARNINGS})
