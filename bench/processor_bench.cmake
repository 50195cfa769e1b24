if(TARGET tevlo_processor)
  add_executable(processor_bench ${CMAKE_CURRENT_LIST_DIR}/processor_bench.cpp)
  target_link_libraries(processor_bench PRIVATE tevlo_processor benchmark::benchmark)
  target_include_directories(processor_bench PRIVATE "${PROJECT_SOURCE_DIR}/kernel"
                             "${PROJECT_SOURCE_DIR}/runtime/include")
  target_compile_options(processor_bench PRIVATE ${TEVLO_WARNINGS})

  # Under SCHED_FIFO threads and beside a separate-process control.
  add_executable(processor_bench_realtime ${CMAKE_CURRENT_LIST_DIR}/processor_bench_realtime.cpp)
  target_link_libraries(processor_bench_realtime PRIVATE tevlo_processor benchmark::benchmark)
  target_compile_options(processor_bench_realtime PRIVATE ${TEVLO_WARNINGS})
endif()
