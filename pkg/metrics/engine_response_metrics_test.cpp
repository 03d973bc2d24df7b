// Engine responses of rule-based policies through the policy-engine family: one count and one
// duration per rule result, as a manual reader, a recording meter and a scrape see them.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>

#include "api/velmora/v2/update_request.h"
#include "pkg/autogen/autogen.h"
#include "pkg/engine/api/engine_response.h"
#include "pkg/engine/api/generic_policy.h"
#include "pkg/logging/testing.h"
#include "pkg/metrics/manager.h"
#include "platform/kube/testing/test_server.h"
#include "platform/otel/prometheus.h"
#include "platform/otel/sdk_metrics.h"

namespace velmora::pkg::metrics {
namespace {

namespace otel = platform::otel;
namespace v1 = api::velmora::v1;
namespace eapi = engine::api;
using namespace std::chrono_literals;
const Context kBg = Context::Background();

// A pod policy in ns (cluster-wide when ns is empty): auto-generation adds a rule for pod
// controllers and one for CronJobs.
std::shared_ptr<eapi::GenericPolicy> PodPolicy(const std::string& ns) {
  // The namespace is spliced into the JSON unescaped, so ns must be plain text without quotes or
  // backslashes. The one written rule is named "check"; the names "autogen-check" and
  // "autogen-cronjob-check" that the tests expect come from auto-generation.
  const std::string text =
      R"({"metadata":{"name":"require-labels","namespace":")" + ns +
      R"("},"spec":{"background":false,"rules":[{"name":"check","match":)"
      R"({"any":[{"resources":{"kinds":["Pod"]}}]},"validate":{"failureAction":"Enforce",)"
      R"("pattern":{"metadata":{"labels":{"app":"?*"}}}}}]}})";
  // The C++ type decides the scope: the same JSON parsed as a ClusterPolicy is reported with
  // policy_type "cluster" and namespace "-", parsed as a Policy with "namespaced" and its own
  // namespace.
  if (ns.empty()) {
    auto policy = platform::jsonform::Parse<v1::ClusterPolicy>(text);
    EXPECT_TRUE(policy) << policy.error().message();
    return eapi::NewGenericPolicy(std::make_shared<v1::ClusterPolicy>(*policy));
  }
  auto policy = platform::jsonform::Parse<v1::Policy>(text);
  EXPECT_TRUE(policy) << policy.error().message();
  return eapi::NewGenericPolicy(std::make_shared<v1::Policy>(*policy));
}

// Input for one rule result, in the engine's own words. The metric may use others: status
// "warning" is expected as rule_result "warn", and type "Validation" as rule_type "validate".
struct RuleResult {
  std::string status;
  std::chrono::nanoseconds took;
  std::string type = "Validation";
};

// A response to a Deployment with one result per rule the policy computes, in rule order.
eapi::EngineResponse Response(const std::shared_ptr<eapi::GenericPolicy>& policy,
                              const std::vector<RuleResult>& results) {
  // The resource is a Deployment although the policy matches Pods. That does no harm, as nothing
  // is evaluated here: the results are put in by hand, and the resource only supplies
  // resource_kind and resource_namespace. Its namespace "team" is independent of the policy's,
  // which the namespace filter looks at.
  eapi::EngineResponse response(
      nlohmann::json{{"apiVersion", "apps/v1"},
                     {"kind", "Deployment"},
                     {"metadata", {{"name", "web"}, {"namespace", "team"}}}},
      policy, {});
  std::vector<v1::Rule> rules;
  // For a null policy or one that is not rule-based the rule list stays empty, and the names below
  // fall back to "rule-0", "rule-1" and so on, so a response can still carry results that
  // recording has to ignore.
  if (const v1::PolicyInterface* rule_based = policy ? policy->AsVelmoraPolicy() : nullptr) {
    rules = autogen::Default().ComputeRules(*rule_based, "");
  }
  for (size_t i = 0; i < results.size(); ++i) {
    // Results pair with rules by index: with three results the first goes to "check", the second
    // to "autogen-check" and the third to "autogen-cronjob-check". With fewer results than rules,
    // the remaining rules get none.
    const std::string name = i < rules.size() ? rules[i].name : "rule-" + std::to_string(i);
    // One Add per result gives each its own processing time, which is what the histogram
    // assertions tell apart.
    response.policy_response.Add(
        eapi::ExecutionStats(results[i].took, platform::apimachinery::Time::Now()),
        {eapi::RuleResponse(name, results[i].type, "msg", results[i].status)});
  }
  return response;
}

// A real boolean prints as "bool:true", a string as it is. Expectations such as "dry_run=true"
// therefore also check that the attribute was recorded as text; switching it to a boolean would
// fail them. A value of any other type makes std::get throw.
std::string Text(const otel::AttrValue& value) {
  if (const auto* b = std::get_if<bool>(&value)) {
    return *b ? "bool:true" : "bool:false";
  }
  return std::get<std::string>(value);
}

// Joins the attributes as "key=value" with single spaces, in the order they are held. The line
// doubles as the identity of a series, in the sorted list of counts and as the key of the
// durations map.
std::string Line(const otel::Attributes& attributes) {
  std::string line;
  for (const auto& kv : attributes) {
    line += (line.empty() ? "" : " ") + kv.key + "=" + Text(kv.value);
  }
  return line;
}

class EngineResponseMetricsTest : public ::testing::Test {
 protected:
  // The fixture starts with a list that excludes only kube-system, so policies in "team" pass
  // unless a test loads other lists. InitializeMetrics returns an error value, hence ASSERT_FALSE
  // for success.
  void SetUp() override {
    LoadNamespaces(R"({"include":[],"exclude":["kube-system"]})");
    ASSERT_FALSE(manager_->InitializeMetrics(*provider_));
    SetManager(manager_);
  }
  // The manager set in SetUp is process-wide state; clearing it keeps one test's manager from
  // staying in place for the next.
  void TearDown() override { SetManager(nullptr); }

  // The lists arrive as JSON text inside a JSON object, the way a ConfigMap holds them under
  // "data": the value of "namespaces" is a string, not a nested object.
  void LoadNamespaces(const std::string& lists) {
    configuration_->Load(nlohmann::json{{"data", {{"namespaces", lists}}}});
  }

  // Counter series as sorted lines, and histogram (count, sum) by the same lines.
  struct Collected {
    std::vector<std::string> counts;
    std::map<std::string, std::pair<uint64_t, double>> durations;
  };
  // Reads whatever reader_ points to now, so a test that swaps the reader must also build a
  // provider on it before recording. Metrics with other names are passed over, which lets the
  // manager's remaining instruments exist without disturbing the expectations.
  Collected Collect() {
    Collected out;
    const auto data = reader_->Collect();
    EXPECT_TRUE(data);
    for (const auto& scope : data->scopes) {
      for (const auto& m : scope.metrics) {
        if (m.name == "velmora_policy_results") {
          for (const auto& p : m.points) {
            // A value of 1 holds because no test using this helper records the same rule twice on
            // one provider. A test that does so has to relax this check.
            EXPECT_EQ(std::get<int64_t>(p.value), 1) << Line(p.attributes);
            out.counts.push_back(Line(p.attributes));
          }
        } else if (m.name == "velmora_policy_execution_duration_seconds") {
          for (const auto& h : m.histograms) {
            out.durations[Line(h.attributes)] = {h.count, h.sum};
          }
        }
      }
    }
    // The order of points is not relied on; sorting makes the comparison with a literal vector
    // stable, and expected lists must be written in sorted order.
    std::sort(out.counts.begin(), out.counts.end());
    return out;
  }

  std::shared_ptr<config::MetricsConfiguration> configuration_ =
      config::NewDefaultMetricsConfiguration();
  std::shared_ptr<MetricsConfig> manager_ =
      NewMetricsConfigManager(logging::WithName("metrics"), configuration_);
  std::shared_ptr<otel::ManualReader> reader_ = otel::NewManualReader();
  // Members are initialised in declaration order, so reader_ has to stay above provider_, and
  // configuration_ above manager_, which takes it in its constructor call.
  std::shared_ptr<otel::SdkMeterProvider> provider_ =
      otel::NewSdkMeterProvider({.readers = {reader_}});
};

TEST_F(EngineResponseMetricsTest, OneCountAndOneDurationPerRuleResult) {
  api::velmora::v2::RequestInfo request;
  request.dry_run = true;
  manager_->PolicyEngineMetrics()->RecordResponse(
      kBg, "CREATE", true, request,
      Response(PodPolicy("team"), {{"pass", 1500ms}, {"warning", 250ms}, {"fail", 2s}}));

  // Keys stand in alphabetical order here, with dry_run first, while the recording code gives
  // dry_run last: collected attributes come back sorted. The order in which they are given is
  // checked with the recording meter further down.
  const std::string common =
      "policy_background_mode=false policy_name=require-labels policy_namespace=team "
      "policy_type=namespaced policy_validation_mode=enforce resource_kind=Deployment "
      "resource_namespace=team resource_request_operation=create rule_execution_cause="
      "admission_request ";
  const std::string check = "dry_run=true " + common + "rule_name=check rule_result=pass";
  const std::string autogen = "dry_run=true " + common + "rule_name=autogen-check rule_result=warn";
  const std::string cronjob =
      "dry_run=true " + common + "rule_name=autogen-cronjob-check rule_result=fail";
  const Collected got = Collect();
  // Sorted by rule name, "autogen-check" comes before "autogen-cronjob-check" because 'h' sorts
  // before 'r', and "check" comes last. This differs from the order of the results passed in.
  EXPECT_EQ(got.counts, (std::vector<std::string>{autogen + " rule_type=validate",
                                                  cronjob + " rule_type=validate",
                                                  check + " rule_type=validate"}));
  ASSERT_EQ(got.durations.size(), 3u);
  // 1500ms, 250ms and 2s become 1.5, 0.25 and 2.0, all exact in binary, so plain equality on the
  // sums is enough.
  EXPECT_EQ(got.durations.at(check + " rule_type=validate"), std::make_pair(uint64_t{1}, 1.5));
  EXPECT_EQ(got.durations.at(autogen + " rule_type=validate"), std::make_pair(uint64_t{1}, 0.25));
  EXPECT_EQ(got.durations.at(cronjob + " rule_type=validate"), std::make_pair(uint64_t{1}, 2.0));
}

TEST_F(EngineResponseMetricsTest, WhatIsRecordedAndWhatIsSkipped) {
  struct Case {
    const char* name;
    std::string namespaces;
    std::shared_ptr<eapi::GenericPolicy> policy;
    std::vector<RuleResult> results;
    bool admission;
    // Empty: nothing recorded.
    std::vector<std::string> want;
  };
  const std::string background =
      "dry_run=false policy_background_mode=false policy_name=require-labels ";
  const std::string deployment =
      "resource_kind=Deployment resource_namespace=team resource_request_operation=update ";
  // The first two cases also cover the value mapping: type "Mutation" becomes "mutate", and the
  // unknown type "Something" becomes "-" rather than dropping the sample. The other five want
  // nothing, two because of the namespace lists, one for lack of results and two because of the
  // policy.
  const Case cases[] = {
      {"cluster-wide policy passes any namespace list",
       R"({"include":["prod"],"exclude":[]})",
       PodPolicy(""),
       {{"skip", 1ms, "Mutation"}},
       false,
       {background + "policy_namespace=- policy_type=cluster policy_validation_mode=enforce " +
        deployment +
        "rule_execution_cause=background_scan rule_name=check rule_result=skip rule_type=mutate"}},
      {"namespaced policy in an included namespace",
       R"({"include":["team"],"exclude":[]})",
       PodPolicy("team"),
       {{"error", 1ms, "Something"}},
       true,
       {background +
        "policy_namespace=team policy_type=namespaced "
        "policy_validation_mode=enforce " +
        deployment +
        "rule_execution_cause=admission_request rule_name=check rule_result=error rule_type=-"}},
      {"namespaced policy in an excluded namespace",
       R"({"include":[],"exclude":["kube-system"]})",
       PodPolicy("kube-system"),
       {{"pass", 1ms}},
       true,
       {}},
      {"namespaced policy outside the included ones",
       R"({"include":["prod"],"exclude":[]})",
       PodPolicy("team"),
       {{"pass", 1ms}},
       true,
       {}},
      {"no rule results", R"({"include":[],"exclude":[]})", PodPolicy("team"), {}, true, {}},
      {"no policy", R"({"include":[],"exclude":[]})", nullptr, {{"pass", 1ms}}, true, {}},
      {"policy that is not rule-based",
       R"({"include":[],"exclude":[]})",
       eapi::NewGenericPolicy(
           std::make_shared<api::policies_velmora_io::v1beta1::ValidatingPolicy>()),
       {{"pass", 1ms}},
       true,
       {}},
  };
  // The capture spans the whole loop, so a line logged while making instruments or loading the
  // lists would fail the final check as well, not only one from recording.
  logging::testing::Capture capture;
  ASSERT_FALSE(logging::Setup("json", "default", 0, true));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh provider per case, so that each collection holds that case's series alone.
    reader_ = otel::NewManualReader();
    provider_ = otel::NewSdkMeterProvider({.readers = {reader_}});
    // The instruments have to be made on the new provider before recording; otherwise samples
    // would still go to the previous provider and the new reader would find none.
    ASSERT_FALSE(manager_->InitializeMetrics(*provider_));
    // The lists change after the instruments exist, so the filter has to follow the configuration
    // as it stands at the time of recording, not as it was at initialisation.
    LoadNamespaces(c.namespaces);
    manager_->PolicyEngineMetrics()->RecordResponse(kBg, "UPDATE", c.admission, {},
                                                    Response(c.policy, c.results));
    // Counts are compared line by line, durations only by number, which is enough to show that a
    // skipped response leaves neither instrument with a series.
    const Collected got = Collect();
    EXPECT_EQ(got.counts, c.want);
    EXPECT_EQ(got.durations.size(), c.want.size());
  }
  // Recording never logs, not even for the responses it skips.
  logging::Flush();
  EXPECT_EQ(capture.Output(), "");
}

// Keeps the attribute keys of every measurement, in the order they were given.
class RecordingMeter : public otel::Meter {
 public:
  // The added amount is ignored; a test reads the number of calls from the size of keys.
  struct Counter : otel::Int64Counter {
    void Add(const Context&, int64_t, const otel::Attributes& a) override { keys.push_back(a); }
    std::vector<otel::Attributes> keys;
  };
  struct Histogram : otel::Float64Histogram {
    void Record(const Context&, double v, const otel::Attributes& a) override {
      values.push_back(v);
      keys.push_back(a);
    }
    std::vector<double> values;
    std::vector<otel::Attributes> keys;
  };

