#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/context.h"
#include "platform/base/result.h"
#include "platform/kube/leaderelection/record.h"
#include "platform/kube/resource_client.h"

namespace velmora::platform::kube::leaderelection {

// The lock kind of a Lease (coordination.k8s.io/v1) lock.
inline constexpr std::string_view kLeasesResourceLock = "leases";

// The record as read, plus the raw text it was read from: the elector compares raw texts to tell
// whether the holder wrote since the last look, whatever fields that write changed.
struct ObservedRecord {
  LeaderElectionRecord record;
  std::string raw;
};

// The object an election competes for. Get must come before Update: Update writes over the
// version last read (or created), so that a write racing with another candidate's fails.
class ResourceLock {
 public:
  virtual ~ResourceLock() = default;

  // NotFound when the object does not exist yet.
  virtual Result<ObservedRecord> Get(const Context& ctx) = 0;
  // AlreadyExists when another candidate created it first.
  virtual Error Create(const Context& ctx, const LeaderElectionRecord& record) = 0;
  // Conflict when the object changed since it was last read.
  virtual Error Update(const Context& ctx, const LeaderElectionRecord& record) = 0;

  // Who this candidate is.
  virtual const std::string& Identity() const = 0;
  // "namespace/name", for messages.
  virtual std::string Describe() const = 0;
};

struct ResourceLockConfig {
  std::string identity;
};

// Yields the Lease client of a namespace; lets callers hand in instrumented clients.
using LeaseClientFactory =
    std::function<std::shared_ptr<ResourceClient>(std::string_view namespace_name)>;

// A lock held in a coordination.k8s.io/v1 Lease, read and written through a ResourceClient.
class LeaseLock final : public ResourceLock {
 public:
  LeaseLock(std::string namespace_name, std::string name, std::shared_ptr<ResourceClient> client,
            ResourceLockConfig config);

  Result<ObservedRecord> Get(const Context& ctx) override;
  Error Create(const Context& ctx, const LeaderElectionRecord& record) override;
  Error Update(const Context& ctx, const LeaderElectionRecord& record) override;
  const std::string& Identity() const override { return config_.identity; }
  std::string Describe() const override;

 private:
  const std::string namespace_;
  const std::string name_;
  const std::shared_ptr<ResourceClient> client_;
  const ResourceLockConfig config_;

  std::mutex mu_;
  // The Lease as last read or written; its resourceVersion guards the next Update. Guarded by mu_.
  std::optional<nlohmann::json> lease_;
};

// The descriptor a Lease client must serve.
const ResourceDescriptor& LeaseDescriptor();

// A Lease lock on the given client, which must serve Leases in namespace_name.
Result<std::shared_ptr<LeaseLock>> NewLeaseLock(std::string namespace_name, std::string name,
                                                std::shared_ptr<ResourceClient> client,
                                                ResourceLockConfig config);
// The same with the client taken from a factory.
Result<std::shared_ptr<LeaseLock>> NewLeaseLock(std::string namespace_name, std::string name,
                                                const LeaseClientFactory& clients,
                                                ResourceLockConfig config);

}  // namespace velmora::platform::kube::leaderelection
