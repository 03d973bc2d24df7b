#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/clients/typed.h"
#include "platform/apimachinery/labels.h"
#include "platform/base/context.h"
#include "platform/base/duration.h"
#include "platform/base/result.h"
#include "platform/kube/dynamic/dynamic.h"
#include "platform/kube/metadata/metadata.h"
#include "platform/kube/resource_client.h"

namespace velmora::pkg::clients::dclient {

class IDiscovery;

// The engine's client for objects of any kind, named by API version ("v1", "apps/v1") and kind:
// each object operation resolves the kind to its resource through the cached discovery service
// and sends the request through the dynamic client. Objects come back unstructured. A kind that
// does not resolve is not reported as such: the request goes out for the empty group, version
// and resource, and the caller gets the server's answer to it. Safe for concurrent use.
class Interface {
 public:
  virtual ~Interface() = default;

  // Server-side apply, always forced, by the field manager "velmora-" + field_manager.
  virtual Result<nlohmann::json> ApplyResource(const Context& ctx, std::string_view api_version,
                                               std::string_view kind, std::string_view ns,
                                               std::string_view name, const nlohmann::json& obj,
                                               bool dry_run, std::string_view field_manager,
                                               const std::vector<std::string>& subresources) = 0;
  virtual Result<nlohmann::json> ApplyStatusResource(const Context& ctx,
                                                     std::string_view api_version,
                                                     std::string_view kind, std::string_view ns,
                                                     std::string_view name,
                                                     const nlohmann::json& obj, bool dry_run,
                                                     std::string_view field_manager) = 0;
  virtual Result<nlohmann::json> CreateResource(const Context& ctx, std::string_view api_version,
                                                std::string_view kind, std::string_view ns,
                                                const nlohmann::json& obj, bool dry_run) = 0;
  // With dry_run the options are replaced by options holding only the dry run.
  virtual Error DeleteResource(const Context& ctx, std::string_view api_version,
                               std::string_view kind, std::string_view ns, std::string_view name,
                               bool dry_run, const platform::kube::DeleteOptions& options) = 0;
  virtual std::shared_ptr<IDiscovery> Discovery() const = 0;
  virtual std::shared_ptr<platform::kube::dynamic::Interface> GetDynamicInterface() const = 0;
  virtual EventsV1Client GetEventsInterface() const = 0;
  virtual const KubeClientset& GetKubeClient() const = 0;
  virtual Result<nlohmann::json> GetResource(const Context& ctx, std::string_view api_version,
                                             std::string_view kind, std::string_view ns,
                                             std::string_view name,
                                             const std::vector<std::string>& subresources) = 0;
  // selector may be null (no label selector sent).
  virtual Result<nlohmann::json> ListResource(
      const Context& ctx, std::string_view api_version, std::string_view kind, std::string_view ns,
      const platform::apimachinery::LabelSelector* selector) = 0;
  // A JSON patch (RFC 6902).
  virtual Result<nlohmann::json> PatchResource(const Context& ctx, std::string_view api_version,
                                               std::string_view kind, std::string_view ns,
                                               std::string_view name, std::string_view patch) = 0;
  // A GET or POST to an absolute path (a query part may be included): the raw response body,
  // and the error when the request failed; a response with an error status gives both.
  virtual std::pair<std::string, Error> RawAbsPath(const Context& ctx, std::string_view path,
                                                   std::string_view method,
                                                   std::string_view body) = 0;
  // Later resolutions use the new service; the periodic invalidation and the definition watch
  // stay bound to the one NewClient made.
  virtual void SetDiscovery(std::shared_ptr<IDiscovery> discovery) = 0;
  virtual Result<nlohmann::json> UpdateResource(const Context& ctx, std::string_view api_version,
                                                std::string_view kind, std::string_view ns,
                                                const nlohmann::json& obj, bool dry_run,
                                                const std::vector<std::string>& subresources) = 0;
  virtual Result<nlohmann::json> UpdateStatusResource(const Context& ctx,
                                                      std::string_view api_version,
                                                      std::string_view kind, std::string_view ns,
                                                      const nlohmann::json& obj, bool dry_run) = 0;
};

// Builds the client over the dynamic client and the clientset's discovery client (whose
// instrumentation the cache's fetches pass through). Starts a task that invalidates the
// discovery cache every `resync` (none when resync is not positive) and, with crd_watcher and a
// metadata client, a watch of custom resource definitions that invalidates it on every change.
// Both end when ctx ends. It does not talk to the cluster and never fails.
Result<std::shared_ptr<Interface>> NewClient(
    const Context& ctx, std::shared_ptr<platform::kube::dynamic::Interface> dyn, KubeClientset kube,
    Duration resync, bool crd_watcher,
    std::shared_ptr<platform::kube::metadata::Interface> metadata);

}  // namespace velmora::pkg::clients::dclient
