/*
 * Puts observation around resource clients, the discovery client and whole clientsets without
 * changing what they return. A wrapper method hands its call to Observe together with an observer
 * and a method tag; the observer's Around runs the call and records it as a metric, a span or a
 * log line. The clientset options supply a factory that makes an observer for each resource client
 * handed out, plus one observer for discovery. Layers stack because a wrapper implements the same
 * interface as the client it holds.
 */
#include "pkg/clients/instrumented/layers.h"

#include <fmt/format.h>

#include "pkg/clients/instrumented/observe.h"
#include "pkg/tracing/tracing.h"

namespace velmora::pkg::clients::instrumented {
namespace {

namespace kube = platform::kube;
using nlohmann::json;

using internal::Observe;

// Each verb is observed under the method of the same name.
constexpr Method MethodOf(kube::Verb verb) {
  // The cases are generated from the shared verb list, so a verb added there needs a Method of the
  // same name or this stops compiling. There is no default label, which lets the compiler warn
  // about an enumerator the list lacks.
  switch (verb) {
// The list passes four arguments per verb; the mapping needs the name alone.
#define VELMORA_VERB_METHOD(method, http, subresource, context) \
  case kube::Verb::k##method:                                   \
    return Method::k##method;
    VELMORA_RESOURCE_VERBS(VELMORA_VERB_METHOD)
#undef VELMORA_VERB_METHOD
  }
  // Reached only by a value that has no case above; it gives the function a result on that path
  // too.
  return Method::kGet;
}

// Records one query per call under the operation's name. The outcome plays no part: a failed call
// is recorded just like a successful one.
class Metrics final : public Observer {
 public:
  explicit Metrics(std::shared_ptr<const metrics::Recorder> recorder)
      : recorder_(std::move(recorder)) {}
  Error Around(const Context& ctx, const Operation& op,
               const std::function<Error(const Context&)>& call) const override {
    // Recorded on every way out, an exception from the wrapped client included.
    struct Record {
      const metrics::Recorder& recorder;
      const Context& ctx;
      const Operation& op;
      // Runs while Around is being left, after the call has finished. The references stay valid
      // because the struct is a local of Around. Operations flagged with a context pass it to the
      // recorder; the others are recorded by name alone.
      ~Record() {
        if (op.context) {
          recorder.RecordWithContext(ctx, op.name);
        } else {
          recorder.Record(op.name);
        }
      }
    } record{*recorder_, ctx, op};
    // The caller's context goes on unchanged, since recording needs nothing from the layers below.
    return call(ctx);
  }

 private:
  const std::shared_ptr<const metrics::Recorder> recorder_;
};

// Opens one child span around a call, named from the client, the kind and the method. With client
// \"leases.coordination.k8s.io\", kind \"leases\" and method List the name is \"KUBE
// leases.coordination.k8s.io/leases/List\". The three parts are also set as attributes.
class Tracing final : public Observer {
 public:
  Tracing(std::string client, std::string kind)
      : client_(std::move(client)), kind_(std::move(kind)) {}
  Error Around(const Context& ctx, const Operation& op,
               const std::function<Error(const Context&)>& call) const override {
    // Without a span to hang beneath, the call goes straight through, so client calls made outside
    // a trace do not start traces of their own.
    if (!op.context || !tracing::IsInSpan(ctx)) {
      return call(ctx);
    }
    auto [child, span] = tracing::StartChildSpan(
        ctx, "", fmt::format("KUBE {}/{}/{}", client_, kind_, op.method_name),
        {.attributes = {
             platform::otel::Attr("kube.client.group", client_),
             platform::otel::Attr("kube.client.kind", kind_),
             platform::otel::Attr("kube.client.operation", std::string(op.method_name))}});
    // Ended on every way out; an exception leaves it without a status.
    struct End {
      // Refers to the span owned by the binding above. That binding is declared first and
      // therefore destroyed last, so the span still exists when the destructor ends it.
      Span& span;
      ~End() { span.End(); }
    } end{*span};
    // The child context, not ctx, goes down, so spans started further in become children of this
    // one.
    Error err = call(child);
    // Must happen before the span ends, because OpenTelemetry ignores changes to an ended span.
    // The End guard runs after this, when the function returns.
    tracing::SetSpanStatus(*span, err);
    return err;
  }

