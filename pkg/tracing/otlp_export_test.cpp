// Export to a collector stand-in over loopback gRPC, plain and TLS.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pkg/tracing/config.h"
#include "pkg/tracing/tracing.h"
#include "pkg/tracing/transport.h"
#include "platform/kube/testing/test_certs.h"
#include "platform/otel/otlp/testing/receiver.h"
#include "platform/otel/propagation.h"
#include "tools/local-apiserver/api.h"
#include "tools/local-apiserver/server.h"

namespace velmora::pkg::tracing {
namespace {

namespace otel = platform::otel;
namespace kube = platform::kube;
using otel::testing::ExportTraceServiceRequest;
using otel::testing::Receiver;
using Requests = std::vector<ExportTraceServiceRequest>;

// Returns the first match. The marker tells a missing key from one whose string value is empty.
std::string StringAttr(const auto& attrs, const std::string& key) {
  for (const auto& kv : attrs) {
    if (kv.key() == key) {
      return kv.value().string_value();
    }
  }
  return "<absent>";
}

// Sums over all requests, since the exporter may spread spans over several batches, and within
// each over its resources and scopes.
size_t SpanCount(const Requests& requests) {
  size_t n = 0;
  for (const auto& r : requests) {
    for (const auto& rs : r.resource_spans()) {
      for (const auto& ss : rs.scope_spans()) {
        n += static_cast<size_t>(ss.spans_size());
      }
    }
  }
  return n;
}

// Runs the exporter against a local API server and a client whose requests are traced. A test
// starts a receiver, calls NewTraceConfig with its address, then lets TraceOneRequest produce two
// spans: the root and the HTTP request beneath it. Its shutdown pushes them out, so the receiver
// can be checked right afterwards.
class OtlpExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = tools::local_apiserver::Server::Start({});
    ASSERT_TRUE(server) << server.error().message();
    apiserver_ = std::move(*server);
    // The tests fetch this namespace as their traced request, and the CA secret is stored in it.
    nlohmann::json ns = {
        {"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "velmora"}}}};
    ASSERT_TRUE(apiserver_->Create(ns));
    config_.host = apiserver_->url();
    config_.qps = -1;
    // Added before the client is built from config_; the HTTP span that the tests expect comes
    // from this wrapper.
    config_.wrap_transport.push_back(TracedTransportWrapper());
    auto client = clients::KubeClientset::NewForConfig(config_);
    ASSERT_TRUE(client) << client.error().message();
    client_.emplace(std::move(*client));
  }

  // The provider and propagator are process globals, so without this reset the next test would
  // start with those of the last one.
  void TearDown() override {
    otel::SetTracerProvider(nullptr);
    otel::SetTextMapPropagator(nullptr);
  }

  // Call it before NewTraceConfig, which fetches the secret once while building the exporter.
  // Kubernetes carries secret data as base64, hence the encoding.
  void AddCASecret(const std::string& pem) {
    nlohmann::json secret = {{"apiVersion", "v1"},
                             {"kind", "Secret"},
                             {"metadata", {{"name", "collector-ca"}, {"namespace", "velmora"}}},
                             {"data", {{"ca.pem", tools::local_apiserver::EncodeBase64(pem)}}}};
    ASSERT_TRUE(apiserver_->Create(secret));
  }

  // A root span around one traced API request, then the shutdown function; returns how long
  // the shutdown took.
  Clock::duration TraceOneRequest(const ShutdownFunc& shutdown) {
    auto [ctx, root] = StartSpan(Context::Background(), "test", "root");
    auto got = client_->CoreV1().Namespaces()->Get(ctx, "velmora", {});
    EXPECT_TRUE(got) << got.error().message();
    // A span is handed to the exporter when it ends, so the root must end before shutdown or it
    // would be missing from the export.
    root->End();
    const auto start = Clock::now();
    shutdown();
    return Clock::now() - start;
  }

  std::unique_ptr<tools::local_apiserver::Server> apiserver_;
  kube::RestConfig config_;
  std::optional<clients::KubeClientset> client_;
  const logging::Logger log_ = logging::WithName("tracing");
};

TEST_F(OtlpExportTest, PlainReceiverGetsTheSpansOfATracedRequest) {
  auto receiver = otel::testing::StartReceiver();
  auto shutdown = NewTraceConfig(log_, "velmora-test",
                                 "[127.0.0.1]:" + std::to_string(receiver->port()), "", *client_);
  ASSERT_TRUE(shutdown) << shutdown.error().message();
  TraceOneRequest(*shutdown);

  Requests got;
  // Waits for two spans, the root and the HTTP request. The predicate also copies what has
  // arrived, so the checks below can read it after the wait.
  ASSERT_TRUE(receiver->WaitForTraces(
      [&](const Requests& r) {
        got = r;
        return SpanCount(r) >= 2;
      },
      std::chrono::seconds(10)));
  // The checks look only at the first resource entry of the first request, so both spans are
  // expected there.
  const auto& rs = got.at(0).resource_spans(0);
  EXPECT_EQ(StringAttr(rs.resource().attributes(), "service.name"), "velmora-test");
  EXPECT_EQ(StringAttr(rs.resource().attributes(), "telemetry.sdk.language"), "cpp");
  // Names can serve as keys because the test makes one root span and one request, whose names
  // differ.
  std::map<std::string, opentelemetry::proto::trace::v1::Span> by_name;
  std::map<std::string, std::string> scope_of;
  for (const auto& ss : rs.scope_spans()) {
    for (const auto& s : ss.spans()) {
      by_name[s.name()] = s;
      scope_of[s.name()] = ss.scope().name();
    }
  }
  ASSERT_TRUE(by_name.contains("root"));
  ASSERT_TRUE(by_name.contains("HTTP GET /api/v1/namespaces/velmora"));
  const auto& http = by_name["HTTP GET /api/v1/namespaces/velmora"];
  // The same trace with the root as parent shows that the context passed to Get carried the span
  // down to the transport.
  EXPECT_EQ(http.parent_span_id(), by_name["root"].span_id());
  EXPECT_EQ(http.trace_id(), by_name["root"].trace_id());
  // Trace ids travel as raw bytes in OTLP: 128 bits, thus 16 bytes and not 32 hex digits.
  EXPECT_EQ(http.trace_id().size(), 16u);
  EXPECT_EQ(http.kind(), opentelemetry::proto::trace::v1::Span::SPAN_KIND_CLIENT);
  EXPECT_TRUE(by_name["root"].parent_span_id().empty());
  EXPECT_EQ(scope_of["root"], "test");
  EXPECT_EQ(scope_of["HTTP GET /api/v1/namespaces/velmora"], "velmora/http");
}

TEST_F(OtlpExportTest, TlsReceiverTrustedThroughTheSecretsAuthority) {
  // The server certificate is issued for the host used in the endpoint, as the TLS client checks
  // that name. Its authority is generated here and is known to the exporter only through the
  // secret, so spans arriving shows that the secret was used.
  auto pki = kube::testing::TestPKI::Generate({"127.0.0.1"});
  AddCASecret(pki.ca.cert);
  auto receiver = otel::testing::StartReceiver({pki.server.cert, pki.server.key});
  auto shutdown =
      NewTraceConfig(log_, "velmora-test", "127.0.0.1:" + std::to_string(receiver->port()),
                     "collector-ca", *client_);
  ASSERT_TRUE(shutdown) << shutdown.error().message();
  TraceOneRequest(*shutdown);
  EXPECT_TRUE(receiver->WaitForTraces([](const Requests& r) { return SpanCount(r) >= 2; },
                                      std::chrono::seconds(10)));
}

TEST_F(OtlpExportTest, MissingSecretFallsBackToTlsNeverPlaintext) {
  auto receiver = otel::testing::StartReceiver();  // plaintext: a TLS client cannot reach it
  auto shutdown =
      NewTraceConfig(log_, "velmora-test", "127.0.0.1:" + std::to_string(receiver->port()),
                     "absent", *client_, std::chrono::milliseconds(1500));
  ASSERT_TRUE(shutdown) << shutdown.error().message();
  // Shutdown is limited to 1.5 seconds; the wider bound of 5 leaves room for a slow machine while
  // still catching a shutdown that hangs.
  EXPECT_LT(TraceOneRequest(*shutdown), std::chrono::seconds(5));
  // The shutdown has already returned, so a short wait is enough to see that nothing arrived.
  EXPECT_FALSE(receiver->WaitForTraces([](const Requests& r) { return !r.empty(); },
                                       std::chrono::milliseconds(200)));
}

TEST_F(OtlpExportTest, DownOrSlowReceiverDelaysNothingBeyondTheShutdownBound) {
  // The delay is far longer than every bound below, so any step that waited for the receiver's
  // answer would fail the test.
  auto slow = otel::testing::StartReceiver({.delay = std::chrono::seconds(30)});
  // The process's first request pays for setting up the transport (under the thread sanitizer
  // well over a second); made here, so that the bounds below measure only what the exporter adds.
  ASSERT_TRUE(client_->CoreV1().Namespaces()->Get(Context::Background(), "velmora", {}));
  // The first endpoint stands for a collector that is down, as nothing is expected to listen on
  // port 1; the second accepts the export but answers late.
  for (const std::string& endpoint :
       {std::string("127.0.0.1:1"), "127.0.0.1:" + std::to_string(slow->port())}) {
    // Each round installs a new provider in place of the previous one, which was shut down at the
    // end of its round.
    auto shutdown = NewTraceConfig(log_, "velmora-test", endpoint, "", *client_,
                                   std::chrono::milliseconds(500));
    ASSERT_TRUE(shutdown) << shutdown.error().message();
    auto [ctx, root] = StartSpan(Context::Background(), "test", "root");
    const auto start = Clock::now();
    ASSERT_TRUE(client_->CoreV1().Namespaces()->Get(ctx, "velmora", {}));
    root->End();
    // Measured before shutdown: making the request and ending its span must not wait for the
    // export.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << endpoint;
    // Traces a second request, then times the shutdown alone: limited to 500 milliseconds, with 3
    // seconds allowed.
    EXPECT_LT(TraceOneRequest(*shutdown), std::chrono::seconds(3)) << endpoint;
  }
}

}  // namespace
}  // namespace velmora::pkg::tracing