  otel::Created<otel::Int64Counter> CreateInt64Counter(std::string_view,
                                                       const otel::InstrumentOptions&) override {
    // Hands out the shared member with an empty error, so the test can read through counter what
    // the code under test wrote. A second counter created on this meter would be the same object
    // and mix its entries in.
    return {counter, {}};
  }
  otel::Created<otel::Float64Histogram> CreateFloat64Histogram(
      std::string_view, const otel::InstrumentOptions&) override {
    return {histogram, {}};
  }
  otel::Created<otel::Int64UpDownCounter> CreateInt64UpDownCounter(
      std::string_view, const otel::InstrumentOptions&) override {
    // The kinds that the engine family does not need answer with a null instrument and an error,
    // so a new dependency on one of them shows up as a failed creation.
    return {nullptr, Error("unused")};
  }
  otel::Created<otel::Int64Gauge> CreateInt64Gauge(std::string_view,
                                                   const otel::InstrumentOptions&) override {
    return {nullptr, Error("unused")};
  }
  otel::Created<otel::Float64ObservableGauge> CreateFloat64ObservableGauge(
      std::string_view, const otel::InstrumentOptions&) override {
    return {nullptr, Error("unused")};
  }
  otel::Created<otel::Int64ObservableGauge> CreateInt64ObservableGauge(
      std::string_view, const otel::InstrumentOptions&) override {
    return {nullptr, Error("unused")};
  }
  otel::Created<otel::Registration> RegisterCallback(
      otel::Callback, std::vector<std::shared_ptr<otel::Observable>>) override {
    return {nullptr, Error("unused")};
  }

