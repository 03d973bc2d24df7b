velmora_bench(pss SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/pss_bench.cpp
              DEPS pod_security_admission_policy pod_security_admission_api fmt::fmt)