 private:
  using Span = platform::otel::Span;
  const std::string client_;
  const std::string kind_;
};

// Writes one line once the call has returned, with its duration. An exception from the call skips
// the line, unlike the metric and the span, which are completed while the stack unwinds.
class Logging final : public Observer {
 public:
  explicit Logging(logging::Logger logger) : logger_(std::move(logger)) {}
  Error Around(const Context& ctx, const Operation& op,
               const std::function<Error(const Context&)>& call) const override {
    // Taken first, so the duration covers preparing the logger as well as the call, including the
    // layers further in.
    const auto start = Clock::now();
    const auto log = logger_.WithValues("operation", op.method_name);
    Error err = call(ctx);
    const auto duration = Clock::now() - start;
    // Both conditions are needed for an error line: an operation not flagged with op.error logs
    // \"done\" even when err is set. The error goes back to the caller either way.
    if (op.error && err) {
      const std::string message = fmt::format("{} failed", op.method_name);
      log.Error(err, message, "duration", duration);
    } else {
      const std::string message = fmt::format("{} done", op.method_name);
      log.Info(message, "duration", duration);
    }
    return err;
  }

 private:
  const logging::Logger logger_;
};

// Forwards each request to the inner client with the arguments it was given, replacing just the
// context. The lambdas must use their own parameter c: writing ctx there would compile, but would
// drop the child span that tracing passes down. They capture by reference, which works because the
// observers in this file run the call before Around returns.
class Resource final : public ResourceClient {
 public:
  Resource(std::shared_ptr<ResourceClient> inner, std::shared_ptr<const Observer> observer)
      : inner_(std::move(inner)), observer_(std::move(observer)) {}

  // The two plain accessors send no request and are forwarded without being observed.
  const kube::ResourceDescriptor& Descriptor() const override { return inner_->Descriptor(); }
  const std::string& Namespace() const override { return inner_->Namespace(); }

