/*
 * Queues the keys of the authority and serving secrets and answers either one with the same work:
 * renew the authority, then the serving pair. Keys come from the informers' events, from two stubs
 * queued at start and from a periodic pass over the informers' caches, and meet in one queue
 * served by the runtime's workers. The handlers write into that queue, which sets the order in
 * which members are built and torn down.
 */
#include "pkg/controllers/certmanager/controller.h"

#include "pkg/logging/logging.h"
#include "pkg/utils/retry/retry.h"

namespace velmora::pkg::controllers::certmanager {
namespace {

namespace runtime = utils::controller;

constexpr Duration kWorkerRestartPeriod = std::chrono::seconds(1);
constexpr int kMaxRetries = 10;

const logging::Logger& Logger() {
  static const logging::Logger logger = logging::ControllerLogger(ControllerName);
  return logger;
}

Result<runtime::Key> KeyOf(const runtime::Object& obj) {
  Result<std::string> key = runtime::MetaNamespaceKey(obj);
  if (!key) {
    return Fail(key.error());
  }
  return runtime::Key(std::move(*key));
}

// The informer's handlers, or, when they cannot be registered, an enqueue function of the same
// kind: the start-up keys and the periodic re-check still reach the queue.
runtime::KeyedEventHandlers Handlers(informers::secretInformer& informer, runtime::Queue& queue) {
  auto handlers = runtime::AddKeyedEventHandlers(Logger(), *informer.Informer(), queue, KeyOf);
  if (handlers) {
    return std::move(*handlers);
  }
  // The lambda keeps a reference to the queue, so it must not be called after the queue is gone.
  // The null registration tells the destructor that there is no handler to remove.
  return {[&queue](const runtime::Object& obj) -> Error {
            Result<runtime::Key> key = KeyOf(obj);
            if (!key) {
              return key.error();
            }
            queue.Add(*key);
            return {};
          },
          nullptr};
}

class controller final : public runtime::Controller {
 public:
  // Members are built in the order of their declaration: the informers and the queue must exist
  // before Handlers uses them, and the handlers before their enqueue functions are copied.
  controller(std::shared_ptr<informers::secretInformer> caInformer,
             std::shared_ptr<informers::secretInformer> tlsInformer,
             std::shared_ptr<tls::CertRenewer> renewer, std::string caSecretName,
             std::string tlsSecretName, std::string namespace_, Timing timing)
      : renewer_(std::move(renewer)),
        caInformer_(std::move(caInformer)),
        tlsInformer_(std::move(tlsInformer)),
        queue_(runtime::NewQueue(std::string(ControllerName))),
        caHandlers_(Handlers(*caInformer_, *queue_)),
        tlsHandlers_(Handlers(*tlsInformer_, *queue_)),
        caEnqueue_(caHandlers_.enqueue),
        tlsEnqueue_(tlsHandlers_.enqueue),
        caSecretName_(std::move(caSecretName)),
        tlsSecretName_(std::move(tlsSecretName)),
        namespace_(std::move(namespace_)),
        timing_(timing) {}

  // The informers are shared and may outlive the controller: their handlers must not.
  ~controller() override {
    // This body runs before the members are destroyed, so the queue is still there while its
    // handlers are being removed.
    for (auto [informer, handlers] :
         {std::pair{&caInformer_, &caHandlers_}, std::pair{&tlsInformer_, &tlsHandlers_}}) {
      if (handlers->registration) {
        (void)(*informer)->Informer()->RemoveEventHandler(handlers->registration);
      }
    }
  }

  void Run(const Context& ctx, int workers) override {
    // The stubs let the first renewal run even when neither secret exists yet and no event would
    // name them.
    if (Error err = tlsEnqueue_(Stub(tlsSecretName_))) {
      Logger().Error(err, "failed to enqueue secret", "name", tlsSecretName_);
    }
    if (Error err = caEnqueue_(Stub(caSecretName_))) {
      Logger().Error(err, "failed to enqueue CA secret", "name", caSecretName_);
    }
    runtime::Run(
        ctx, Logger(), ControllerName, kWorkerRestartPeriod, *queue_, workers, kMaxRetries,
        [this](const Context& ctx, const logging::Logger& logger, const std::string& key,
               const std::string& ns,
               const std::string& name) { return reconcile(ctx, logger, key, ns, name); },
        {[this](const Context& ctx, const logging::Logger& logger) { ticker(ctx, logger); }});
  }

