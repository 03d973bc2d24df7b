/*
 * Runs InitMetrics end to end against a local API server and checks its results: the fields set
 * for each keyword, the text of a Prometheus scrape, the periodic refresh, the TLS key pair getter
 * and the OTLP push. The fixture's Init supplies the usual arguments, so a test states just the
 * switch, keyword, port and TLS inputs. InitMetrics changes process-wide state (the published
 * manager and the meter provider), so tests that install an SDK provider shut it down themselves
 * and TearDown clears both slots. A test that needs another context or refresh interval must set
 * ctx_ or load configuration_ before it calls Init.
 */
#include "pkg/metrics/init.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "pkg/logging/testing.h"
#include "platform/kube/informer/store.h"
#include "platform/kube/testing/test_server.h"
#include "platform/otel/otlp/testing/receiver.h"
#include "platform/otel/prometheus.h"
#include "tools/local-apiserver/api.h"
#include "tools/local-apiserver/server.h"

namespace velmora::pkg::metrics {
namespace {

namespace otel = platform::otel;
namespace kube = platform::kube;
const Context kBg = Context::Background();

class InitMetricsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT here makes gtest skip the test body, so bodies may dereference client_
    // unchecked. TearDown still runs then, and it uses nothing that SetUp made.
    auto server = tools::local_apiserver::Server::Start({});
    ASSERT_TRUE(server) << server.error().message();
    apiserver_ = std::move(*server);
    kube::RestConfig config;
    config.host = apiserver_->url();
    config.qps = -1;
    auto client = clients::KubeClientset::NewForConfig(config);
    ASSERT_TRUE(client);
    client_.emplace(std::move(*client));
  }
  void TearDown() override {
    // Passing null also clears the controller metrics that SetManager publishes beside the
    // manager.
    SetManager(nullptr);
    otel::SetMeterProvider(nullptr);
  }

  // Reads ctx_ and configuration_ at the time of the call. The collector host is fixed to
  // loopback, so for "grpc" the port alone picks the receiver.
  Result<InitResult> Init(bool disabled, std::string_view exporter, int port = 8000,
                          std::string_view tls_secret = "",
                          std::shared_ptr<const informers::secretInformer> tls = nullptr,
                          std::shared_ptr<const informers::secretInformer> ca = nullptr) {
    return InitMetrics(ctx_, disabled, exporter, port, "127.0.0.1", configuration_, "", *client_,
                       std::move(tls), std::move(ca), tls_secret, "", logging::WithName("metrics"));
  }

  // Declared before client_ and so destroyed after it: the client is gone before the server it
  // talks to.
  std::unique_ptr<tools::local_apiserver::Server> apiserver_;
  std::optional<clients::KubeClientset> client_;
  std::shared_ptr<config::MetricsConfiguration> configuration_ =
      config::NewDefaultMetricsConfiguration();
  Context ctx_ = kBg;
};

// The switch wins over the keyword: {true, "prometheus"} yields neither getter nor router. The
// keyword is matched by exact case, so "Prometheus" yields no router, yet the TLS getter is set
// whenever export is on.
TEST_F(InitMetricsTest, BranchesByExportSwitchAndKeyword) {
  struct Case {
    bool disabled;
    std::string keyword;
    bool getter, router;
  };
  for (const Case& c : {Case{true, "prometheus", false, false}, Case{false, "", true, false},
                        Case{false, "GRPC", true, false}, Case{false, "Prometheus", true, false},
                        Case{false, "prometheus", true, true}}) {
    auto got = Init(c.disabled, c.keyword);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_NE(got->manager, nullptr);
    // Compares pointers, so the published manager must be the very object returned, and each case
    // must have replaced the one before.
    EXPECT_EQ(GetManager(), got->manager);
    EXPECT_EQ(static_cast<bool>(got->tls_provider), c.getter) << c.keyword;
    EXPECT_EQ(got->router != nullptr, c.router) << c.keyword;
    // Null even for "prometheus": that SDK provider is reached through otel::GetMeterProvider()
    // instead. With the default configuration no refresh task starts either.
    EXPECT_EQ(got->provider, nullptr);
    EXPECT_EQ(got->refresh_task, nullptr);
    got->manager->RecordClientQueries(kBg, "get", "kubeclient", "Lease", "velmora");
    // The cast gives null when the installed provider is not an SDK one, and then there is nothing
    // to shut down. Shutdown returns an error that tests true, so false means success.
    if (auto sdk = std::dynamic_pointer_cast<otel::SdkMeterProvider>(otel::GetMeterProvider())) {
      ASSERT_FALSE(sdk->Shutdown(kBg));
    }
    // Reset inside the loop as well as in TearDown, so one case does not start with the provider
    // of the case before.
    otel::SetMeterProvider(nullptr);
  }
}

