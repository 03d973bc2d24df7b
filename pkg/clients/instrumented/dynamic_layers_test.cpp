/*
 * Runs the dynamic client's layers against a local API server and checks what they leave behind in
 * metrics, spans and log lines. The fixture starts the server, builds an unwrapped client and sets
 * up a metrics pipeline; each test then wraps that client with the layers it needs, makes a few
 * calls and reads the recordings back. One test covers how clients, kinds and namespaces are
 * named, the other which operation a subresource call or an apply counts as.
 */
#include "pkg/clients/instrumented/dynamic_layers.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "pkg/clients/testing/workloads.h"
#include "pkg/logging/testing.h"
#include "pkg/metrics/manager.h"
#include "pkg/tracing/tracing.h"
#include "platform/otel/in_memory_exporter.h"
#include "platform/otel/sdk_metrics.h"
#include "platform/otel/sdk_trace.h"
#include "tools/local-apiserver/server.h"

namespace velmora::pkg::clients::instrumented::dynamic {
namespace {

namespace otel = platform::otel;

// A local API server, a dynamic client of it, and the metrics the layers record into.
class DynamicLayersTest : public ::testing::Test {
 protected:
  // The order matters: the client needs the URL of a started server, and the metrics manager
  // creates its instruments on a meter provider that must already exist. A fatal assertion here
  // makes GoogleTest skip the test body, so the tests can use the members unchecked.
  void SetUp() override {
    auto server = tools::local_apiserver::Server::Start({});
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
    platform::kube::RestConfig config;
    config.host = server_->url();
    config.qps = -1;
    auto plain = platform::kube::dynamic::NewForConfig(config);
    ASSERT_TRUE(plain);
    plain_ = std::move(*plain);
    // A manual reader gathers data when Collect is called, so a test decides the moment and has no
    // export interval to wait for.
    reader_ = otel::NewManualReader();
    meters_ = otel::NewSdkMeterProvider({.readers = {reader_}});
    manager_ = metrics::NewMetricsConfigManager(logging::WithName("metrics"),
                                                config::NewDefaultMetricsConfiguration());
    ASSERT_FALSE(manager_->InitializeMetrics(*meters_));
  }

