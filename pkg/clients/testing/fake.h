/*
 * Lets tests use the client interfaces without a server. A fake clientset holds one group client
 * per row of its table, and each of these asks a factory supplied by the test for the resource
 * client of the requested row and namespace. The fakes answer through functions that the test
 * sets, and an operation without one returns an error. Some accessors that return a pointer give
 * null instead, so code that follows them needs another double.
 */
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pkg/clients/clientset.h"

// Test doubles of the client interfaces: resource clients answered by functions, and clientsets
// of any table built from them.
namespace velmora::pkg::clients::testing {

namespace kube = platform::kube;

// Every operation fails with "not faked" unless its function is set.
class FakeResourceClient : public ResourceClient {
 public:
  explicit FakeResourceClient(kube::ResourceDescriptor descriptor, std::string ns = {})
      : descriptor_(std::move(descriptor)), namespace_(std::move(ns)) {}

  // These three are the only operations a test can answer. They may be set or replaced after
  // construction, as they are looked up at each call.
  std::function<Result<nlohmann::json>(std::string_view name)> get;
  std::function<Result<nlohmann::json>(const kube::ListOptions&)> list;
  std::function<Error(std::string_view name)> del;

  const kube::ResourceDescriptor& Descriptor() const override { return descriptor_; }
  const std::string& Namespace() const override { return namespace_; }
  Result<nlohmann::json> Get(const Context&, std::string_view name,
                             const kube::GetOptions&) override {
    // The function sees just the name; context and options are dropped, so a cancelled context has
    // no effect here.
    return get ? get(name) : Fail(NotFaked());
  }
  Result<nlohmann::json> List(const Context&, const kube::ListOptions& options) override {
    return list ? list(options) : Fail(NotFaked());
  }
  // The writes other than Delete have no function to set and fail on each call. A test that needs
  // one has to derive from this class and override it.
  Result<nlohmann::json> Create(const Context&, const nlohmann::json&,
                                const kube::CreateOptions&) override {
    return Fail(NotFaked());
  }
  Result<nlohmann::json> Update(const Context&, const nlohmann::json&,
                                const kube::UpdateOptions&) override {
    return Fail(NotFaked());
  }
  Result<nlohmann::json> UpdateStatus(const Context&, const nlohmann::json&,
                                      const kube::UpdateOptions&) override {
    return Fail(NotFaked());
  }
  Error Delete(const Context&, std::string_view name, const kube::DeleteOptions&) override {
    // Unlike the reads, this returns a plain Error, so the default needs no Fail around it.
    return del ? del(name) : NotFaked();
  }
  Error DeleteCollection(const Context&, const kube::DeleteOptions&,
                         const kube::ListOptions&) override {
    return NotFaked();
  }
  Result<nlohmann::json> Patch(const Context&, std::string_view, kube::PatchType, std::string_view,
                               const kube::PatchOptions&, std::string_view) override {
    return Fail(NotFaked());
  }
  Result<nlohmann::json> Apply(const Context&, const nlohmann::json&,
                               const kube::ApplyOptions&) override {
    return Fail(NotFaked());
  }
  Result<std::shared_ptr<kube::WatchStream>> Watch(const Context&,
                                                   const kube::ListOptions&) override {
    return Fail(NotFaked());
  }

 private:
  static Error NotFaked() { return Error("not faked"); }
  kube::ResourceDescriptor descriptor_;
  std::string namespace_;
};

// Makes the resource client of one row of one group for a namespace.
using ResourceFactory = std::function<std::shared_ptr<ResourceClient>(
    const GroupRow& group, const ResourceRow& row, std::string_view ns)>;

// Stands for one group/version and leaves the making of its resource clients to the factory.
class FakeGroupClient : public GroupClient {
 public:
  FakeGroupClient(const GroupRow& group, ResourceFactory factory)
      : group_(group), factory_(std::move(factory)) {}
  const GroupRow& Group() const override { return group_; }
  // The index is a position in the group's rows and is not checked, so it must be below their
  // number; the typed façades pass their enumerators. The factory runs on each call, and whether
  // the client is new or shared is its decision.
  std::shared_ptr<ResourceClient> Resource(size_t index, std::string_view ns) const override {
    return factory_(group_, group_.resources[index], ns);
  }
  std::shared_ptr<kube::RestClient> RESTClient() const override { return nullptr; }

 private:
  // Refers to the row without copying it, so the table must outlive the client. The static tables
  // do.
  const GroupRow& group_;
  ResourceFactory factory_;
};

// Builds the group clients in table order, because the façades pick a group by its position in the
// table.
inline std::shared_ptr<Clientset> NewFakeClientset(const ClientsetTable& table,
                                                   std::shared_ptr<DiscoveryInterface> discovery,
                                                   ResourceFactory factory) {
  std::vector<std::shared_ptr<GroupClient>> groups;
  for (const GroupRow& group : table.groups) {
    // The factory is copied for each group. Moving it here would leave the later groups without a
    // usable one. State it captures by reference is shared by all copies.
    groups.push_back(std::make_shared<FakeGroupClient>(group, factory));
  }
  return NewStoredClientset(table, std::move(discovery), std::move(groups));
}

// A discovery client whose ServerVersion answers with a function; the rest fail.
class FakeDiscovery : public DiscoveryInterface {
 public:
  // Called anew for each ServerVersion request, so a test can change the answer between calls.
  std::function<Result<kube::VersionInfo>()> server_version;

  // Null and not an error: these three have no way to report a failure.
  std::shared_ptr<OpenAPIV3Interface> OpenAPIV3() override { return nullptr; }
  std::shared_ptr<DiscoveryInterface> WithLegacy() override { return nullptr; }
  std::shared_ptr<kube::RestClient> RESTClient() override { return nullptr; }
  Result<nlohmann::json> OpenAPISchema(const Context&) override { return Fail(Error("not faked")); }
  Result<std::vector<APIGroup>> ServerGroups(const Context&) override {
    return Fail(Error("not faked"));
  }
  Result<APIResourceList> ServerResourcesForGroupVersion(const Context&,
                                                         std::string_view) override {
    return Fail(Error("not faked"));
  }
  DiscoveredResources ServerGroupsAndResources(const Context&) override {
    // Only the error is set; the other fields keep their default values.
    return {.error = Error("not faked")};
  }
  DiscoveredResources ServerPreferredResources(const Context&) override {
    return {.error = Error("not faked")};
  }
  DiscoveredResources ServerPreferredNamespacedResources(const Context&) override {
    return {.error = Error("not faked")};
  }
  Result<kube::VersionInfo> ServerVersion(const Context&) override {
    return server_version ? server_version() : Fail(Error("not faked"));
  }
};

}  // namespace velmora::pkg::clients::testing
