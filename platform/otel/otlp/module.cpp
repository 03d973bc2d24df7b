// The OTLP/gRPC export module: converts the SDK's data to the OTLP messages and sends them.
// Built as its own shared library; see otlp_module.h.
#include <grpcpp/grpcpp.h>

#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "metrics_service.grpc.pb.h"
#include "platform/otel/otlp_module.h"
#include "trace_service.grpc.pb.h"

namespace velmora::platform::otel {
namespace {

namespace common = opentelemetry::proto::common::v1;
namespace trace = opentelemetry::proto::trace::v1;
namespace metrics = opentelemetry::proto::metrics::v1;
namespace collector_trace = opentelemetry::proto::collector::trace::v1;
namespace collector_metrics = opentelemetry::proto::collector::metrics::v1;

// Types are matched exactly, so a bool is not sent as an integer. The last branch takes whatever
// remains, so a new alternative in the variant needs a branch of its own.
void Fill(const KeyValue& kv, common::KeyValue* out) {
  out->set_key(kv.key);
  common::AnyValue* v = out->mutable_value();
  std::visit(
      [v](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::string>) {
          v->set_string_value(value);
        } else if constexpr (std::is_same_v<T, bool>) {
          v->set_bool_value(value);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          v->set_int_value(value);
        } else {
          v->set_double_value(value);
        }
      },
      kv.value);
}

// A template because the attribute lists of different messages all pass through here. It appends
// and does not clear, so the target should be a fresh message.
template <class Repeated>
void Fill(const Attributes& attrs, Repeated* out) {
  for (const KeyValue& kv : attrs) {
    Fill(kv, out->Add());
  }
}

// Ids go out as raw bytes, not as hex text. The explicit length matters: an id may contain zero
// bytes, which would otherwise end the string early.
template <size_t N>
std::string Bytes(const std::array<uint8_t, N>& id) {
  return std::string(reinterpret_cast<const char*>(id.data()), N);
}

void Fill(const SpanData& s, trace::Span* out) {
  out->set_trace_id(Bytes(s.trace_id));
  out->set_span_id(Bytes(s.span_id));
  out->set_trace_state(s.trace_state);
  // A root span has no parent, and OTLP expresses that by leaving the field empty rather than by
  // sending zeros.
  if (!IsZero(s.parent_span_id)) {
    out->set_parent_span_id(Bytes(s.parent_span_id));
  }
  out->set_name(s.name);
  // The kind is passed on by its number, so the SDK's enum has to keep the same values as OTLP's.
  // The status code below depends on this too.
  out->set_kind(static_cast<trace::Span::SpanKind>(static_cast<int>(s.kind)));
  out->set_start_time_unix_nano(s.start_unix_nano);
  out->set_end_time_unix_nano(s.end_unix_nano);
  Fill(s.attributes, out->mutable_attributes());
  for (const SpanEvent& e : s.events) {
    trace::Span::Event* event = out->add_events();
    event->set_time_unix_nano(e.time_unix_nano);
    event->set_name(e.name);
    Fill(e.attributes, event->mutable_attributes());
  }
  out->mutable_status()->set_code(
      static_cast<trace::Status::StatusCode>(static_cast<int>(s.status)));
  out->mutable_status()->set_message(s.status_message);
  out->set_flags(s.flags);
}

void Fill(const Exemplar& e, metrics::Exemplar* out) {
  Fill(e.filtered_attributes, out->mutable_filtered_attributes());
  out->set_time_unix_nano(e.time_unix_nano);
  // The value is one of two fields in OTLP, so an integer stays an integer and is not rounded
  // through a double.
  if (const auto* i = std::get_if<int64_t>(&e.value)) {
    out->set_as_int(*i);
  } else {
    out->set_as_double(std::get<double>(e.value));
  }
  out->set_trace_id(Bytes(e.trace_id));
  out->set_span_id(Bytes(e.span_id));
}

void Fill(const NumberPoint& p, metrics::NumberDataPoint* out) {
  Fill(p.attributes, out->mutable_attributes());
  out->set_start_time_unix_nano(p.start_unix_nano);
  out->set_time_unix_nano(p.time_unix_nano);
  if (const auto* i = std::get_if<int64_t>(&p.value)) {
    out->set_as_int(*i);
  } else {
    out->set_as_double(std::get<double>(p.value));
  }
  for (const Exemplar& e : p.exemplars) {
    Fill(e, out->add_exemplars());
  }
}

void Fill(const MetricData& m, metrics::Metric* out) {
  out->set_name(m.name);
  out->set_description(m.description);
  out->set_unit(m.unit);
  // The kind decides which of the metric's alternative payloads is set, and also which list is
  // read: `points` for sums and gauges, `histograms` for histograms.
  switch (m.kind) {
    case MetricDataKind::kSum: {
      metrics::Sum* sum = out->mutable_sum();
      // Cumulative means that each point covers everything since its start time, not just what
      // came after the previous export. Gauges carry no such mark.
      sum->set_aggregation_temporality(metrics::AGGREGATION_TEMPORALITY_CUMULATIVE);
      sum->set_is_monotonic(m.monotonic);
      for (const NumberPoint& p : m.points) {
        Fill(p, sum->add_data_points());
      }
      break;
    }
    case MetricDataKind::kGauge: {
      metrics::Gauge* gauge = out->mutable_gauge();
      for (const NumberPoint& p : m.points) {
        Fill(p, gauge->add_data_points());
      }
      break;
    }
    case MetricDataKind::kHistogram: {
      metrics::Histogram* hist = out->mutable_histogram();
      hist->set_aggregation_temporality(metrics::AGGREGATION_TEMPORALITY_CUMULATIVE);
      for (const HistogramPoint& p : m.histograms) {
        metrics::HistogramDataPoint* point = hist->add_data_points();
        Fill(p.attributes, point->mutable_attributes());
        point->set_start_time_unix_nano(p.start_unix_nano);
        point->set_time_unix_nano(p.time_unix_nano);
        point->set_count(p.count);
        point->set_sum(p.sum);
        // Counts and bounds are sent as two parallel lists, with one more count than bounds:
        // bounds 0.5, 1, 10 go with counts such as 2, 1, 1, 1. The last count is for values above
        // the highest bound.
        for (uint64_t c : p.bucket_counts) {
          point->add_bucket_counts(c);
        }
        for (double b : p.bounds) {
          point->add_explicit_bounds(b);
        }
        for (const Exemplar& e : p.exemplars) {
          Fill(e, point->add_exemplars());
        }
      }
      break;
    }
  }
}

// Puts gRPC's numeric code before its text, as in "OTLP export failed: 4 Deadline Exceeded".
std::string Describe(const grpc::Status& status) {
  return "OTLP export failed: " + std::to_string(static_cast<int>(status.error_code())) + " " +
         status.error_message();
}

// Both stubs use one channel. Each call in progress is listed in active_, which lets Shutdown
// cancel it from another thread.
class Sink final : public OtlpSink {
 public:
  explicit Sink(std::shared_ptr<grpc::Channel> channel)
      : traces_(collector_trace::TraceService::NewStub(channel)),
        metrics_(collector_metrics::MetricsService::NewStub(channel)) {}

