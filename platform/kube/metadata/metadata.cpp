/*
 * Wraps the general resource client so that it asks for objects and lists reduced to their
 * metadata. NewForClient gives the entry point, Resource picks a group, version and resource, and
 * Namespace or Cluster then builds a RestResource around a new ResourceClient with the metadata
 * media types. Calls go straight to that inner client; answers to Get, List and Patch pass through
 * Expect first. The layers hold the same RestClient by shared pointer, so a resource stays usable
 * after the objects it came from are gone.
 */
#include "platform/kube/metadata/metadata.h"

namespace velmora::platform::kube::metadata {

namespace {

using nlohmann::json;

// A server that ignores the media type answers with whole objects; those are refused rather
// than passed on as if they were metadata.
Result<json> Expect(Result<json> response, std::string_view kind, std::string_view resource) {
  // A failed request keeps its own error, so callers can still recognise a missing object, for
  // example.
  if (!response) {
    return response;
  }
  const auto found = response->find("kind");
  // A body that is no object, or whose kind is no string, yields an empty name here and so fails
  // the comparison below.
  const std::string got = found != response->end() && found->is_string() ? *found : "";
  // The kind is compared first for a reason: value() throws on JSON that is not an object, and
  // such a body has already failed on its kind.
  if (got != kind || response->value("apiVersion", "") != kAPIVersion) {
    return Fail(
        Error::Format("the server answered a metadata request for {} with {:?} instead of "
                      "{}",
                      resource, got, kind));
  }
  return response;
}

class RestResource final : public ResourceInterface {
 public:
  explicit RestResource(std::shared_ptr<ResourceClient> inner) : inner_(std::move(inner)) {}

  const ResourceDescriptor& Descriptor() const override { return inner_->Descriptor(); }
  const std::string& Namespace() const override { return inner_->Namespace(); }

  Error Delete(const Context& ctx, std::string_view name, const DeleteOptions& options) override {
    return inner_->Delete(ctx, name, options);
  }
  Error DeleteCollection(const Context& ctx, const DeleteOptions& options,
                         const ListOptions& list_options) override {
    return inner_->DeleteCollection(ctx, options, list_options);
  }
  Result<json> Get(const Context& ctx, std::string_view name, const GetOptions& options) override {
    return Expect(inner_->Get(ctx, name, options), kObjectKind, Descriptor().resource);
  }
  // The check concerns the list's own kind and apiVersion; its items are not looked at.
  Result<json> List(const Context& ctx, const ListOptions& options) override {
    return Expect(inner_->List(ctx, options), kListKind, Descriptor().resource);
  }
  Result<json> Patch(const Context& ctx, std::string_view name, PatchType type,
                     std::string_view data, const PatchOptions& options,
                     std::string_view subresource) override {
    return Expect(inner_->Patch(ctx, name, type, data, options, subresource), kObjectKind,
                  Descriptor().resource);
  }
  // The stream is handed on as it is, without a pass through Expect.
  Result<std::shared_ptr<WatchStream>> Watch(const Context& ctx,
                                             const ListOptions& options) override {
    return inner_->Watch(ctx, options);
  }

 private:
  const std::shared_ptr<ResourceClient> inner_;
};

class RestNamespaceable final : public NamespaceableResourceInterface {
 public:
  RestNamespaceable(std::shared_ptr<RestClient> client, GroupVersionResource gvr)
      : client_(std::move(client)), gvr_(std::move(gvr)) {}

  // An empty name gives the same result as Cluster(): a client that is not bound to a namespace.
  std::shared_ptr<ResourceInterface> Namespace(std::string_view ns) const override {
    return Make(!ns.empty(), std::string(ns));
  }
  std::shared_ptr<ResourceInterface> Cluster() const override { return Make(false, {}); }

 private:
  // Each call builds a fresh ResourceClient, but they share client_ and with it whatever limits
  // and connections it has.
  std::shared_ptr<ResourceInterface> Make(bool namespaced, std::string ns) const {
    return std::make_shared<RestResource>(NewResourceClient(
        client_, ResourceDescriptor{gvr_.group, gvr_.version, gvr_.resource, "", namespaced},
        std::move(ns), ResponseForm{std::string(kAcceptObject), std::string(kAcceptList)}));
  }

  const std::shared_ptr<RestClient> client_;
  const GroupVersionResource gvr_;
};

class RestMetadata final : public Interface {
 public:
  explicit RestMetadata(std::shared_ptr<RestClient> client) : client_(std::move(client)) {}

  std::shared_ptr<NamespaceableResourceInterface> Resource(
      const GroupVersionResource& gvr) const override {
    return std::make_shared<RestNamespaceable>(client_, gvr);
  }

 private:
  const std::shared_ptr<RestClient> client_;
};

}  // namespace

std::shared_ptr<Interface> NewForClient(std::shared_ptr<RestClient> client) {
  return std::make_shared<RestMetadata>(std::move(client));
}

// Each call creates a RestClient of its own; to share one between clients, use NewForClient. If it
// cannot be created, its error is returned unchanged.
Result<std::shared_ptr<Interface>> NewForConfig(const RestConfig& config) {
  auto client = RestClient::New(config);
  if (!client) {
    return Fail(client.error());
  }
  return NewForClient(std::move(*client));
}

}  // namespace velmora::platform::kube::metadata
