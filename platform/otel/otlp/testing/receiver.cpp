/*
 * Runs an in-process gRPC server that records trace and metric export requests so that a test can
 * wait for them. Both services append a copy of each request to one shared Store under its mutex
 * and signal its condition variable. The Wait calls block on that variable and run the caller's
 * predicate on the stored vector. Requests pile up for the server's lifetime, so a predicate sees
 * all that came before the wait as well.
 */
#include "platform/otel/otlp/testing/receiver.h"

#include <grpcpp/grpcpp.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "metrics_service.grpc.pb.h"
#include "trace_service.grpc.pb.h"

namespace velmora::platform::otel::testing {
namespace {

namespace ct = opentelemetry::proto::collector::trace::v1;
namespace cm = opentelemetry::proto::collector::metrics::v1;

struct Store {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<ExportTraceServiceRequest> traces;     // guarded by mu
  std::vector<ExportMetricsServiceRequest> metrics;  // guarded by mu
};

class TraceService final : public ct::TraceService::Service {
 public:
  TraceService(Store& store, std::chrono::milliseconds delay) : store_(store), delay_(delay) {}
  grpc::Status Export(grpc::ServerContext* ctx, const ct::ExportTraceServiceRequest* request,
                      ct::ExportTraceServiceResponse*) override {
    // Waits before taking the lock, so a delayed export holds up neither the other service nor a
    // waiting test. A call cancelled meanwhile is still stored.
    Delay(ctx);
    std::lock_guard lock(store_.mu);
    store_.traces.push_back(*request);
    store_.changed.notify_all();
    return grpc::Status::OK;
  }

  void Delay(grpc::ServerContext* ctx) {
    auto end = std::chrono::steady_clock::now() + delay_;
    // Sleeps in 5 ms steps so that a cancelled call frees its handler thread soon instead of after
    // the whole delay. With a delay of 0 the loop body never runs.
    while (std::chrono::steady_clock::now() < end && !ctx->IsCancelled()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  Store& store_;
  const std::chrono::milliseconds delay_;
};

class MetricsService final : public cm::MetricsService::Service {
 public:
  MetricsService(Store& store, std::chrono::milliseconds delay) : store_(store), delay_(delay) {}
  grpc::Status Export(grpc::ServerContext* ctx, const cm::ExportMetricsServiceRequest* request,
                      cm::ExportMetricsServiceResponse*) override {
    auto end = std::chrono::steady_clock::now() + delay_;
    while (std::chrono::steady_clock::now() < end && !ctx->IsCancelled()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard lock(store_.mu);
    store_.metrics.push_back(*request);
    store_.changed.notify_all();
    return grpc::Status::OK;
  }

 private:
  Store& store_;
  const std::chrono::milliseconds delay_;
};

class Server final : public Receiver {
 public:
  explicit Server(const ReceiverOptions& options)
      : traces_(store_, options.delay), metrics_(store_, options.delay) {
    std::shared_ptr<grpc::ServerCredentials> creds;
    // The certificate alone selects TLS; a key without one is ignored.
    if (!options.cert_pem.empty()) {
      grpc::SslServerCredentialsOptions ssl;
      ssl.pem_key_cert_pairs.push_back({options.key_pem, options.cert_pem});
      creds = grpc::SslServerCredentials(ssl);
    } else {
      creds = grpc::InsecureServerCredentials();
    }
    grpc::ServerBuilder builder;
    // Port 0 lets the system pick a free port, which gRPC writes to port_ during BuildAndStart.
    builder.AddListeningPort("127.0.0.1:0", creds, &port_);
    builder.RegisterService(&traces_);
    builder.RegisterService(&metrics_);
    server_ = builder.BuildAndStart();
  }

  // A deadline of now cancels calls still in flight, which also ends the delay loops through
  // IsCancelled.
  ~Server() override { server_->Shutdown(std::chrono::system_clock::now()); }

  int port() const override { return port_; }

  bool WaitForTraces(const std::function<bool(const std::vector<ExportTraceServiceRequest>&)>& pred,
                     std::chrono::milliseconds timeout) override {
    std::unique_lock lock(store_.mu);
    // The predicate runs with mu held, so it must not call a Wait method of this receiver. It is
    // checked before the first wait and again at the timeout, and its last result is returned.
    return store_.changed.wait_for(lock, timeout, [&] { return pred(store_.traces); });
  }

  bool WaitForMetrics(
      const std::function<bool(const std::vector<ExportMetricsServiceRequest>&)>& pred,
      std::chrono::milliseconds timeout) override {
    std::unique_lock lock(store_.mu);
    return store_.changed.wait_for(lock, timeout, [&] { return pred(store_.metrics); });
  }

 private:
  Store store_;
  TraceService traces_;
  MetricsService metrics_;
  int port_ = 0;
  // Declared last so that it is destroyed first, while the services and the store its handlers use
  // still exist.
  std::unique_ptr<grpc::Server> server_;
};

}  // namespace

std::unique_ptr<Receiver> StartReceiver(const ReceiverOptions& options) {
  return std::make_unique<Server>(options);
}

}  // namespace velmora::platform::otel::testing
