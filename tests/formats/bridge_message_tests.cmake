# Editor messages: part of the formats test binary.
target_sources(tevlo_formats_tests PRIVATE "${CMAKE_CURRENT_LIST_DIR}/bridge_message_test.cpp")
