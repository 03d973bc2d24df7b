// Registry credentials come from docker configuration files and from image pull secrets, in both
// of their formats. Input, NUL-separated: the configuration text, the registry and the full name
// the credentials are looked up for. The text is read as a configuration file, as the older
// format, and as the content of a pull secret of each format resolved through the keychain.
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz/input.h"
#include "pkg/clients/views.h"
#include "pkg/registryclient/registryclient.h"
#include "pkg/registryclient/remote/dockerconfig.h"
#include "platform/kube/informer/store.h"

namespace remote = velmora::pkg::registryclient::remote;
namespace informer = velmora::platform::kube::informer;

namespace {

void Resolve(const std::string& type, const std::string& key, std::string_view text,
             const remote::Resource& resource) {
  auto indexer = std::make_shared<informer::Indexer>(
      informer::Indexers{{std::string(informer::kNamespaceIndex), informer::MetaNamespaceIndexFunc}});
  velmora::pkg::clients::Secret secret;
  secret.metadata.name = "pull";
  secret.metadata.namespace_ = "team";
  secret.type = type;
  secret.data[key] = std::string(text);
  (void)indexer->Add(velmora::pkg::clients::ToJSON(secret));
  informer::Lister lister{indexer, {"", "v1", "secrets", "Secret", true}};
  auto keychain =
      velmora::pkg::registryclient::NewAutoRefreshSecretsKeychain(lister, "team", {"pull"});
  if (keychain) {
    (void)(*keychain)->Resolve(resource);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmora::fuzz::Input in(data, size);
  auto text = in.Text();
  remote::Resource resource{std::string(in.Text()), std::string(in.Text())};
  (void)remote::NormalizeRegistryKey(resource.registry);
  if (auto config = remote::ParseDockerConfigJSON(text)) {
    (void)remote::LookupAuth(config->auths, resource);
  }
  if (auto config = remote::ParseDockerCfg(text)) {
    (void)remote::LookupAuth(config->auths, resource);
  }
  Resolve("kubernetes.io/dockerconfigjson", ".dockerconfigjson", text, resource);
  Resolve("kubernetes.io/dockercfg", ".dockercfg", text, resource);
  return 0;
}
