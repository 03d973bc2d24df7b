// The request and policy families through the manager: their series as a manual reader and a
// Prometheus scrape see them, and their behaviour with a meter that refuses instruments.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "pkg/logging/testing.h"
#include "pkg/metrics/manager.h"
#include "platform/kube/testing/test_server.h"
#include "platform/otel/prometheus.h"
#include "platform/otel/sdk_metrics.h"

namespace velmora::pkg::metrics {
namespace {

namespace otel = platform::otel;
namespace v1 = api::velmora::v1;
// A context that is never cancelled, so no recording or shutdown below can be cut short by it.
const Context kBg = Context::Background();

// A namespaced pod policy: auto-generation adds a rule for pod controllers and one for CronJobs.
v1::Policy PodPolicy(const std::string& ns) {
  // The fields are chosen to show up as label values: background false gives
  // policy_background_mode=false, Enforce gives policy_validation_mode=enforce, the pattern makes
  // the rule type validate, and the Ready condition with status True gives status_ready=true.
  // Changing one of them changes the series the tests expect.
  auto policy = platform::jsonform::Parse<v1::Policy>(
      R"({"metadata":{"name":"require-labels","namespace":")" + ns +
      R"("},"spec":{"background":false,"rules":[{"name":"check","match":)"
      R"({"any":[{"resources":{"kinds":["Pod"]}}]},"validate":{"failureAction":"Enforce",)"
      R"("pattern":{"metadata":{"labels":{"app":"?*"}}}}}]},"status":{"conditions":[)"
      R"({"type":"Ready","status":"True","reason":"Succeeded","message":"",)"
      R"("lastTransitionTime":"2026-01-01T00:00:00Z"}]}})");
  EXPECT_TRUE(policy) << policy.error().message();
  return *policy;
}

// Keeps the type of a boolean visible: true becomes "bool:true", so an attribute recorded as the
// string "true" would not match. Only booleans and strings are accepted; for another type std::get
// throws, which is why the test with an integer "code" attribute looks its attributes up directly.
std::string Text(const otel::AttrValue& value) {
  if (const auto* b = std::get_if<bool>(&value)) {
    return *b ? "bool:true" : "bool:false";
  }
  return std::get<std::string>(value);
}

// "key=value ..." of each attribute list, in the order the reader gives them.
template <class Points>
std::vector<std::string> Series(const Points& points) {
  std::vector<std::string> out;
  for (const auto& p : points) {
    std::string line;
    for (const auto& kv : p.attributes) {
      // The separator goes before every attribute but the first. An empty value leaves nothing
      // after the equals sign, which is how "resource_namespace= " followed by the next key comes
      // about.
      line += (line.empty() ? "" : " ") + kv.key + "=" + Text(kv.value);
    }
    out.push_back(line);
  }
  // Sorting the lines frees the comparisons from the order in which the points were collected, so
  // expected lists must be written in sorted order too.
  std::sort(out.begin(), out.end());
  return out;
}

// Gives each test its own configuration, manager, reader and provider, with the manager also
// installed as the global one. Tests record through the manager and read back with Find, which
// sees what reached the provider that reader_ belongs to.
class FamilyMetricsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value of "namespaces" is itself JSON held in a string, hence the raw literal inside the
    // JSON object. It excludes kube-system, which the tests use as the namespace whose records
    // must disappear.
    configuration_->Load(
        nlohmann::json{{"data", {{"namespaces", R"({"include":[],"exclude":["kube-system"]})"}}}});
    // An Error converts to true when it holds a failure, so success is asserted with ASSERT_FALSE.
    // The families get their instruments in this call; it has to come before anything is recorded.
    ASSERT_FALSE(manager_->InitializeMetrics(*provider_));
    SetManager(manager_);
  }
  // The manager is global state, so it is cleared to keep a later test from reaching this
  // fixture's manager.
  void TearDown() override { SetManager(nullptr); }

  // A copy: each collection replaces what the previous one gave.
  std::optional<otel::MetricData> Find(const std::string& name) {
    // Each call runs a whole collection, and with it the registered callbacks. A test that counts
    // callback runs must therefore count its calls to Find.
    const otel::ResourceMetrics data = *reader_->Collect();
    for (const auto& scope : data.scopes) {
      for (const auto& m : scope.metrics) {
        if (m.name == name) {
          return m;
        }
      }
    }
    // No value means that no metric of this name was collected at all, so tests assert the result
    // before they dereference it.
    return std::nullopt;
  }

