#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "pkg/clients/dclient/dclient.h"
#include "pkg/clients/dclient/discovery.h"
#include "platform/kube/informer/factory.h"
#include "platform/kube/informer/informer.h"
#include "platform/kube/rest_client.h"

namespace velmora::pkg::clients::dclient {

// The pieces of an object path read by the path reader: /api/<version>[/namespaces/<ns>]/
// <resource>/<name> or /apis/<group>/<version>[/namespaces/<ns>]/<resource>/<name>.
struct ObjectPath {
  std::string group;
  std::string version;
  std::string ns;
  std::string resource;
  std::string name;

  bool operator==(const ObjectPath&) const = default;
};
// path without its one leading "/"; missing pieces stay empty.
ObjectPath ParseObjectPath(std::string_view path);
// The kind a plural resource name gives when discovery does not know it: "ies" becomes "y",
// else "es" or "s" is dropped, then the first letter is upper-cased.
std::string KindFromResource(std::string_view resource);
// The label-selector text of a selector: "<none>" when it has no requirements, "<error>" when it
// does not convert.
std::string FormatLabelSelector(const platform::apimachinery::LabelSelector& selector);

// The only implementation of Interface. Tasks it starts end when the context given to it ends,
// or when it is destroyed.
class Client final : public Interface {
 public:
  // rest may be null: object paths are then read through the dynamic client (only GET).
  Client(const Context& ctx, std::shared_ptr<platform::kube::dynamic::Interface> dyn,
         KubeClientset kube, std::shared_ptr<platform::kube::RestClient> rest,
         std::shared_ptr<ServerResources> disco);
  ~Client() override;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Invalidates the discovery cache every period, measured from this call.
  void StartPeriodicInvalidation(Duration period);
  // Watches custom resource definitions through the metadata client; every change invalidates
  // the discovery cache.
  void StartDefinitionWatch(std::shared_ptr<platform::kube::metadata::Interface> metadata);

  // An informer factory for objects of any resource, over the dynamic client, for all
  // namespaces.
  std::unique_ptr<platform::kube::informer::SharedInformerFactory> NewDynamicSharedInformerFactory(
      Duration default_resync) const;

  Result<nlohmann::json> ApplyResource(const Context& ctx, std::string_view api_version,
                                       std::string_view kind, std::string_view ns,
                                       std::string_view name, const nlohmann::json& obj,
                                       bool dry_run, std::string_view field_manager,
                                       const std::vector<std::string>& subresources) override;
  Result<nlohmann::json> ApplyStatusResource(const Context& ctx, std::string_view api_version,
                                             std::string_view kind, std::string_view ns,
                                             std::string_view name, const nlohmann::json& obj,
                                             bool dry_run, std::string_view field_manager) override;
  Result<nlohmann::json> CreateResource(const Context& ctx, std::string_view api_version,
                                        std::string_view kind, std::string_view ns,
                                        const nlohmann::json& obj, bool dry_run) override;
  Error DeleteResource(const Context& ctx, std::string_view api_version, std::string_view kind,
                       std::string_view ns, std::string_view name, bool dry_run,
                       const platform::kube::DeleteOptions& options) override;
  std::shared_ptr<IDiscovery> Discovery() const override;
  std::shared_ptr<platform::kube::dynamic::Interface> GetDynamicInterface() const override {
    return dyn_;
  }
  EventsV1Client GetEventsInterface() const override { return kube_.EventsV1(); }
  const KubeClientset& GetKubeClient() const override { return kube_; }
  Result<nlohmann::json> GetResource(const Context& ctx, std::string_view api_version,
                                     std::string_view kind, std::string_view ns,
                                     std::string_view name,
                                     const std::vector<std::string>& subresources) override;
  Result<nlohmann::json> ListResource(
      const Context& ctx, std::string_view api_version, std::string_view kind, std::string_view ns,
      const platform::apimachinery::LabelSelector* selector) override;
  Result<nlohmann::json> PatchResource(const Context& ctx, std::string_view api_version,
                                       std::string_view kind, std::string_view ns,
                                       std::string_view name, std::string_view patch) override;
  std::pair<std::string, Error> RawAbsPath(const Context& ctx, std::string_view path,
                                           std::string_view method, std::string_view body) override;
  void SetDiscovery(std::shared_ptr<IDiscovery> discovery) override;
  Result<nlohmann::json> UpdateResource(const Context& ctx, std::string_view api_version,
                                        std::string_view kind, std::string_view ns,
                                        const nlohmann::json& obj, bool dry_run,
                                        const std::vector<std::string>& subresources) override;
  Result<nlohmann::json> UpdateStatusResource(const Context& ctx, std::string_view api_version,
                                              std::string_view kind, std::string_view ns,
                                              const nlohmann::json& obj, bool dry_run) override;

 private:
  std::shared_ptr<platform::kube::ResourceClient> Resolve(std::string_view api_version,
                                                          std::string_view kind,
                                                          std::string_view ns) const;
  Result<nlohmann::json> Apply(const Context& ctx, std::string_view api_version,
                               std::string_view kind, std::string_view ns, std::string_view name,
                               const nlohmann::json& obj, bool dry_run,
                               std::string_view field_manager, std::string_view subresource);
  Result<std::string> ReadPath(const Context& ctx, std::string_view path, std::string_view method);

  const std::shared_ptr<platform::kube::dynamic::Interface> dyn_;
  const std::shared_ptr<platform::kube::RestClient> rest_;
  const KubeClientset kube_;
  // The service NewClient made; the background tasks stay bound to it.
  const std::shared_ptr<ServerResources> own_disco_;
  mutable std::mutex disco_mu_;
  std::shared_ptr<IDiscovery> disco_;  // guarded by disco_mu_

  // Ends the background tasks: derived from the context given to the constructor.
  const std::pair<Context, CancelFunc> tasks_scope_;
  std::shared_ptr<platform::kube::informer::SharedIndexInformer> crd_informer_;
  class PeriodicInvalidation;
  // Waits for a tick under way, once tasks_scope_ has ended.
  void StopPeriodicInvalidation();
  std::shared_ptr<PeriodicInvalidation> invalidation_;
  std::vector<std::jthread> tasks_;
};

}  // namespace velmora::pkg::clients::dclient
