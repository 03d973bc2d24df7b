#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pkg/logging/logging.h"
#include "platform/base/context.h"
#include "platform/base/deadline_callback.h"
#include "platform/base/duration.h"
#include "platform/base/result.h"
#include "platform/kube/informer/store.h"
#include "platform/kube/resource_client.h"
#include "platform/kube/watch.h"

namespace velmora::platform::kube::informer {

// How an informer reads its objects: a list and a watch of one kind.
struct ListerWatcher {
  ResourceDescriptor descriptor;
  std::function<Result<nlohmann::json>(const Context&, const ListOptions&)> list;
  std::function<Result<std::shared_ptr<WatchStream>>(const Context&, const ListOptions&)> watch;
};

// Changes every list and watch option set before it is sent (e.g. a field selector).
using TweakListOptions = std::function<void(ListOptions&)>;

ListerWatcher NewListWatchFromClient(std::shared_ptr<ResourceClient> client,
                                     TweakListOptions tweak = {});

// Callbacks for the changes an informer sees. Any may be empty. An update with equal resource
// versions is a resync or relist of an unchanged object. A delete gets a tombstone when the
// deletion happened while the informer was not watching.
struct ResourceEventHandlerFuncs {
  std::function<void(const Object& obj)> on_add;
  std::function<void(const Object& old_obj, const Object& new_obj)> on_update;
  std::function<void(const DeletedObject& obj)> on_delete;
};

// A handler's place on an informer.
class Registration {
 public:
  virtual ~Registration() = default;
  // True once the handler has been given the informer's first full list.
  virtual bool HasSynced() const = 0;
};

struct InformerOptions {
  // Every resync period each handler gets an update (old == new) for every stored object;
  // zero turns it off.
  Duration resync_period{0};
  Indexers indexers;
  // Waits after failed list/watch rounds, doubling from initial to max; reset after a round
  // that ran failure-free for backoff_reset.
  Duration backoff_initial = std::chrono::milliseconds(800);
  Duration backoff_max = std::chrono::seconds(30);
  Duration backoff_reset = std::chrono::minutes(2);
  // The server ends each watch after a random time in [min_watch_timeout, 2 * min_watch_timeout),
  // so that many clients do not re-watch at once.
  std::chrono::seconds min_watch_timeout{300};
  // How long the first watch of a run waits after its list; empty for at once. Events of the
  // wait are not missed: the watch starts from the list's resource version.
  std::optional<Duration> first_watch_delay;
};

// Keeps a local copy of the objects of one kind in step with the API server and tells handlers
// of every change: it lists, then watches from the list's resource version, re-watches when a
// watch ends, lists again when the server says the version is too old (410), and backs off
// after errors. Handlers run one at a time on the informer's own thread (for the first list of
// StartAfterListing, on its caller's); a handler must not add or remove handlers of the same
// informer.
class SharedIndexInformer {
 public:
  SharedIndexInformer(ListerWatcher lw, InformerOptions options);
  // Stops a run started by Start and waits for it.
  ~SharedIndexInformer();
  SharedIndexInformer(const SharedIndexInformer&) = delete;
  SharedIndexInformer& operator=(const SharedIndexInformer&) = delete;

  // Handlers added after the first list first get an add for every stored object. Fails once
  // the informer has stopped.
  Result<std::shared_ptr<Registration>> AddEventHandler(ResourceEventHandlerFuncs handler);
  Error RemoveEventHandler(const std::shared_ptr<Registration>& registration);

  // Runs until ctx ends; a second call returns at once.
  void Run(const Context& ctx);
  // Run on a thread the informer owns, until ctx ends or the informer is destroyed.
  void Start(const Context& ctx);
  // As Start, but the first list is made on the calling thread, which returns once it has been
  // stored (or has failed). The informer's thread starts only when the run needs it: at once
  // after a failed list, else when the first watch is due, so a process that ends within the
  // first watch delay never starts it. A second call, or one after Start, returns at once.
  void StartAfterListing(const Context& ctx);

  // True once the first list is in the store.
  bool HasSynced() const;
  bool IsStopped() const;
  std::shared_ptr<Indexer> GetIndexer() const { return indexer_; }
  const ResourceDescriptor& Descriptor() const { return lw_.descriptor; }
  // "apiVersion/Kind", e.g. "v1/Secret".
  std::string ObjectType() const;
  // The resource version the informer's copy is at.
  std::string LastSyncResourceVersion() const;

 private:
  struct Handler;
  enum class WatchEnd { kClosed, kClosedEarly, kExpired, kStopped };

  // Where a run begins: with a list, or after a first list made before its thread started.
  struct FirstRound {
    Clock::time_point started;
    Clock::time_point listed;
    Error list_error;
  };
  void Loop(const Context& ctx, std::optional<FirstRound> first);
  // Takes the Run's place; false when it was taken already.
  bool Enter();
  Error List(const Context& ctx);
  Error ListAndWatch(const Context& ctx, Duration watch_delay);
  // Watches from the resource version of the list made at `listed`, after the delay.
  Error WatchFromList(const Context& ctx, Duration watch_delay, Clock::time_point listed);
  Result<WatchEnd> Watch(const Context& ctx, WatchStream& stream, Clock::time_point& next_resync);
  Error Replace(std::vector<Object> items, std::string resource_version);
  Error Upsert(Object obj);
  Error Remove(Object obj);
  void Resync();
  void Complete(Object& obj) const;
  void SetResourceVersion(std::string rv);

  const ListerWatcher lw_;
  const InformerOptions options_;
  const std::shared_ptr<Indexer> indexer_;
  const pkg::logging::Logger logger_;

  // Serialises store changes with handler calls, so every handler sees changes in store order.
  mutable std::mutex dispatch_mu_;
  std::vector<std::shared_ptr<Handler>> handlers_;  // guarded by dispatch_mu_

  mutable std::mutex mu_;
  bool running_ = false;          // guarded by mu_: Run was entered
  bool synced_ = false;           // guarded by mu_
  bool stopped_ = false;          // guarded by mu_
  std::string resource_version_;  // guarded by mu_
  CancelFunc cancel_;             // guarded by mu_: ends the run started by Start
  std::thread thread_;            // guarded by mu_: the run started by Start
  // Guarded by mu_: starts the thread when the first watch of StartAfterListing is due.
  DeadlineCallback deferred_start_;
};

// Waits until every function reports true; false when ctx ends first. The functions are checked
// again whenever an informer (or a handler of one) has synced, so they must report the sync
// state of informers.
bool WaitForCacheSync(const Context& ctx, const std::vector<std::function<bool()>>& synced);

// An informer of the one object `name` in the client's namespace: its lists and watches carry
// the field selector metadata.name=<name>, the value escaped so that it stays one value. Unless
// the options say otherwise, its first watch waits kSingleObjectWatchDelay after the list.
inline constexpr Duration kSingleObjectWatchDelay = std::chrono::milliseconds(250);
std::shared_ptr<SharedIndexInformer> NewSingleObjectInformer(std::shared_ptr<ResourceClient> client,
                                                             std::string_view name,
                                                             InformerOptions options);

}  // namespace velmora::platform::kube::informer