  // Declaration order matters from here on: manager_ is built from configuration_, and provider_
  // from reader_, and members are initialized in the order they are declared.
  std::shared_ptr<config::MetricsConfiguration> configuration_ =
      config::NewDefaultMetricsConfiguration();
  std::shared_ptr<MetricsConfig> manager_ =
      NewMetricsConfigManager(logging::WithName("metrics"), configuration_);
  std::shared_ptr<otel::ManualReader> reader_ = otel::NewManualReader();
  std::shared_ptr<otel::SdkMeterProvider> provider_ =
      otel::NewSdkMeterProvider({.readers = {reader_}});
};

TEST_F(FamilyMetricsTest, AdmissionRequestsAreCountedAndTimedOutsideExcludedNamespaces) {
  auto admission = manager_->AdmissionMetrics();
  // A start 250 ms in the past gives the duration a known lower bound. It also pins the unit: in
  // seconds the sum lies between 0.25 and 60, while the same time in milliseconds would be at
  // least 250 and fail the upper bound.
  const auto start = Clock::now() - std::chrono::milliseconds(250);
  admission->RecordRequest(kBg, false, "team", "UPDATE", "Pod", start);
  // A cluster-scoped resource has an empty namespace. The request still counts, and the label is
  // kept with an empty value; the extra attribute joins the standard ones.
  admission->RecordRequest(kBg, true, "", "CREATE", "Namespace", start, {otel::Attr("extra", "x")});
  // The excluded namespace: this request must add no third series to either the counter or the
  // histogram.
  admission->RecordRequest(kBg, true, "kube-system", "CREATE", "Pod", start);

  auto requests = Find("velmora_admission_requests");
  ASSERT_TRUE(requests);
  EXPECT_EQ(requests->description,
            "can be used to track the number of admission requests encountered by Velmora in the "
            "cluster");
  EXPECT_EQ(requests->unit, "");
  // Operations are recorded in lower case, so "UPDATE" is expected as "update". The line with
  // "extra" sorts first because its first key comes before "request_allowed".
  EXPECT_EQ(Series(requests->points),
            (std::vector<std::string>{
                "extra=x request_allowed=bool:true resource_kind=Namespace resource_namespace= "
                "resource_request_operation=create",
                "request_allowed=bool:false resource_kind=Pod resource_namespace=team "
                "resource_request_operation=update"}));
  auto duration = Find("velmora_admission_review_duration_seconds");
  ASSERT_TRUE(duration);
  EXPECT_EQ(duration->kind, otel::MetricDataKind::kHistogram);
  // Counter and histogram must carry the same attribute sets, extras included, so that both can be
  // joined on the same labels.
  EXPECT_EQ(Series(duration->histograms), Series(requests->points));
  for (const auto& h : duration->histograms) {
    // The two accepted requests differ in their attributes, so each histogram series holds exactly
    // one of them.
    EXPECT_EQ(h.count, 1u);
    EXPECT_GE(h.sum, 0.25);
    EXPECT_LT(h.sum, 60);
  }
}

TEST_F(FamilyMetricsTest, HTTPRequestsIgnoreTheNamespaceFilter) {
  // Replaces the fixture's filter with one that includes a single namespace. HTTP requests are
  // recorded without a namespace, so both requests below must still be counted.
  configuration_->Load(nlohmann::json{{"data", {{"namespaces", R"({"include":["only"]})"}}}});
  manager_->HTTPMetrics()->RecordRequest(kBg, "GET", "/validate", Clock::now());
  manager_->HTTPMetrics()->RecordRequest(kBg, "POST", "/mutate", Clock::now(),
                                         {otel::Attr("code", int64_t{200})});
  auto requests = Find("velmora_http_requests");
  ASSERT_TRUE(requests);
  EXPECT_EQ(requests->description, "can be used to track the number of http requests");
  ASSERT_EQ(requests->points.size(), 2u);
  // The points are told apart by their method, not by position, since nothing here fixes their
  // order.
  for (const auto& p : requests->points) {
    ASSERT_GE(p.attributes.size(), 2u);
    ASSERT_NE(otel::FindAttribute(p.attributes, "http.method"), nullptr);
    ASSERT_NE(otel::FindAttribute(p.attributes, "http.url"), nullptr);
    if (std::get<std::string>(*otel::FindAttribute(p.attributes, "http.method")) == "GET") {
      // The GET request was given no extra attributes, so just the method and the URL may appear.
      EXPECT_EQ(p.attributes.size(), 2u);
    } else {
      // Comparing with an int64_t value checks that the extra attribute kept its integer type and
      // was not turned into text.
      EXPECT_EQ(*otel::FindAttribute(p.attributes, "code"), otel::AttrValue(int64_t{200}));
    }
  }
  auto duration = Find("velmora_http_requests_duration_seconds");
  ASSERT_TRUE(duration);
  EXPECT_EQ(duration->description,
            "can be used to track the latencies (in seconds) associated with the entire "
            "individual http request.");
  EXPECT_EQ(duration->histograms.size(), 2u);
}

