/*
 * Sends requests through the traced transport to a local HTTP server that records the traceparent
 * header of every GET it answers. The fixture installs a global provider and propagator, then
 * builds a client transport from a REST configuration carrying TracedTransportWrapper. The tests
 * compare the exported spans with the headers the server saw, inside and outside a span, and then
 * stack a second traced transport on the fixture's.
 */
#include "pkg/tracing/transport.h"

#include <gtest/gtest.h>

#include <mutex>

#include "pkg/tracing/tracing.h"
#include "platform/kube/testing/test_server.h"
#include "platform/otel/in_memory_exporter.h"
#include "platform/otel/propagation.h"
#include "platform/otel/sdk_trace.h"

namespace velmora::pkg::tracing {
namespace {

namespace otel = platform::otel;
namespace kube = platform::kube;

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    otel::SetTracerProvider(provider_);
    // Without a propagator that writes the trace context, the server would have no traceparent to
    // record.
    otel::SetTextMapPropagator(otel::NewCompositePropagator(
        {otel::NewTraceContextPropagator(), otel::NewBaggagePropagator()}));
    server_->server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      // The handler runs on a server thread while the test reads the list through Traceparents, so
      // both take the lock.
      std::lock_guard lock(mu_);
      // A missing header reads as an empty string, so an untraced request still adds an entry.
      traceparents_.push_back(req.get_header_value("traceparent"));
      res.status = req.path == "/missing" ? 404 : 200;
      res.set_content("{}", "application/json");
    });
    server_->Start();
    config_.host = server_->url();
    config_.qps = -1;
    // The wrapper has to be in the configuration before TransportFor builds the transport from it.
    config_.wrap_transport.push_back(TracedTransportWrapper());
    auto transport = kube::TransportFor(config_);
    ASSERT_TRUE(transport) << transport.error().message();
    transport_ = *transport;
  }
  void TearDown() override {
    // The provider and propagator are process-wide, so they are cleared to keep one test from
    // affecting the next.
    otel::SetTracerProvider(nullptr);
    otel::SetTextMapPropagator(nullptr);
  }

  Result<kube::HttpResponse> Get(const Context& ctx, const std::string& path) {
    kube::HttpRequest request{"GET", server_->url() + path};
    return transport_->RoundTrip(ctx, request);
  }

  std::vector<std::string> Traceparents() {
    std::lock_guard lock(mu_);
    return traceparents_;
  }

  std::shared_ptr<otel::InMemorySpanExporter> exporter_ =
      std::make_shared<otel::InMemorySpanExporter>();
  std::shared_ptr<otel::SdkTracerProvider> provider_ =
      otel::NewSdkTracerProvider({.processors = {otel::NewSimpleSpanProcessor(exporter_)}});
  std::unique_ptr<kube::testing::TestServer> server_ = kube::testing::TestServer::Http();
  kube::RestConfig config_;
  std::shared_ptr<kube::Transport> transport_;
  std::mutex mu_;
  std::vector<std::string> traceparents_;  // guarded by mu_
};

TEST_F(TransportTest, RequestsInsideASpanGetAClientSpanAndATraceparent) {
  auto [ctx, root] = StartSpan(Context::Background(), "test", "root");
  auto ok = Get(ctx, "/api/v1/pods?labelSelector=a%3Db");
  ASSERT_TRUE(ok) << ok.error().message();
  auto missing = Get(ctx, "/missing");
  // A 404 is a successful round trip; only the span's status shows the failure.
  ASSERT_TRUE(missing);
  root->End();

  auto spans = exporter_->GetSpans();
  ASSERT_EQ(spans.size(), 3u);
  // Spans come in the order they ended: the pods request, the missing one, then the root at index
  // 2.
  const otel::SpanData& span = spans[0];
  EXPECT_EQ(span.name, "HTTP GET /api/v1/pods");
  EXPECT_EQ(span.kind, otel::SpanKind::kClient);
  EXPECT_EQ(span.parent_span_id, spans[2].span_id);
  EXPECT_EQ(span.status, otel::StatusCode::kUnset);
  EXPECT_EQ(spans[1].name, "HTTP GET /missing");
  EXPECT_EQ(spans[1].status, otel::StatusCode::kError);
  auto seen = Traceparents();
  ASSERT_EQ(seen.size(), 2u);
  // The traceparent format is version, trace id, parent span id and flags, where 01 means sampled.
  // The parent id is the client span's own, not the root's.
  EXPECT_EQ(seen[0], "00-" + otel::ToHex(span.trace_id) + "-" + otel::ToHex(span.span_id) + "-01");
}

TEST_F(TransportTest, RequestsOutsideASpanPassThroughUntraced) {
  ASSERT_TRUE(Get(Context::Background(), "/api/v1/pods"));
  EXPECT_TRUE(exporter_->GetSpans().empty());
  // One empty entry proves that the request arrived and that no header was injected.
  EXPECT_EQ(Traceparents(), (std::vector<std::string>{""}));
}

TEST_F(TransportTest, CallerOptionsComeAfterThePackageFormatter) {
  // The URL has a port, a query and a fragment, none of which may reach the span name.
  kube::HttpRequest request{"DELETE", "https://h:6443/apis/x/v1/ns/y?dryRun=All#frag"};
  EXPECT_EQ(FormatSpanName(request), "HTTP DELETE /apis/x/v1/ns/y");
  auto traced = Transport(
      transport_,
      {WithSpanNameFormatter([](const kube::HttpRequest& r) { return "custom " + r.method; }),
       WithFilter(RequestFilterIsInSpan),
       WithFilter([](const Context&, const kube::HttpRequest& r) {
         return r.url.find("skip") == std::string::npos;
       })});
  auto [ctx, root] = StartSpan(Context::Background(), "test", "root");
  kube::HttpRequest skipped{"GET", server_->url() + "/skip"};
  ASSERT_TRUE(traced->RoundTrip(ctx, skipped));
  kube::HttpRequest named{"GET", server_->url() + "/x"};
  ASSERT_TRUE(traced->RoundTrip(ctx, named));
  root->End();
  auto spans = exporter_->GetSpans();
  // The inner transport of the fixture traces each request too; the outer one skipped "/skip".
  std::vector<std::string> names;
  for (const auto& s : spans) {
    names.push_back(s.name);
  }
  // For "/skip" the outer filter refuses, so only the inner span exists. For "/x" the inner span
  // is nested in "custom GET" and ends before it. The root ends last.
  EXPECT_EQ(names,
            (std::vector<std::string>{"HTTP GET /skip", "HTTP GET /x", "custom GET", "root"}));
}

}  // namespace
}  // namespace velmora::pkg::tracing
