velmora_bench(logging SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/logging_bench.cpp DEPS pkg_logging)
