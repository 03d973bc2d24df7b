velmora_fuzz(docker_config SOURCES docker_config_fuzz.cpp
             LIBS pkg_registryclient pkg_registryclient_remote platform_kube_informer pkg_clients)
velmora_fuzz(auth_challenge SOURCES auth_challenge_fuzz.cpp LIBS pkg_registryclient_remote)
