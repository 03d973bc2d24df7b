// Every family of the metrics manager in one Prometheus scrape over loopback, read back by the
// Prometheus client library's own parser when it is installed.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "api/policies.velmora.io/v1beta1/kinds.h"
#include "api/velmora/v1/policy.h"
#include "api/velmora/v2/cleanup_policy.h"
#include "pkg/logging/logging.h"
#include "pkg/metrics/manager.h"
#include "platform/kube/testing/test_server.h"
#include "platform/otel/prometheus.h"
#include "platform/otel/sdk_metrics.h"

namespace velmora::pkg::metrics {
namespace {

namespace otel = platform::otel;
namespace v1beta1 = api::policies_velmora_io::v1beta1;
const Context kBg = Context::Background();

// A parse error fails the test without ending it: the caller gets a default K and goes on. The
// error text is read only when the expectation fails, which is when there is an error to read.
template <class K>
K Decode(const std::string& text) {
  auto object = platform::jsonform::Parse<K>(text);
  EXPECT_TRUE(object) << object.error().message();
  return object ? *object : K{};
}

// The parser's view: "<type> <family>" per family, then " <sample>{<labels>} <value>" per sample.
std::string ParseWithPrometheusClient(const std::string& exposition, std::string* skipped) {
  // The import is tried as well, since Python may be present without the client library. The
  // caller has to look at skipped rather than at the empty result, which alone doesn't tell a skip
  // from an empty exposition.
  if (!std::filesystem::exists("/usr/bin/python3") ||
      std::system("/usr/bin/python3 -c 'import prometheus_client.parser' 2>/dev/null") != 0) {
    *skipped = "python3-prometheus-client is not installed (scripts/install-deps)";
    return "";
  }
  const auto dir = std::filesystem::temp_directory_path();
  // The process id keeps test processes that run at the same time from sharing files.
  const std::string stem = "velmora-subsystem-scrape-" + std::to_string(::getpid());
  const auto text_path = dir / (stem + ".txt");
  const auto out_path = dir / (stem + ".out");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the command opens it.
  std::ofstream(text_path) << exposition;
  // The script is one single-quoted shell argument, so it may contain double quotes only. Printing
  // an empty string first puts a space before each sample line, which is how the caller tells
  // samples from families. Labels are sorted to give a fixed order, and stderr goes into the same
  // file so that a Python traceback shows up in the failure message.
  const std::string cmd =
      "/usr/bin/python3 -c 'import sys\n"
      "from prometheus_client.parser import text_string_to_metric_families as parse\n"
      "for f in parse(open(sys.argv[1]).read()):\n"
      "  print(f.type, f.name)\n"
      "  for s in f.samples:\n"
      "    print(\"\", s.name + \"{\" + \",\".join(k + \"=\" + v for k, v in "
      "sorted(s.labels.items()))"
      " + \"}\", s.value)\n' " +
      text_path.string() + " > " + out_path.string() + " 2>&1";
  const int status = std::system(cmd.c_str());
  std::stringstream out;
  out << std::ifstream(out_path).rdbuf();
  // Both files are removed before the status is checked, so a failed parse leaves nothing behind.
  std::filesystem::remove(text_path);
  std::filesystem::remove(out_path);
  EXPECT_EQ(status, 0) << out.str();
  return out.str();
}

// Records once or more on the families, scrapes them over HTTP and checks the result twice: a few
// exact lines of the raw text, then the complete set of families as the Python parser sees them. A
// new family that is measured here must also be added to the expected set.
TEST(SubsystemScrapeTest, EveryFamilyInOneScrape) {
  auto registry = otel::NewPrometheusRegistry();
  auto provider = otel::NewSdkMeterProvider({.readers = {otel::NewPrometheusExporter(*registry)}});
  auto manager = NewMetricsConfigManager(logging::WithName("metrics"),
                                         config::NewDefaultMetricsConfiguration());
  ASSERT_FALSE(manager->InitializeMetrics(*provider));
  // Must come before the GetControllerMetrics calls below, which reach the manager through this
  // global and not through the local variable.
  SetManager(manager);

  manager->RecordClientQueries(kBg, "get", "kubeclient", "Lease", "velmora");
  manager->RecordPolicyChanges(kBg, "enforce", "cluster", "true", "-", "require-labels", "created");
  GetControllerMetrics()->RecordReconcileIncrease(kBg, "config-controller");
  GetControllerMetrics()->RecordRequeueIncrease(kBg, "config-controller", 2);
  GetControllerMetrics()->RecordQueueDrop(kBg, "config-controller");
  // Starting at the current time gives a duration near zero; its value is not checked, just that
  // the histogram appears.
  manager->AdmissionMetrics()->RecordRequest(kBg, true, "team", "CREATE", "Pod", Clock::now());
  manager->HTTPMetrics()->RecordRequest(kBg, "POST", "/validate", Clock::now());
  manager->PolicyEngineMetrics()->RecordResult(kBg, "require-labels");
  const auto rule_policy = Decode<api::velmora::v1::ClusterPolicy>(
      R"({"metadata":{"name":"require-labels"},"spec":{"rules":[{"name":"check",)"
      R"("match":{"any":[{"resources":{"kinds":["Namespace"]}}]},)"
      R"("validate":{"pattern":{"metadata":{"labels":{"team":"?*"}}}}}]}})");
  auto rules = manager->PolicyRuleMetrics();
  // The callback runs when the registry is gathered, not here. It holds rules and rule_policy by
  // reference, so both have to live until the scrape is done.
  auto [rule_registration, rule_err] =
      rules->RegisterCallback([&](const Context& ctx, otel::Observer& o) {
        return rules->RecordPolicyRuleInfo(ctx, &rule_policy, o);
      });
  ASSERT_FALSE(rule_err);

  manager->BreakerMetrics()->RecordTotalIncrease(kBg, "reports");
  manager->BreakerMetrics()->RecordDrop(kBg, "reports");
  manager->EventMetrics()->RecordDrop(kBg);
  api::velmora::v2::ClusterCleanupPolicy cleanup;
  // No namespace is set on this cluster-wide policy, which is why the scrape below expects an
  // empty policy_namespace.
  cleanup.metadata.name = "old-pods";
  // The propagation given here becomes the deletion_propagation label.
  manager->CleanupMetrics()->RecordDeletedObject(kBg, "Pod", "team", cleanup, "Background");
  manager->CleanupMetrics()->RecordCleanupFailure(kBg, "Pod", "team", cleanup, {});
  // Only name and namespace are filled in; the policy_type label expected below,
  // NamespacedDeletingPolicy, matches the C++ type.
  v1beta1::NamespacedDeletingPolicy deleting;
  deleting.metadata.name = "stale";
  deleting.metadata.namespace_ = "team";
  manager->DeletingMetrics()->RecordDeletedObject(kBg, "ConfigMap", "team", deleting, {});
  manager->DeletingMetrics()->RecordDeletingFailure(kBg, "ConfigMap", "team", deleting, {});
  const platform::apimachinery::GroupVersionResource jobs{"batch", "v1", "jobs"};
  manager->TTLInfoMetrics()->RecordDeletedObject(kBg, jobs, "team");
  manager->TTLInfoMetrics()->RecordTTLFailure(kBg, jobs, "team");
  auto ttl = manager->TTLInfoMetrics();
  // Like the rule callback, this one runs at the scrape and reports 1 for the batch/v1 jobs
  // resource.
  auto [ttl_registration, ttl_err] =
      ttl->RegisterCallback([&](const Context& ctx, otel::Observer& o) {
        ttl->RecordTTLInfo(ctx, jobs, o);
        return Error{};
      });
  ASSERT_FALSE(ttl_err);
  // Gives the policy histograms their resource_kind and resource_namespace labels.
  const nlohmann::json pod{{"kind", "Pod"}, {"metadata", {{"namespace", "team"}}}};
  // The policies have nothing but a name, so the other policy labels show defaults: for ivpol the
  // parser check expects background mode true and validation mode Deny.
  const auto vpol = Decode<v1beta1::ValidatingPolicy>(R"({"metadata":{"name":"vpol"}})");
  const auto ivpol = Decode<v1beta1::ImageValidatingPolicy>(R"({"metadata":{"name":"ivpol"}})");
  const auto mpol = Decode<v1beta1::MutatingPolicy>(R"({"metadata":{"name":"mpol"}})");
  const auto gpol = Decode<v1beta1::GeneratingPolicy>(R"({"metadata":{"name":"gpol"}})");
  // 0.5 has an exact binary form, so the sum of a single measurement prints as 0.5 and can be
  // compared as text.
  manager->VPOLMetrics()->RecordDuration(kBg, 0.5, "pass", "admission_request", vpol, pod,
                                         "CREATE");
  manager->IVPOLMetrics()->RecordDuration(kBg, 0.5, "fail", "admission_request", ivpol, pod,
                                          "CREATE");
  manager->MPOLMetrics()->RecordDuration(kBg, 0.5, "pass", "background_scan", mpol, pod, "UPDATE");
  manager->GPOLMetrics()->RecordDuration(kBg, 0.5, "pass", gpol, pod, "CREATE");

  auto server = platform::kube::testing::TestServer::Http();
  // Gathers on each request, so the gauge callbacks run while the client waits for its reply.
  server->server().Get("/metrics", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(registry->Gather(), otel::kPrometheusContentType);
  });
  server->Start();
  httplib::Client client("127.0.0.1", server->port());
  auto res = client.Get("/metrics");
  // Cleared before the assertions, because a failed ASSERT returns at once and would leave this
  // manager set for later tests.
  SetManager(nullptr);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  // Whole lines with their line end, so that a value of 1 doesn't match 10. Labels are expected in
  // alphabetical order, and the TYPE line pins the TTL info metric as a gauge.
  for (const char* want : {
           "velmora_breaker_total{circuit_name=\"reports\"} 1\n",
           "velmora_cleanup_controller_deletedobjects_total{deletion_propagation=\"Background\","
           "policy_name=\"old-pods\",policy_namespace=\"\",policy_type=\"ClusterCleanupPolicy\","
           "resource_kind=\"Pod\",resource_namespace=\"team\"} 1\n",
           "velmora_events_dropped_total 1\n",
           "# TYPE velmora_ttl_controller_info gauge\n",
           "velmora_ttl_controller_info{resource_group=\"batch\",resource_resource=\"jobs\","
           "resource_version=\"v1\"} 1\n",
           "velmora_generating_policy_execution_duration_seconds_sum{policy_name=\"gpol\","
           "resource_kind=\"Pod\",resource_namespace=\"team\",resource_request_operation="
           "\"create\","
           "result=\"pass\"} 0.5\n",
       }) {
    EXPECT_NE(res->body.find(want), std::string::npos) << want << "\n" << res->body;
  }

