velmora_bench(client_layers
  SOURCES client_layers_bench.cpp
  DEPS pkg_clients_instrumented pkg_metrics platform_otel)