  std::string ExportSpans(const std::vector<SpanData>& spans,
                          std::chrono::system_clock::time_point deadline) override {
    collector_trace::ExportTraceServiceRequest request;
    // Spans arrive as a flat list and OTLP wants them nested by resource and scope, so these maps
    // remember the message opened for each. Resources are told apart by address: two equal ones in
    // separate objects get separate entries. The stored pointers stay good while the request
    // grows, as protobuf does not move submessages when it adds more.
    std::map<const Resource*, trace::ResourceSpans*> by_resource;
    std::map<std::tuple<const Resource*, std::string, std::string>, trace::ScopeSpans*> by_scope;
    for (const SpanData& s : spans) {
      // The lookup inserts a null pointer for a new key, which marks the first span of that
      // resource. Spans without a resource share the null key, and their entry gets no attributes.
      auto& rs = by_resource[s.resource.get()];
      if (rs == nullptr) {
        rs = request.add_resource_spans();
        if (s.resource) {
          Fill(s.resource->attributes, rs->mutable_resource()->mutable_attributes());
        }
      }
      // The resource is part of the key because one scope can occur under two resources and then
      // needs an entry in each.
      auto& ss = by_scope[{s.resource.get(), s.scope.name, s.scope.version}];
      if (ss == nullptr) {
        ss = rs->add_scope_spans();
        ss->mutable_scope()->set_name(s.scope.name);
        ss->mutable_scope()->set_version(s.scope.version);
      }
      Fill(s, ss->add_spans());
    }
    collector_trace::ExportTraceServiceResponse response;
    return Call(deadline,
                [&](grpc::ClientContext* ctx) { return traces_->Export(ctx, request, &response); });
  }

