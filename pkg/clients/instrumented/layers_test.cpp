/*
 * Drives the observation layers against a local API server and checks what each layer records. The
 * fixture builds one plain clientset, and most tests derive a layered one from it with From, make
 * a few calls, then read the results back: counts through Queries(), finished spans from the
 * in-memory exporter, and log lines from a capture. Keeping the plain clientset beside the layered
 * ones lets tests show that wrapping leaves it unobserved. Spans are read after root->End(),
 * because a span reaches the exporter only when it ends.
 */
#include "pkg/clients/instrumented/layers.h"

#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "pkg/clients/typed.h"
#include "pkg/logging/testing.h"
#include "pkg/metrics/manager.h"
#include "pkg/tracing/tracing.h"
#include "platform/kube/errors.h"
#include "platform/otel/in_memory_exporter.h"
#include "platform/otel/sdk_metrics.h"
#include "platform/otel/sdk_trace.h"
#include "tools/local-apiserver/server.h"

namespace velmora::pkg::clients::instrumented {
namespace {

namespace otel = platform::otel;
using nlohmann::json;

class LayersTest : public ::testing::Test {
 protected:
  // The order matters: the config needs the URL of a running server, and the metrics manager must
  // be tied to meters_ before a call is counted, or reader_ would have nothing to collect. An
  // Error converts to true when it holds a failure, hence ASSERT_FALSE around calls that should
  // succeed.
  void SetUp() override {
    auto server = tools::local_apiserver::Server::Start({});
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
    ASSERT_TRUE(server_->Create(
        {{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "velmora"}}}}));
    platform::kube::RestConfig config;
    config.host = server_->url();
    config.qps = -1;
    auto client = KubeClientset::NewForConfig(config);
    ASSERT_TRUE(client);
    kube_.emplace(std::move(*client));
    ASSERT_FALSE(manager_->InitializeMetrics(*meters_));
    // This provider is process-wide, so TearDown takes it out again and a later test cannot export
    // into this fixture's spans_.
    otel::SetTracerProvider(tracer_);
  }
  void TearDown() override { otel::SetTracerProvider(nullptr); }

  // "operation client_type kind namespace" -> count, with the span id of the exemplar.
  std::map<std::string, std::pair<int64_t, otel::SpanId>> Queries() {
    std::map<std::string, std::pair<int64_t, otel::SpanId>> out;
    auto data = reader_->Collect();
    for (const auto& scope : data->scopes) {
      for (const auto& m : scope.metrics) {
        if (m.name != "velmora_client_queries") {
          continue;
        }
        for (const auto& p : m.points) {
          std::string key;
          for (const char* k :
               {"operation", "client_type", "resource_kind", "resource_namespace"}) {
            // The separator is added for an empty value too, so a cluster-wide call leaves a
            // trailing space: "get", "outer", "Namespace" and "" become "get outer Namespace ".
            // The expected keys in the tests must keep that space.
            key += (key.empty() ? "" : " ") +
                   std::get<std::string>(*otel::FindAttribute(p.attributes, k));
          }
          // The last exemplar wins when a point has several. A point without one gets the default
          // SpanId, which compares equal to otel::SpanId{}.
          out[key] = {std::get<int64_t>(p.value),
                      p.exemplars.empty() ? otel::SpanId{} : p.exemplars.back().span_id};
        }
      }
    }
    return out;
  }

  json Lease(const std::string& name) {
    return {{"apiVersion", "coordination.k8s.io/v1"},
            {"kind", "Lease"},
            {"metadata", {{"name", name}, {"namespace", "velmora"}}}};
  }

