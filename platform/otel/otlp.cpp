/*
 * Connects the SDK's exporters to a gRPC sink that lives in a shared library opened at run time.
 * NewOtlpClient loads that module on first use and wraps the sink it makes in a client; the span
 * and metric exporters forward to that client and may share it. Contexts become system-clock
 * deadlines on the way in, and the sink's error texts become Errors on the way out.
 */
#include "platform/otel/otlp.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>

namespace velmora::platform::otel {
namespace {

// Loaded once and kept for the life of the process: its code may run until exit.
Result<const OtlpModule*> LoadModule() {
  // Held for the whole load, so callers arriving together wait for one attempt. Only success is
  // remembered: after a failure the next call tries again.
  static std::mutex mu;
  static const OtlpModule* loaded = nullptr;
  std::lock_guard lock(mu);
  if (loaded != nullptr) {
    return loaded;
  }
  std::vector<std::string> candidates;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    // An executable at /opt/app/bin/server gives /opt/app/lib. If the link cannot be read, only
    // the library path is searched.
    candidates.push_back((exe.parent_path().parent_path() / "lib" / kOtlpModuleFile).string());
  }
  candidates.emplace_back(kOtlpModuleFile);
  std::string failures;
  for (const std::string& path : candidates) {
    // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of an export.
    // RTLD_LOCAL keeps the module's symbols from serving libraries loaded later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      // Reading dlerror clears it, so the text is fetched once; it may be null.
      const char* why = dlerror();
      failures += failures.empty() ? "" : "; ";
      failures += why ? why : path;
      continue;
    }
    auto entry = reinterpret_cast<const OtlpModule* (*)()>(dlsym(handle, kOtlpModuleSymbol));
    const OtlpModule* module = entry ? entry() : nullptr;
    // The version is compared before new_sink is touched, because a module of another version may
    // lay the struct out differently.
    if (module == nullptr || module->version != kOtlpModuleVersion || module->new_sink == nullptr) {
      failures += failures.empty() ? "" : "; ";
      failures += path + ": not a matching OTLP export module";
      continue;
    }
    loaded = module;
    return loaded;
  }
  return Fail(Error("cannot load the OTLP export module: " + failures));
}

// The context's deadline is on another clock, so the time left is carried over instead of the time
// point: with 3 seconds left, the result is the system time plus 3 seconds. A deadline already
// past gives a time in the past.
std::chrono::system_clock::time_point SystemDeadline(const Context& ctx) {
  // Without a deadline a call still ends: ten seconds is the OTLP exporters' usual time-out.
  const auto remaining =
      ctx.Deadline() ? *ctx.Deadline() - Clock::now() : Clock::duration(std::chrono::seconds(10));
  return std::chrono::system_clock::now() +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(remaining);
}

class Client final : public OtlpClient {
 public:
  explicit Client(std::unique_ptr<OtlpSink> sink) : sink_(std::move(sink)) {}
  // May follow an explicit Shutdown, so the sink has to accept a second one.
  ~Client() override { sink_->Shutdown(); }

  Error ExportSpans(const Context& ctx, const std::vector<SpanData>& spans) override {
    return Call(ctx, [&](auto deadline) { return sink_->ExportSpans(spans, deadline); });
  }

  Error ExportMetrics(const Context& ctx, const ResourceMetrics& metrics) override {
    return Call(ctx, [&](auto deadline) { return sink_->ExportMetrics(metrics, deadline); });
  }

  void Shutdown() override { sink_->Shutdown(); }

 private:
  // A context that has already ended returns its error without reaching the sink. After that only
  // the deadline goes along. An empty text from the sink means success.
  template <class Fn>
  Error Call(const Context& ctx, Fn fn) {
    if (Error err = ctx.Err()) {
      return err;
    }
    std::string err = fn(SystemDeadline(ctx));
    return err.empty() ? Error() : Error(std::move(err));
  }

  const std::unique_ptr<OtlpSink> sink_;
};

class SpanExporterImpl final : public SpanExporter {
 public:
  explicit SpanExporterImpl(std::shared_ptr<OtlpClient> client) : client_(std::move(client)) {}
  Error Export(const Context& ctx, const std::vector<SpanData>& spans) override {
    return client_->ExportSpans(ctx, spans);
  }
  Error Shutdown(const Context&) override {
    // Ends the client itself, and with it the exports of any other exporter that shares it.
    client_->Shutdown();
    return {};
  }

 private:
  const std::shared_ptr<OtlpClient> client_;
};

class MetricExporterImpl final : public MetricExporter {
 public:
  explicit MetricExporterImpl(std::shared_ptr<OtlpClient> client) : client_(std::move(client)) {}
  Error Export(const Context& ctx, const ResourceMetrics& metrics) override {
    // With nothing to send, success is reported without a call to the collector.
    if (metrics.scopes.empty()) {
      return {};
    }
    return client_->ExportMetrics(ctx, metrics);
  }
  Error Shutdown(const Context&) override {
    client_->Shutdown();
    return {};
  }

 private:
  const std::shared_ptr<OtlpClient> client_;
};

}  // namespace

std::string NormalizeGrpcTarget(std::string_view endpoint) {
  // "[collector]:4317" becomes "collector:4317", while "[::1]:4317" keeps its brackets. A text
  // without a closing bracket is returned as it came.
  if (endpoint.size() < 2 || endpoint.front() != '[') {
    return std::string(endpoint);
  }
  size_t close = endpoint.find(']');
  if (close == std::string_view::npos) {
    return std::string(endpoint);
  }
  std::string_view host = endpoint.substr(1, close - 1);
  // Only an IPv6 literal holds a colon.
  if (host.find(':') != std::string_view::npos) {
    return std::string(endpoint);
  }
  return std::string(host) + std::string(endpoint.substr(close + 1));
}

Result<std::shared_ptr<OtlpClient>> NewOtlpClient(const OtlpOptions& options) {
  auto module = LoadModule();
  if (!module) {
    return Fail(module.error());
  }
  OtlpChannelOptions channel{NormalizeGrpcTarget(options.endpoint), options.insecure,
                             options.root_certs_pem};
  std::string error;
  OtlpSink* sink = (*module)->new_sink(channel, &error);
  if (sink == nullptr) {
    return Fail(Error(error));
  }
  // The module hands over a raw pointer; from here on the client owns the sink.
  return std::make_shared<Client>(std::unique_ptr<OtlpSink>(sink));
}

std::shared_ptr<SpanExporter> NewOtlpSpanExporter(std::shared_ptr<OtlpClient> client) {
  return std::make_shared<SpanExporterImpl>(std::move(client));
}

}  // namespace velmora::platform::otel

namespace velmora::platform::otel {

std::shared_ptr<MetricExporter> NewOtlpMetricExporter(std::shared_ptr<OtlpClient> client) {
  return std::make_shared<MetricExporterImpl>(std::move(client));
}

}  // namespace velmora::platform::otel
