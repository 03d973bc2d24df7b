/*
 * Implements the scripted side of informer tests: a callback answers list calls, the test feeds
 * watches by hand, and handler output is collected line by line. Watch creates a ScriptedWatch,
 * returns it to the informer and queues the same object for NextWatch, so what the test sends
 * arrives on the stream the informer reads. NextWatch and Wait block on a condition variable with
 * a timeout, so an idle informer makes them return rather than hang.
 */
#include "platform/kube/informer/testing.h"

namespace velmora::platform::kube::informer::testing {

bool ScriptedWatch::Send(std::string type, nlohmann::json object,
                         std::chrono::milliseconds timeout) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), timeout);
  const bool sent = events_.Send(ctx, WatchEvent{std::move(type), std::move(object)});
  cancel();
  return sent;
}

FakeResourceClient::FakeResourceClient(ResourceDescriptor descriptor, std::string ns, ListFn list)
    : descriptor_(std::move(descriptor)), namespace_(std::move(ns)), list_(std::move(list)) {}

void FakeResourceClient::FailWatches(std::vector<Error> errors) {
  std::lock_guard lock(mu_);
  watch_errors_.insert(watch_errors_.end(), errors.begin(), errors.end());
}

// Returns at once when a watch is already queued, so it doesn't matter whether the informer or the
// test gets here first. Each queued watch is handed out once.
std::shared_ptr<ScriptedWatch> FakeResourceClient::NextWatch(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, timeout, [&] { return !watches_.empty(); })) {
    return nullptr;
  }
  auto watch = watches_.front();
  watches_.pop_front();
  return watch;
}

std::vector<ListOptions> FakeResourceClient::Lists() const {
  std::lock_guard lock(mu_);
  return lists_;
}

Result<nlohmann::json> FakeResourceClient::List(const Context&, const ListOptions& options) {
  {
    // The lock covers just the recording. list_ runs without it, so a callback may block or call
    // Lists() without deadlocking on mu_. The options are recorded even when the callback fails.
    std::lock_guard lock(mu_);
    lists_.push_back(options);
  }
  return list_(options);
}

Result<std::shared_ptr<WatchStream>> FakeResourceClient::Watch(const Context&,
                                                               const ListOptions& options) {
  std::lock_guard lock(mu_);
  // Queued errors go first, one per call, and a failed call queues no watch. With two errors
  // pending, the third Watch call is the first to give NextWatch something.
  if (!watch_errors_.empty()) {
    Error err = watch_errors_.front();
    watch_errors_.pop_front();
    return std::unexpected(err);
  }
  auto watch = std::make_shared<ScriptedWatch>(options);
  watches_.push_back(watch);
  cv_.notify_all();
  return watch;
}

namespace {
Error Unsupported() { return Error("not supported by the fake informer client"); }
}  // namespace

Result<nlohmann::json> FakeResourceClient::Get(const Context&, std::string_view,
                                               const GetOptions&) {
  return std::unexpected(Unsupported());
}
Result<nlohmann::json> FakeResourceClient::Create(const Context&, const nlohmann::json&,
                                                  const CreateOptions&) {
  return std::unexpected(Unsupported());
}
Result<nlohmann::json> FakeResourceClient::Update(const Context&, const nlohmann::json&,
                                                  const UpdateOptions&) {
  return std::unexpected(Unsupported());
}
Result<nlohmann::json> FakeResourceClient::UpdateStatus(const Context&, const nlohmann::json&,
                                                        const UpdateOptions&) {
  return std::unexpected(Unsupported());
}
Error FakeResourceClient::Delete(const Context&, std::string_view, const DeleteOptions&) {
  return Unsupported();
}
Error FakeResourceClient::DeleteCollection(const Context&, const DeleteOptions&,
                                           const ListOptions&) {
  return Unsupported();
}
Result<nlohmann::json> FakeResourceClient::Patch(const Context&, std::string_view, PatchType,
                                                 std::string_view, const PatchOptions&,
                                                 std::string_view) {
  return std::unexpected(Unsupported());
}
Result<nlohmann::json> FakeResourceClient::Apply(const Context&, const nlohmann::json&,
                                                 const ApplyOptions&) {
  return std::unexpected(Unsupported());
}

// The text goes into both the error and its status, while the status's group, kind and name keep
// their defaults.
Error StatusError(int code, std::string_view reason, std::string_view message) {
  return Error(
      std::string(message),
      APIStatus{.code = code, .reason = std::string(reason), .message = std::string(message)});
}

nlohmann::json ConfigMap(std::string_view ns, std::string_view name, std::string_view rv,
                         nlohmann::json data) {
  return {{"metadata", {{"namespace", ns}, {"name", name}, {"resourceVersion", rv}}},
          {"data", std::move(data)}};
}

nlohmann::json List(std::vector<nlohmann::json> items, std::string_view rv) {
  // The double braces around resourceVersion matter: with single ones the JSON library would build
  // a two-element array instead of an object.
  return {{"metadata", {{"resourceVersion", rv}}}, {"items", std::move(items)}};
}

void HandlerLines::Push(std::string line) {
  std::lock_guard lock(mu_);
  lines_.push_back(std::move(line));
  cv_.notify_all();
}

std::vector<std::string> HandlerLines::Wait(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // The wait's result is ignored, so the caller gets fewer than n lines after a timeout, and may
  // get more than n if others have already arrived.
  cv_.wait_for(lock, timeout, [&] { return lines_.size() >= n; });
  return lines_;
}

}  // namespace velmora::platform::kube::informer::testing
