#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "pkg/logging/logging.h"
#include "platform/base/context.h"
#include "platform/base/duration.h"
#include "platform/base/error.h"
#include "platform/base/result.h"
#include "platform/kube/informer/informer.h"
#include "platform/kube/workqueue/queue.h"

namespace velmora::pkg::utils::controller {

using platform::kube::informer::Object;
using platform::kube::informer::Registration;
using platform::kube::informer::SharedIndexInformer;

// A key that is not split into namespace and name.
struct ExplicitKey {
  std::string text;
  bool operator==(const ExplicitKey&) const = default;
};

// A queue key: "namespace/name" (or "name" for cluster-wide objects), or an explicit key.
using Key = std::variant<std::string, ExplicitKey>;
struct KeyHash {
  size_t operator()(const Key& key) const;
};
// The key's text, for logs.
std::string KeyText(const Key& key);

using Queue = platform::kube::workqueue::RateLimitingQueue<Key, KeyHash>;

// A queue with the default controller rate limiter, named after its controller.
std::unique_ptr<Queue> NewQueue(std::string name,
                                std::shared_ptr<const platform::kube::workqueue::Clock> clock =
                                    platform::kube::workqueue::RealClock());

using reconcileFunc =
    std::function<Error(const Context& ctx, const logging::Logger& logger, const std::string& key,
                        const std::string& ns, const std::string& name)>;
using keyFuncT = std::function<Result<Key>(const Object& obj)>;
using EnqueueFuncT = std::function<Error(const Object& obj)>;
using deleteFuncT = std::function<void(const Object& obj)>;
// A routine that runs beside the workers until its context ends.
using Routine = std::function<void(const Context& ctx, const logging::Logger& logger)>;

// Runs `workers` workers over the queue, and the routines, until ctx ends; then shuts the queue
// down, cancels the workers' context and returns once every worker and routine has finished.
// A key whose reconcile keeps failing is tried 1 + maxRetries times, then dropped. The first
// worker runs on the calling thread; the other workers and the routines on threads of their own.
void Run(const Context& ctx, const logging::Logger& logger, std::string_view controllerName,
         Duration period, Queue& queue, int workers, int maxRetries, const reconcileFunc& r,
         std::vector<Routine> routines = {});

// Takes one key off the queue and reconciles it; false once the queue is shut down.
bool processNextWorkItem(const Context& ctx, const logging::Logger& logger,
                         std::string_view controllerName, int maxRetries, Queue& queue,
                         const reconcileFunc& r);
Error reconcile(const Context& ctx, const logging::Logger& logger, const Key& key,
                const reconcileFunc& r);
// Forgets, retries or drops the key after a reconcile, and counts it.
void handleErr(const Context& ctx, const logging::Logger& logger, std::string_view controllerName,
               Queue& queue, int maxRetries, const Error& err, const Key& key);

// Registers the functions on the informer (any may be empty). The delete function gets the last
// known object instead of a tombstone.
Result<std::shared_ptr<Registration>> AddEventHandlers(
    SharedIndexInformer& informer, std::function<void(const Object&)> add,
    std::function<void(const Object&, const Object&)> update, deleteFuncT del);

struct KeyedEventHandlers {
  EnqueueFuncT enqueue;
  std::shared_ptr<Registration> registration;
};
// Handlers that put the key of every added, changed or deleted object on the queue. Updates
// whose resource version did not change (resyncs) are skipped.
Result<KeyedEventHandlers> AddKeyedEventHandlers(const logging::Logger& logger,
                                                 SharedIndexInformer& informer, Queue& queue,
                                                 keyFuncT keyFunc);
// AddKeyedEventHandlers with MetaNamespaceKey.
Result<KeyedEventHandlers> AddDefaultEventHandlers(const logging::Logger& logger,
                                                   SharedIndexInformer& informer, Queue& queue);

// "namespace/name", or "name" for an object without a namespace.
Result<std::string> MetaNamespaceKey(const Object& obj);
inline std::string MetaNamespaceKey(const ExplicitKey& key) { return key.text; }

// What logs show of an object: kind, namespace and name, never its content (it may hold
// credentials).
logging::RawJSON ObjectRef(const Object& obj);

// A controller of the engine.
class Controller {
 public:
  virtual ~Controller() = default;
  // Blocks until ctx ends.
  virtual void Run(const Context& ctx, int workers) = 0;
};

// Starts functions on threads of their own and waits for all of them.
class Group {
 public:
  Group() = default;
  ~Group() { Wait(); }
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;

  void Start(std::function<void()> fn);
  void Wait();

 private:
  std::mutex mu_;
  std::vector<std::thread> threads_;  // guarded by mu_
};

// A controller the start-up frame runs under a name.
class NamedController {
 public:
  NamedController(std::string name, std::shared_ptr<Controller> c, int workers)
      : name_(std::move(name)), controller_(std::move(c)), workers_(workers) {}
  // Starts the controller on a task of the group and returns at once.
  void Run(const Context& ctx, const logging::Logger& logger, Group& group) const;

 private:
  std::string name_;
  std::shared_ptr<Controller> controller_;
  int workers_;
};

NamedController NewController(std::string name, std::shared_ptr<Controller> c, int workers);

}  // namespace velmora::pkg::utils::controller