  std::unique_ptr<tools::local_apiserver::Server> server_;
  std::optional<KubeClientset> kube_;
  // Members are initialised in declaration order, so reader_ has to stand before meters_, and
  // spans_ before tracer_, whose initialisers use them.
  std::shared_ptr<otel::ManualReader> reader_ = otel::NewManualReader();
  std::shared_ptr<otel::SdkMeterProvider> meters_ = otel::NewSdkMeterProvider(
      {.readers = {reader_}, .exemplar_filter = otel::ExemplarFilter::kAlwaysOn});
  std::shared_ptr<metrics::MetricsConfig> manager_ = metrics::NewMetricsConfigManager(
      logging::WithName("metrics"), config::NewDefaultMetricsConfiguration());
  std::shared_ptr<otel::InMemorySpanExporter> spans_ =
      std::make_shared<otel::InMemorySpanExporter>();
  // The simple processor exports each span as it ends, so no flush is needed before GetSpans(),
  // and a child is listed before its parent.
  std::shared_ptr<otel::SdkTracerProvider> tracer_ =
      otel::NewSdkTracerProvider({.processors = {otel::NewSimpleSpanProcessor(spans_)}});
  const Context bg_ = Context::Background();
};

TEST_F(LayersTest, LeaseLookupAndCreateAreCountedForTheKubeClient) {
  auto client = From(*kube_, {WithTracing(), WithMetrics(manager_, "kubeclient")});
  auto leases = client.CoordinationV1().Leases("velmora");
  EXPECT_FALSE(leases->Get(bg_, "velmorapre-lock", {}));  // not found: counted all the same
  ASSERT_TRUE(leases->Create(bg_, Lease("velmorapre-lock"), {}));
  // A look-up is the same request as a get and counted as one.
  EXPECT_FALSE(leases->Lookup(bg_, "velmorapre-lock", {}));
  // Lookup gives back just an error: empty when the object exists, as in the call above, and
  // NotFound here.
  EXPECT_TRUE(platform::kube::IsNotFound(leases->Lookup(bg_, "other", {})));
  auto q = Queries();
  // Three gets: the failed Get, the Lookup that found the lease and the Lookup of "other".
  // Failures count like successes, and no separate lookup operation appears.
  EXPECT_EQ(q["get kubeclient Lease velmora"].first, 3);
  EXPECT_EQ(q["create kubeclient Lease velmora"].first, 1);
  EXPECT_TRUE(spans_->GetSpans().empty());  // no span outside a recording one
}

TEST_F(LayersTest, LayerOrderDecidesWhichContextIsRecorded) {
  for (bool metrics_outside : {true, false}) {
    // Drops the first round's two spans, without which the size check below would see four in the
    // second round.
    spans_->Reset();
    // The last option is the outermost layer, so listing WithMetrics last puts it outside tracing.
    // The client types "outer" and "inner" also give each round its own metric key, so the counts
    // stay at 1.
    auto client = metrics_outside ? From(*kube_, {WithTracing(), WithMetrics(manager_, "outer")})
                                  : From(*kube_, {WithMetrics(manager_, "inner"), WithTracing()});
    auto [ctx, root] = tracing::StartSpan(bg_, "test", "root");
    ASSERT_TRUE(client.CoreV1().Namespaces()->Get(ctx, "velmora", {}));
    root->End();
    auto spans = spans_->GetSpans();
    // The child ends when Get returns and the root at root->End(), so spans[0] is the client call
    // and spans[1] the root.
    ASSERT_EQ(spans.size(), 2u);
    const otel::SpanData& kube_span = spans[0];
    EXPECT_EQ(kube_span.name, "KUBE CoreV1/Namespace/Get");
    EXPECT_EQ(kube_span.attributes, (otel::Attributes{otel::Attr("kube.client.group", "CoreV1"),
                                                      otel::Attr("kube.client.kind", "Namespace"),
                                                      otel::Attr("kube.client.operation", "Get")}));
    EXPECT_EQ(kube_span.status, otel::StatusCode::kOk);
    EXPECT_EQ(kube_span.parent_span_id, spans[1].span_id);
    auto q = Queries();
    const auto& [count, span_id] =
        q[std::string("get ") + (metrics_outside ? "outer" : "inner") + " Namespace "];
    EXPECT_EQ(count, 1);
    // Outside the tracing layer the caller's context is recorded; inside it, the child span's.
    EXPECT_EQ(span_id, metrics_outside ? spans[1].span_id : kube_span.span_id);
  }
}

