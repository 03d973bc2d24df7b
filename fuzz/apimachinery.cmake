velmora_fuzz(quantity SOURCES quantity_fuzz.cpp LIBS platform_apimachinery)
velmora_fuzz(selectors SOURCES selectors_fuzz.cpp
             LIBS platform_apimachinery platform_kube tools_local_apiserver)
