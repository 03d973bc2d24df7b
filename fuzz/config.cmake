velmora_fuzz(config_maps SOURCES config_maps_fuzz.cpp LIBS pkg_config)
