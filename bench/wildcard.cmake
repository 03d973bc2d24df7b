velmora_bench(wildcard SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/wildcard_bench.cpp DEPS ext_wildcard)
