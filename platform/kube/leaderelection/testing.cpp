/*
 * Lets election code run in tests without real time or a real API server. FakeClock derives both
 * of its clocks from one elapsed time, and sleepers block on a condition variable until Advance or
 * the end of their context wakes them. FakeLeaseClient counts a supported call, offers it to the
 * fault hook, checks the context and then works on a LeaseStore that several clients may share.
 * The store hands out rising resource versions, which is how an update based on an outdated read
 * is detected. Verbs without an implementation here answer with an error.
 */
#include "platform/kube/leaderelection/testing.h"

#include <fmt/core.h>

#include <utility>

#include "platform/kube/leaderelection/resource_lock.h"

namespace velmora::platform::kube::leaderelection::testing {

namespace {

// The message goes in twice, as the error's own text and inside the status, so code that looks at
// either finds it.
Error APIError(int code, std::string_view reason, std::string message) {
  return Error(message, APIStatus{.code = code,
                                  .reason = std::string(reason),
                                  .message = message,
                                  .group = "coordination.k8s.io",
                                  .kind = "leases"});
}

Error Unsupported(std::string_view method) {
  return Error::Format("the fake Lease client does not support {}", method);
}

}  // namespace

FakeClock::FakeClock()
    // Away from the epoch, as a real clock would be: a zero time point means "never" to callers.
    : mono_start_(std::chrono::steady_clock::time_point(std::chrono::hours(1000))),
      wall_start_(std::chrono::sys_days(std::chrono::year(2024) / 3 / 1) + std::chrono::hours(12)) {
}

Clock::MonotonicTime FakeClock::Now() const {
  std::lock_guard lock(mu_);
  return mono_start_ + elapsed_;
}

// Both clocks add the same elapsed_, so wall and monotonic time move in step; the cast fits the
// sum to the system clock's own tick.
Clock::WallTime FakeClock::WallNow() const {
  std::lock_guard lock(mu_);
  return wall_start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed_);
}

// Returns true when the time was reached and false when ctx has ended, even if both happened. A
// call on an already ended context is counted in sleep_calls_ but never joins sleepers_.
bool FakeClock::Sleep(const Context& ctx, Duration d) const {
  // Registered before taking mu_: the callback runs at once when ctx has already ended.
  auto wake = ctx.OnDone([this] {
    // Holding mu_ here keeps the notification from falling between a sleeper's check of ctx and
    // its wait, where it would be lost.
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  ++sleep_calls_;
  if (ctx.Done()) {
    return false;
  }
  // The end is fixed in elapsed time: a 5 s sleep begun at 2 s ends at 7 s, however many Advance
  // calls lead there.
  const Duration until = elapsed_ + d;
  auto it = sleepers_.insert(until);
  // Sleepers and WaitForSleepers share cv_, so this tells a waiting test that one more sleeper has
  // arrived.
  cv_.notify_all();
  cv_.wait(lock, [&] { return elapsed_ >= until || ctx.Done(); });
  // Advance may have dropped this sleeper already.
  if (auto found = sleepers_.find(until); elapsed_ < until && found != sleepers_.end()) {
    // This is the path of a context that ended early. Erasing through the iterator removes one
    // entry; erasing by value would also drop other sleepers with the same end.
    sleepers_.erase(found);
  }
  (void)it;
  return !ctx.Done();
}

// A sleeper is due when its end equals the new time, matching the >= in Sleep. With ends at 2 s
// and 5 s, advancing from 0 by 2 s drops the first entry and keeps the second.
void FakeClock::Advance(Duration d) {
  std::lock_guard lock(mu_);
  elapsed_ += d;
  // Woken sleepers stop counting at once, so a following WaitForSleepers sees only new ones.
  sleepers_.erase(sleepers_.begin(), sleepers_.upper_bound(elapsed_));
  cv_.notify_all();
}

bool FakeClock::WaitForSleepers(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return sleepers_.size() >= n; });
}

size_t FakeClock::SleepCalls() const {
  std::lock_guard lock(mu_);
  return sleep_calls_;
}

Error NotFoundError(std::string_view name) {
  return APIError(404, "NotFound",
                  fmt::format("leases.coordination.k8s.io \"{}\" not found", name));
}

Error AlreadyExistsError(std::string_view name) {
  return APIError(409, "AlreadyExists",
                  fmt::format("leases.coordination.k8s.io \"{}\" already exists", name));
}

// Shares code 409 with AlreadyExistsError, so callers must tell the two apart by the reason.
Error ConflictError(std::string_view name) {
  return APIError(409, "Conflict",
                  fmt::format("Operation cannot be fulfilled on leases.coordination.k8s.io \"{}\": "
                              "the object has been modified; please apply your changes to the "
                              "latest version and try again",
                              name));
}

Error ForbiddenError(std::string_view verb, std::string_view name) {
  return APIError(
      403, "Forbidden",
      fmt::format("leases.coordination.k8s.io \"{}\" is forbidden: cannot {}", name, verb));
}

Error InternalError(std::string_view message) {
  return APIError(500, "InternalError", std::string(message));
}

std::optional<nlohmann::json> LeaseStore::Lease(std::string_view name) const {
  std::lock_guard lock(mu_);
  auto it = leases_.find(name);
  if (it == leases_.end()) {
    return std::nullopt;
  }
  // The caller gets a copy taken under the lock, so later writes to the store do not change it.
  return it->second;
}

