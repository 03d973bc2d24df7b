velmora_fuzz(kubeconfig SOURCES kubeconfig_fuzz.cpp LIBS platform_kube)
velmora_fuzz(watch_stream SOURCES watch_stream_fuzz.cpp LIBS platform_kube)
