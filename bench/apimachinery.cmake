velmora_bench(apimachinery SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/apimachinery_bench.cpp
              DEPS platform_apimachinery platform_jsonform nlohmann_json::nlohmann_json)
