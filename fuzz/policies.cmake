velmora_fuzz(policy_documents SOURCES policy_documents_fuzz.cpp
             LIBS api_velmora_v1 api_velmora_v2 api_velmora_v2alpha1 api_velmora_v2beta1
                  api_policies_velmora_io_v1alpha1 api_policies_velmora_io_v1beta1
                  api_policyreport_v1alpha2 api_reports_v1 velmora_json_pkg_apis_policy_v1alpha1
                  tools_local_apiserver)
