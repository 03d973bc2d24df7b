/*
 * Turns a group/version/resource triple into typed-free REST access in two steps: first a handle
 * for the resource, then a client bound to a namespace or to none. Handles share one REST client,
 * and no request is issued by the code here while they are built.
 */
#include "platform/kube/dynamic/dynamic.h"

namespace velmora::platform::kube::dynamic {

namespace {

class RestResource final : public NamespaceableResourceInterface {
 public:
  RestResource(std::shared_ptr<RestClient> client, GroupVersionResource gvr)
      : client_(std::move(client)), gvr_(std::move(gvr)) {}

  std::shared_ptr<ResourceClient> Namespace(std::string_view ns) const override {
    // An empty namespace yields a non-namespaced descriptor, the same one Cluster() uses;
    // "default" yields a namespaced one.
    return NewResourceClient(client_, Descriptor(!ns.empty()), std::string(ns));
  }
  std::shared_ptr<ResourceClient> Cluster() const override {
    return NewResourceClient(client_, Descriptor(false));
  }

 private:
  ResourceDescriptor Descriptor(bool namespaced) const {
    return ResourceDescriptor{gvr_.group, gvr_.version, gvr_.resource, "", namespaced};
  }

  std::shared_ptr<RestClient> client_;
  GroupVersionResource gvr_;
};

class RestDynamic final : public Interface {
 public:
  explicit RestDynamic(std::shared_ptr<RestClient> client) : client_(std::move(client)) {}

  std::shared_ptr<NamespaceableResourceInterface> Resource(
      const GroupVersionResource& gvr) const override {
    // The handle copies gvr and shares ownership of the client, so it may outlive both the
    // caller's argument and this object.
    return std::make_shared<RestResource>(client_, gvr);
  }

 private:
  std::shared_ptr<RestClient> client_;
};

}  // namespace

std::shared_ptr<Interface> NewForClient(std::shared_ptr<RestClient> client) {
  return std::make_shared<RestDynamic>(std::move(client));
}

Result<std::shared_ptr<Interface>> NewForConfig(const RestConfig& config) {
  auto client = RestClient::New(config);
  // A failed client construction passes its error on, before any dynamic client exists.
  if (!client) {
    return Fail(client.error());
  }
  return NewForClient(std::move(*client));
}

}  // namespace velmora::platform::kube::dynamic