TEST_F(LayersTest, TwiceRecordsTwiceAndEarlierHandlesStayUncounted) {
  // This handle comes from kube_ before any layer is applied. From wraps the implementation and
  // leaves kube_ as it was, so the List through this handle adds no point.
  auto bare = kube_->CoreV1().ConfigMaps("velmora");
  auto twice = From(*kube_, {WithMetrics(manager_, "a"), WithMetrics(manager_, "b")});
  ASSERT_TRUE(twice.CoreV1().ConfigMaps("")->List(bg_, {}));
  ASSERT_TRUE(bare->List(bg_, {}));
  ASSERT_TRUE(twice.Discovery()->ServerVersion(bg_));
  auto q = Queries();
  EXPECT_EQ(q["list a ConfigMap "].first, 1);
  EXPECT_EQ(q["list b ConfigMap "].first, 1);
  // Uses count() because operator[] would insert the missing key and so change the size checked
  // below.
  EXPECT_EQ(q.count("list a ConfigMap velmora"), 0u);
  EXPECT_EQ(q["server_version a Discovery "].first, 1);
  // Two calls seen by two layers each: list and server_version, once for "a" and once for "b".
  EXPECT_EQ(q.size(), 4u);
}

TEST_F(LayersTest, LoggingLinesCarryCallIdentityButNoObjects) {
  logging::testing::Capture capture;
  ASSERT_FALSE(logging::Setup("json", "default", 2, true));
  auto client = From(*kube_, {WithLogging(logging::WithName("clients"))});
  // The object carries a password so that the check on lines[0] can prove the request body stays
  // out of the log.
  ASSERT_TRUE(client.CoreV1().Secrets("velmora")->Create(
      bg_,
      {{"apiVersion", "v1"},
       {"kind", "Secret"},
       {"metadata", {{"name", "s"}, {"namespace", "velmora"}}},
       {"stringData", {{"password", "hunter2"}}}},
      {}));
  Error err = client.CoreV1().Secrets("velmora")->Delete(bg_, "absent", {});
  ASSERT_TRUE(err);
  ASSERT_TRUE(client.Discovery()->ServerVersion(bg_));
  const auto lines = capture.Lines();
  // One line per call, in call order: Create, the failed Delete, then ServerVersion.
  ASSERT_EQ(lines.size(), 3u);
  auto created = json::parse(lines[0]);
  EXPECT_EQ(created["message"], "Create done");
  EXPECT_EQ(created["group"], "CoreV1");
  EXPECT_EQ(created["resource"], "Secrets");
  EXPECT_EQ(created["namespace"], "velmora");
  EXPECT_EQ(created["operation"], "Create");
  EXPECT_TRUE(created.contains("duration"));
  EXPECT_EQ(lines[0].find("hunter2"), std::string::npos);
  auto failed = json::parse(lines[1]);
  EXPECT_EQ(failed["message"], "Delete failed");
  EXPECT_EQ(failed["error"], err.message());
  auto discovery = json::parse(lines[2]);
  EXPECT_EQ(discovery["message"], "ServerVersion done");
  EXPECT_EQ(discovery["group"], "Discovery");
  // Discovery has no resource accessor, so the field is left out rather than written empty.
  EXPECT_FALSE(discovery.contains("resource"));
}

TEST_F(LayersTest, LoggingLayerWithAnEmptyLoggerWritesNothingAndForwards) {
  logging::testing::Capture capture;
  // Logging is set up as in the test above, so the empty capture at the end is due to the empty
  // logger and not to missing output.
  ASSERT_FALSE(logging::Setup("json", "default", 2, true));
  auto client = From(*kube_, {WithLogging(std::nullopt)});
  Result<json> created = client.CoreV1().ConfigMaps("velmora")->Create(
      bg_, {{"apiVersion", "v1"}, {"kind", "ConfigMap"}, {"metadata", {{"name", "quiet"}}}}, {});
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ((*created)["metadata"]["name"], "quiet");
  Error err = client.CoreV1().ConfigMaps("velmora")->Delete(bg_, "absent", {});
  EXPECT_TRUE(platform::kube::IsNotFound(err));
  ASSERT_TRUE(client.Discovery()->ServerVersion(bg_));
  EXPECT_EQ(capture.Lines(), std::vector<std::string>{});
}