// "/metrics" over loopback, as the metrics server serves it.
TEST_F(InitMetricsTest, PrometheusScrapeHoldsTheRecordedQuery) {
  auto got = Init(false, "prometheus");
  ASSERT_TRUE(got) << got.error().message();
  got->manager->RecordClientQueries(kBg, "get", "kubeclient", "Lease", "velmora");
  got->manager->ControllerMetrics()->RecordRequeueIncrease(kBg, "ctl", 3);
  auto server = kube::testing::TestServer::Http();
  auto router = got->router;
  // The handler captures its own shared pointer, which keeps the router alive as long as the
  // server holds the handler. An empty reply means the router does not know the path, and becomes
  // the 404 checked below for "/other".
  server->server().Get(".*", [router](const httplib::Request& req, httplib::Response& res) {
    auto reply = router->Serve(req.path);
    if (!reply) {
      res.status = 404;
      return;
    }
    res.status = reply->status;
    res.set_content(reply->Text(), reply->content_type);
  });
  server->Start();
  httplib::Client http("127.0.0.1", server->port());
  auto res = http.Get("/metrics");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  // The counters are created without "_total"; the exposition adds it. Labels come out sorted by
  // key, so client_type precedes operation although RecordClientQueries passes operation first,
  // and the integer 3 is written as "3".
  for (const char* want :
       {"# TYPE velmora_client_queries_total counter\n",
        "velmora_client_queries_total{client_type=\"kubeclient\",operation=\"get\","
        "resource_kind=\"Lease\",resource_namespace=\"velmora\"} 1\n",
        "velmora_controller_requeue_total{controller_name=\"ctl\",num_requeues=\"3\"} 1\n",
        "# HELP velmora_info Velmora version information\n"}) {
    EXPECT_NE(res->body.find(want), std::string::npos) << want << "\n" << res->body;
  }
  // OpenTelemetry's Prometheus exporters usually add target_info to carry the resource attributes;
  // here it must be absent.
  EXPECT_EQ(res->body.find("target_info"), std::string::npos);
  EXPECT_EQ(http.Get("/other")->status, 404);
  std::dynamic_pointer_cast<otel::SdkMeterProvider>(otel::GetMeterProvider())->Shutdown(kBg);
}

