# tevlo_add_vst3_bundle(<target> BUNDLE <Name> SOURCES ... [RESOURCES <dir>])
#
# Builds <target> as a loadable module laid out the way Linux VST3 hosts expect:
#   <build>/vst3/<Name>.vst3/Contents/<machine>-linux/<Name>.so
#   <build>/vst3/<Name>.vst3/Contents/Resources/...
# The machine name comes from `uname -m`, as hosts compute it.

execute_process(COMMAND uname -m OUTPUT_VARIABLE TEVLO_MACHINE OUTPUT_STRIP_TRAILING_WHITESPACE)
set(TEVLO_BUNDLE_DIR "${CMAKE_BINARY_DIR}/vst3" CACHE INTERNAL "")
set(TEVLO_BUNDLE_EXPORTS "${CMAKE_CURRENT_LIST_DIR}/bundle_exports.map")

function(tevlo_add_vst3_bundle target)
  cmake_parse_arguments(B "" "BUNDLE;RESOURCES" "SOURCES" ${ARGN})
  if(NOT B_BUNDLE)
    message(FATAL_ERROR "tevlo_add_vst3_bundle(${target}) needs BUNDLE")
  endif()
  set(contents "${TEVLO_BUNDLE_DIR}/${B_BUNDLE}.vst3/Contents")
  add_library(${target} MODULE ${B_SOURCES} $<TARGET_OBJECTS:tevlo_vst3_entry>)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME "${B_BUNDLE}"
    SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY "${contents}/${TEVLO_MACHINE}-linux")
  # A plug-in must not resolve its own symbols against the host's copies.
  target_link_options(${target} PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined
    "-Wl,--version-script=${TEVLO_BUNDLE_EXPORTS}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${TEVLO_BUNDLE_EXPORTS}")
  file(MAKE_DIRECTORY "${contents}/Resources")
  if(B_RESOURCES)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_directory "${B_RESOURCES}" "${contents}/Resources"
      VERBATIM)
  endif()
  set_property(TARGET ${target} PROPERTY TEVLO_BUNDLE_PATH "${TEVLO_BUNDLE_DIR}/${B_BUNDLE}.vst3")
endfunction()
