/*
 * Watches one ConfigMap and hands it to a callback when its resource version has changed, or
 * nullopt when the map is absent. WarmUp starts the informer, waits for its cache and makes the
 * first handover, so it has to finish before Run. After that, informer events pass through the
 * queue to a reconcile, which reads the map from the cache and not from the event.
 */
#include "pkg/controllers/generic/configmap/configmap.h"

#include <chrono>
#include <string>

#include "pkg/informers/informers.h"
#include "pkg/logging/logging.h"
#include "platform/kube/errors.h"
#include "platform/kube/informer/store.h"

namespace velmora::pkg::controllers::generic::configmap {

namespace {

namespace controller_runtime = utils::controller;

constexpr Duration kWorkerRestartPeriod = std::chrono::seconds(1);
constexpr int kMaxRetries = 10;

class controller final : public Controller {
 public:
  controller(std::shared_ptr<informers::configMapInformer> informer, std::string_view ns,
             std::string_view controllerName, std::string_view name, callback cb)
      : queue_(controller_runtime::NewQueue(std::string(controllerName))),
        informer_(std::move(informer)),
        lister_(informer_->Lister().ByNamespace(std::string(ns))),
        controllerName_(controllerName),
        logger_(logging::ControllerLogger(controllerName)),
        name_(name),
        callback_(std::move(cb)) {
    // Registered before WarmUp starts the informer. A failure is logged, and WarmUp can still read
    // the map through the lister.
    auto handlers =
        controller_runtime::AddDefaultEventHandlers(logger_, *informer_->Informer(), *queue_);
    if (!handlers) {
      logging::Error(handlers.error(), "failed to register event handlers");
    }
  }

  void Run(const Context& ctx, int workers) override {
    // The key handed in is ignored, since a reconcile reads the one map called name_.
    controller_runtime::Run(
        ctx, logger_, controllerName_, kWorkerRestartPeriod, *queue_, workers, kMaxRetries,
        [this](const Context& ctx, const logging::Logger&, const std::string&, const std::string&,
               const std::string&) { return doReconcile(ctx, logger_); });
  }

  // An error of the first handover goes straight to the caller; no queue retries it here.
  Error WarmUp(const Context& ctx) override {
    if (!informers::StartInformersAndWaitForCacheSync(ctx, logger_, {informer_})) {
      return Error("configmap informer cache failed to sync");
    }
    return doReconcile(ctx, logger_);
  }

 private:
  // Only the warm-up and then the one worker call this, never two at a time: the queue hands
  // the map's single key to one worker at a time, and the warm-up ends before Run starts.
  Error doReconcile(const Context& ctx, const logging::Logger& logger) {
    auto map = lister_.Get(name_);
    if (!map) {
      // Absence is no failure: the callback gets nullopt, without a version check, each time a
      // reconcile finds the map gone.
      if (platform::kube::IsNotFound(map.error())) {
        return callback_(ctx, std::nullopt);
      }
      return map.error();
    }
    std::string version = platform::kube::informer::ResourceVersionOf(*map);
    // An event that brings no new version is dropped: after "7" was accepted, another "7" does
    // nothing and "8" calls back. The version is kept only after the callback succeeds, so a
    // failed handover is tried again on the next reconcile.
    if (version != resourceVersion_) {
      if (Error err = callback_(ctx, *map)) {
        return err;
      }
      logger.V(4).Info("configmap handed over", "resourceVersion", version);
      resourceVersion_ = std::move(version);
    }
    return {};
  }

  // The informer's handlers add to the queue: the informer goes (and stops) first.
  const std::unique_ptr<controller_runtime::Queue> queue_;
  const std::shared_ptr<informers::configMapInformer> informer_;
  const platform::kube::informer::NamespaceLister lister_;
  const std::string controllerName_;
  const logging::Logger logger_;
  const std::string name_;
  const callback callback_;
  // Empty until the first successful handover, so the first version found differs and is passed
  // on.
  std::string resourceVersion_;  // see doReconcile
};

}  // namespace

std::shared_ptr<Controller> NewController(std::string_view controllerName,
                                          const clients::KubeClientset& client,
                                          Duration resyncPeriod, std::string_view ns,
                                          std::string_view name, callback cb) {
  // Captures the client by value, because the factory may outlive the caller's reference.
  informers::ResourceClientFactory clients = [client](const platform::kube::ResourceDescriptor&,
                                                      const std::string& ns) {
    return client.CoreV1().ConfigMaps(ns);
  };
  auto informer = informers::NewConfigMapInformer(clients, ns, name, resyncPeriod);
  return std::make_shared<controller>(std::move(informer), ns, controllerName, name, std::move(cb));
}

}  // namespace velmora::pkg::controllers::generic::configmap
