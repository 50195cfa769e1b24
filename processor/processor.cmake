# tevlo::TevloProcessor, the VST3 audio processor, on the kernel engine and the
# real kernel. The factory and the bundle link this library.
# Class ids as 32 hexadecimal digits.
set(TEVLO_PROCESSOR_CID "6B1E3F9A2C4D4E7B8F105A93D2C6E411" CACHE STRING "Class id of the audio processor")
set(TEVLO_CONTROLLER_CID "0D7A52C1E88B4F369A4B71E0C3F95D28" CACHE STRING "Class id of the edit controller")

function(tevlo_cid_words var hex)
  if(NOT hex MATCHES "^[0-9A-Fa-f]+$")
    message(FATAL_ERROR "${var}: a class id is 32 hexadecimal digits, not '${hex}'")
  endif()
  string(LENGTH "${hex}" len)
  if(NOT len EQUAL 32)
    message(FATAL_ERROR "${var}: a class id is 32 hexadecimal digits, not '${hex}'")
  endif()
  string(SUBSTRING "${hex}" 0 8 w0)
  string(SUBSTRING "${hex}" 8 8 w1)
  string(SUBSTRING "${hex}" 16 8 w2)
  string(SUBSTRING "${hex}" 24 8 w3)
  set(${var} "0x${w0}u,0x${w1}u,0x${w2}u,0x${w3}u" PARENT_SCOPE)
endfunction()
tevlo_cid_words(_tevlo_processor_words "${TEVLO_PROCESSOR_CID}")
tevlo_cid_words(_tevlo_controller_words "${TEVLO_CONTROLLER_CID}")

if(NOT TARGET tevlo_kernel)
  return()
endif()

add_library(tevlo_processor STATIC
  ${CMAKE_CURRENT_LIST_DIR}/tevlo_processor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/processor_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/processor_messages.cpp
)
target_compile_definitions(tevlo_processor PRIVATE
  "TEVLO_PROCESSOR_CID=${_tevlo_processor_words}"
  "TEVLO_CONTROLLER_CID=${_tevlo_controller_words}")
target_link_libraries(tevlo_processor PUBLIC tevlo_engine tevlo_bank_locator tevlo_vst3 vst3sdk tevlo_kernel kvr_runtime)
target_compile_options(tevlo_processor PRIVATE ${TEVLO_WARNINGS})