  Result<json> Get(const Context& ctx, std::string_view name,
                   const kube::GetOptions& options) override {
    return Observe(*observer_, ctx, Method::kGet,
                   [&](const Context& c) { return inner_->Get(c, name, options); });
  }
  // The same request as Get, observed as one.
  Error Lookup(const Context& ctx, std::string_view name,
               const kube::GetOptions& options) override {
    return Observe(*observer_, ctx, Method::kGet,
                   [&](const Context& c) { return inner_->Lookup(c, name, options); });
  }
  Result<json> List(const Context& ctx, const kube::ListOptions& options) override {
    return Observe(*observer_, ctx, Method::kList,
                   [&](const Context& c) { return inner_->List(c, options); });
  }
  Result<json> Create(const Context& ctx, const json& object,
                      const kube::CreateOptions& options) override {
    return Observe(*observer_, ctx, Method::kCreate,
                   [&](const Context& c) { return inner_->Create(c, object, options); });
  }
  Result<json> Update(const Context& ctx, const json& object,
                      const kube::UpdateOptions& options) override {
    return Observe(*observer_, ctx, Method::kUpdate,
                   [&](const Context& c) { return inner_->Update(c, object, options); });
  }
  Result<json> UpdateStatus(const Context& ctx, const json& object,
                            const kube::UpdateOptions& options) override {
    return Observe(*observer_, ctx, Method::kUpdateStatus,
                   [&](const Context& c) { return inner_->UpdateStatus(c, object, options); });
  }
  Error Delete(const Context& ctx, std::string_view name,
               const kube::DeleteOptions& options) override {
    return Observe(*observer_, ctx, Method::kDelete,
                   [&](const Context& c) { return inner_->Delete(c, name, options); });
  }
  Error DeleteCollection(const Context& ctx, const kube::DeleteOptions& options,
                         const kube::ListOptions& list_options) override {
    // Both option sets travel through the capture; the observer sees neither, only the method and
    // the context.
    return Observe(*observer_, ctx, Method::kDeleteCollection, [&](const Context& c) {
      return inner_->DeleteCollection(c, options, list_options);
    });
  }
  Result<json> Patch(const Context& ctx, std::string_view name, kube::PatchType type,
                     std::string_view data, const kube::PatchOptions& options,
                     std::string_view subresource) override {
    // The subresource is forwarded but does not alter the tag, so a patch of the status is
    // recorded as a plain patch.
    return Observe(*observer_, ctx, Method::kPatch, [&](const Context& c) {
      return inner_->Patch(c, name, type, data, options, subresource);
    });
  }
  Result<json> Apply(const Context& ctx, const json& object,
                     const kube::ApplyOptions& options) override {
    return Observe(*observer_, ctx, Method::kApply,
                   [&](const Context& c) { return inner_->Apply(c, object, options); });
  }
  Result<std::shared_ptr<kube::WatchStream>> Watch(const Context& ctx,
                                                   const kube::ListOptions& options) override {
    // Covers opening the watch. The stream is returned as the inner client made it, so events read
    // from it later are not observed, and a logged duration is the time to open it rather than the
    // time it stayed open.
    return Observe(*observer_, ctx, Method::kWatch,
                   [&](const Context& c) { return inner_->Watch(c, options); });
  }
  Result<json> ApplyStatus(const Context& ctx, const json& object,
                           const kube::ApplyOptions& options) override {
    return Observe(*observer_, ctx, Method::kApplyStatus,
                   [&](const Context& c) { return inner_->ApplyStatus(c, object, options); });
  }
  // A subresource does not change what the operation is recorded as; an apply of the status is
  // the status apply.
  Result<json> GetSubresource(const Context& ctx, std::string_view name,
                              const kube::GetOptions& options,
                              std::string_view subresource) override {
    return Observe(*observer_, ctx, Method::kGet, [&](const Context& c) {
      return inner_->GetSubresource(c, name, options, subresource);
    });
  }
  Result<json> UpdateSubresource(const Context& ctx, const json& object,
                                 const kube::UpdateOptions& options,
                                 std::string_view subresource) override {
    return Observe(*observer_, ctx, Method::kUpdate, [&](const Context& c) {
      return inner_->UpdateSubresource(c, object, options, subresource);
    });
  }
  Result<json> ApplySubresource(const Context& ctx, std::string_view name, const json& object,
                                const kube::ApplyOptions& options,
                                std::string_view subresource) override {
    // The choice rests on an exact match: \"status\" gives kApplyStatus, the same tag ApplyStatus
    // uses, while \"\" or \"scale\" gives kApply.
    return Observe(*observer_, ctx, subresource == "status" ? Method::kApplyStatus : Method::kApply,
                   [&](const Context& c) {
                     return inner_->ApplySubresource(c, name, object, options, subresource);
                   });
  }
  Result<json> Do(const Context& ctx, const kube::VerbRequest& request) override {
    // The verb inside the request picks the tag, so a get sent through Do is counted together with
    // direct Get calls.
    return Observe(*observer_, ctx, MethodOf(request.verb),
                   [&](const Context& c) { return inner_->Do(c, request); });
  }
  // Built requests are handed back as they are: sending them later is not observed.
  Result<kube::Request> GetLogs(std::string_view name, const kube::LogOptions& options) override {
    // The interface takes no context here, so a background one fills the parameter and the lambda
    // ignores what it receives. Such a call therefore has no parent span.
    return Observe(*observer_, Context::Background(), Method::kGetLogs,
                   [&](const Context&) { return inner_->GetLogs(name, options); });
  }
  Result<kube::Request> ProxyGet(std::string_view scheme, std::string_view name,
                                 std::string_view port, std::string_view path,
                                 const kube::ProxyParams& params) override {
    // As with GetLogs, building the request is what gets observed, under a background context.
    return Observe(*observer_, Context::Background(), Method::kProxyGet, [&](const Context&) {
      return inner_->ProxyGet(scheme, name, port, path, params);
    });
  }

 private:
  const std::shared_ptr<ResourceClient> inner_;
  const std::shared_ptr<const Observer> observer_;
};

// Does for discovery what Resource does for one resource: tag the call, pass it through the
// observer and forward it with the observer's context. One observer serves the whole client, so
// calls are told apart by method and not by the group or version asked for.
class Discovery final : public DiscoveryInterface {
 public:
  Discovery(std::shared_ptr<DiscoveryInterface> inner, std::shared_ptr<const Observer> observer)
      : inner_(std::move(inner)), observer_(std::move(observer)) {}

