velmora_fuzz(jmespath_parser SOURCES jmespath_parser_fuzz.cpp LIBS jmespath)