  std::unique_ptr<tools::local_apiserver::Server> server_;
  std::shared_ptr<platform::kube::dynamic::Interface> plain_;
  std::shared_ptr<otel::ManualReader> reader_;
  std::shared_ptr<otel::SdkMeterProvider> meters_;
  std::shared_ptr<metrics::MetricsConfig> manager_;
};

TEST_F(DynamicLayersTest, NamingRulesOfTheThreeLayers) {
  auto spans = std::make_shared<otel::InMemorySpanExporter>();
  // The simple processor exports a span as soon as it ends, so the exporter holds the spans in the
  // order they ended.
  otel::SetTracerProvider(
      otel::NewSdkTracerProvider({.processors = {otel::NewSimpleSpanProcessor(spans)}}));
  logging::testing::Capture capture;
  ASSERT_FALSE(logging::Setup("json", "default", 2, true));

  // The last option is the outermost layer: a call passes logging, then tracing, then metrics, and
  // then reaches the plain client.
  auto client = From(plain_, {WithMetrics(manager_, "dynamic"), WithTracing(),
                              WithLogging(logging::WithName("dyn"))});
  // The tracing layer adds spans only beneath an existing one, so without this root the two List
  // calls would leave no spans.
  auto [ctx, root] = tracing::StartSpan(Context::Background(), "test", "root");
  ASSERT_TRUE(client->Resource({"", "v1", "namespaces"})->Cluster()->List(ctx, {}));
  ASSERT_TRUE(client->Resource({"coordination.k8s.io", "v1", "leases"})
                  ->Namespace("default")
                  ->List(ctx, {}));
  root->End();
  // The provider is process-wide; clearing it keeps later tests from sending spans to this test's
  // exporter.
  otel::SetTracerProvider(nullptr);

  std::vector<std::string> names;
  for (const auto& s : spans->GetSpans()) {
    names.push_back(s.name);
  }
  // The root comes last because it ends after both calls. The first client name is the bare
  // resource, as its group is empty; the second is \"leases\" joined with its group by a dot.
  EXPECT_EQ(names,
            (std::vector<std::string>{"KUBE namespaces/namespaces/List",
                                      "KUBE leases.coordination.k8s.io/leases/List", "root"}));
  std::set<std::string> queries;
  const auto collected = reader_->Collect();
  ASSERT_TRUE(collected);
  for (const auto& m : collected->scopes.at(0).metrics) {
    if (m.name != "velmora_client_queries") {
      continue;
    }
    for (const auto& p : m.points) {
      // Joins kind and namespace into one key: the bound list gives \"leases/default\", the
      // cluster-wide one \"namespaces/\" with nothing after the slash.
      queries.insert(
          std::get<std::string>(*otel::FindAttribute(p.attributes, "resource_kind")) + "/" +
          std::get<std::string>(*otel::FindAttribute(p.attributes, "resource_namespace")));
    }
  }
  EXPECT_EQ(queries, (std::set<std::string>{"leases/default", "namespaces/"}));
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  // The second line belongs to the second call, the leases list.
  auto line = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(line["message"], "List done");
  EXPECT_EQ(line["group"], "coordination.k8s.io");
  EXPECT_EQ(line["version"], "v1");
  EXPECT_EQ(line["resource"], "leases");
  // The list was bound to \"default\", yet the dynamic logging layer adds no namespace; the
  // clientset's logging layer does so for namespaced resources.
  EXPECT_FALSE(line.contains("namespace"));
}

// Subresource reads and writes and server-side applies are recorded, traced and logged as the
// operation they are, whatever subresource they address.
TEST_F(DynamicLayersTest, SubresourcesAndAppliesAreRecordedAsTheirOperation) {
  ASSERT_FALSE(server_->SeedText(clients::testing::kDeploymentsDefinition));
  logging::testing::Capture capture;
  ASSERT_FALSE(logging::Setup("json", "default", 2, true));
  auto client =
      From(plain_, {WithMetrics(manager_, "dynamic"), WithLogging(logging::WithName("dyn"))});
  auto deployments = client->Resource({"apps", "v1", "deployments"})->Namespace("default");
  const Context ctx = Context::Background();
  const nlohmann::json deployment = {
      {"apiVersion", "apps/v1"},
      {"kind", "Deployment"},
      {"metadata", {{"name", "web"}, {"namespace", "default"}}},
      {"spec", {{"replicas", 1}, {"selector", {{"matchLabels", {{"app", "web"}}}}}}}};
  const platform::kube::ApplyOptions apply{.field_manager = "test", .force = true};
  // With an empty subresource the apply addresses the object itself. It also creates \"web\",
  // which the calls below read and change.
  ASSERT_TRUE(deployments->ApplySubresource(ctx, "web", deployment, apply, ""));
  // The scale is read, changed and sent back, so the update carries the metadata the server
  // returned.
  Result<nlohmann::json> scale = deployments->GetSubresource(ctx, "web", {}, "scale");
  ASSERT_TRUE(scale) << scale.error().message();
  (*scale)["spec"]["replicas"] = 3;
  ASSERT_TRUE(deployments->UpdateSubresource(ctx, *scale, {}, "scale"));
  nlohmann::json status = {{"apiVersion", "apps/v1"},
                           {"kind", "Deployment"},
                           {"metadata", {{"name", "web"}, {"namespace", "default"}}},
                           {"status", {{"replicas", 3}}}};
  // The same method as the first apply, but the subresource \"status\" turns the recorded
  // operation into apply_status.
  ASSERT_TRUE(deployments->ApplySubresource(ctx, "web", status, apply, "status"));

  std::map<std::string, int64_t> queries;
  const auto collected = reader_->Collect();
  ASSERT_TRUE(collected);
  for (const auto& m : collected->scopes.at(0).metrics) {
    if (m.name == "velmora_client_queries") {
      for (const auto& p : m.points) {
        // Points are kept per set of attributes, so the values are summed in case several share an
        // operation.
        queries[std::get<std::string>(*otel::FindAttribute(p.attributes, "operation"))] +=
            std::get<int64_t>(p.value);
      }
    }
  }
  // Four calls give four operations, one each: the scale read counts as a get and the scale update
  // as an update, with no trace of the subresource.
  EXPECT_EQ(queries, (std::map<std::string, int64_t>{
                         {"apply", 1}, {"apply_status", 1}, {"get", 1}, {"update", 1}}));
  std::vector<std::string> messages;
  for (const std::string& line : capture.Lines()) {
    messages.push_back(nlohmann::json::parse(line)["message"]);
  }
  // Lines appear in call order and use the method name, where the metric uses the lower-case
  // operation name.
  EXPECT_EQ(messages, (std::vector<std::string>{"Apply done", "Get done", "Update done",
                                                "ApplyStatus done"}));
}

}  // namespace
}  // namespace velmora::pkg::clients::instrumented::dynamic