  // The clients handed out are the inner client's own: what goes through them later is not
  // observed.
  std::shared_ptr<OpenAPIV3Interface> OpenAPIV3() override {
    return Observe(*observer_, Context::Background(), Method::kOpenAPIV3,
                   [&](const Context&) { return inner_->OpenAPIV3(); });
  }
  std::shared_ptr<DiscoveryInterface> WithLegacy() override {
    return Observe(*observer_, Context::Background(), Method::kWithLegacy,
                   [&](const Context&) { return inner_->WithLegacy(); });
  }
  std::shared_ptr<kube::RestClient> RESTClient() override {
    return Observe(*observer_, Context::Background(), Method::kRESTClient,
                   [&](const Context&) { return inner_->RESTClient(); });
  }
  Result<json> OpenAPISchema(const Context& ctx) override {
    return Observe(*observer_, ctx, Method::kOpenAPISchema,
                   [&](const Context& c) { return inner_->OpenAPISchema(c); });
  }
  Result<std::vector<APIGroup>> ServerGroups(const Context& ctx) override {
    return Observe(*observer_, ctx, Method::kServerGroups,
                   [&](const Context& c) { return inner_->ServerGroups(c); });
  }
  Result<APIResourceList> ServerResourcesForGroupVersion(const Context& ctx,
                                                         std::string_view gv) override {
    return Observe(*observer_, ctx, Method::kServerResourcesForGroupVersion,
                   [&](const Context& c) { return inner_->ServerResourcesForGroupVersion(c, gv); });
  }
  DiscoveredResources ServerGroupsAndResources(const Context& ctx) override {
    // The return type is not a Result: lists and error travel in one struct, so a caller can
    // receive resources and an error from the same call.
    return Observe(*observer_, ctx, Method::kServerGroupsAndResources,
                   [&](const Context& c) { return inner_->ServerGroupsAndResources(c); });
  }
  DiscoveredResources ServerPreferredResources(const Context& ctx) override {
    return Observe(*observer_, ctx, Method::kServerPreferredResources,
                   [&](const Context& c) { return inner_->ServerPreferredResources(c); });
  }
  DiscoveredResources ServerPreferredNamespacedResources(const Context& ctx) override {
    return Observe(*observer_, ctx, Method::kServerPreferredNamespacedResources,
                   [&](const Context& c) { return inner_->ServerPreferredNamespacedResources(c); });
  }
  Result<kube::VersionInfo> ServerVersion(const Context& ctx) override {
    return Observe(*observer_, ctx, Method::kServerVersion,
                   [&](const Context& c) { return inner_->ServerVersion(c); });
  }

 private:
  const std::shared_ptr<DiscoveryInterface> inner_;
  const std::shared_ptr<const Observer> observer_;
};

// Makes the observer of one resource client handed out by a group: called on every accessor
// call, nothing is cached.
using ResourceObserverFactory = std::function<std::shared_ptr<const Observer>(
    const GroupRow& group, const ResourceRow& row, std::string_view ns)>;

// Wraps resource clients as they are asked for. Two calls with the same index and namespace give
// two wrappers and two observers, so callers that use a resource often may want to keep the
// client.
class LayeredGroup final : public GroupClient {
 public:
  LayeredGroup(std::shared_ptr<GroupClient> inner, ResourceObserverFactory factory)
      : inner_(std::move(inner)), factory_(std::move(factory)) {}
  const GroupRow& Group() const override { return inner_->Group(); }
  std::shared_ptr<ResourceClient> Resource(size_t index, std::string_view ns) const override {
    auto client = inner_->Resource(index, ns);
    // The index selects both the inner client and its row in the table, so it must be below the
    // size of group.resources. The row tells the factory the kind and whether the resource is
    // namespaced.
    const GroupRow& group = inner_->Group();
    return WrapResource(std::move(client), factory_(group, group.resources[index], ns));
  }
  // Handed out unwrapped, so requests sent directly through the REST client bypass this layer.
  std::shared_ptr<kube::RestClient> RESTClient() const override { return inner_->RESTClient(); }

