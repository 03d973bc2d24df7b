velmora_bench(otel
  SOURCES otel_bench.cpp
  DEPS platform_otel pkg_metrics)
