#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/kube/leaderelection/clock.h"
#include "platform/kube/resource_client.h"

// Test doubles for elections: a clock that moves only when told, and an in-memory Lease client.
namespace velmora::platform::kube::leaderelection::testing {

// Time stands still until Advance. Sleepers wake when the time passes their end or their
// context ends; tests wait for a known number of sleepers before moving the time, so each step
// of an election is deterministic.
class FakeClock final : public Clock {
 public:
  FakeClock();

  MonotonicTime Now() const override;
  WallTime WallNow() const override;
  bool Sleep(const Context& ctx, Duration d) const override;

  void Advance(Duration d);
  // Waits (in real time, up to timeout) until at least n sleepers wait for a time still ahead.
  bool WaitForSleepers(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // The number of Sleep calls so far.
  size_t SleepCalls() const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  Duration elapsed_{};  // guarded by mu_
  // Guarded by mu_: the end times of the sleepers not yet woken, and all Sleep calls made.
  mutable std::multiset<Duration> sleepers_;
  mutable size_t sleep_calls_ = 0;
  const MonotonicTime mono_start_;
  const WallTime wall_start_;
};

// The verbs of the Lease client, for fault injection.
enum class Verb { kGet, kCreate, kUpdate };

// API errors as a server reports them.
Error NotFoundError(std::string_view name);
Error AlreadyExistsError(std::string_view name);
Error ConflictError(std::string_view name);
Error ForbiddenError(std::string_view verb, std::string_view name);
Error InternalError(std::string_view message);

// The Leases of one namespace, shared by the clients that read and write them.
class LeaseStore {
 public:
  std::optional<nlohmann::json> Lease(std::string_view name) const;
  // Stores an object as is (a new resourceVersion is set), as another writer would.
  void Put(nlohmann::json lease);

 private:
  friend class FakeLeaseClient;
  mutable std::mutex mu_;
  std::map<std::string, nlohmann::json, std::less<>> leases_;  // guarded by mu_
  uint64_t next_version_ = 1;                                  // guarded by mu_
};

// A Lease client over a LeaseStore with the API server's rules: NotFound, AlreadyExists, and a
// Conflict for an update whose resourceVersion is not the stored one. A fault hook may fail any
// call before it reaches the store.
class FakeLeaseClient final : public ResourceClient {
 public:
  using Fault = std::function<Error(Verb verb)>;

  FakeLeaseClient(std::string namespace_name, std::shared_ptr<LeaseStore> store);

  // Replaces the fault hook (none: every call reaches the store).
  void SetFault(Fault fault);
  // Calls made so far, per verb.
  int Calls(Verb verb) const;

  const ResourceDescriptor& Descriptor() const override;
  const std::string& Namespace() const override { return namespace_; }
  Result<nlohmann::json> Get(const Context& ctx, std::string_view name,
                             const GetOptions& options) override;
  Result<nlohmann::json> List(const Context& ctx, const ListOptions& options) override;
  Result<nlohmann::json> Create(const Context& ctx, const nlohmann::json& object,
                                const CreateOptions& options) override;
  Result<nlohmann::json> Update(const Context& ctx, const nlohmann::json& object,
                                const UpdateOptions& options) override;
  Result<nlohmann::json> UpdateStatus(const Context& ctx, const nlohmann::json& object,
                                      const UpdateOptions& options) override;
  Error Delete(const Context& ctx, std::string_view name, const DeleteOptions& options) override;
  Error DeleteCollection(const Context& ctx, const DeleteOptions& options,
                         const ListOptions& list_options) override;
  Result<nlohmann::json> Patch(const Context& ctx, std::string_view name, PatchType type,
                               std::string_view data, const PatchOptions& options,
                               std::string_view subresource) override;
  Result<nlohmann::json> Apply(const Context& ctx, const nlohmann::json& object,
                               const ApplyOptions& options) override;
  Result<std::shared_ptr<WatchStream>> Watch(const Context& ctx,
                                             const ListOptions& options) override;

 private:
  Error Enter(Verb verb);

  const std::string namespace_;
  const std::shared_ptr<LeaseStore> store_;
  mutable std::mutex mu_;
  Fault fault_;                // guarded by mu_
  std::map<Verb, int> calls_;  // guarded by mu_
};

}  // namespace velmora::platform::kube::leaderelection::testing