TEST_F(FamilyMetricsTest, RuleInfoReportsEveryRuleAndSurvivesAProviderRefresh) {
  auto rules = manager_->PolicyRuleMetrics();
  const v1::Policy policy = PodPolicy("team");
  // The same policy in the excluded namespace. Its series would differ from those of the first
  // policy only in policy_namespace, so a filter that let it through would show in the comparison
  // with the expected list.
  const v1::Policy excluded = PodPolicy("kube-system");
  std::atomic<int> calls{0};
  // The callback refers to rules, both policies and the counter by reference, so these must stay
  // alive for as long as a collection can run it. Nothing is recorded at registration; the points
  // appear when a reader collects.
  auto [registration, err] = rules->RegisterCallback([&](const Context& ctx, otel::Observer& o) {
    ++calls;
    EXPECT_FALSE(rules->RecordPolicyRuleInfo(ctx, &policy, o));
    // An excluded policy and a null one are both skipped without an error, so one such policy does
    // not make the whole callback fail.
    EXPECT_FALSE(rules->RecordPolicyRuleInfo(ctx, &excluded, o));
    EXPECT_FALSE(rules->RecordPolicyRuleInfo(ctx, nullptr, o));
    return Error{};
  });
  ASSERT_FALSE(err);
  ASSERT_NE(registration, nullptr);

  // One written rule yields three series: "check" itself and the two generated rules. In sorted
  // order "autogen-check" precedes "autogen-cronjob-check", because "h" comes before "r", and
  // "check" is last. The mode is lower case although the policy says "Enforce".
  const std::vector<std::string> want{
      "policy_background_mode=false policy_name=require-labels policy_namespace=team "
      "policy_type=namespaced policy_validation_mode=enforce rule_name=autogen-check "
      "rule_type=validate status_ready=bool:true",
      "policy_background_mode=false policy_name=require-labels policy_namespace=team "
      "policy_type=namespaced policy_validation_mode=enforce rule_name=autogen-cronjob-check "
      "rule_type=validate status_ready=bool:true",
      "policy_background_mode=false policy_name=require-labels policy_namespace=team "
      "policy_type=namespaced policy_validation_mode=enforce rule_name=check "
      "rule_type=validate status_ready=bool:true"};
  // Recording never logs, not even for the absent policy it skips.
  logging::testing::Capture capture;
  ASSERT_FALSE(logging::Setup("json", "default", 0, true));
  auto info = Find("velmora_policy_rule_info_total");
  // Flushed before the output is read, so that an empty result means nothing was logged rather
  // than something still being buffered.
  logging::Flush();
  EXPECT_EQ(capture.Output(), "");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->kind, otel::MetricDataKind::kGauge);
  EXPECT_EQ(Series(info->points), want);
  for (const auto& p : info->points) {
    // The value is a constant 1; what the metric tells is in its labels.
    EXPECT_EQ(std::get<double>(p.value), 1.0);
  }
  // Find collected once, so the callback ran once, covering all three policies passed to it.
  EXPECT_EQ(calls.load(), 1);

  // The refresh: a new provider, the instruments made again; the callback follows on its own.
  ASSERT_FALSE(provider_->Shutdown(kBg));
  // Find reads through reader_, so both members are replaced together; with the old reader it
  // would look at the provider that was shut down.
  reader_ = otel::NewManualReader();
  provider_ = otel::NewSdkMeterProvider({.readers = {reader_}});
  ASSERT_FALSE(manager_->InitializeMetrics(*provider_));
  info = Find("velmora_policy_rule_info_total");
  ASSERT_TRUE(info);
  EXPECT_EQ(Series(info->points), want);
  // One more collection, one more run. A count of 2 shows that the callback was carried over to
  // the new meter exactly once, without the test registering it again.
  EXPECT_EQ(calls.load(), 2);
}

