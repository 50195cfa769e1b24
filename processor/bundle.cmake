# The product bundle: the factory with both halves of the plug-in. The runtime
# and the kernel go in whole, so that every C symbol they export stays visible
# in the bundle's shared object; so does the editor library, for its exported
# diagnostic bridge.
if(NOT TARGET tevlo_processor OR NOT EXISTS "${CMAKE_SOURCE_DIR}/controller/CMakeLists.txt")
  return()
endif()

tevlo_add_vst3_bundle(tevlo_parametric_eq BUNDLE TevloParametricEq
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/factory.cpp)
target_link_libraries(tevlo_parametric_eq PRIVATE tevlo_processor tevlo_controller tevlo_editor tevlo_vst3)
# The libraries also arrive through tevlo_processor, where CMake will not mix
# link features; the whole-archive pass comes first, so the later plain
# mention adds nothing.
target_link_options(tevlo_parametric_eq PRIVATE
  "LINKER:--whole-archive" "$<TARGET_FILE:tevlo_kernel>" "$<TARGET_FILE:kvr_runtime>"
  "$<TARGET_FILE:tevlo_editor>" "LINKER:--no-whole-archive")
add_dependencies(tevlo_parametric_eq tevlo_kernel kvr_runtime tevlo_editor tevlo_editor_helper)
target_compile_options(tevlo_parametric_eq PRIVATE ${TEVLO_WARNINGS})

# The editor page goes to Contents/Resources/ui (the bundle helper's RESOURCES
# would copy the folder's files into Resources itself), with its manifest.
get_target_property(_bundle_path tevlo_parametric_eq TEVLO_BUNDLE_PATH)
set(_page_dest "${_bundle_path}/Contents/Resources/ui")
file(GLOB_RECURSE _page_files CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/ui/*")
add_custom_command(OUTPUT "${_page_dest}/manifest.json"
  COMMAND ${CMAKE_COMMAND} -DPAGE_SOURCE=${CMAKE_SOURCE_DIR}/ui -DPAGE_DEST=${_page_dest}
          -DSOURCE_ROOT=${CMAKE_SOURCE_DIR} -P ${CMAKE_SOURCE_DIR}/editor/page_install.cmake
  DEPENDS ${_page_files} "${CMAKE_SOURCE_DIR}/editor/page_install.cmake"
  COMMENT "Editor page into the bundle"
  VERBATIM)
add_custom_target(tevlo_parametric_eq_page DEPENDS "${_page_dest}/manifest.json")
add_dependencies(tevlo_parametric_eq tevlo_parametric_eq_page)
