#include "platform/kube/informer/informer.h"

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <set>
#include <utility>

#include "platform/apimachinery/meta.h"
#include "platform/kube/errors.h"
#include "platform/kube/rest_client.h"

namespace velmora::platform::kube::informer {

namespace meta = platform::apimachinery;

namespace {

// Uniform in [0, 1). One engine for the process: it is drawn from once per watch or failed list,
// and an engine per thread would add its 2.5 KB to every thread's static TLS block, which each
// thread start of the process clears.
double Jitter() {
  static std::mutex mu;
  static std::mt19937_64 rng(std::random_device{}());
  std::lock_guard lock(mu);
  return std::uniform_real_distribution<double>(0, 1)(rng);
}

// Wakes the cache-sync waits whenever an informer or one of its handlers has synced, so that a
// wait ends at the moment its caches are full instead of at the next tick of a poll.
class SyncSignal {
 public:
  static SyncSignal& Get() {
    static SyncSignal signal;
    return signal;
  }

  void Bump() {
    {
      std::lock_guard lock(mu_);
      ++generation_;
    }
    cv_.notify_all();
  }

  uint64_t Generation() {
    std::lock_guard lock(mu_);
    return generation_;
  }

  // Waits until the generation moved past seen.
  void WaitPast(uint64_t seen) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return generation_ != seen; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t generation_ = 0;  // guarded by mu_
};

}  // namespace

struct SharedIndexInformer::Handler final : Registration {
  Handler(ResourceEventHandlerFuncs funcs, std::shared_ptr<std::atomic<bool>> synced)
      : funcs(std::move(funcs)), synced(std::move(synced)) {}
  bool HasSynced() const override { return synced->load(); }

