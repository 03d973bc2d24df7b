velmora_bench(jmespath SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/jmespath_bench.cpp DEPS jmespath
              nlohmann_json::nlohmann_json)
target_compile_definitions(bench_jmespath PRIVATE
  JMESPATH_BENCHMARKS_JSON="${PROJECT_SOURCE_DIR}/../shared/conformance/jmespath/benchmarks.json"
  JMESPATH_POLICY_CASES_JSON="${CMAKE_CURRENT_SOURCE_DIR}/jmespath_policy_cases.json")