  std::string skipped;
  const std::string parsed = ParseWithPrometheusClient(res->body, &skipped);
  // Shuts the provider down before the possible skip, so both ways out of the test have done it.
  ASSERT_FALSE(provider->Shutdown(kBg));
  // The raw text checks have run by now, so a machine without the parser skips just the comparison
  // of families and parsed samples.
  if (!skipped.empty()) {
    GTEST_SKIP() << skipped;
  }
  std::set<std::string> families;
  std::istringstream lines(parsed);
  for (std::string line; std::getline(lines, line);) {
    // Keeps "counter velmora_breaker" but not the sample "
    // velmora_breaker_total{circuit_name=reports} 1.0", which starts with a space.
    if (!line.empty() && line[0] != ' ') {
      families.insert(line);
    }
  }
  // Every instrument with a measurement; the execution histogram of rule-based policies is fed
  // only by engine responses, which this scrape does not record.
  const std::set<std::string> want{
      "counter velmora_admission_requests",
      "histogram velmora_admission_review_duration_seconds",
      "counter velmora_breaker_drops",
      "counter velmora_breaker",
      "counter velmora_cleanup_controller_deletedobjects",
      "counter velmora_cleanup_controller_errors",
      "counter velmora_client_queries",
      "counter velmora_controller_drop",
      "counter velmora_controller_reconcile",
      "counter velmora_controller_requeue",
      "counter velmora_deleting_controller_deletedobjects",
      "counter velmora_deleting_controller_errors",
      "counter velmora_events_dropped",
      "histogram velmora_generating_policy_execution_duration_seconds",
      "counter velmora_http_requests",
      "histogram velmora_http_requests_duration_seconds",
      "histogram velmora_image_validating_policy_execution_duration_seconds",
      "gauge velmora_info",
      "histogram velmora_mutating_policy_execution_duration_seconds",
      "counter velmora_policy_changes",
      "counter velmora_policy_results",
      "gauge velmora_policy_rule_info_total",
      "counter velmora_ttl_controller_deletedobjects",
      "counter velmora_ttl_controller_errors",
      "gauge velmora_ttl_controller_info",
      "histogram velmora_validating_policy_execution_duration_seconds",
  };
  // Compares both ways: a missing family fails, and so does an unexpected one. The parser drops
  // "_total" from counter names, so velmora_breaker_total is listed as velmora_breaker, while the
  // gauge velmora_policy_rule_info_total keeps its ending.
  EXPECT_EQ(families, want) << parsed;
  // These follow the script's own output format: a leading space, labels without quotes and values
  // as Python floats, hence 1.0 where the raw text has 1.
  for (const char* sample : {
           " velmora_deleting_controller_errors_total{policy_name=stale,policy_namespace=team,"
           "policy_type=NamespacedDeletingPolicy,resource=ConfigMap,resource_namespace=team} 1.0\n",
           " velmora_ttl_controller_deletedobjects_total{resource_group=batch,resource_namespace="
           "team,"
           "resource_resource=jobs,resource_version=v1} 1.0\n",
           " velmora_image_validating_policy_execution_duration_seconds_count{"
           "execution_cause=admission_request,policy_background_mode=true,policy_name=ivpol,"
           "policy_validation_mode=Deny,resource_kind=Pod,resource_namespace=team,"
           "resource_request_operation=create,result=fail} 1.0\n",
           " velmora_events_dropped_total{} 1.0\n",
       }) {
    EXPECT_NE(parsed.find(sample), std::string::npos) << sample << "\n" << parsed;
  }
}

// Records on every new family from two threads while the instruments are replaced, as the
// Prometheus refresh does: each record sees whole handle sets, and the TTL callback follows.
TEST(SubsystemScrapeTest, RecordingWhileTheInstrumentsAreReplaced) {
  auto manager = NewMetricsConfigManager(logging::WithName("metrics"),
                                         config::NewDefaultMetricsConfiguration());
  auto reader = otel::NewManualReader();
  auto provider = otel::NewSdkMeterProvider({.readers = {reader}});
  ASSERT_FALSE(manager->InitializeMetrics(*provider));
  const platform::apimachinery::GroupVersionResource jobs{"batch", "v1", "jobs"};
  auto ttl = manager->TTLInfoMetrics();
  std::atomic<int> observed{0};
  // Registered once, on the first meter. The loop below never registers it again and relies on
  // each InitializeMetrics to carry it over to the new meter.
  ASSERT_FALSE(ttl->RegisterCallback([&](const Context& ctx, otel::Observer& o) {
                    ++observed;
                    ttl->RecordTTLInfo(ctx, jobs, o);
                    return Error{};
                  })
                   .second);
  api::velmora::v2::CleanupPolicy cleanup;
  const nlohmann::json pod{{"kind", "Pod"}};
  const auto gpol = Decode<v1beta1::GeneratingPolicy>(R"({"metadata":{"name":"gpol"}})");
  std::atomic<bool> stop{false};
  // Run by both threads at once. It fetches the metrics from the manager on each call, and the
  // policies and the pod it shares are not changed while the threads run.
  auto record = [&] {
    while (!stop) {
      manager->BreakerMetrics()->RecordTotalIncrease(kBg, "b");
      manager->EventMetrics()->RecordDrop(kBg);
      manager->CleanupMetrics()->RecordDeletedObject(kBg, "Pod", "", cleanup, {});
      manager->TTLInfoMetrics()->RecordTTLFailure(kBg, jobs, "");
      manager->GPOLMetrics()->RecordDuration(kBg, 0.1, "pass", gpol, pod, "CREATE");
    }
  };
  std::thread a(record);
  std::thread b(record);
  // The new provider is installed before the old one is shut down, so a record that starts after
  // the swap finds instruments of a running provider. One that already holds the old instruments
  // may still use them during the shutdown, which is part of what is tested.
  for (int i = 0; i < 20; ++i) {
    auto next_reader = otel::NewManualReader();
    auto next = otel::NewSdkMeterProvider({.readers = {next_reader}});
    EXPECT_FALSE(manager->InitializeMetrics(*next));
    // The one collection of this round, which runs the TTL callback once on the new provider.
    EXPECT_TRUE(next_reader->Collect());
    EXPECT_FALSE(provider->Shutdown(kBg));
    // Keeps the current provider alive until the next round has replaced it.
    provider = next;
    reader = next_reader;
  }
  // Has to come before the joins, as the threads loop until they see it.
  stop = true;
  a.join();
  b.join();
  // 20 rounds with one collection each. Fewer calls would mean that a swap lost the callback, more
  // that it ran twice for one collection or also on a replaced provider. The first provider is
  // never collected, so it adds nothing.
  EXPECT_EQ(observed.load(), 20);
  ASSERT_FALSE(provider->Shutdown(kBg));
}

}  // namespace
}  // namespace velmora::pkg::metrics