TEST_F(LayersTest, DiscoveryHandsOutUnlayeredClientsAndRecordsOnlyTheHandOut) {
  logging::testing::Capture capture;
  ASSERT_FALSE(logging::Setup("json", "default", 2, true));
  auto client = From(*kube_, {WithLogging(logging::WithName("clients")),
                              WithMetrics(manager_, "kubeclient"), WithTracing()});
  auto [ctx, root] = tracing::StartSpan(bg_, "test", "root");
  auto discovery = client.Discovery();
  auto openapi = discovery->OpenAPIV3();
  auto legacy = discovery->WithLegacy();
  auto rest = discovery->RESTClient();
  ASSERT_NE(openapi, nullptr);
  ASSERT_NE(legacy, nullptr);
  // The REST client is the very pointer the plain clientset gives out, so requests made through it
  // bypass all three layers.
  EXPECT_EQ(rest, kube_->Discovery()->RESTClient());
  // Calls through what was handed out reach the server unobserved.
  ASSERT_TRUE(openapi->Paths(ctx));
  ASSERT_TRUE(legacy->ServerVersion(ctx));
  ASSERT_TRUE(rest->Get().AbsPath("/version").DoJSON(ctx));
  root->End();

  EXPECT_EQ(spans_->GetSpans().size(), 1u);  // the root only: discovery is never traced
  auto q = Queries();
  // One key for each hand-out. The Paths, ServerVersion and Get calls made through them would have
  // added more if they were observed.
  EXPECT_EQ(q.size(), 3u);
  for (const char* key : {"open_apiv3 kubeclient Discovery ", "with_legacy kubeclient Discovery ",
                          "rest_client kubeclient Discovery "}) {
    EXPECT_EQ(q[key].first, 1) << key;
  }
  std::vector<std::string> messages;
  for (const std::string& line : capture.Lines()) {
    auto parsed = json::parse(line);
    EXPECT_EQ(parsed["group"], "Discovery");
    messages.push_back(parsed["message"]);
  }
  // The lines follow the order of the hand-outs, with nothing from the calls made through them.
  EXPECT_EQ(messages,
            (std::vector<std::string>{"OpenAPIV3 done", "WithLegacy done", "RESTClient done"}));
}