  std::shared_ptr<Counter> counter = std::make_shared<Counter>();
  std::shared_ptr<Histogram> histogram = std::make_shared<Histogram>();
};

TEST(PolicyEngineMetricsTest, AttributesInTheirOrderAndNothingBeforeInit) {
  auto engine = newPolicyEngineMetrics(logging::WithName("policy-engine"));
  const eapi::EngineResponse response =
      Response(PodPolicy("team"), {{"pass", 1s + 500ms}, {"fail", 3ns}});
  // Without init there are no instruments to write to, and the call has to return quietly. The two
  // entries counted later come from the second call alone.
  engine->RecordResponse(kBg, "DELETE", false, {}, response);

  RecordingMeter meter;
  engine->init(meter);
  engine->RecordResponse(kBg, "DELETE", false, {}, response);
  ASSERT_EQ(meter.counter->keys.size(), 2u);
  // Compares whole attribute lists, values included: both instruments must get the same labels for
  // each rule, in the same order of calls.
  EXPECT_EQ(meter.histogram->keys, meter.counter->keys);
  std::vector<std::string> keys;
  for (const auto& kv : meter.counter->keys[0]) {
    keys.push_back(kv.key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "policy_validation_mode", "policy_type", "policy_background_mode",
                      "policy_namespace", "policy_name", "resource_kind", "resource_namespace",
                      "resource_request_operation", "rule_name", "rule_result", "rule_type",
                      "rule_execution_cause", "dry_run"}));
  // Exact equality on doubles. The 3ns result checks that a time below one second keeps its
  // fraction: 0 whole seconds plus 3 / 1e9 gives the same double as the literal 3e-9.
  EXPECT_EQ(meter.histogram->values, (std::vector<double>{1.5, 3e-9}));
}

