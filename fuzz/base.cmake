velmora_fuzz(duration SOURCES duration_fuzz.cpp LIBS platform_base)
velmora_fuzz(json_reader SOURCES json_reader_fuzz.cpp LIBS platform_base)
