// The engine and metrics configuration maps are edited by cluster administrators and read again
// at every change. Input: NUL-separated key and value texts of the map's data; the map is loaded
// into both configurations, which are then asked everything their users ask.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz/input.h"
#include "pkg/config/configuration.h"
#include "pkg/config/metrics_configuration.h"

namespace config = velmora::pkg::config;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmora::fuzz::Input in(data, size);
  nlohmann::json map = {{"metadata", {{"name", "velmora"}, {"namespace", "velmora"}}},
                        {"data", nlohmann::json::object()}};
  while (!in.empty()) {
    std::string key(in.Text());
    map["data"][key] = std::string(in.Text());
  }

  auto engine = config::NewDefaultConfiguration(false);
  engine->Load(map);
  (void)engine->GetDefaultRegistry();
  (void)engine->GetMatchConditions();
  (void)engine->GetWebhook();
  (void)engine->GetWebhookAnnotations();
  (void)engine->GetWebhookLabels();
  (void)engine->GetSuccessEventActions();
  (void)engine->IsExcluded("system:serviceaccount:kube-system:job", {"system:masters"}, {"admin"},
                           {"cluster-admin"});
  (void)engine->ToFilter({"apps", "v1", "Deployment"}, "", "kube-system", "coredns");
  (void)engine->ToFilter({"", "v1", "Namespace"}, "status", "", "default");
  engine->Load(std::nullopt);

  auto metrics = config::NewDefaultMetricsConfiguration();
  metrics->Load(map);
  (void)metrics->BuildMeterProviderViews();
  (void)metrics->CheckNamespace("kube-system");
  (void)metrics->GetBucketBoundaries();
  (void)metrics->GetMetricsRefreshInterval();
  return 0;
}
