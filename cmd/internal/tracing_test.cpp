// The tracing step of the start-up frame against the local API server and a loopback collector.
#include "pkg/tracing/tracing.h"

#include <gtest/gtest.h>

#include "cmd/internal/flag.h"
#include "cmd/internal/setup.h"
#include "platform/kube/testing/temp_dir.h"
#include "platform/otel/otlp/testing/receiver.h"
#include "platform/otel/trace.h"
#include "tools/local-apiserver/server.h"

namespace velmora::cmd::internal {
namespace {

using platform::otel::testing::ExportTraceServiceRequest;

// Runs one traced API request under a root span and checks that both spans reach the loopback
// collector under the service name given to SetupTracing.
TEST(SetupTracingTest, TracedClientExportsToTheCollectorUntilShutdown) {
  auto server = tools::local_apiserver::Server::Start({});
  ASSERT_TRUE(server) << server.error().message();
  platform::kube::testing::TempDir dir;
  ASSERT_FALSE((*server)->WriteKubeconfig(dir.path() / "kubeconfig"));
  auto receiver = platform::otel::testing::StartReceiver();

  FlagSettings& s = Settings();
  // Settings() returns the process-wide flags by reference, so they are saved here and put back
  // for the tests that follow.
  const FlagSettings saved = s;
  s.kubeconfig = (dir.path() / "kubeconfig").string();
  s.enableTracing = true;
  s.tracingAddress = "127.0.0.1";
  // The receiver picks its port at run time, so the flag is filled from it.
  s.tracingPort = std::to_string(receiver->port());
  s.tracingCreds = "";
  const auto logger = pkg::logging::WithName("setup");
  // Built before tracing is set up, yet its request below is expected to give a span.
  auto client = createKubernetesClient(logger, -1, 0);
  StopFunc stop = SetupTracing(logger, "velmora-init-controller", client);
  ASSERT_TRUE(stop);

  // The request is made with this span's context, which ties it to the root span.
  auto [ctx, root] = pkg::tracing::StartSpan(Context::Background(), "test", "root");
  auto got = client.CoreV1().Namespaces()->Get(ctx, "default", {});
  root->End();
  // Called before the wait below, after the root span has ended, so that both finished spans can
  // be exported.
  stop();
  s = saved;
  // The tracer provider is global too, so it is cleared to keep later tests from using the one
  // just shut down.
  platform::otel::SetTracerProvider(nullptr);

  std::set<std::string> names;
  std::string service;
  // Spans may arrive in one request or several, so the names are gathered in a set and the wait
  // ends once two different ones are there, or after ten seconds.
  ASSERT_TRUE(receiver->WaitForTraces(
      [&](const std::vector<ExportTraceServiceRequest>& requests) {
        for (const auto& r : requests) {
          for (const auto& rs : r.resource_spans()) {
            for (const auto& kv : rs.resource().attributes()) {
              if (kv.key() == "service.name") {
                service = kv.value().string_value();
              }
            }
            for (const auto& ss : rs.scope_spans()) {
              for (const auto& span : ss.spans()) {
                names.insert(span.name());
              }
            }
          }
        }
        return names.size() >= 2;
      },
      std::chrono::seconds(10)));
  // An exact comparison, so a further span name among the received requests would fail the test as
  // well.
  EXPECT_EQ(names, (std::set<std::string>{"HTTP GET /api/v1/namespaces/default", "root"}));
  EXPECT_EQ(service, "velmora-init-controller");
}

}  // namespace
}  // namespace velmora::cmd::internal
