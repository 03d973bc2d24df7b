velmora_fuzz(pem SOURCES pem_fuzz.cpp LIBS pkg_tls)
