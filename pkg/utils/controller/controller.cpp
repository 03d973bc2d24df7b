/*
 * Feeds object keys from informer events into a rate-limited queue and runs workers that reconcile
 * them. Event handlers turn an object into a key and add it; a worker takes the key, splits it,
 * calls the reconcile function and lets handleErr forget, retry or drop it before marking it done.
 * Run owns the worker and routine threads and joins them after its context ends, while Group and
 * NamedController start whole controllers on threads of their own. The queue is borrowed
 * throughout, so it must outlive both the handlers and Run.
 */
#include "pkg/utils/controller/controller.h"

#include <chrono>
#include <exception>

#include "pkg/metrics/controller_metrics.h"
#include "platform/base/exit.h"
#include "platform/kube/errors.h"

namespace velmora::pkg::utils::controller {

namespace informer = platform::kube::informer;
namespace workqueue = platform::kube::workqueue;

namespace {

// A task that throws leaves the controller in an unknown state: log it and end the process.
void RunGuarded(const logging::Logger& logger, const std::function<void()>& fn) {
  // Thread bodies go through here because an exception leaving a std::thread function would end
  // the process without this log entry.
  try {
    fn();
  } catch (const std::exception& e) {
    logger.Error(Error(e.what()), "Observed a panic");
    ExitProcess(1);
  } catch (...) {
    logger.Error(Error("unknown exception"), "Observed a panic");
    ExitProcess(1);
  }
}

}  // namespace

size_t KeyHash::operator()(const Key& key) const {
  const size_t h = std::hash<std::string>{}(KeyText(key));
  // The same text may occur as a plain and as an explicit key. These compare unequal, so flipping
  // the bits keeps them from sharing a hash as well.
  return key.index() == 0 ? h : ~h;
}

std::string KeyText(const Key& key) {
  if (const auto* text = std::get_if<std::string>(&key)) {
    return *text;
  }
  return std::get<ExplicitKey>(key).text;
}

std::unique_ptr<Queue> NewQueue(std::string name, std::shared_ptr<const workqueue::Clock> clock) {
  return std::make_unique<Queue>(workqueue::DefaultControllerRateLimiter<Key, KeyHash>(clock),
                                 workqueue::QueueConfig{std::move(name), clock});
}

void Run(const Context& ctx, const logging::Logger& logger, std::string_view controllerName,
         Duration period, Queue& queue, int workers, int maxRetries, const reconcileFunc& r,
         std::vector<Routine> routines) {
  RunGuarded(logger, [&] {
    logger.V(2).Info("starting ...");
    // Workers and routines watch this derived context rather than ctx, so that they are told to
    // stop only after the queue has been shut down.
    auto [derived, cancel] = WithCancel(ctx);
    const auto work = [&, derived = derived](int i) {
      const logging::Logger wl = logger.WithName("worker").WithValues("id", i);
      RunGuarded(wl, [&] {
        wl.V(4).Info("starting worker");
        while (true) {
          // Get blocks while the queue is empty, so this inner loop ends only once the queue is
          // shut down.
          while (processNextWorkItem(derived, wl, controllerName, maxRetries, queue, r)) {
          }
          // WaitFor reports true when the context ended and false when the period passed. A worker
          // that sees the shutdown before the cancel waits here and leaves as soon as the cancel
          // arrives.
          if (derived.WaitFor(period)) {
            break;
          }
        }
        wl.V(4).Info("worker stopped");
      });
    };
    std::vector<std::thread> tasks;
    // Starts at 1 because worker 0 runs on the calling thread: with 3 workers, threads are started
    // for 1 and 2.
    for (int i = 1; i < workers; ++i) {
      tasks.emplace_back(work, i);
    }
    for (size_t i = 0; i < routines.size(); ++i) {
      // The index is copied since the loop variable changes while the thread runs. The captures by
      // reference hold because every task is joined before Run returns.
      tasks.emplace_back([&, derived = derived, i] {
        const logging::Logger rl = logger.WithName("routine").WithValues("id", i);
        RunGuarded(rl, [&] {
          rl.V(4).Info("starting routine");
          routines[i](derived, rl);
          rl.V(4).Info("routine stopped");
        });
      });
    }
    {
      // The queue first, so that no worker takes a new key with a context about to end.
      const Context::Callback stopping = ctx.OnDone([&queue, &cancel] {
        queue.ShutDown();
        cancel();
      });
      // The first worker runs on this thread, which would otherwise only wait for ctx: most
      // controllers have one worker, and a thread start is not free.
      if (workers > 0) {
        work(0);
      }
      // With no workers this is what keeps Run blocked until ctx ends.
      ctx.Wait();
      // Leaving the block waits for the callback to have run in full.
    }
    logger.V(4).Info("waiting for workers to terminate ...");
    // Joining comes after the callback has cancelled the derived context; before that, the workers
    // and routines would have no signal to stop.
    for (auto& task : tasks) {
      task.join();
    }
    logger.V(2).Info("stopped");
  });
}

bool processNextWorkItem(const Context& ctx, const logging::Logger& logger,
                         std::string_view controllerName, int maxRetries, Queue& queue,
                         const reconcileFunc& r) {
  std::optional<Key> key = queue.Get();
  if (!key) {
    return false;
  }
  Error err = reconcile(ctx, logger, *key, r);
  handleErr(ctx, logger, controllerName, queue, maxRetries, err, *key);
  // Done comes after handleErr on every outcome. Until then the queue treats the key as in process
  // and gives it to no other worker, so one key is not reconciled twice at once.
  queue.Done(*key);
  return true;
}

Error reconcile(const Context& ctx, const logging::Logger& logger, const Key& key,
                const reconcileFunc& r) {
  const auto start = std::chrono::steady_clock::now();
  std::string text;
  std::string ns;
  std::string name;
  // An explicit key reaches the reconcile function with an empty namespace and name; a plain
  // "default/web" arrives as "default" and "web".
  if (const auto* explicit_key = std::get_if<ExplicitKey>(&key)) {
    text = explicit_key->text;
  } else {
    text = std::get<std::string>(key);
    auto split = informer::SplitMetaNamespaceKey(text);
    if (!split) {
      // A malformed key never reaches the reconcile function. Its error goes to handleErr like any
      // other failure.
      return split.error();
    }
    ns = std::move(split->first);
    name = std::move(split->second);
  }
  const logging::Logger kl = logger.WithValues("key", text, "namespace", ns, "name", name);
  kl.V(4).Info("reconciling ...");
  Error err = r(ctx, kl, text, ns, name);
  kl.V(4).Info("done", "duration", std::chrono::steady_clock::now() - start);
  return err;
}

void handleErr(const Context& ctx, const logging::Logger& logger, std::string_view controllerName,
               Queue& queue, int maxRetries, const Error& err, const Key& key) {
  auto metrics = pkg::metrics::GetControllerMetrics();
  if (metrics) {
    metrics->RecordReconcileIncrease(ctx, controllerName);
  }
  if (!err) {
    // Forget clears the key's failure count, so a later failure starts again with the full number
    // of retries.
    queue.Forget(key);
    return;
  }
  // The object is gone, so retrying cannot help. This is not counted as a queue drop.
  if (platform::kube::IsNotFound(err)) {
    logger.V(4).Info("Dropping request from the queue", "obj", KeyText(key), "error",
                     err.message());
    queue.Forget(key);
    return;
  }
  // With maxRetries at 2, failures at counts 0 and 1 are requeued and the one at count 2 is
  // dropped, which makes three attempts.
  if (queue.NumRequeues(key) < maxRetries) {
    logger.V(3).Info("Retrying request", "obj", KeyText(key), "error", err.message());
    queue.AddRateLimited(key);
    if (metrics) {
      // The count is read again after AddRateLimited so that it includes this retry.
      metrics->RecordRequeueIncrease(ctx, controllerName, queue.NumRequeues(key));
    }
    return;
  }
  logger.Error(err, "Failed to process request", "obj", KeyText(key));
  queue.Forget(key);
  if (metrics) {
    metrics->RecordQueueDrop(ctx, controllerName);
  }
}

Result<std::shared_ptr<Registration>> AddEventHandlers(
    SharedIndexInformer& informer, std::function<void(const Object&)> add,
    std::function<void(const Object&, const Object&)> update, deleteFuncT del) {
  informer::ResourceEventHandlerFuncs funcs;
  funcs.on_add = std::move(add);
  funcs.on_update = std::move(update);
  // An empty delete function must leave on_delete empty; wrapping it would register a handler that
  // throws when called.
  if (del) {
    funcs.on_delete = [del = std::move(del)](const informer::DeletedObject& obj) {
      // A tombstone stands in for a deletion the watch missed, so its object may be older than the
      // final state.
      if (const auto* tombstone = std::get_if<informer::DeletedFinalStateUnknown>(&obj)) {
        del(tombstone->obj);
      } else {
        del(std::get<Object>(obj));
      }
    };
  }
  return informer.AddEventHandler(std::move(funcs));
}

Result<KeyedEventHandlers> AddKeyedEventHandlers(const logging::Logger& logger,
                                                 SharedIndexInformer& informer, Queue& queue,
                                                 keyFuncT keyFunc) {
  // Parse, then Queue, wrapped by LogError.
  auto parse_and_queue = [&queue, keyFunc = std::move(keyFunc)](const Object& obj) -> Error {
    auto key = keyFunc(obj);
    if (!key) {
      return key.error();
    }
    queue.Add(*key);
    return {};
  };
  EnqueueFuncT enqueue = [logger, parse_and_queue =
                                      std::move(parse_and_queue)](const Object& obj) -> Error {
    Error err = parse_and_queue(obj);
    if (err) {
      logger.Error(err, "failed to compute key name", "obj", ObjectRef(obj));
    }
    return err;
  };
  auto add = [logger, enqueue](const Object& obj) {
    if (Error err = enqueue(obj)) {
      logger.Error(err, "failed to enqueue object", "obj", ObjectRef(obj));
    }
  };
  auto update = [add](const Object& old_obj, const Object& new_obj) {
    // A change from version 7 to 8 enqueues the new object, while a resync from 7 to 7 adds
    // nothing.
    if (informer::ResourceVersionOf(old_obj) == informer::ResourceVersionOf(new_obj)) {
      return;
    }
    add(new_obj);
  };
  // Deletions use the add handler too: they only enqueue the key, and the reconcile has to
  // discover that the object is gone.
  auto registration = AddEventHandlers(informer, add, update, add);
  if (!registration) {
    return std::unexpected(registration.error());
  }
  return KeyedEventHandlers{std::move(enqueue), std::move(*registration)};
}

Result<KeyedEventHandlers> AddDefaultEventHandlers(const logging::Logger& logger,
                                                   SharedIndexInformer& informer, Queue& queue) {
  return AddKeyedEventHandlers(logger, informer, queue, [](const Object& obj) -> Result<Key> {
    auto key = MetaNamespaceKey(obj);
    if (!key) {
      return std::unexpected(key.error());
    }
    // Choosing the plain string alternative is what makes reconcile split the key later.
    return Key(std::move(*key));
  });
}

Result<std::string> MetaNamespaceKey(const Object& obj) {
  return informer::MetaNamespaceKeyFunc(obj);
}

logging::RawJSON ObjectRef(const Object& obj) {
  nlohmann::json ref = nlohmann::json::object();
  // Absent or non-string fields are left out, so a value that is not an object gives "{}" and a
  // log call never fails on an odd shape.
  if (obj.is_object()) {
    if (auto kind = obj.find("kind"); kind != obj.end() && kind->is_string()) {
      ref["kind"] = *kind;
    }
    if (auto md = obj.find("metadata"); md != obj.end() && md->is_object()) {
      for (const char* field : {"namespace", "name"}) {
        if (auto v = md->find(field); v != md->end() && v->is_string()) {
          ref[field] = *v;
        }
      }
    }
  }
  return logging::RawJSON{ref.dump()};
}

void Group::Start(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  threads_.emplace_back(std::move(fn));
}

void Group::Wait() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    // The threads are taken out under the lock but joined without it, so a running function can
    // still call Start. Threads added after the swap wait for the next Wait, and a repeated call
    // finds an empty list.
    threads.swap(threads_);
  }
  for (auto& thread : threads) {
    thread.join();
  }
}

void NamedController::Run(const Context& ctx, const logging::Logger& logger, Group& group) const {
  const logging::Logger named = logger.WithValues("name", name_);
  // Everything is captured by value, and the shared pointer keeps the controller alive even if
  // this NamedController is destroyed first.
  group.Start([ctx, named, c = controller_, workers = workers_] {
    RunGuarded(named, [&] {
      named.V(2).Info("starting controller", "workers", workers);
      // Blocks until ctx ends, so waiting on the group before ending ctx would not return.
      c->Run(ctx, workers);
      named.V(2).Info("controller stopped");
    });
  });
}

NamedController NewController(std::string name, std::shared_ptr<Controller> c, int workers) {
  return NamedController(std::move(name), std::move(c), workers);
}

}  // namespace velmora::pkg::utils::controller