// A layered group is wrapped when first asked for, once, also when threads race to it; it keeps
// the inner group's REST client.
TEST_F(LayersTest, EachGroupIsLayeredOnceWhenFirstAskedFor) {
  auto client = From(*kube_, {WithMetrics(manager_, "kubeclient"), WithTracing()});
  std::shared_ptr<GroupClient> seen[4];
  std::vector<std::thread> threads;
  for (auto& group : seen) {
    // Each thread writes its own array element and the elements are read only after join, so
    // client is the only object the threads contend for.
    threads.emplace_back([&] { group = client.CoordinationV1().Client(); });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  for (const auto& group : seen) {
    EXPECT_EQ(group, seen[0]);
  }
  EXPECT_EQ(client.CoordinationV1().Client(), seen[0]);
  EXPECT_NE(seen[0], kube_->CoordinationV1().Client());
  EXPECT_EQ(seen[0]->RESTClient(), kube_->CoordinationV1().RESTClient());
  ASSERT_TRUE(client.CoordinationV1().Leases("velmora")->Create(bg_, Lease("once"), {}));
  // A group wrapped twice by the metrics layer would count this one Create as 2.
  EXPECT_EQ(Queries()["create kubeclient Lease velmora"].first, 1);
}

TEST_F(LayersTest, FamilyVerbsAreObservedUnderTheirOwnNames) {
  logging::testing::Capture capture;
  ASSERT_FALSE(logging::Setup("json", "default", 2, true));
  auto client = From(*kube_, {WithMetrics(manager_, "kubeclient"), WithTracing(),
                              WithLogging(logging::WithName("clients"))});
  auto [ctx, root] = tracing::StartSpan(bg_, "test", "root");
  auto pods = client.CoreV1().Pods("velmora");
  const json eviction = {{"metadata", {{"name", "absent"}, {"namespace", "velmora"}}}};
  EXPECT_TRUE(pods->EvictV1(ctx, eviction));  // no such pod: failed, and observed all the same
  // Succeeds although the pod does not exist. The call takes no context, so the metrics and
  // logging layers see it but tracing has no parent span to attach to.
  auto logs = pods->GetLogs("absent", {});
  ASSERT_TRUE(logs) << logs.error().message();
  auto events = client.CoreV1().Events("velmora");
  EXPECT_EQ(events->GetFieldSelector(std::string("web"), std::nullopt, std::nullopt, std::nullopt),
            "involvedObject.name=web");
  // Namespaces offer no collection delete: refused without a request, still observed.
  Error refused = client.CoreV1().Namespaces()->DeleteCollection(ctx, {}, {});
  EXPECT_TRUE(platform::kube::IsMethodNotSupported(refused)) << refused.message();
  root->End();

  std::vector<std::string> span_names;
  for (const auto& span : spans_->GetSpans()) {
    span_names.push_back(span.name);
  }
  // Only the calls with a context are traced: no span for the log request or the selector.
  EXPECT_EQ(span_names,
            (std::vector<std::string>{"KUBE CoreV1/Pod/EvictV1",
                                      "KUBE CoreV1/Namespace/DeleteCollection", "root"}));
  auto q = Queries();
  // Metric keys use the snake case form of the method name, while span names and log messages keep
  // "EvictV1".
  EXPECT_EQ(q["evict_v1 kubeclient Pod velmora"].first, 1);
  EXPECT_EQ(q["get_logs kubeclient Pod velmora"].first, 1);
  EXPECT_EQ(q["get_field_selector kubeclient Event velmora"].first, 1);
  EXPECT_EQ(q["delete_collection kubeclient Namespace "].first, 1);
  // Recorded without a context: no exemplar ties them to the span they were made in.
  EXPECT_EQ(q["get_logs kubeclient Pod velmora"].second, otel::SpanId{});
  std::vector<std::string> messages;
  for (const std::string& line : capture.Lines()) {
    messages.push_back(json::parse(line)["message"]);
  }
  EXPECT_EQ(messages,
            (std::vector<std::string>{"EvictV1 failed", "GetLogs done", "GetFieldSelector done",
                                      "DeleteCollection failed"}));
}

TEST_F(LayersTest, NewForConfigLayersTheNewClientOrReturnsTheConstructorError) {
  platform::kube::RestConfig config;
  config.host = server_->url();
  config.qps = -1;
  auto client = NewForConfig<KubeClientset>(config, {WithMetrics(manager_, "kubeclient")});
  ASSERT_TRUE(client) << client.error().message();
  ASSERT_TRUE(client->CoreV1().Namespaces()->Get(bg_, "velmora", {}));
  // Without options the clientset is handed back as it was: nothing recorded for it.
  auto bare = From(*kube_, {});
  // With an empty option list the loop in From never runs, so the same implementation pointer
  // comes back.
  EXPECT_EQ(bare.Impl(), kube_->Impl());
  ASSERT_TRUE(bare.CoreV1().Namespaces()->Get(bg_, "velmora", {}));
  auto q = Queries();
  EXPECT_EQ(q["get kubeclient Namespace "].first, 1);
  // The plain Get asked for the same namespace, so a single key with count 1 shows that only the
  // layered client recorded.
  EXPECT_EQ(q.size(), 1u);

  // Nothing is set in this config, so the plain constructor fails. Its message is compared with
  // that of a direct call to show the error passes through unchanged.
  platform::kube::RestConfig broken;
  auto failed = NewForConfig<KubeClientset>(broken, {WithTracing()});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), KubeClientset::NewForConfig(broken).error().message());
}

}  // namespace
}  // namespace velmora::pkg::clients::instrumented
