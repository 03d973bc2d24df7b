#include <memory>
#include <mutex>
#include <utility>

#include "pkg/clients/dclient/client.h"
#include "pkg/clients/dclient/log.h"
#include "platform/base/deadline_callback.h"
#include "platform/kube/informer/informer.h"

namespace velmora::pkg::clients::dclient {

namespace {

const platform::kube::ResourceDescriptor kDefinitions{
    "apiextensions.k8s.io", "v1", "customresourcedefinitions", "CustomResourceDefinition", false};

}  // namespace

// The periodic invalidation: each tick arms the next on the deadline timer, so no thread of its
// own waits out the period (15 minutes by default; most processes never see a tick).
class Client::PeriodicInvalidation
    : public std::enable_shared_from_this<Client::PeriodicInvalidation> {
 public:
  PeriodicInvalidation(Context ctx, std::shared_ptr<MemCacheClient> cache, Duration period)
      : log_(kLogger.WithName("Poll")),
        ctx_(std::move(ctx)),
        cache_(std::move(cache)),
        period_(period) {}

  void Start() {
    log_.V(6).Info("starting registered resources sync", "period", period_);
    // Ticks are counted from the start, so the work of a tick does not shift the later ones.
    Arm(Clock::now() + period_);
  }

  // Returns once no tick runs any more; the context given to the constructor has ended.
  void Wait() {
    DeadlineCallback armed;
    {
      std::lock_guard lock(mu_);
      armed = std::move(armed_);
    }
    // Leaving waits for a tick under way, which may have armed the next one meanwhile: that one
    // ran at once, the context having ended.
  }

 private:
  void Arm(Clock::time_point next) {
    std::weak_ptr<PeriodicInvalidation> weak = weak_from_this();
    // Runs at once, in this thread, when the context has ended already.
    DeadlineCallback armed(ctx_, next, [weak, next] {
      if (auto self = weak.lock()) {
        self->Tick(next);
      }
    });
    std::lock_guard lock(mu_);
    // Replacing the tick that runs this is safe: a callback's own thread does not wait for it.
    armed_ = std::move(armed);
  }

  void Tick(Clock::time_point next) {
    if (ctx_.Done()) {
      log_.Info("stopping registered resources sync");
      return;
    }
    log_.V(6).Info("invalidating local client cache for registered resources");
    cache_->Invalidate();
    next += period_;
    if (const auto now = Clock::now(); next < now) {
      next = now;
    }
    Arm(next);
  }

  const logging::Logger log_;
  const Context ctx_;
  const std::shared_ptr<MemCacheClient> cache_;
  const Duration period_;
  std::mutex mu_;
  DeadlineCallback armed_;  // guarded by mu_
};

namespace {

Error WatchDefinitions(const Context& ctx, platform::kube::informer::SharedIndexInformer& informer,
                       const std::shared_ptr<ServerResources>& disco) {
  const logging::Logger log = kLogger.WithName("crd-definition-watcher");
  log.Info("Starting CRD definition watcher...");
  platform::kube::informer::ResourceEventHandlerFuncs handlers;
  handlers.on_add = [disco](const platform::kube::informer::Object& obj) { disco->OnCRDAdd(obj); };
  handlers.on_update = [disco](const platform::kube::informer::Object& old_obj,
                               const platform::kube::informer::Object& new_obj) {
    disco->OnCRDUpdate(old_obj, new_obj);
  };
  handlers.on_delete = [disco](const platform::kube::informer::DeletedObject& obj) {
    disco->OnCRDDelete(obj);
  };
  if (auto registration = informer.AddEventHandler(std::move(handlers)); !registration) {
    return Wrap(registration.error(), "failed to add event handlers");
  }
  informer.Start(ctx);
  if (!platform::kube::informer::WaitForCacheSync(ctx,
                                                  {[&informer] { return informer.HasSynced(); }})) {
    return Error("timed out waiting for cache sync");
  }
  return {};
}

}  // namespace

void Client::StartPeriodicInvalidation(Duration period) {
  if (period <= Duration::zero()) {
    kLogger.WithName("Poll").Info(
        "registered resources sync not started: the resync period is not positive", "period",
        period);
    return;
  }
  invalidation_ = std::make_shared<PeriodicInvalidation>(
      tasks_scope_.first, own_disco_->CachedDiscoveryInterface(), period);
  invalidation_->Start();
}

void Client::StopPeriodicInvalidation() {
  if (invalidation_) {
    invalidation_->Wait();
  }
}

void Client::StartDefinitionWatch(std::shared_ptr<platform::kube::metadata::Interface> metadata) {
  // Only the definitions' metadata is listed and watched.
  auto definitions =
      metadata->Resource({kDefinitions.group, kDefinitions.version, kDefinitions.resource})
          ->Cluster();
  platform::kube::informer::ListerWatcher lw{
      kDefinitions,
      [definitions](const Context& ctx, const platform::kube::ListOptions& options) {
        return definitions->List(ctx, options);
      },
      [definitions](const Context& ctx, const platform::kube::ListOptions& options) {
        return definitions->Watch(ctx, options);
      }};
  crd_informer_ = std::make_shared<platform::kube::informer::SharedIndexInformer>(
      std::move(lw), platform::kube::informer::InformerOptions{});
  tasks_.emplace_back(
      [ctx = tasks_scope_.first, informer = crd_informer_.get(), disco = own_disco_] {
        if (Error err = WatchDefinitions(ctx, *informer, disco)) {
          kLogger.Error(err, "CRD watcher failed");
        }
      });
}

Result<std::shared_ptr<Interface>> NewClient(
    const Context& ctx, std::shared_ptr<platform::kube::dynamic::Interface> dyn, KubeClientset kube,
    Duration resync, bool crd_watcher,
    std::shared_ptr<platform::kube::metadata::Interface> metadata) {
  std::shared_ptr<DiscoveryInterface> discovery = kube.Discovery();
  std::shared_ptr<platform::kube::RestClient> rest = discovery->RESTClient();
  auto disco = std::make_shared<ServerResources>(
      std::make_shared<MemCacheClient>(std::move(discovery), ctx));
  auto client = std::make_shared<Client>(ctx, std::move(dyn), std::move(kube), std::move(rest),
                                         std::move(disco));
  client->StartPeriodicInvalidation(resync);
  if (crd_watcher && metadata != nullptr) {
    client->StartDefinitionWatch(std::move(metadata));
  }
  return std::shared_ptr<Interface>(std::move(client));
}

}  // namespace velmora::pkg::clients::dclient
