/*
 * Keeps a leader election record in the spec of a Kubernetes Lease. Get and Create remember the
 * Lease the server returned, and Update writes the new record into a copy of it, so a Get or
 * Create must have succeeded before the first Update. The remembered Lease is shared state guarded
 * by mu_, which is not held during a request. The NewLeaseLock functions check the client before a
 * lock is built.
 */
#include <utility>

#include "platform/kube/leaderelection/resource_lock.h"

namespace velmora::platform::kube::leaderelection {

LeaseLock::LeaseLock(std::string namespace_name, std::string name,
                     std::shared_ptr<ResourceClient> client, ResourceLockConfig config)
    : namespace_(std::move(namespace_name)),
      name_(std::move(name)),
      client_(std::move(client)),
      config_(std::move(config)) {}

std::string LeaseLock::Describe() const { return namespace_ + "/" + name_; }

Result<ObservedRecord> LeaseLock::Get(const Context& ctx) {
  auto lease = client_->Get(ctx, name_, GetOptions{});
  if (!lease) {
    return Fail(lease.error());
  }
  ObservedRecord observed{RecordFromLease(*lease), {}};
  // Only the spec goes into raw, so a change to labels or other metadata does not alter it.
  // Without a spec it stays empty. The dump has to happen before the Lease is moved away below.
  if (auto spec = lease->find("spec"); spec != lease->end()) {
    observed.raw = spec->dump();
  }
  std::lock_guard lock(mu_);
  lease_ = std::move(*lease);
  return observed;
}

Error LeaseLock::Create(const Context& ctx, const LeaderElectionRecord& record) {
  nlohmann::json lease = {
      {"apiVersion", "coordination.k8s.io/v1"},
      {"kind", "Lease"},
      {"metadata", {{"name", name_}, {"namespace", namespace_}}},
  };
  RecordIntoLease(record, lease);
  auto created = client_->Create(ctx, lease, CreateOptions{});
  if (!created) {
    return created.error();
  }
  std::lock_guard lock(mu_);
  // Remembers the server's answer with its version, so an Update can follow without a Get. After a
  // failed create the earlier state is kept.
  lease_ = std::move(*created);
  return {};
}

Error LeaseLock::Update(const Context& ctx, const LeaderElectionRecord& record) {
  nlohmann::json lease;
  {
    std::lock_guard lock(mu_);
    if (!lease_) {
      return Error("lease not initialized, call get or create first");
    }
    // Working on a copy keeps lease_ as it was if the write fails. After a conflict it still has
    // the old version, so a new Get is needed before an Update can succeed.
    lease = *lease_;
  }
  // The copy keeps metadata.resourceVersion of the last read, which makes the write conditional.
  RecordIntoLease(record, lease);
  auto updated = client_->Update(ctx, lease, UpdateOptions{});
  if (!updated) {
    return updated.error();
  }
  std::lock_guard lock(mu_);
  lease_ = std::move(*updated);
  return {};
}

// The static is built once, on first use, and lives until the program ends, so callers may keep
// the reference.
const ResourceDescriptor& LeaseDescriptor() {
  static const ResourceDescriptor descriptor{"coordination.k8s.io", "v1", "leases", "Lease", true};
  return descriptor;
}

Result<std::shared_ptr<LeaseLock>> NewLeaseLock(std::string namespace_name, std::string name,
                                                std::shared_ptr<ResourceClient> client,
                                                ResourceLockConfig config) {
  if (namespace_name.empty()) {
    return Fail(Error("the Lease namespace is empty"));
  }
  if (name.empty()) {
    return Fail(Error("the Lease name is empty"));
  }
  // Comes before the client is used for the first time below. The identity in config is not
  // checked here.
  if (!client) {
    return Fail(Error("no Lease client"));
  }
  const ResourceDescriptor& served = client->Descriptor();
  if (served.group != LeaseDescriptor().group || served.version != LeaseDescriptor().version ||
      served.resource != LeaseDescriptor().resource) {
    return Fail(Error::Format("the client serves {}/{} {}, not coordination.k8s.io/v1 leases",
                              served.group, served.version, served.resource));
  }
  // A client is bound to one namespace, so a mismatch would place the Lease somewhere other than
  // where Describe says.
  if (client->Namespace() != namespace_name) {
    return Fail(Error::Format("the Lease client is bound to namespace \"{}\", not \"{}\"",
                              client->Namespace(), namespace_name));
  }
  return std::make_shared<LeaseLock>(std::move(namespace_name), std::move(name), std::move(client),
                                     std::move(config));
}

Result<std::shared_ptr<LeaseLock>> NewLeaseLock(std::string namespace_name, std::string name,
                                                const LeaseClientFactory& clients,
                                                ResourceLockConfig config) {
  if (!clients) {
    return Fail(Error("no Lease client factory"));
  }
  // Called before namespace_name is moved from. The other overload does the remaining checks, so a
  // factory that returns null ends in "no Lease client", and an empty namespace is refused only
  // after the factory has been asked.
  auto client = clients(namespace_name);
  return NewLeaseLock(std::move(namespace_name), std::move(name), std::move(client),
                      std::move(config));
}

}  // namespace velmora::platform::kube::leaderelection
