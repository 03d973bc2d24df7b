velmora_fuzz(jmespath_parser SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/jmespath_parser_fuzz.cpp DEPS jmespath)