TEST_F(EngineResponseMetricsTest, ScrapeShowsTheResultSeries) {
  auto registry = otel::NewPrometheusRegistry();
  auto provider = otel::NewSdkMeterProvider({.readers = {otel::NewPrometheusExporter(*registry)}});
  // Initialising again moves the manager from the fixture's provider to this one, so the sample
  // lands in the registry that is scraped and not in reader_.
  ASSERT_FALSE(manager_->InitializeMetrics(*provider));
  manager_->PolicyEngineMetrics()->RecordResponse(kBg, "CREATE", true, {},
                                                  Response(PodPolicy(""), {{"warning", 1500ms}}));

  auto server = platform::kube::testing::TestServer::Http();
  // The handler gathers at request time and holds registry by reference. The server is declared
  // after the registry and so is destroyed before it, which keeps the reference valid for as long
  // as requests can arrive.
  server->server().Get("/metrics", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(registry->Gather(), otel::kPrometheusContentType);
  });
  server->Start();
  httplib::Client client("127.0.0.1", server->port());
  auto res = client.Get("/metrics");
  // The result is empty when the connection fails, so this must hold before the status is read
  // through it.
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  const std::string labels =
      "dry_run=\"false\",policy_background_mode=\"false\",policy_name=\"require-labels\","
      "policy_namespace=\"-\",policy_type=\"cluster\",policy_validation_mode=\"enforce\","
      "resource_kind=\"Deployment\",resource_namespace=\"team\","
      "resource_request_operation=\"create\",rule_execution_cause=\"admission_request\","
      "rule_name=\"check\",rule_result=\"warn\",rule_type=\"validate\"";
  // The bare literals are wrapped in std::string because a braced list in a range-for needs one
  // element type. The counter is "velmora_policy_results" to a manual reader but gains "_total" in
  // the scrape, and the duration is exposed as separate _sum and _count series.
  for (const std::string& want : {
           std::string("# TYPE velmora_policy_results_total counter\n"),
           "velmora_policy_results_total{" + labels + "} 1\n",
           std::string("# TYPE velmora_policy_execution_duration_seconds histogram\n"),
           "velmora_policy_execution_duration_seconds_sum{" + labels + "} 1.5\n",
           "velmora_policy_execution_duration_seconds_count{" + labels + "} 1\n",
       }) {
    EXPECT_NE(res->body.find(want), std::string::npos) << want << "\n" << res->body;
  }
  ASSERT_FALSE(provider->Shutdown(kBg));
}

