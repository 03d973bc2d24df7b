/*
 * Builds clientsets from a table of API groups and their resources. A configuration is copied and
 * adjusted, a discovery client is made from it at once, and each group's REST client follows when
 * that group is first requested, over the discovery client's transport. Resource clients leave a
 * group wrapped in a filter that refuses operations the resource's row does not offer. Clientsets
 * and groups keep references to the table and its rows, so the table must outlive them.
 */
#include "pkg/clients/clientset.h"

#include <cassert>
#include <mutex>
#include <utility>

#include "platform/kube/rate_limiter.h"

namespace velmora::pkg::clients {
namespace {

namespace kube = platform::kube;
using nlohmann::json;

class StoredClientset final : public Clientset {
 public:
  StoredClientset(const ClientsetTable& table, std::shared_ptr<DiscoveryInterface> discovery,
                  std::vector<std::shared_ptr<GroupClient>> groups)
      : table_(table), discovery_(std::move(discovery)), groups_(std::move(groups)) {
    // Index i must mean the same group in both places, since Group(i) does no lookup by name. The
    // assert disappears in builds with NDEBUG.
    assert(groups_.size() == table_.groups.size());
  }

  const ClientsetTable& Table() const override { return table_; }
  std::shared_ptr<DiscoveryInterface> Discovery() const override { return discovery_; }
  std::shared_ptr<GroupClient> Group(size_t index) const override {
    assert(index < groups_.size());
    return groups_[index];
  }

 private:
  const ClientsetTable& table_;
  const std::shared_ptr<DiscoveryInterface> discovery_;
  const std::vector<std::shared_ptr<GroupClient>> groups_;
};

// The group clients are built on first use, each once, whichever thread asks first.
class LazyClientset final : public Clientset {
 public:
  // The slots are sized once, from the table, and never grow: a std::once_flag can be neither
  // copied nor moved, which rules out a resizable vector of them.
  LazyClientset(const ClientsetTable& table, std::shared_ptr<DiscoveryInterface> discovery,
                GroupBuilder build)
      : table_(table),
        discovery_(std::move(discovery)),
        build_(std::move(build)),
        slots_(std::make_unique<Slot[]>(table.groups.size())) {}

  const ClientsetTable& Table() const override { return table_; }
  std::shared_ptr<DiscoveryInterface> Discovery() const override { return discovery_; }
  std::shared_ptr<GroupClient> Group(size_t index) const override {
    assert(index < table_.groups.size());
    Slot& slot = slots_[index];
    // Threads that arrive while the client is being built wait for it, and the read below then
    // sees the finished pointer. If build_ throws, the flag stays unset and the next call tries
    // again; a null pointer, by contrast, is kept for good. build_ must not ask this clientset for
    // the same index, as that would wait on itself.
    std::call_once(slot.once, [&] { slot.client = build_(index); });
    return slot.client;
  }

 private:
  struct Slot {
    std::once_flag once;
    std::shared_ptr<GroupClient> client;  // written once, under once
  };
  const ClientsetTable& table_;
  const std::shared_ptr<DiscoveryInterface> discovery_;
  const GroupBuilder build_;
  const std::unique_ptr<Slot[]> slots_;
};

class RestGroupClient final : public GroupClient {
 public:
  RestGroupClient(const GroupRow& group, std::shared_ptr<kube::RestClient> client)
      : group_(group), client_(std::move(client)) {}

  const GroupRow& Group() const override { return group_; }

  // Makes a new client on each call and limits it to row.ops. For a cluster-wide resource the
  // namespace is dropped here, so passing "n1" gives the same result as passing an empty string.
  std::shared_ptr<ResourceClient> Resource(size_t index, std::string_view ns) const override {
    assert(index < group_.resources.size());
    const ResourceRow& row = group_.resources[index];
    return RestrictOperations(
        kube::NewResourceClient(client_, DescriptorOf(group_, row),
                                row.namespaced ? std::string(ns) : std::string()),
        row.ops);
  }

  std::shared_ptr<kube::RestClient> RESTClient() const override { return client_; }

 private:
  const GroupRow& group_;
  const std::shared_ptr<kube::RestClient> client_;
};

// Operations ask Check first and return its error without calling inner_. One added to
// ResourceClient later needs the same guard and an Op to go with it.
class RestrictedResourceClient final : public ResourceClient {
 public:
  RestrictedResourceClient(std::shared_ptr<ResourceClient> inner, OpSet offered)
      : inner_(std::move(inner)), offered_(offered) {}

  const kube::ResourceDescriptor& Descriptor() const override { return inner_->Descriptor(); }
  const std::string& Namespace() const override { return inner_->Namespace(); }