  const ResourceEventHandlerFuncs funcs;
  // Set once this handler has been given a full list.
  const std::shared_ptr<std::atomic<bool>> synced;
};

ListerWatcher NewListWatchFromClient(std::shared_ptr<ResourceClient> client,
                                     TweakListOptions tweak) {
  ListerWatcher lw;
  lw.descriptor = client->Descriptor();
  lw.list = [client, tweak](const Context& ctx, const ListOptions& options) {
    ListOptions opts = options;
    if (tweak) {
      tweak(opts);
    }
    return client->List(ctx, opts);
  };
  lw.watch = [client, tweak](const Context& ctx, const ListOptions& options) {
    ListOptions opts = options;
    if (tweak) {
      tweak(opts);
    }
    return client->Watch(ctx, opts);
  };
  return lw;
}

SharedIndexInformer::SharedIndexInformer(ListerWatcher lw, InformerOptions options)
    : lw_(std::move(lw)),
      options_(std::move(options)),
      indexer_(std::make_shared<Indexer>(options_.indexers)),
      logger_(pkg::logging::WithName("informer").WithValues("type", ObjectType())) {}

SharedIndexInformer::~SharedIndexInformer() {
  // Without the lock: the deferred start takes it, and this waits for one under way.
  DeadlineCallback deferred;
  {
    std::lock_guard lock(mu_);
    deferred = std::move(deferred_start_);
  }
  deferred = DeadlineCallback();
  // Cancelled with the lock released: cancelling runs the context's callbacks.
  CancelFunc cancel;
  std::thread thread;
  {
    std::lock_guard lock(mu_);
    cancel = cancel_;
    thread = std::move(thread_);
  }
  if (cancel) {
    cancel();
  }
  if (thread.joinable()) {
    thread.join();
  }
}

std::string SharedIndexInformer::ObjectType() const {
  return fmt::format("{}/{}", meta::APIVersion(lw_.descriptor.group, lw_.descriptor.version),
                     lw_.descriptor.kind);
}

bool SharedIndexInformer::HasSynced() const {
  std::lock_guard lock(mu_);
  return synced_;
}

bool SharedIndexInformer::IsStopped() const {
  std::lock_guard lock(mu_);
  return stopped_;
}

std::string SharedIndexInformer::LastSyncResourceVersion() const {
  std::lock_guard lock(mu_);
  return resource_version_;
}

void SharedIndexInformer::SetResourceVersion(std::string rv) {
  std::lock_guard lock(mu_);
  resource_version_ = std::move(rv);
}

Result<std::shared_ptr<Registration>> SharedIndexInformer::AddEventHandler(
    ResourceEventHandlerFuncs funcs) {
  std::lock_guard dispatch(dispatch_mu_);
  bool synced = false;
  {
    std::lock_guard lock(mu_);
    if (stopped_) {
      return std::unexpected(Error::Format(
          "handler was not added to shared informer of {} because it has stopped already",
          ObjectType()));
    }
    synced = synced_;
  }
  auto handler =
      std::make_shared<Handler>(std::move(funcs), std::make_shared<std::atomic<bool>>(synced));
  // A late handler catches up with what the others have already been told.
  if (handler->funcs.on_add) {
    for (const Object& obj : indexer_->List()) {
      handler->funcs.on_add(obj);
    }
  }
  handlers_.push_back(handler);
  return handler;
}

Error SharedIndexInformer::RemoveEventHandler(const std::shared_ptr<Registration>& registration) {
  std::lock_guard dispatch(dispatch_mu_);
  auto it = std::find(handlers_.begin(), handlers_.end(), registration);
  if (it == handlers_.end()) {
    return Error::Format("handler is not registered on the shared informer of {}", ObjectType());
  }
  handlers_.erase(it);
  return {};
}

void SharedIndexInformer::Start(const Context& ctx) {
  std::lock_guard lock(mu_);
  if (thread_.joinable() || running_) {
    return;
  }
  auto [run_ctx, cancel] = WithCancel(ctx);
  cancel_ = std::move(cancel);
  thread_ = std::thread([this, run_ctx = std::move(run_ctx)] { Run(run_ctx); });
}

void SharedIndexInformer::StartAfterListing(const Context& ctx) {
  Context run_ctx = Context::Background();
  {
    std::lock_guard lock(mu_);
    if (thread_.joinable() || running_) {
      return;
    }
    running_ = true;
    CancelFunc cancel;
    std::tie(run_ctx, cancel) = WithCancel(ctx);
    cancel_ = std::move(cancel);
  }
  const auto started = Clock::now();
  Error list_error = List(run_ctx);
  const FirstRound first{started, Clock::now(), std::move(list_error)};
  const Duration delay = options_.first_watch_delay.value_or(Duration::zero());
  if (first.list_error || delay <= Duration::zero()) {
    std::lock_guard lock(mu_);
    thread_ = std::thread([this, run_ctx, first] { Loop(run_ctx, first); });
    return;
  }
  // The watch would only wait until then: a timer starts its thread instead. The callback runs
  // when the delay has passed or the run ended before it, whichever comes first.
  DeadlineCallback deferred(run_ctx, Clock::now() + delay, [this, run_ctx, first] {
    std::lock_guard lock(mu_);
    if (run_ctx.Done()) {
      stopped_ = true;
      return;
    }
    thread_ = std::thread([this, run_ctx, first] { Loop(run_ctx, first); });
  });
  std::lock_guard lock(mu_);
  deferred_start_ = std::move(deferred);
}

bool SharedIndexInformer::Enter() {
  std::lock_guard lock(mu_);
  return !std::exchange(running_, true);
}

void SharedIndexInformer::Run(const Context& ctx) {
  if (Enter()) {
    Loop(ctx, std::nullopt);
  }
}

void SharedIndexInformer::Loop(const Context& ctx, std::optional<FirstRound> first) {
  Duration backoff = options_.backoff_initial;
  Duration watch_delay = options_.first_watch_delay.value_or(Duration::zero());
  while (!ctx.Done()) {
    auto started = Clock::now();
    Error err;
    if (first) {
      // The list was made before this thread started and the watch delay has passed.
      started = first->started;
      err = first->list_error ? first->list_error
                              : WatchFromList(ctx, Duration::zero(), first->listed);
      first.reset();
      watch_delay = Duration::zero();
    } else {
      err = ListAndWatch(ctx, std::exchange(watch_delay, Duration::zero()));
    }
    if (ctx.Done()) {
      break;
    }
    if (Clock::now() - started >= options_.backoff_reset) {
      backoff = options_.backoff_initial;
    }
    if (!err) {
      continue;  // the server asked for a fresh list
    }
    logger_.Error(err, "failed to list and watch");
    // Up to half again as long, so that clients failing together do not retry together.
    const auto wait = std::chrono::duration_cast<Duration>(backoff * (1 + Jitter() / 2));
    ctx.WaitFor(wait);
    backoff = std::min(backoff * 2, options_.backoff_max);
  }
  std::lock_guard lock(mu_);
  stopped_ = true;
}

void SharedIndexInformer::Complete(Object& obj) const {
  // Items of a list usually come without their type; handlers (and their logs) want it.
  if (obj.is_object()) {
    if (!obj.contains("kind")) {
      obj["kind"] = lw_.descriptor.kind;
    }
    if (!obj.contains("apiVersion")) {
      obj["apiVersion"] = meta::APIVersion(lw_.descriptor.group, lw_.descriptor.version);
    }
  }
}

Error SharedIndexInformer::ListAndWatch(const Context& ctx, Duration watch_delay) {
  if (Error err = List(ctx)) {
    return err;
  }
  return WatchFromList(ctx, watch_delay, Clock::now());
}

Error SharedIndexInformer::List(const Context& ctx) {
  auto list = lw_.list(ctx, ListOptions{});
  if (!list) {
    return Wrap(list.error(), fmt::format("failed to list {}", ObjectType()));
  }
  std::vector<Object> items;
  if (auto it = list->find("items"); it != list->end() && it->is_array()) {
    items.reserve(it->size());
    for (auto& item : *it) {
      items.push_back(std::move(item));
    }
  }
  std::string rv;
  if (auto md = list->find("metadata"); md != list->end()) {
    rv = ResourceVersionOf(nlohmann::json{{"metadata", *md}});
  }
  if (Error err = Replace(std::move(items), rv)) {
    return Wrap(err, fmt::format("failed to store the list of {}", ObjectType()));
  }
  return {};
}

Error SharedIndexInformer::WatchFromList(const Context& ctx, Duration watch_delay,
                                         Clock::time_point listed) {
  Clock::time_point next_resync = listed + options_.resync_period;
  if (watch_delay > Duration::zero() && ctx.WaitFor(watch_delay)) {
    return {};
  }
  while (!ctx.Done()) {
    ListOptions options;
    options.resource_version = LastSyncResourceVersion();
    options.allow_watch_bookmarks = true;
    options.timeout_seconds =
        static_cast<int64_t>(options_.min_watch_timeout.count() * (1 + Jitter()));
    const auto started = Clock::now();
    auto stream = lw_.watch(ctx, options);
    if (!stream) {
      if (IsGone(stream.error()) || IsResourceExpired(stream.error())) {
        logger_.V(4).Info("watch of an expired resource version, listing again", "error",
                          stream.error());
        return {};
      }
      return Wrap(stream.error(), fmt::format("failed to watch {}", ObjectType()));
    }
    auto end = Watch(ctx, **stream, next_resync);
    (*stream)->Stop();
    if (!end) {
      return end.error();
    }
    switch (*end) {
      case WatchEnd::kStopped:
        return {};
      case WatchEnd::kExpired:
        return {};
      case WatchEnd::kClosedEarly:
        if (Clock::now() - started < std::chrono::seconds(1)) {
          // A server that ends every watch at once would otherwise be asked again and again.
          return Error::Format("very short watch of {}: watch closed without any event",
                               ObjectType());
        }
        break;
      case WatchEnd::kClosed:
        break;
    }
    logger_.V(6).Info("watch closed, watching again", "resourceVersion", LastSyncResourceVersion());
  }
  return {};
}

Result<SharedIndexInformer::WatchEnd> SharedIndexInformer::Watch(const Context& ctx,
                                                                 WatchStream& stream,
                                                                 Clock::time_point& next_resync) {
  const bool resync = options_.resync_period > Duration::zero();
  Chan<WatchEvent> events = stream.ResultChan();
  bool any = false;
  while (true) {
    std::optional<WatchEvent> event;
    if (resync) {
      auto [wait_ctx, cancel] = WithDeadline(ctx, next_resync);
      event = events.Recv(wait_ctx);
      cancel();
    } else {
      event = events.Recv(ctx);
    }
    if (ctx.Done()) {
      return WatchEnd::kStopped;
    }
    if (!event) {
      if (resync && Clock::now() >= next_resync) {
        Resync();
        next_resync = Clock::now() + options_.resync_period;
        continue;
      }
      return any ? WatchEnd::kClosed : WatchEnd::kClosedEarly;
    }
    any = true;
    if (event->type == watch_events::kError) {
      Error err = ErrorFromStatus(event->object);
      if (IsGone(err) || IsResourceExpired(err)) {
        logger_.V(4).Info("watch ended: resource version expired, listing again", "error", err);
        return WatchEnd::kExpired;
      }
      return std::unexpected(Wrap(err, fmt::format("watch of {} failed", ObjectType())));
    }
    const std::string rv = ResourceVersionOf(event->object);
    Error err;
    if (event->type == watch_events::kAdded || event->type == watch_events::kModified) {
      err = Upsert(std::move(event->object));
    } else if (event->type == watch_events::kDeleted) {
      err = Remove(std::move(event->object));
    } else if (event->type != watch_events::kBookmark) {
      return std::unexpected(Error::Format("watch of {} sent an event of unknown type \"{}\"",
                                           ObjectType(), event->type));
    }
    if (err) {
      return std::unexpected(Wrap(err, fmt::format("watch of {} sent a bad object", ObjectType())));
    }
    if (!rv.empty()) {
      SetResourceVersion(rv);
    }
  }
}

Error SharedIndexInformer::Replace(std::vector<Object> items, std::string resource_version) {
  for (Object& obj : items) {
    Complete(obj);
  }
  std::lock_guard dispatch(dispatch_mu_);
  std::vector<Object> before = indexer_->List();
  if (Error err = indexer_->Replace(items)) {
    return err;
  }
  std::set<std::string> kept;
  for (const Object& obj : items) {
    std::string key = *MetaNamespaceKeyFunc(obj);  // Replace checked every key
    kept.insert(key);
  }
  std::map<std::string, Object> old_by_key;
  for (Object& obj : before) {
    old_by_key.emplace(*MetaNamespaceKeyFunc(obj), std::move(obj));
  }
  for (const auto& [key, old_obj] : old_by_key) {
    if (!kept.contains(key)) {
      // Deleted while nobody watched: the last state seen here is all there is.
      DeletedObject tombstone = DeletedFinalStateUnknown{key, old_obj};
      for (const auto& handler : handlers_) {
        if (handler->funcs.on_delete) {
          handler->funcs.on_delete(tombstone);
        }
      }
    }
  }
  for (const Object& obj : items) {
    auto old_it = old_by_key.find(*MetaNamespaceKeyFunc(obj));
    for (const auto& handler : handlers_) {
      if (old_it != old_by_key.end()) {
        if (handler->funcs.on_update) {
          handler->funcs.on_update(old_it->second, obj);
        }
      } else if (handler->funcs.on_add) {
        handler->funcs.on_add(obj);
      }
    }
  }
  {
    std::lock_guard lock(mu_);
    synced_ = true;
    resource_version_ = std::move(resource_version);
  }
  for (const auto& handler : handlers_) {
    handler->synced->store(true);
  }
  SyncSignal::Get().Bump();
  return {};
}

Error SharedIndexInformer::Upsert(Object obj) {
  Complete(obj);
  auto key = MetaNamespaceKeyFunc(obj);
  if (!key) {
    return key.error();
  }
  std::lock_guard dispatch(dispatch_mu_);
  std::optional<Object> old_obj = indexer_->GetByKey(*key);
  if (Error err = indexer_->Add(obj)) {
    return err;
  }
  for (const auto& handler : handlers_) {
    if (old_obj) {
      if (handler->funcs.on_update) {
        handler->funcs.on_update(*old_obj, obj);
      }
    } else if (handler->funcs.on_add) {
      handler->funcs.on_add(obj);
    }
  }
  return {};
}

Error SharedIndexInformer::Remove(Object obj) {
  Complete(obj);
  std::lock_guard dispatch(dispatch_mu_);
  if (Error err = indexer_->Delete(obj)) {
    return err;
  }
  const DeletedObject deleted = std::move(obj);
  for (const auto& handler : handlers_) {
    if (handler->funcs.on_delete) {
      handler->funcs.on_delete(deleted);
    }
  }
  return {};
}

void SharedIndexInformer::Resync() {
  std::lock_guard dispatch(dispatch_mu_);
  for (const Object& obj : indexer_->List()) {
    for (const auto& handler : handlers_) {
      if (handler->funcs.on_update) {
        handler->funcs.on_update(obj, obj);
      }
    }
  }
}

bool WaitForCacheSync(const Context& ctx, const std::vector<std::function<bool()>>& synced) {
  SyncSignal& signal = SyncSignal::Get();
  Context::Callback wake = ctx.OnDone([&signal] { signal.Bump(); });
  while (true) {
    // Read before the check, so that a sync between the check and the wait is not missed.
    const uint64_t seen = signal.Generation();
    if (std::all_of(synced.begin(), synced.end(), [](const auto& fn) { return fn(); })) {
      return true;
    }
    if (ctx.Done()) {
      return false;
    }
    signal.WaitPast(seen);
  }
}

std::shared_ptr<SharedIndexInformer> NewSingleObjectInformer(std::shared_ptr<ResourceClient> client,
                                                             std::string_view name,
                                                             InformerOptions options) {
  // Over HTTP/1.1 a watch holds a connection for its whole life. A single object (a
  // configuration map, a secret) is read at start-up and seldom changes; watched at once, it
  // would take the connection its list has just used, and the requests a process makes right
  // after start-up would have to set up another one (a TLS handshake each).
  if (!options.first_watch_delay) {
    options.first_watch_delay = kSingleObjectWatchDelay;
  }
  auto lw = NewListWatchFromClient(
      std::move(client), [selector = FieldSelectorEquals("metadata.name", name)](ListOptions& o) {
        o.field_selector = selector;
      });
  return std::make_shared<SharedIndexInformer>(std::move(lw), std::move(options));
}

}  // namespace velmora::platform::kube::informer