// The rule-info gauge and the result counter across provider rebuilds, as the Prometheus refresh
// makes them: the old provider shut down, a new one on the same registry, the families made
// again. The callback registered once keeps reporting each rule once.
TEST_F(EngineResponseMetricsTest, ScrapesAcrossProviderRebuildsShowEachSeriesOnce) {
  auto registry = otel::NewPrometheusRegistry();
  auto provider = otel::NewSdkMeterProvider({.readers = {otel::NewPrometheusExporter(*registry)}});
  ASSERT_FALSE(manager_->InitializeMetrics(*provider));
  const std::shared_ptr<eapi::GenericPolicy> policy = PodPolicy("team");
  // This family is fetched once and used by the callback over all rebuilds, whereas the engine
  // family is asked for again in each round.
  auto rules = manager_->PolicyRuleMetrics();
  std::atomic<int> calls{0};
  auto [registration, err] = rules->RegisterCallback([&](const Context& ctx, otel::Observer& o) {
    ++calls;
    return rules->RecordPolicyRuleInfo(ctx, policy->AsVelmoraPolicy(), o);
  });
  ASSERT_FALSE(err);

  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches would count too.
    // Patterns ending in "{" match series only, because the TYPE line has a space after the metric
    // name.
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) {
      ++n;
    }
    return n;
  };
  for (int rebuild = 0; rebuild < 3; ++rebuild) {
    SCOPED_TRACE(rebuild);
    // Round 0 uses the provider made above; rounds 1 and 2 replace it. The old one is shut down
    // before the next exporter joins the same registry, since two live exporters would report the
    // same metrics side by side.
    if (rebuild > 0) {
      ASSERT_FALSE(provider->Shutdown(kBg));
      provider = otel::NewSdkMeterProvider({.readers = {otel::NewPrometheusExporter(*registry)}});
      ASSERT_FALSE(manager_->InitializeMetrics(*provider));
    }
    manager_->PolicyEngineMetrics()->RecordResponse(kBg, "CREATE", true, {},
                                                    Response(policy, {{"pass", 1ms}}));
    const int before = calls.load();
    const std::string text = registry->Gather();
    // One gather must run the callback exactly once. If earlier providers still took part, the
    // third round would add 3 instead of 1.
    EXPECT_EQ(calls.load(), before + 1);
    EXPECT_EQ(count(text, "# TYPE velmora_policy_rule_info_total gauge\n"), 1u) << text;
    // Three series, one for each rule computed from the policy: the written one and the two
    // generated ones. They read status_ready="false" below, as the policy's JSON carries no
    // status.
    EXPECT_EQ(count(text, "velmora_policy_rule_info_total{"), 3u) << text;
    for (const char* rule : {"check", "autogen-check", "autogen-cronjob-check"}) {
      EXPECT_EQ(count(text, std::string("rule_name=\"") + rule +
                                "\",rule_type=\"validate\","
                                "status_ready=\"false\"} 1\n"),
                1u)
          << rule;
    }
    // Counts start again with each provider: the one response of this round.
    EXPECT_EQ(count(text, "velmora_policy_results_total{"), 1u) << text;
    // The value must be 1 in every round. Had the count carried over from one provider to the
    // next, the second round would show 2.
    EXPECT_NE(text.find("rule_result=\"pass\",rule_type=\"validate\"} 1\n"), std::string::npos)
        << text;
  }
  ASSERT_FALSE(provider->Shutdown(kBg));
}

}  // namespace
}  // namespace velmora::pkg::metrics
