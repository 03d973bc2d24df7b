#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/base/channel.h"
#include "platform/kube/resource_client.h"

// Test doubles for informers: a resource client whose lists are answered by the test and whose
// watches the test drives event by event.
namespace velmora::platform::kube::informer::testing {

// A watch fed by the test. Send blocks until the informer has taken the event (the channel is
// unbuffered), so a test knows each event is being handled when Send returns.
class ScriptedWatch final : public WatchStream {
 public:
  explicit ScriptedWatch(ListOptions options) : options_(std::move(options)) {}

  Chan<WatchEvent> ResultChan() override { return events_; }
  void Stop() override { events_.Close(); }

  // False when the informer stopped the watch first (or the timeout passed).
  bool Send(std::string type, nlohmann::json object,
            std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Ends the watch as a server does when its time is up.
  void Close() { events_.Close(); }
  const ListOptions& options() const { return options_; }

 private:
  const ListOptions options_;
  Chan<WatchEvent> events_;
};

// What a test's event handlers saw, one line per call. Handlers hold it by a shared pointer: an
// informer's thread may still call them (a resync, a relist) after the test's recorder is gone.
class HandlerLines {
 public:
  void Push(std::string line);
  // Waits until n lines are there (or the timeout passed) and returns them all.
  std::vector<std::string> Wait(size_t n, std::chrono::milliseconds timeout);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;  // guarded by mu_
};

class FakeResourceClient final : public ResourceClient {
 public:
  using ListFn = std::function<Result<nlohmann::json>(const ListOptions&)>;

  FakeResourceClient(ResourceDescriptor descriptor, std::string ns, ListFn list);

  // The next Watch calls fail with these errors, one each, before watches succeed again.
  void FailWatches(std::vector<Error> errors);
  // Waits for the informer's next watch (in call order); null after the timeout.
  std::shared_ptr<ScriptedWatch> NextWatch(
      std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The options of every list call so far.
  std::vector<ListOptions> Lists() const;

  const ResourceDescriptor& Descriptor() const override { return descriptor_; }
  const std::string& Namespace() const override { return namespace_; }
  Result<nlohmann::json> List(const Context& ctx, const ListOptions& options) override;
  Result<std::shared_ptr<WatchStream>> Watch(const Context& ctx,
                                             const ListOptions& options) override;

  // Not used by informers.
  Result<nlohmann::json> Get(const Context&, std::string_view, const GetOptions&) override;
  Result<nlohmann::json> Create(const Context&, const nlohmann::json&,
                                const CreateOptions&) override;
  Result<nlohmann::json> Update(const Context&, const nlohmann::json&,
                                const UpdateOptions&) override;
  Result<nlohmann::json> UpdateStatus(const Context&, const nlohmann::json&,
                                      const UpdateOptions&) override;
  Error Delete(const Context&, std::string_view, const DeleteOptions&) override;
  Error DeleteCollection(const Context&, const DeleteOptions&, const ListOptions&) override;
  Result<nlohmann::json> Patch(const Context&, std::string_view, PatchType, std::string_view,
                               const PatchOptions&, std::string_view) override;
  Result<nlohmann::json> Apply(const Context&, const nlohmann::json&, const ApplyOptions&) override;

 private:
  const ResourceDescriptor descriptor_;
  const std::string namespace_;
  const ListFn list_;
  mutable std::mutex mu_;
  std::condition_variable cv_;                          // signalled on every new watch
  std::deque<Error> watch_errors_;                      // guarded by mu_
  std::deque<std::shared_ptr<ScriptedWatch>> watches_;  // guarded by mu_: not yet taken
  std::vector<ListOptions> lists_;                      // guarded by mu_
};

// An API error as the server reports it in a Status.
Error StatusError(int code, std::string_view reason, std::string_view message);
// A ConfigMap object.
nlohmann::json ConfigMap(std::string_view ns, std::string_view name, std::string_view rv,
                         nlohmann::json data = nlohmann::json::object());
// A list object holding items at a resource version.
nlohmann::json List(std::vector<nlohmann::json> items, std::string_view rv);

}  // namespace velmora::platform::kube::informer::testing
