velmora_bench(engine_jmespath SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/engine_jmespath_bench.cpp
              DEPS pkg_engine_jmespath pkg_tls)