TEST_F(InitMetricsTest, RefreshRestartsCountsAndKeepsOneRegistration) {
  logging::testing::Capture capture;
  // Restarts are counted from captured log lines, so logging has to be set up before Init starts
  // the refresh.
  ASSERT_FALSE(logging::Setup("json", "default", 4, true));
  // Must be loaded before Init, which decides there whether to start the refresh. At 50ms, three
  // restarts need about 150ms, far below the 10 second deadline.
  configuration_->Load(nlohmann::json{{"data", {{"metricsRefreshInterval", "50ms"}}}});
  ASSERT_EQ(configuration_->GetMetricsRefreshInterval(), std::chrono::milliseconds(50));
  auto [ctx, cancel] = WithCancel(kBg);
  ctx_ = ctx;
  auto got = Init(false, "prometheus");
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_NE(got->refresh_task, nullptr);
  // Counted on a provider that a later refresh replaces, so the value must be gone from the text
  // gathered below.
  got->manager->RecordClientQueries(kBg, "get", "kubeclient", "Lease", "velmora");
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  auto restarts = [&] {
    size_t n = 0;
    for (const auto& line : capture.Lines()) {
      n += line.find("restarted prometheus metrics") != std::string::npos;
    }
    return n;
  };
  while (restarts() < 3 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The loop also ends at the deadline, so this tells a timeout from three real restarts.
  ASSERT_GE(restarts(), 3u);
  const std::string text = otel::DefaultPrometheusRegistry().Gather();
  // The opening brace limits the match to sample lines; a "# HELP" or "# TYPE" line for the family
  // would not count as a leftover value.
  EXPECT_EQ(text.find("velmora_client_queries_total{"), std::string::npos) << text;
  // One exposition: every family once, whatever the number of refreshes.
  size_t pos = 0;
  size_t families = 0;
  // InitializeMetrics records velmora_info each time, so the family is present after a refresh
  // without further recording. The space after the name keeps longer names from matching.
  while ((pos = text.find("# TYPE velmora_info ", pos)) != std::string::npos) {
    ++families;
    // Steps past this match; otherwise find would return the same position forever.
    ++pos;
  }
  EXPECT_EQ(families, 1u) << text;
  // The refresh is stopped before the shutdown, or a tick could install a new provider that nobody
  // shuts down.
  cancel();
  got->refresh_task.reset();
  std::dynamic_pointer_cast<otel::SdkMeterProvider>(otel::GetMeterProvider())->Shutdown(kBg);
}

TEST_F(InitMetricsTest, KeyPairGetter) {
  auto indexer = std::make_shared<kube::informer::Indexer>();
  // Builds a Secret as the Kubernetes API writes it, with base64 in data; the getter must return
  // the decoded "CERT" and "KEY".
  auto secret = [](std::string name, nlohmann::json data) {
    return nlohmann::json{{"apiVersion", "v1"},
                          {"kind", "Secret"},
                          {"metadata", {{"name", name}, {"namespace", "velmora"}}},
                          {"data", data}};
  };
  using tools::local_apiserver::EncodeBase64;
  ASSERT_FALSE(indexer->Add(
      secret("pair", {{"tls.crt", EncodeBase64("CERT")}, {"tls.key", EncodeBase64("KEY")}})));
  ASSERT_FALSE(indexer->Add(secret("nokey", {{"tls.crt", EncodeBase64("CERT")}})));
  ASSERT_FALSE(indexer->Add(secret("nocert", {{"tls.key", EncodeBase64("KEY")}})));
  // The lister reads the hand-filled indexer, so the secrets need not exist in the API server.
  auto informer = std::make_shared<informers::secretInformer>(
      nullptr, kube::informer::Lister(
                   indexer, kube::ResourceDescriptor{"", "v1", "secrets", "Secret", true}));
  struct Case {
    std::string name;
    bool tls, ca;
    std::string error;  // empty: success
  };
  // An empty name succeeds without informers. With a name, either missing informer is an error,
  // and then the lookup, the certificate and the key can each fail.
  const Case cases[] = {
      {"", false, false, ""},
      {"pair", false, true, "tls secret informer is nil when value should be provided"},
      {"pair", true, false, "ca secret informer is nil when value should be provided"},
      {"absent", true, true, "failed to get metrics TLS secret absent: "},
      {"nocert", true, true, "metrics TLS certificate \"tls.crt\" not found in secret nocert"},
      {"nokey", true, true, "metrics TLS private key \"tls.key\" not found in secret nokey"},
      {"pair", true, true, ""},
  };
  for (const Case& c : cases) {
    // Init succeeds in each case, even with an informer missing; the error appears only when the
    // getter is called.
    auto got = Init(false, "", 0, c.name, c.tls ? informer : nullptr, c.ca ? informer : nullptr);
    ASSERT_TRUE(got);
    auto pair = got->tls_provider();
    if (c.error.empty()) {
      ASSERT_TRUE(pair) << c.name << ": " << pair.error().message();
      EXPECT_EQ(pair->cert, c.name.empty() ? "" : "CERT");
      EXPECT_EQ(pair->key, c.name.empty() ? "" : "KEY");
    } else {
      ASSERT_FALSE(pair) << c.name;
      // Compares the prefix only, because the "absent" message goes on with the text of the lookup
      // error.
      EXPECT_EQ(pair.error().message().substr(0, c.error.size()), c.error);
    }
  }
}

TEST_F(InitMetricsTest, GrpcExportReachesTheCollectorWithTheDefaultBuckets) {
  auto receiver = otel::testing::StartReceiver();
  auto got = Init(false, "grpc", receiver->port());
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_NE(got->provider, nullptr);
  got->manager->RecordClientQueries(kBg, "get", "kubeclient", "Lease", "velmora");
  // Created through the installed provider and not by the manager, so its buckets come from the
  // provider's aggregation selector. One value must be recorded for a data point to be exported.
  otel::GetMeterProvider()
      ->GetMeter("velmora", "")
      ->CreateFloat64Histogram("velmora_test_duration_seconds", {})
      .first->Record(kBg, 0.3, {});
  using otel::testing::ExportMetricsServiceRequest;
  // Kept outside the predicate, so findings survive from one call of it to the next. A non-empty
  // bounds also serves as the sign that the histogram was seen.
  bool seen_counter = false;
  std::vector<double> bounds;
  std::string service;
  ASSERT_TRUE(receiver->WaitForMetrics(
      [&](const std::vector<ExportMetricsServiceRequest>& requests) {
        for (const auto& r : requests) {
          for (const auto& rm : r.resource_metrics()) {
            for (const auto& kv : rm.resource().attributes()) {
              if (kv.key() == "service.name") {
                service = kv.value().string_value();
              }
            }
            for (const auto& sm : rm.scope_metrics()) {
              EXPECT_EQ(sm.scope().name(), "velmora");
              for (const auto& m : sm.metrics()) {
                if (m.name() == "velmora_client_queries") {
                  // With cumulative temporality each push repeats the running total, so a single
                  // record reads as 1 whichever export is looked at.
                  seen_counter =
                      m.sum().is_monotonic() &&
                      m.sum().aggregation_temporality() ==
                          opentelemetry::proto::metrics::v1::AGGREGATION_TEMPORALITY_CUMULATIVE &&
                      m.sum().data_points(0).as_int() == 1;
                }
                if (m.name() == "velmora_test_duration_seconds") {
                  const auto& p = m.histogram().data_points(0);
                  bounds.assign(p.explicit_bounds().begin(), p.explicit_bounds().end());
                  EXPECT_FALSE(p.has_min());
                  EXPECT_FALSE(p.has_max());
                }
              }
            }
          }
        }
        return seen_counter && !bounds.empty();
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(service, "velmora");
  EXPECT_EQ(bounds, config::DefaultBucketBoundaries());
  EXPECT_EQ(bounds.size(), 15u);
  // Shutting down an SDK provider flushes it, so the receiver must still be running; it is a local
  // declared earlier and outlives this call. The timeout bounds the wait.
  auto [ctx, cancel] = WithTimeout(kBg, std::chrono::seconds(5));
  ShutDownController(ctx, got->provider);
  cancel();
}

}  // namespace
}  // namespace velmora::pkg::metrics
