// The local API server reads the bodies of writes from any client on its port. Each input runs
// one write through the request handler against a small fresh store, then reads the target back.
// Input: a byte choosing the kind of write, a byte choosing the target, then the body.
#include <cstdint>
#include <string>

#include "fuzz/input.h"
#include "tools/local-apiserver/api.h"

namespace server = velmora::tools::local_apiserver;

namespace {

struct Write {
  const char* method;
  const char* content_type;
};

constexpr Write kWrites[] = {
    {"PATCH", "application/json-patch+json"},
    {"PATCH", "application/merge-patch+json"},
    {"PATCH", "application/strategic-merge-patch+json"},
    {"PATCH", "application/apply-patch+yaml"},
    {"PUT", "application/json"},
    {"PUT", "application/yaml"},
    {"POST", "application/json"},
    {"POST", "application/yaml"},
};

// Objects of the seeded store, a name it does not hold, and collections for creation.
constexpr const char* kTargets[] = {
    "/api/v1/namespaces/demo/configmaps/cm",
    "/apis/coordination.k8s.io/v1/namespaces/demo/leases/lock",
    "/api/v1/namespaces/demo",
    "/api/v1/namespaces/demo/secrets/absent",
    "/api/v1/namespaces/demo/configmaps",
    "/apis/apiextensions.k8s.io/v1/customresourcedefinitions",
    "/api/v1/namespaces/demo/events",
    "/api/v1/namespaces/demo/configmaps/cm/status",
};

server::ApiResponse Do(server::Api& api, std::string method, std::string path, std::string body,
                       std::string type, std::map<std::string, std::string> params = {}) {
  server::ApiRequest req;
  req.method = std::move(method);
  req.path = std::move(path);
  req.body = std::move(body);
  req.content_type = std::move(type);
  req.params = std::move(params);
  req.user_agent = "fuzz";
  return api.Handle(req);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmora::fuzz::Input in(data, size);
  uint8_t choice = in.Byte();
  const Write& write = kWrites[choice % std::size(kWrites)];
  bool force = choice & 0x80;
  std::string target = kTargets[in.Byte() % std::size(kTargets)];
  std::string body(in.Rest());

  server::Store store(100);
  server::ApiConfig config;
  config.git_version = [] { return std::string("v1.30.0"); };
  server::Api api(store, config);
  Do(api, "POST", "/api/v1/namespaces", R"({"metadata":{"name":"demo"}})", "application/json");
  Do(api, "POST", "/api/v1/namespaces/demo/configmaps",
     R"({"metadata":{"name":"cm","labels":{"app":"a"},"annotations":{"note":"n"},)"
     R"("finalizers":["f"]},"data":{"k":"v","list":"a,b"}})",
     "application/json");
  Do(api, "POST", "/apis/coordination.k8s.io/v1/namespaces/demo/leases",
     R"({"metadata":{"name":"lock"},"spec":{"holderIdentity":"a","leaseDurationSeconds":15}})",
     "application/json");

  std::map<std::string, std::string> params = {{"fieldManager", "fuzz"}};
  if (force) {
    params["force"] = "true";
  }
  auto response = Do(api, write.method, target, body, write.content_type, params);
  (void)response.body.size();
  if (response.status < 300) {
    Do(api, "GET", target, "", "");
  }
  return 0;
}