// Registering without a meter gives neither a registration nor an error, and the callback is
// dropped rather than kept for later. Callers must therefore register after init, and can
// recognise this case only by the null registration.
TEST(PolicyRuleMetricsTest, RegisterCallbackBeforeInitKeepsNothing) {
  auto rules = newPolicyRuleMetrics(logging::WithName("policy-rule"));
  int calls = 0;
  auto [registration, err] = rules->RegisterCallback([&](const Context&, otel::Observer&) {
    ++calls;
    return Error{};
  });
  EXPECT_EQ(registration, nullptr);
  EXPECT_FALSE(err);
  auto reader = otel::NewManualReader();
  auto provider = otel::NewSdkMeterProvider({.readers = {reader}});
  // The meter arrives only now; the callback from before must not be attached to it.
  rules->init(provider->GetMeter("velmora", ""));
  // The collection has to succeed for the zero count below to mean anything.
  ASSERT_TRUE(reader->Collect());
  EXPECT_EQ(calls, 0);
}

TEST_F(FamilyMetricsTest, RecordResultCountsByPolicyName) {
  manager_->PolicyEngineMetrics()->RecordResult(kBg, "require-labels");
  auto results = Find("velmora_policy_results");
  ASSERT_TRUE(results);
  // The policy name is the only label, so results of policies with the same name share one series.
  EXPECT_EQ(Series(results->points), std::vector<std::string>{"policy_name=require-labels"});
}

// Refuses the instruments it is told to, returning no handle; everything else goes to a real
// meter.
class RefusingMeter : public otel::Meter {
 public:
  RefusingMeter(std::shared_ptr<otel::Meter> real, std::vector<std::string> refused)
      : real_(std::move(real)), refused_(std::move(refused)) {}

  otel::Created<otel::Int64Counter> CreateInt64Counter(std::string_view name,
                                                       const otel::InstrumentOptions& o) override {
    // The list is matched against the name passed at creation, which for counters lacks the
    // "_total" seen in a Prometheus scrape.
    return Refused(name) ? Refusal<otel::Int64Counter>() : real_->CreateInt64Counter(name, o);
  }
  // Up-down counters and the two integer gauge kinds are passed on without a look at the list, so
  // naming one of them there has no effect.
  otel::Created<otel::Int64UpDownCounter> CreateInt64UpDownCounter(
      std::string_view name, const otel::InstrumentOptions& o) override {
    return real_->CreateInt64UpDownCounter(name, o);
  }
  otel::Created<otel::Float64Histogram> CreateFloat64Histogram(
      std::string_view name, const otel::InstrumentOptions& o) override {
    return Refused(name) ? Refusal<otel::Float64Histogram>()
                         : real_->CreateFloat64Histogram(name, o);
  }
  otel::Created<otel::Int64Gauge> CreateInt64Gauge(std::string_view name,
                                                   const otel::InstrumentOptions& o) override {
    return real_->CreateInt64Gauge(name, o);
  }
  otel::Created<otel::Float64ObservableGauge> CreateFloat64ObservableGauge(
      std::string_view name, const otel::InstrumentOptions& o) override {
    return Refused(name) ? Refusal<otel::Float64ObservableGauge>()
                         : real_->CreateFloat64ObservableGauge(name, o);
  }
  otel::Created<otel::Int64ObservableGauge> CreateInt64ObservableGauge(
      std::string_view name, const otel::InstrumentOptions& o) override {
    return real_->CreateInt64ObservableGauge(name, o);
  }
  // Registration is forwarded even when the gauge it is meant for was refused, so a callback can
  // still run without an instrument to observe into.
  otel::Created<otel::Registration> RegisterCallback(
      otel::Callback callback, std::vector<std::shared_ptr<otel::Observable>> i) override {
    return real_->RegisterCallback(std::move(callback), std::move(i));
  }