 private:
  runtime::Object Stub(const std::string& name) const {
    return {{"metadata", {{"namespace", namespace_}, {"name", name}}}};
  }

  // A foreign key gives no error, so the runtime takes it as done and does not retry it.
  Error reconcile(const Context& ctx, const logging::Logger&, const std::string&,
                  const std::string& ns, const std::string& name) {
    if (ns != namespace_ || (name != caSecretName_ && name != tlsSecretName_)) {
      return {};
    }
    return renewCertificates(ctx);
  }

  // The authority goes first because the pair has to verify against it; if its renewal fails, the
  // pair is left alone and the error goes back to the runtime. By default each step has a retry
  // interval of 1 second and a limit of 5 seconds.
  Error renewCertificates(const Context& ctx) {
    auto renewCA = utils::retry::RetryFunc(
        ctx, timing_.retryInterval, timing_.retryLimit, Logger(), "failed to renew CA",
        [this](const Context& ctx) { return renewer_->RenewCA(ctx); });
    if (Error err = renewCA()) {
      return err;
    }
    auto renewTLS = utils::retry::RetryFunc(
        ctx, timing_.retryInterval, timing_.retryLimit, Logger(), "failed to renew TLS",
        [this](const Context& ctx) { return renewer_->RenewTLS(ctx); });
    return renewTLS();
  }

  void ticker(const Context& ctx, const logging::Logger& logger) {
    // WaitFor ends the loop by returning true. The first pass comes after one full period, since
    // Run has already queued both keys.
    while (!ctx.WaitFor(timing_.recheck)) {
      Requeue(logger, *caInformer_, caEnqueue_);
      Requeue(logger, *tlsInformer_, tlsEnqueue_);
    }
  }

  // Works from the cache, so a secret that does not exist is not queued here; the key of the other
  // one, if present, still renews both. A failed enqueue is logged and the loop goes on.
  static void Requeue(const logging::Logger& logger, const informers::secretInformer& informer,
                      const runtime::EnqueueFuncT& enqueue) {
    for (const runtime::Object& secret : informer.Lister().List()) {
      if (Error err = enqueue(secret)) {
        logger.Error(err, "failed to enqueue secret", "name",
                     secret.value("/metadata/name"_json_pointer, ""));
      }
    }
  }

  const std::shared_ptr<tls::CertRenewer> renewer_;
  const std::shared_ptr<informers::secretInformer> caInformer_;
  const std::shared_ptr<informers::secretInformer> tlsInformer_;
  // Declared ahead of the handlers that write into it: built before them, destroyed after them.
  const std::unique_ptr<runtime::Queue> queue_;
  const runtime::KeyedEventHandlers caHandlers_;
  const runtime::KeyedEventHandlers tlsHandlers_;
  const runtime::EnqueueFuncT caEnqueue_;
  const runtime::EnqueueFuncT tlsEnqueue_;
  const std::string caSecretName_;
  const std::string tlsSecretName_;
  const std::string namespace_;
  const Timing timing_;
};

}  // namespace

std::shared_ptr<utils::controller::Controller> NewController(
    std::shared_ptr<informers::secretInformer> caInformer,
    std::shared_ptr<informers::secretInformer> tlsInformer,
    std::shared_ptr<tls::CertRenewer> certRenewer, std::string caSecretName,
    std::string tlsSecretName, std::string namespace_, Timing timing) {
  return std::make_shared<controller>(std::move(caInformer), std::move(tlsInformer),
                                      std::move(certRenewer), std::move(caSecretName),
                                      std::move(tlsSecretName), std::move(namespace_), timing);
}

}  // namespace velmora::pkg::controllers::certmanager
