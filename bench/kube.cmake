velmora_bench(kube_client
  SOURCES kube_client_bench.cpp
  DEPS platform_kube platform_kube_testing)