 private:
  bool Refused(std::string_view name) const {
    return std::find(refused_.begin(), refused_.end(), name) != refused_.end();
  }
  template <class T>
  static otel::Created<T> Refusal() {
    // A null handle together with an error: the caller has to check before it uses the instrument.
    return {nullptr, Error("instrument refused")};
  }
  std::shared_ptr<otel::Meter> real_;
  std::vector<std::string> refused_;
};

// Checks that a family with a missing instrument logs the failure, keeps working without a crash
// and records nothing, not even through the instruments it did get.
TEST(FamilyInitTest, RefusedInstrumentsAreLoggedAndRecordNothing) {
  logging::testing::Capture capture;
  ASSERT_FALSE(logging::Setup("json", "default", 4, true));
  auto reader = otel::NewManualReader();
  auto provider = otel::NewSdkMeterProvider({.readers = {reader}});
  // Admission loses only its histogram and HTTP only its counter, so each of them keeps one
  // working instrument. The engine and rule families are refused the instruments named for them
  // here.
  RefusingMeter meter(provider->GetMeter("velmora", ""),
                      {"velmora_admission_review_duration_seconds", "velmora_http_requests",
                       "velmora_policy_results", "velmora_policy_rule_info_total"});
  auto admission = newAdmissionMetrics(logging::WithName("admission"));
  auto http = newHTTPMetrics(logging::WithName("http"));
  auto engine = newPolicyEngineMetrics(logging::WithName("policy-engine"));
  auto rules = newPolicyRuleMetrics(logging::WithName("policy-rule"));
  // Before init nothing exists: recording is a no-op.
  admission->RecordRequest(kBg, true, "", "CREATE", "Pod", Clock::now());
  admission->init(meter);
  http->init(meter);
  engine->init(meter);
  // This init takes shared ownership, but the meter lives on the stack, so the deleter does
  // nothing. The meter is declared before rules and is therefore destroyed after it.
  rules->init(std::shared_ptr<otel::Meter>(&meter, [](otel::Meter*) {}));

  admission->RecordRequest(kBg, true, "", "CREATE", "Pod", Clock::now());
  http->RecordRequest(kBg, "GET", "/", Clock::now());
  engine->RecordResult(kBg, "p");
  const v1::Policy policy = PodPolicy("team");
  int observed = 0;
  auto [registration, err] = rules->RegisterCallback([&](const Context& ctx, otel::Observer& o) {
    ++observed;
    return rules->RecordPolicyRuleInfo(ctx, &policy, o);
  });
  // Registration succeeds although the gauge was refused; the callback is run and simply has
  // nothing to observe into.
  ASSERT_FALSE(err);
  auto data = reader->Collect();
  ASSERT_TRUE(data);
  EXPECT_EQ(observed, 1);
  for (const auto& scope : data->scopes) {
    for (const auto& m : scope.metrics) {
      // One refused instrument silences its whole family: the admission counter and the HTTP
      // histogram were created by the real meter, yet they must hold no points after the requests
      // above.
      EXPECT_TRUE(m.points.empty() && m.histograms.empty()) << m.name;
    }
  }
  std::string out = capture.Output();
  for (const char* want : {"Failed to create instrument, velmora_admission_review_duration_seconds",
                           "Failed to create instrument, velmora_http_requests",
                           "failed to register metric velmora_policy_results",
                           "Failed to create instrument, velmora_policy_rule_info_total"}) {
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
  }
  EXPECT_EQ(out.find("velmora_admission_requests_total"), std::string::npos) << out;
}

