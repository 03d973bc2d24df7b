/*
 * Runs the layered metadata client against a local API server that is started afresh for each
 * test, and checks what each layer leaves behind. Metrics are read through a manual reader, spans
 * through an in-memory exporter and log lines through a capture. The fixture seeds one namespace,
 * points the client configuration at the server and installs its tracer provider for the whole
 * process until the test ends. The tests make their calls first and read the collected data
 * afterwards, since all three sinks only hold what has already been recorded.
 */
#include "pkg/clients/instrumented/metadata_layers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pkg/logging/testing.h"
#include "pkg/metrics/manager.h"
#include "pkg/tracing/tracing.h"
#include "platform/otel/in_memory_exporter.h"
#include "platform/otel/sdk_metrics.h"
#include "platform/otel/sdk_trace.h"
#include "tools/local-apiserver/server.h"

namespace velmora::pkg::clients::instrumented::metadata {
namespace {

namespace otel = platform::otel;
using nlohmann::json;

class MetadataLayersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = tools::local_apiserver::Server::Start({});
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
    // SeedText returns an Error, which converts to true when it holds a failure, so ASSERT_FALSE
    // demands success here.
    ASSERT_FALSE(server_->SeedText("apiVersion: v1\nkind: Namespace\nmetadata: {name: a}\n"));
    config_.host = server_->url();
    config_.qps = -1;
    ASSERT_FALSE(manager_->InitializeMetrics(*meters_));
    otel::SetTracerProvider(tracer_);
  }
  // The tracer provider is process-wide, so it is cleared here; otherwise later tests would go on
  // exporting into this fixture's spans.
  void TearDown() override { otel::SetTracerProvider(nullptr); }

  // "operation client_type kind namespace" -> count.
  std::map<std::string, int64_t> Queries() {
    std::map<std::string, int64_t> out;
    const auto collected = reader_->Collect();
    for (const auto& scope : collected->scopes) {
      for (const auto& m : scope.metrics) {
        if (m.name != "velmora_client_queries") {
          continue;
        }
        for (const auto& p : m.points) {
          std::string key;
          for (const char* k :
               {"operation", "client_type", "resource_kind", "resource_namespace"}) {
            // The separator goes in front of every label but the first, so an empty namespace
            // still leaves a trailing space: a cluster-wide list gives "list metadata configmaps
            // ". Each point must carry all four labels, because the lookup result is dereferenced
            // unchecked.
            key += (key.empty() ? "" : " ") +
                   std::get<std::string>(*otel::FindAttribute(p.attributes, k));
          }
          // Counts are assigned, not added up: if two points shared these four labels, the later
          // one would win.
          out[key] = std::get<int64_t>(p.value);
        }
      }
    }
    return out;
  }

  std::unique_ptr<tools::local_apiserver::Server> server_;
  platform::kube::RestConfig config_;
  // Declaration order matters from here on: reader_ feeds the initializer of meters_, and spans_
  // that of tracer_, so each must be declared before its user.
  std::shared_ptr<otel::ManualReader> reader_ = otel::NewManualReader();
  std::shared_ptr<otel::SdkMeterProvider> meters_ =
      otel::NewSdkMeterProvider({.readers = {reader_}});
  std::shared_ptr<metrics::MetricsConfig> manager_ = metrics::NewMetricsConfigManager(
      logging::WithName("metrics"), config::NewDefaultMetricsConfiguration());
  std::shared_ptr<otel::InMemorySpanExporter> spans_ =
      std::make_shared<otel::InMemorySpanExporter>();
  std::shared_ptr<otel::SdkTracerProvider> tracer_ =
      otel::NewSdkTracerProvider({.processors = {otel::NewSimpleSpanProcessor(spans_)}});
  const Context bg_ = Context::Background();
};

TEST_F(MetadataLayersTest, StartUpOrderCountsAndTracesDefinitionsByPluralResource) {
  auto client = NewForConfig(config_, {WithMetrics(manager_, "metadata"), WithTracing()});
  ASSERT_TRUE(client) << client.error().message();
  auto crds = (*client)->Resource({"apiextensions.k8s.io", "v1", "customresourcedefinitions"});
  // The listing runs in the root span's context. The two later calls use the plain background
  // context and add no span, which is why two spans are expected in total.
  auto [ctx, root] = tracing::StartSpan(bg_, "test", "root");
  auto list = crds->Cluster()->List(ctx, {});
  root->End();
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ((*list)["kind"], "PartialObjectMetadataList");
  auto maps = (*client)->Resource({"", "v1", "configmaps"});
  ASSERT_TRUE(maps->Namespace("a")->List(bg_, {}));
  ASSERT_TRUE(maps->Namespace("")->List(bg_, {}));

  // Spans are exported as they end, so the List span comes first and the root span, ended after
  // the call, second.
  auto spans = spans_->GetSpans();
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].name,
            "KUBE customresourcedefinitions.apiextensions.k8s.io/customresourcedefinitions/List");
  EXPECT_EQ(spans[0].attributes,
            (otel::Attributes{
                otel::Attr("kube.client.group", "customresourcedefinitions.apiextensions.k8s.io"),
                otel::Attr("kube.client.kind", "customresourcedefinitions"),
                otel::Attr("kube.client.operation", "List")}));
  // Cluster() and Namespace("") both count under an empty namespace label, while Namespace("a")
  // gets a key of its own.
  EXPECT_EQ(Queries(), (std::map<std::string, int64_t>{
                           {"list metadata configmaps ", 1},
                           {"list metadata configmaps a", 1},
                           {"list metadata customresourcedefinitions ", 1},
                       }));
}

TEST_F(MetadataLayersTest, LoggingLinesNameTheResourceButNotTheNamespace) {
  logging::testing::Capture capture;
  ASSERT_FALSE(logging::Setup("json", "default", 2, true));
  auto client = NewForConfig(config_, {WithLogging(logging::WithName("meta"))});
  ASSERT_TRUE(client) << client.error().message();
  // No object named "x" was seeded, so the delete fails and the logging layer has an error to
  // write.
  Error err = (*client)->Resource({"", "v1", "configmaps"})->Namespace("a")->Delete(bg_, "x", {});
  ASSERT_TRUE(err);
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  auto line = json::parse(lines[0]);
  EXPECT_EQ(line["message"], "Delete failed");
  EXPECT_EQ(line["error"], err.message());
  EXPECT_EQ(line["group"], "");
  EXPECT_EQ(line["version"], "v1");
  EXPECT_EQ(line["resource"], "configmaps");
  EXPECT_EQ(line["operation"], "Delete");
  EXPECT_TRUE(line.contains("duration"));
  EXPECT_FALSE(line.contains("namespace"));
}

TEST_F(MetadataLayersTest, WithoutOptionsTheInnerClientIsHandedBack) {
  auto plain = platform::kube::metadata::NewForConfig(config_);
  ASSERT_TRUE(plain);
  // This compares pointers, not contents: with an empty option list From must return the very same
  // client object.
  EXPECT_EQ(From(*plain, {}), *plain);
  // A default configuration names no server. The layered constructor must fail with the same
  // message as the plain one, so callers see no difference between them.
  platform::kube::RestConfig broken;
  auto failed = NewForConfig(broken, {WithTracing()});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            platform::kube::metadata::NewForConfig(broken).error().message());
}

}  // namespace
}  // namespace velmora::pkg::clients::instrumented::metadata
