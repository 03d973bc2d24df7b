velmora_bench(autogen SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/autogen_bench.cpp
              DEPS pkg_autogen pkg_autogen_v1 api_velmora_v1 pkg_logging platform_base)