TEST_F(FamilyMetricsTest, ScrapeOverLoopbackShowsTheSeries) {
  auto registry = otel::NewPrometheusRegistry();
  // The test has a registry of its own, so the scraped text holds only what is recorded here.
  // Initializing the manager again moves its families from the fixture's provider to this one.
  auto provider = otel::NewSdkMeterProvider({.readers = {otel::NewPrometheusExporter(*registry)}});
  ASSERT_FALSE(manager_->InitializeMetrics(*provider));
  const v1::Policy policy = PodPolicy("team");
  auto rules = manager_->PolicyRuleMetrics();
  auto [registration, err] = rules->RegisterCallback([&](const Context& ctx, otel::Observer& o) {
    return rules->RecordPolicyRuleInfo(ctx, &policy, o);
  });
  ASSERT_FALSE(err);
  manager_->AdmissionMetrics()->RecordRequest(kBg, false, "team", "DELETE", "Pod", Clock::now());
  manager_->HTTPMetrics()->RecordRequest(kBg, "POST", "/validate", Clock::now());

  auto server = platform::kube::testing::TestServer::Http();
  // The text is gathered while the request is served, so the rule callback runs then and not at
  // registration. The registry, rules and policy must outlive the server's last request.
  server->server().Get("/metrics", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(registry->Gather(), otel::kPrometheusContentType);
  });
  server->Start();
  httplib::Client client("127.0.0.1", server->port());
  auto res = client.Get("/metrics");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  // Prometheus naming differs from the recorded names: "http.method" becomes "http_method",
  // counters gain "_total", and booleans turn into quoted text. The rule gauge already ends in
  // "_total" and keeps its name.
  for (const char* want : {
           "# TYPE velmora_admission_requests_total counter\n",
           "velmora_admission_requests_total{request_allowed=\"false\",resource_kind=\"Pod\","
           "resource_namespace=\"team\",resource_request_operation=\"delete\"} 1\n",
           "# TYPE velmora_admission_review_duration_seconds histogram\n",
           "velmora_http_requests_total{http_method=\"POST\",http_url=\"/validate\"} 1\n",
           "velmora_http_requests_duration_seconds_count{http_method=\"POST\","
           "http_url=\"/validate\"} 1\n",
           "# TYPE velmora_policy_rule_info_total gauge\n",
           "velmora_policy_rule_info_total{policy_background_mode=\"false\","
           "policy_name=\"require-labels\",policy_namespace=\"team\",policy_type=\"namespaced\","
           "policy_validation_mode=\"enforce\",rule_name=\"autogen-cronjob-check\","
           "rule_type=\"validate\",status_ready=\"true\"} 1\n",
       }) {
    EXPECT_NE(res->body.find(want), std::string::npos) << want << "\n" << res->body;
  }

  // The second half needs a Python module, so it is skipped where the import fails. The text
  // comparisons above have run by then.
  if (!std::filesystem::exists("/usr/bin/python3") ||
      std::system("/usr/bin/python3 -c 'import prometheus_client.parser' 2>/dev/null") != 0) {
    GTEST_SKIP() << "python3-prometheus-client is not installed (scripts/install-deps)";
  }
  const auto dir = std::filesystem::temp_directory_path();
  // The process id in the names keeps test processes running at the same time from overwriting
  // each other's files.
  const auto text_path = dir / ("velmora-families-" + std::to_string(::getpid()) + ".txt");
  const auto out_path = dir / ("velmora-families-" + std::to_string(::getpid()) + ".out");
  // The temporary stream closes at the end of this statement, so the text is fully written before
  // Python opens the file.
  std::ofstream(text_path) << res->body;
  // The script is passed in single quotes and so must contain none itself. It prints one line per
  // family with type, name and number of samples; errors go to the same file and are shown if the
  // command fails.
  const std::string cmd =
      "/usr/bin/python3 -c 'import sys\n"
      "from prometheus_client.parser import text_string_to_metric_families as parse\n"
      "for f in parse(open(sys.argv[1]).read()):\n"
      "  print(f.type, f.name, len(f.samples))\n' " +
      text_path.string() + " > " + out_path.string() + " 2>&1";
  const int status = std::system(cmd.c_str());
  std::stringstream out;
  out << std::ifstream(out_path).rdbuf();
  // Both files are removed before the assertion, because a failing ASSERT leaves the test at once.
  std::filesystem::remove(text_path);
  std::filesystem::remove(out_path);
  ASSERT_EQ(status, 0) << out.str();
  // The parser reports counters without "_total" but leaves a gauge's name alone. The gauge has 3
  // samples, one for each of the policy's three rules, and each counter has the one request
  // recorded above.
  for (const char* want :
       {"counter velmora_admission_requests 1\n", "counter velmora_http_requests 1\n",
        "gauge velmora_policy_rule_info_total 3\n"}) {
    EXPECT_NE(out.str().find(want), std::string::npos) << want << "\n" << out.str();
  }
  ASSERT_FALSE(provider->Shutdown(kBg));
}

}  // namespace
}  // namespace velmora::pkg::metrics