  std::string ExportMetrics(const ResourceMetrics& data,
                            std::chrono::system_clock::time_point deadline) override {
    collector_metrics::ExportMetricsServiceRequest request;
    // Metrics come already grouped, one resource with its scopes, so they are copied straight
    // across.
    metrics::ResourceMetrics* rm = request.add_resource_metrics();
    if (data.resource) {
      Fill(data.resource->attributes, rm->mutable_resource()->mutable_attributes());
    }
    for (const ScopeMetrics& scope : data.scopes) {
      metrics::ScopeMetrics* sm = rm->add_scope_metrics();
      sm->mutable_scope()->set_name(scope.scope.name);
      sm->mutable_scope()->set_version(scope.scope.version);
      for (const MetricData& m : scope.metrics) {
        Fill(m, sm->add_metrics());
      }
    }
    collector_metrics::ExportMetricsServiceResponse response;
    return Call(deadline, [&](grpc::ClientContext* ctx) {
      return metrics_->Export(ctx, request, &response);
    });
  }

  void Shutdown() override {
    // Setting the flag and cancelling under one lock leaves no gap: a call is either listed by now
    // and cancelled, or it sees the flag and does not start. Shutdown does not wait for the
    // cancelled calls to return.
    std::lock_guard lock(mu_);
    shut_down_ = true;
    for (grpc::ClientContext* ctx : active_) {
      ctx->TryCancel();
    }
  }

 private:
  // Blocks until the collector answers, the deadline passes or Shutdown cancels. It returns an
  // empty string on success.
  template <class Rpc>
  std::string Call(std::chrono::system_clock::time_point deadline, Rpc rpc) {
    grpc::ClientContext ctx;
    ctx.set_deadline(deadline);
    {
      std::lock_guard lock(mu_);
      if (shut_down_) {
        return "OTLP exporter is shut down";
      }
      active_.insert(&ctx);
    }
    // Runs without the lock, so that exports can overlap and Shutdown can get in to cancel them.
    grpc::Status status = rpc(&ctx);
    {
      std::lock_guard lock(mu_);
      // The context lives on this stack frame, so it has to leave the set before the method
      // returns, or Shutdown would reach a dead object.
      active_.erase(&ctx);
    }
    return status.ok() ? std::string() : Describe(status);
  }

  const std::unique_ptr<collector_trace::TraceService::Stub> traces_;
  const std::unique_ptr<collector_metrics::MetricsService::Stub> metrics_;
  std::mutex mu_;
  std::set<grpc::ClientContext*> active_;  // guarded by mu_
  bool shut_down_ = false;                 // guarded by mu_
};

// Returns a sink that the caller owns, or null with the reason in *error.
OtlpSink* NewSink(const OtlpChannelOptions& options, std::string* error) {
  std::shared_ptr<grpc::ChannelCredentials> creds;
  if (options.insecure) {
    creds = grpc::InsecureChannelCredentials();
  } else {
    grpc::SslCredentialsOptions ssl;
    // When this is empty, gRPC falls back to its default roots.
    ssl.pem_root_certs = options.root_certs_pem;
    creds = grpc::SslCredentials(ssl);
  }
  // Creating a channel does not connect it, so a collector that is down shows up as a failed
  // export and not here.
  auto channel = grpc::CreateChannel(options.target, creds);
  if (!channel) {
    *error = "cannot create a gRPC channel to " + options.target;
    return nullptr;
  }
  return new Sink(std::move(channel));
}

// The loader compares the version before it calls the function next to it.
const OtlpModule kModule{kOtlpModuleVersion, &NewSink};

}  // namespace
}  // namespace velmora::platform::otel

// C linkage keeps the name unmangled, so that dlsym can find it. The result points at static data
// and stays valid as long as the module is loaded.
extern "C" const velmora::platform::otel::OtlpModule* velmora_otlp_module() {
  return &velmora::platform::otel::kModule;
}