// Overwrites without comparing versions. The new version makes a client that read earlier fail its
// next update: it read "1", Put stores "2", and an Update carrying "1" is a conflict.
void LeaseStore::Put(nlohmann::json lease) {
  std::lock_guard lock(mu_);
  lease["metadata"]["resourceVersion"] = std::to_string(next_version_++);
  std::string name = lease["metadata"].value("name", "");
  leases_[name] = std::move(lease);
}

FakeLeaseClient::FakeLeaseClient(std::string namespace_name, std::shared_ptr<LeaseStore> store)
    : namespace_(std::move(namespace_name)), store_(std::move(store)) {}

void FakeLeaseClient::SetFault(Fault fault) {
  std::lock_guard lock(mu_);
  fault_ = std::move(fault);
}

int FakeLeaseClient::Calls(Verb verb) const {
  std::lock_guard lock(mu_);
  auto it = calls_.find(verb);
  return it == calls_.end() ? 0 : it->second;
}

// Counts the call even if the hook then fails it. The hook runs on a copy after mu_ is released,
// so it may itself call SetFault or Calls without deadlocking.
Error FakeLeaseClient::Enter(Verb verb) {
  Fault fault;
  {
    std::lock_guard lock(mu_);
    ++calls_[verb];
    fault = fault_;
  }
  return fault ? fault(verb) : Error();
}

const ResourceDescriptor& FakeLeaseClient::Descriptor() const { return LeaseDescriptor(); }

Result<nlohmann::json> FakeLeaseClient::Get(const Context& ctx, std::string_view name,
                                            const GetOptions&) {
  if (Error err = Enter(Verb::kGet)) {
    return Fail(err);
  }
  if (ctx.Done()) {
    return Fail(ctx.Err());
  }
  if (auto lease = store_->Lease(name)) {
    return *lease;
  }
  return Fail(NotFoundError(name));
}

Result<nlohmann::json> FakeLeaseClient::Create(const Context& ctx, const nlohmann::json& object,
                                               const CreateOptions&) {
  if (Error err = Enter(Verb::kCreate)) {
    return Fail(err);
  }
  if (ctx.Done()) {
    return Fail(ctx.Err());
  }
  const std::string name = object.at("metadata").value("name", "");
  // One lock spans the lookup and the insertion, so of two candidates racing to create the same
  // name just one succeeds. Lease and Put take this mutex themselves and must not be called while
  // it is held.
  std::lock_guard lock(store_->mu_);
  if (store_->leases_.contains(name)) {
    return Fail(AlreadyExistsError(name));
  }
  nlohmann::json stored = object;
  stored["metadata"]["resourceVersion"] = std::to_string(store_->next_version_++);
  store_->leases_[name] = stored;
  // The result carries the version just assigned, which the caller needs for its next Update.
  return stored;
}

Result<nlohmann::json> FakeLeaseClient::Update(const Context& ctx, const nlohmann::json& object,
                                               const UpdateOptions&) {
  if (Error err = Enter(Verb::kUpdate)) {
    return Fail(err);
  }
  if (ctx.Done()) {
    return Fail(ctx.Err());
  }
  const nlohmann::json& meta = object.at("metadata");
  const std::string name = meta.value("name", "");
  std::lock_guard lock(store_->mu_);
  auto it = store_->leases_.find(name);
  if (it == store_->leases_.end()) {
    return Fail(NotFoundError(name));
  }
  // An object without a resourceVersion compares as an empty string and conflicts too, since
  // stored Leases are given a number on each write.
  if (meta.value("resourceVersion", "") != it->second["metadata"].value("resourceVersion", "")) {
    return Fail(ConflictError(name));
  }
  nlohmann::json stored = object;
  stored["metadata"]["resourceVersion"] = std::to_string(store_->next_version_++);
  // The stored object is replaced whole, not merged, so fields the caller left out are gone.
  it->second = stored;
  return stored;
}

// The unsupported verbs from here on bypass Enter: they are neither counted nor shown to the fault
// hook.
Result<nlohmann::json> FakeLeaseClient::List(const Context&, const ListOptions&) {
  return Fail(Unsupported("List"));
}
Result<nlohmann::json> FakeLeaseClient::UpdateStatus(const Context&, const nlohmann::json&,
                                                     const UpdateOptions&) {
  return Fail(Unsupported("UpdateStatus"));
}
Error FakeLeaseClient::Delete(const Context&, std::string_view, const DeleteOptions&) {
  return Unsupported("Delete");
}
Error FakeLeaseClient::DeleteCollection(const Context&, const DeleteOptions&, const ListOptions&) {
  return Unsupported("DeleteCollection");
}
Result<nlohmann::json> FakeLeaseClient::Patch(const Context&, std::string_view, PatchType,
                                              std::string_view, const PatchOptions&,
                                              std::string_view) {
  return Fail(Unsupported("Patch"));
}
Result<nlohmann::json> FakeLeaseClient::Apply(const Context&, const nlohmann::json&,
                                              const ApplyOptions&) {
  return Fail(Unsupported("Apply"));
}
Result<std::shared_ptr<WatchStream>> FakeLeaseClient::Watch(const Context&, const ListOptions&) {
  return Fail(Unsupported("Watch"));
}

}  // namespace velmora::platform::kube::leaderelection::testing