 private:
  const std::shared_ptr<GroupClient> inner_;
  const ResourceObserverFactory factory_;
};

// The discovery client wrapped once; each group wrapped once when first asked for, so a group
// nothing uses is neither built below nor wrapped. The result never changes.
std::shared_ptr<Clientset> Layer(const std::shared_ptr<Clientset>& inner,
                                 const ResourceObserverFactory& resources,
                                 std::shared_ptr<const Observer> discovery) {
  // The table is the inner clientset's own, so group and resource indexes mean the same at each
  // layer.
  return NewLazyClientset(
      inner->Table(), WrapDiscovery(inner->Discovery(), std::move(discovery)),
      [inner, resources](size_t index) -> std::shared_ptr<GroupClient> {
        // Runs after Layer has returned, which is why the lambda copies inner and resources, both
        // of them reference parameters. The copy of inner also keeps the wrapped clientset alive
        // for as long as the new one can build groups.
        return std::make_shared<LayeredGroup>(inner->Group(index), resources);
      });
}

}  // namespace

std::shared_ptr<const Observer> MetricsObserver(std::shared_ptr<const metrics::Recorder> recorder) {
  return std::make_shared<Metrics>(std::move(recorder));
}

std::shared_ptr<const Observer> TracingObserver(std::string client, std::string kind) {
  return std::make_shared<Tracing>(std::move(client), std::move(kind));
}

// The layer of an empty logger: it only forwards.
class Silent final : public Observer {
 public:
  // Leaves the operation unnamed because nothing is recorded; the context and the error pass
  // through unchanged.
  Error Around(const Context& ctx, const Operation&,
               const std::function<Error(const Context&)>& call) const override {
    return call(ctx);
  }
};

// Returns an observer in both cases and not a null pointer, because the wrappers dereference
// theirs without a check.
std::shared_ptr<const Observer> LoggingObserver(OptionalLogger logger) {
  if (!logger) {
    return std::make_shared<Silent>();
  }
  // Moves the logger out of the optional; the check above guarantees there is one.
  return std::make_shared<Logging>(*std::move(logger));
}

// Neither pointer may be null: the wrapper dereferences the client and the observer on use and
// does not test them.
std::shared_ptr<ResourceClient> WrapResource(std::shared_ptr<ResourceClient> inner,
                                             std::shared_ptr<const Observer> observer) {
  return std::make_shared<Resource>(std::move(inner), std::move(observer));
}

// The same precondition as WrapResource holds for both pointers.
std::shared_ptr<DiscoveryInterface> WrapDiscovery(std::shared_ptr<DiscoveryInterface> inner,
                                                  std::shared_ptr<const Observer> observer) {
  return std::make_shared<Discovery>(std::move(inner), std::move(observer));
}

ClientsetOption WithMetrics(std::shared_ptr<metrics::MetricsConfigManager> manager,
                            metrics::ClientType client_type) {
  // The client type is copied into a string the option owns, since the option can be applied long
  // after this call. The manager is shared with each recorder made later.
  return [manager, type = std::string(client_type)](std::shared_ptr<Clientset> inner) {
    // Resources get a recorder per accessor call, while discovery gets a single one, made when the
    // option is applied, with \"Discovery\" as its kind.
    return Layer(
        inner,
        [manager, type](const GroupRow&, const ResourceRow& row, std::string_view ns) {
          // The row decides the recorder. A namespaced kind such as \"Pod\" asked for in
          // \"default\" is recorded with that namespace; a cluster-scoped kind such as \"Node\"
          // takes the other branch and ns is ignored.
          return MetricsObserver(
              row.namespaced ? metrics::NamespacedClientQueryRecorder(manager, ns, row.kind, type)
                             : metrics::ClusteredClientQueryRecorder(manager, row.kind, type));
        },
        MetricsObserver(metrics::ClusteredClientQueryRecorder(manager, "Discovery", type)));
  };
}

ClientsetOption WithTracing() {
  return [](std::shared_ptr<Clientset> inner) {
    // Discovery uses the fixed client name \"Discovery\"; resources take theirs from the group
    // that owns them.
    return Layer(
        inner,
        [](const GroupRow& group, const ResourceRow& row, std::string_view) {
          // The group's accessor is the client part of the span name and the row's kind the second
          // part. Both are copied into strings because the observer keeps them. The namespace does
          // not enter the span.
          return TracingObserver(std::string(group.accessor), std::string(row.kind));
        },
        TracingObserver("Discovery", ""));
  };
}

ClientsetOption WithLogging(OptionalLogger logger) {
  // The logger is copied into the option and again into the factory, so neither depends on the
  // caller's variable.
  return [logger](std::shared_ptr<Clientset> inner) {
    return Layer(
        inner,
        [logger](const GroupRow& group, const ResourceRow& row,
                 std::string_view ns) -> std::shared_ptr<const Observer> {
          // An empty logger still produces a layer, but one whose observers merely forward. The
          // test is needed before the dereference below.
          if (!logger) {
            return LoggingObserver(std::nullopt);
          }
          // Adds the accessor names of the group and the resource, not the kind that metrics and
          // tracing use.
          auto log = logger->WithValues("group", group.accessor, "resource", row.accessor);
          // The namespace is added for namespaced rows only, so lines of cluster-scoped resources
          // lack the key instead of showing an empty value.
          return LoggingObserver(row.namespaced ? log.WithValues("namespace", ns) : log);
        },
        LoggingObserver(logger ? OptionalLogger(logger->WithValues("group", "Discovery"))
                               : std::nullopt));
  };
}

}  // namespace velmora::pkg::clients::instrumented