  Result<json> Get(const Context& ctx, std::string_view name,
                   const kube::GetOptions& options) override {
    if (Error err = Check(Op::kGet); err) {
      return Fail(err);
    }
    return inner_->Get(ctx, name, options);
  }
  Error Lookup(const Context& ctx, std::string_view name,
               const kube::GetOptions& options) override {
    // A lookup is allowed exactly when a get is.
    if (Error err = Check(Op::kGet); err) {
      return err;
    }
    return inner_->Lookup(ctx, name, options);
  }
  Result<json> List(const Context& ctx, const kube::ListOptions& options) override {
    if (Error err = Check(Op::kList); err) {
      return Fail(err);
    }
    return inner_->List(ctx, options);
  }
  Result<json> Create(const Context& ctx, const json& object,
                      const kube::CreateOptions& options) override {
    if (Error err = Check(Op::kCreate); err) {
      return Fail(err);
    }
    return inner_->Create(ctx, object, options);
  }
  Result<json> Update(const Context& ctx, const json& object,
                      const kube::UpdateOptions& options) override {
    if (Error err = Check(Op::kUpdate); err) {
      return Fail(err);
    }
    return inner_->Update(ctx, object, options);
  }
  Result<json> UpdateStatus(const Context& ctx, const json& object,
                            const kube::UpdateOptions& options) override {
    if (Error err = Check(Op::kUpdateStatus); err) {
      return Fail(err);
    }
    return inner_->UpdateStatus(ctx, object, options);
  }
  Error Delete(const Context& ctx, std::string_view name,
               const kube::DeleteOptions& options) override {
    if (Error err = Check(Op::kDelete); err) {
      return err;
    }
    return inner_->Delete(ctx, name, options);
  }
  Error DeleteCollection(const Context& ctx, const kube::DeleteOptions& options,
                         const kube::ListOptions& list_options) override {
    if (Error err = Check(Op::kDeleteCollection); err) {
      return err;
    }
    return inner_->DeleteCollection(ctx, options, list_options);
  }
  // The Op depends on the target: subresource "status" needs kUpdateStatus even if kPatch is
  // offered, while an empty or any other subresource needs kPatch.
  Result<json> Patch(const Context& ctx, std::string_view name, kube::PatchType type,
                     std::string_view data, const kube::PatchOptions& options,
                     std::string_view subresource) override {
    // A patch of the status subresource is a status write.
    if (Error err = Check(subresource == "status" ? Op::kUpdateStatus : Op::kPatch); err) {
      return Fail(err);
    }
    return inner_->Patch(ctx, name, type, data, options, subresource);
  }
  Result<json> Apply(const Context& ctx, const json& object,
                     const kube::ApplyOptions& options) override {
    if (Error err = Check(Op::kApply); err) {
      return Fail(err);
    }
    return inner_->Apply(ctx, object, options);
  }
  Result<std::shared_ptr<kube::WatchStream>> Watch(const Context& ctx,
                                                   const kube::ListOptions& options) override {
    if (Error err = Check(Op::kWatch); err) {
      return Fail(err);
    }
    return inner_->Watch(ctx, options);
  }
  Result<json> ApplyStatus(const Context& ctx, const json& object,
                           const kube::ApplyOptions& options) override {
    if (Error err = Check(Op::kApplyStatus); err) {
      return Fail(err);
    }
    return inner_->ApplyStatus(ctx, object, options);
  }
  Result<json> Do(const Context& ctx, const kube::VerbRequest& request) override {
    // The verb comes as data, so it is mapped to its Op first; without that, a generic request
    // would escape the limits set on the named methods.
    if (Error err = Check(OpOf(request.verb)); err) {
      return Fail(err);
    }
    return inner_->Do(ctx, request);
  }
  Result<kube::Request> GetLogs(std::string_view name, const kube::LogOptions& options) override {
    if (Error err = Check(Op::kGetLogs); err) {
      return Fail(err);
    }
    return inner_->GetLogs(name, options);
  }
  Result<kube::Request> ProxyGet(std::string_view scheme, std::string_view name,
                                 std::string_view port, std::string_view path,
                                 const kube::ProxyParams& params) override {
    if (Error err = Check(Op::kProxyGet); err) {
      return Fail(err);
    }
    return inner_->ProxyGet(scheme, name, port, path, params);
  }

 private:
  // An empty Error means allowed: callers test it as a condition, where only a set error is true.
  // The refusal is built from inner_'s descriptor and the operation's name.
  Error Check(Op op) const {
    if (Offers(offered_, op)) {
      return {};
    }
    return kube::NotSupported(inner_->Descriptor(), OpName(op));
  }

