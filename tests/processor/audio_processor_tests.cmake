# The audio processor in-process through its VST3 interfaces, with the real
# kernel; the host pieces come from the project's command-line host.
if(NOT TARGET tevlo_processor OR NOT TARGET tevlo_hostlib)
  return()
endif()

add_library(tevlo_audio_processor_harness STATIC audio_processor_harness.cpp)
target_link_libraries(tevlo_audio_processor_harness PUBLIC tevlo_processor tevlo_hostlib vst3sdk_hosting GTest::gtest)
target_compile_options(tevlo_audio_processor_harness PRIVATE ${TEVLO_WARNINGS})

add_executable(tevlo_audio_processor_tests
  audio_processor_setup_test.cpp
  audio_processor_process_test.cpp
  audio_processor_state_test.cpp
  audio_processor_rate_test.cpp
  audio_processor_threads_test.cpp
  audio_processor_recovery_test.cpp
  audio_processor_fifo_test.cpp
)
target_link_libraries(tevlo_audio_processor_tests PRIVATE tevlo_audio_processor_harness GTest::gtest_main)
target_compile_options(tevlo_audio_processor_tests PRIVATE ${TEVLO_WARNINGS})
gtest_discover_tests(tevlo_audio_processor_tests NO_PRETTY_VALUES TEST_PREFIX processor. PROPERTIES LABELS unit)

# The allocator and pthread_mutex_lock are replaced in this binary, so it
# holds nothing else.
add_executable(tevlo_audio_processor_realtime_tests audio_processor_realtime_test.cpp)
target_link_libraries(tevlo_audio_processor_realtime_tests PRIVATE tevlo_audio_processor_harness
                      GTest::gtest_main ${CMAKE_DL_LIBS})
target_compile_options(tevlo_audio_processor_realtime_tests PRIVATE ${TEVLO_WARNINGS})
gtest_discover_tests(tevlo_audio_processor_realtime_tests NO_PRETTY_VALUES TEST_PREFIX processor. PROPERTIES LABELS unit)

# Every kernel entry is wrapped by the overlap detector of this binary. About
# ten seconds of concurrent processing: a test of its own.
set(_tevlo_kernel_entries runtime_init set_panic_sink abi_version create input_view output_view
    push_event process reset destroy)
add_executable(tevlo_audio_processor_stress_tests audio_processor_stress_test.cpp)
target_link_libraries(tevlo_audio_processor_stress_tests PRIVATE tevlo_audio_processor_harness
                      GTest::gtest_main)
target_include_directories(tevlo_audio_processor_stress_tests PRIVATE "${PROJECT_SOURCE_DIR}/kernel"
                           "${PROJECT_SOURCE_DIR}/runtime/include")
foreach(entry IN LISTS _tevlo_kernel_entries)
  target_link_options(tevlo_audio_processor_stress_tests PRIVATE
                      "LINKER:--wrap=kvpr_tevlo_parametric_eq_e7710c60c2d2_${entry}")
endforeach()
target_compile_options(tevlo_audio_processor_stress_tests PRIVATE ${TEVLO_WARNINGS})
add_test(NAME processor.AudioProcessorConcurrency COMMAND tevlo_audio_processor_stress_tests)
set_tests_properties(processor.AudioProcessorConcurrency PROPERTIES LABELS unit TIMEOUT 300)