  const std::shared_ptr<ResourceClient> inner_;
  const OpSet offered_;
};

}  // namespace

std::shared_ptr<Clientset> NewStoredClientset(const ClientsetTable& table,
                                              std::shared_ptr<DiscoveryInterface> discovery,
                                              std::vector<std::shared_ptr<GroupClient>> groups) {
  return std::make_shared<StoredClientset>(table, std::move(discovery), std::move(groups));
}

std::shared_ptr<Clientset> NewLazyClientset(const ClientsetTable& table,
                                            std::shared_ptr<DiscoveryInterface> discovery,
                                            GroupBuilder build) {
  return std::make_shared<LazyClientset>(table, std::move(discovery), std::move(build));
}

std::shared_ptr<GroupClient> NewRestGroupClient(const GroupRow& group,
                                                std::shared_ptr<kube::RestClient> client) {
  return std::make_shared<RestGroupClient>(group, std::move(client));
}

std::shared_ptr<ResourceClient> RestrictOperations(std::shared_ptr<ResourceClient> inner,
                                                   OpSet offered) {
  // Wrapping an already restricted client narrows it further: an operation has to pass both sets.
  return std::make_shared<RestrictedResourceClient>(std::move(inner), offered);
}

Result<std::shared_ptr<Clientset>> NewClientsetForConfigAndClient(
    const ClientsetTable& table, const kube::RestConfig& config,
    std::shared_ptr<kube::Transport> transport) {
  kube::RestConfig copy = config;
  // A given limiter wins over qps and burst, and a qps of 0 or below passes through untouched.
  // With no limiter, qps 20 and burst 5 give one bucket, while qps 20 and burst 0 end in the error
  // before any client is built.
  if (copy.rate_limiter == nullptr && copy.qps > 0) {
    if (copy.burst <= 0) {
      return Fail(Error(std::string(kBurstRequiredError)));
    }
    copy.rate_limiter = kube::NewTokenBucketRateLimiter(copy.qps, copy.burst);
  }
  if (transport != nullptr) {
    // The given transport replaces the one built from the configuration; the wrappers the
    // configuration asks for still go around it.
    std::vector<kube::TransportWrapper> wrappers;
    // This first wrapper ignores its argument and returns the given transport. It has to stay
    // ahead of the others: after them it would throw away what they had wrapped.
    wrappers.push_back([transport](std::shared_ptr<kube::Transport>) { return transport; });
    for (kube::TransportWrapper& wrapper : copy.wrap_transport) {
      wrappers.push_back(std::move(wrapper));
    }
    copy.wrap_transport = std::move(wrappers);
  }
  // Each group client has a REST client of its own group/version and API path; all share the
  // discovery client's transport (one connection pool, wrapped once) and, when the configuration
  // sets a rate, one limiter. Without one, each REST client limits itself with the defaults.
  auto discovery = kube::RestClient::New(copy);
  // A configuration that cannot be used fails here, because the later Group call has no Result to
  // carry an error.
  if (!discovery) {
    return Fail(discovery.error());
  }
  // A group's REST client is built when the group is first asked for: a program uses few of a
  // table's groups. Only the host could make it fail, and the discovery client has the same.
  auto build = [&table, config = std::move(copy),
                transport = (*discovery)->transport()](size_t index) -> std::shared_ptr<GroupClient> {
    // The lambda keeps the table by reference and owns the adjusted configuration, moved in only
    // after the discovery client was made from it. Each call changes a copy, so builds for
    // different groups can run at the same time without altering shared settings.
    const GroupRow& group = table.groups[index];
    kube::RestConfig group_config = config;
    group_config.group = std::string(group.group);
    group_config.version = std::string(group.version);
    // The core group has an empty name and its own root: its v1 lives under /api/v1, whereas v1 of
    // velmora.io lives under /apis/velmora.io/v1.
    group_config.api_path = group.group.empty() ? "/api" : "/apis";
    // Handing over the finished transport keeps the configuration's wrappers from being applied
    // again for each group.
    return NewRestGroupClient(group, kube::RestClient::New(group_config, transport).value());
  };
  return NewLazyClientset(table, NewDiscoveryClient(*discovery), std::move(build));
}

Result<std::shared_ptr<Clientset>> NewClientsetForConfig(const ClientsetTable& table,
                                                         const kube::RestConfig& config) {
  kube::RestConfig copy = config;
  // Filled in only here: NewClientsetForConfigAndClient, called directly, leaves an empty user
  // agent in its copy as it is.
  if (copy.user_agent.empty()) {
    copy.user_agent = kube::DefaultUserAgent();
  }
  return NewClientsetForConfigAndClient(table, copy, nullptr);
}

}  // namespace velmora::pkg::clients
