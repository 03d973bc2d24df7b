// The execution-duration families of the expression-based policies as a manual reader sees
// them: which keys each family records, in which order, and what a refused histogram does.
#include "pkg/metrics/execution_metrics.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "api/policies.velmora.io/v1beta1/kinds.h"
#include "pkg/logging/testing.h"
#include "pkg/metrics/manager.h"
#include "pkg/metrics/metrics_testing.h"

namespace velmora::pkg::metrics {
namespace {

namespace otel = platform::otel;
namespace v1beta1 = api::policies_velmora_io::v1beta1;
using testing::Reader;
const Context kBg = Context::Background();

// Wraps the spec text in fixed metadata, so each decoded policy is named p, which is the
// policy_name in the expected strings. A parse failure is reported with EXPECT_TRUE, since the
// fatal ASSERT macros need a void function; the test then goes on with a default-constructed
// policy.
template <class K>
K Decode(const std::string& spec) {
  // Adjacent literals join before the + is applied, and the final brace closes the outer object. A
  // spec of {} becomes {"metadata":{"name":"p","namespace":"team"},"spec":{}}.
  auto policy = platform::jsonform::Parse<K>(R"({"metadata":{"name":"p","namespace":"team"},)"
                                             R"("spec":)" +
                                             spec + "}");
  EXPECT_TRUE(policy) << policy.error().message();
  return policy ? *policy : K{};
}

// The namespace differs from the policies' own namespace, team, so an expected
// resource_namespace=kube-system shows that the value comes from the resource and not from the
// policy.
const nlohmann::json kPod = {{"kind", "Pod"}, {"metadata", {{"namespace", "kube-system"}}}};
// Has a metadata name but no metadata namespace. The expected resource_namespace is empty, so the
// name must not stand in for it.
const nlohmann::json kNamespace = {{"kind", "Namespace"}, {"metadata", {{"name", "team"}}}};

// One instance of each family, built without a histogram. A test can therefore record before init
// as well as after it.
struct Families {
  std::shared_ptr<validatingMetrics> vpol = newValidatingMetrics(logging::WithName("v"));
  std::shared_ptr<imageValidatingMetrics> ivpol = newImageValidatingMetrics(logging::WithName("i"));
  std::shared_ptr<mutatingMetrics> mpol = newMutatingMetrics(logging::WithName("m"));
  std::shared_ptr<generatingMetrics> gpol = newGeneratingMetrics(logging::WithName("g"));

  void init(otel::Meter& meter) {
    vpol->init(meter);
    ivpol->init(meter);
    mpol->init(meter);
    gpol->init(meter);
  }
};

// One recording and what it must leave behind. The callback gets freshly initialised families, and
// the name is printed when a check fails.
struct DurationCase {
  const char* name;
  std::function<void(Families&)> record;
  const char* histogram;
  // Only the attributes, as key=value pairs in recording order; the loop puts the histogram name
  // in front and the value behind.
  std::string want;
};

TEST(ExecutionMetricsTest, EachFamilyRecordsItsKeysInOrder) {
  // Carries an Audit action, yet the expected policy_validation_mode is Kubernetes: this family
  // takes the mode from the evaluation block and falls back to a default without one.
  const auto vpol = Decode<v1beta1::ValidatingPolicy>(R"({"validationActions":["Audit"]})");
  const auto vpol_audit_mode = Decode<v1beta1::NamespacedValidatingPolicy>(
      R"({"evaluation":{"mode":"JSON","background":{"enabled":false}}})");
  const auto ivpol = Decode<v1beta1::ImageValidatingPolicy>(R"({"validationActions":["Audit"]})");
  // The empty spec covers the defaults: no actions gives Deny, and no evaluation block gives
  // policy_background_mode=true.
  const auto ivpol_deny = Decode<v1beta1::NamespacedImageValidatingPolicy>("{}");
  const auto mpol =
      Decode<v1beta1::MutatingPolicy>(R"({"evaluation":{"background":{"enabled":false}}})");
  const auto gpol = Decode<v1beta1::GeneratingPolicy>("{}");

  // The callbacks capture the policies above by reference, so those must outlive this vector. The
  // duration is 0.25 throughout because it is exact in binary: the sum can be compared with == and
  // the text form is 0.250000.
  const std::vector<DurationCase> cases{
      {"validating without an evaluation block: Kubernetes mode, not the actions",
       [&](Families& f) {
         // The operation goes in as upper case and is expected in lower case, here DELETE as
         // delete.
         f.vpol->RecordDuration(kBg, 0.25, "pass", "admission_request", vpol, kPod, "DELETE");
       },
       "velmora_validating_policy_execution_duration_seconds",
       "policy_validation_mode=Kubernetes policy_background_mode=true policy_name=p "
       "resource_kind=Pod resource_namespace=kube-system resource_request_operation=delete "
       "execution_cause=admission_request result=pass"},
      {"validating with its own mode and background off",
       [&](Families& f) {
         f.vpol->RecordDuration(kBg, 0.25, "fail", "background_scan", vpol_audit_mode, kNamespace,
                                "CREATE");
       },
       "velmora_validating_policy_execution_duration_seconds",
       "policy_validation_mode=JSON policy_background_mode=false policy_name=p "
       "resource_kind=Namespace resource_namespace= resource_request_operation=create "
       "execution_cause=background_scan result=fail"},
      {"image-validating with Audit actions",
       [&](Families& f) {
         f.ivpol->RecordDuration(kBg, 0.25, "pass", "admission_request", ivpol, kPod, "UPDATE");
       },
       "velmora_image_validating_policy_execution_duration_seconds",
       "policy_validation_mode=Audit policy_background_mode=true policy_name=p "
       "resource_kind=Pod resource_namespace=kube-system resource_request_operation=update "
       "execution_cause=admission_request result=pass"},
      {"image-validating without actions",
       [&](Families& f) {
         // An empty resource object and an empty operation must not drop keys: resource_kind,
         // resource_namespace and resource_request_operation stay in place with empty values.
         f.ivpol->RecordDuration(kBg, 0.25, "error", "c", ivpol_deny, nlohmann::json::object(), "");
       },
       "velmora_image_validating_policy_execution_duration_seconds",
       "policy_validation_mode=Deny policy_background_mode=true policy_name=p resource_kind= "
       "resource_namespace= resource_request_operation= execution_cause=c result=error"},
      {"mutating: seven keys, no validation mode",
       [&](Families& f) {
         f.mpol->RecordDuration(kBg, 0.25, "pass", "background_scan", mpol, kPod, "CREATE");
       },
       "velmora_mutating_policy_execution_duration_seconds",
       "policy_background_mode=false policy_name=p resource_kind=Pod "
       "resource_namespace=kube-system resource_request_operation=create "
       "execution_cause=background_scan result=pass"},
      {"generating: five keys",
       [&](Families& f) { f.gpol->RecordDuration(kBg, 0.25, "skip", gpol, kPod, "CONNECT"); },
       "velmora_generating_policy_execution_duration_seconds",
       "policy_name=p resource_kind=Pod resource_namespace=kube-system "
       "resource_request_operation=connect result=skip"},
  };
  // Reader, meter and families are new for each case, so the single call and the count of 1
  // checked below can't include measurements from an earlier case.
  for (const auto& c : cases) {
    Reader reader;
    testing::TestMeter meter(reader.Meter());
    Families families;
    families.init(meter);
    c.record(families);
    // Comparing the whole list of calls fails on a missing or additional recording as well as on a
    // changed key, value or key order.
    EXPECT_EQ(meter.Calls(),
              std::vector<std::string>{std::string(c.histogram) + " " + c.want + " => 0.250000"})
        << c.name;
    // The same measurement is checked again after aggregation, where a single data point must hold
    // it.
    auto m = reader.Find(c.histogram);
    ASSERT_TRUE(m) << c.name;
    EXPECT_EQ(m->kind, otel::MetricDataKind::kHistogram) << c.name;
    // Fatal, because the next lines index element 0.
    ASSERT_EQ(m->histograms.size(), 1u) << c.name;
    EXPECT_EQ(m->histograms[0].count, 1u) << c.name;
    EXPECT_EQ(m->histograms[0].sum, 0.25) << c.name;
  }
}

// Each family records once before the reader looks its histogram up. The descriptions name seconds
// in their text, while the unit field itself must stay empty.
TEST(ExecutionMetricsTest, DescriptionsAndNoUnits) {
  Reader reader;
  Families families;
  families.init(*reader.Meter());
  const auto vpol = Decode<v1beta1::ValidatingPolicy>("{}");
  const auto ivpol = Decode<v1beta1::ImageValidatingPolicy>("{}");
  const auto mpol = Decode<v1beta1::MutatingPolicy>("{}");
  const auto gpol = Decode<v1beta1::GeneratingPolicy>("{}");
  families.vpol->RecordDuration(kBg, 1, "pass", "c", vpol, kPod, "CREATE");
  families.ivpol->RecordDuration(kBg, 1, "pass", "c", ivpol, kPod, "CREATE");
  families.mpol->RecordDuration(kBg, 1, "pass", "c", mpol, kPod, "CREATE");
  families.gpol->RecordDuration(kBg, 1, "pass", gpol, kPod, "CREATE");
  // The validating and image-validating histograms share this text word for word; the other two
  // have their own.
  const std::string validation =
      "can be used to track the latencies (in seconds) associated with the execution/processing "
      "of individual validation policies when they evaluate incoming resource requests.";
  const std::vector<std::pair<std::string, std::string>> want{
      {"velmora_validating_policy_execution_duration_seconds", validation},
      {"velmora_image_validating_policy_execution_duration_seconds", validation},
      {"velmora_mutating_policy_execution_duration_seconds",
       "can be used to track the latencies (in seconds) associated with the execution/processing "
       "of individual mutating policies when they evaluate incoming resource requests."},
      {"velmora_generating_policy_execution_duration_seconds",
       "can be used to track the latencies (in seconds) associated with the execution/processing "
       "of individual generating policies when they evaluate incoming resource requests."},
  };
  for (const auto& [name, description] : want) {
    auto m = reader.Find(name);
    ASSERT_TRUE(m) << name;
    EXPECT_EQ(m->description, description) << name;
    EXPECT_EQ(m->unit, "") << name;
  }
}

// Excludes the very namespace that kPod lives in and still expects the measurement to arrive.
TEST(ExecutionMetricsTest, NoNamespaceFilterApplies) {
  auto configuration = config::NewDefaultMetricsConfiguration();
  // The value of namespaces is itself JSON text inside a string, not a nested object.
  configuration->Load(
      nlohmann::json{{"data", {{"namespaces", R"({"include":[],"exclude":["kube-system"]})"}}}});
  auto manager = NewMetricsConfigManager(logging::WithName("metrics"), configuration);
  Reader reader;
  ASSERT_FALSE(manager->InitializeMetrics(*reader.provider));
  // The namespace filter finds its configuration through the process-wide manager and lets
  // everything through when there is none. Without this call the test would pass even if the
  // family did filter.
  SetManager(manager);
  const auto gpol = Decode<v1beta1::NamespacedGeneratingPolicy>("{}");
  manager->GPOLMetrics()->RecordDuration(kBg, 2, "pass", gpol, kPod, "CREATE");
  // Cleared before the checks below, since a failing ASSERT returns at once and would leave this
  // manager in place for later tests.
  SetManager(nullptr);
  auto m = reader.Find("velmora_generating_policy_execution_duration_seconds");
  ASSERT_TRUE(m);
  ASSERT_EQ(m->histograms.size(), 1u);
  EXPECT_EQ(m->histograms[0].sum, 2);
}

TEST(ExecutionInitTest, ARefusedHistogramIsLoggedAndRecordsNothing) {
  logging::testing::Capture capture;
  ASSERT_FALSE(logging::Setup("json", "default", 4, true));
  Reader reader;
  // The second argument names the histograms this meter refuses, here those of all four families.
  testing::TestMeter refusing(reader.Meter(),
                              {"velmora_validating_policy_execution_duration_seconds",
                               "velmora_image_validating_policy_execution_duration_seconds",
                               "velmora_mutating_policy_execution_duration_seconds",
                               "velmora_generating_policy_execution_duration_seconds"});
  Families families;
  const auto vpol = Decode<v1beta1::ValidatingPolicy>("{}");
  const auto gpol = Decode<v1beta1::GeneratingPolicy>("{}");
  // Before init, and after a refusing init, recording does nothing.
  families.vpol->RecordDuration(kBg, 1, "pass", "c", vpol, kPod, "CREATE");
  families.init(refusing);
  families.vpol->RecordDuration(kBg, 1, "pass", "c", vpol, kPod, "CREATE");
  families.gpol->RecordDuration(kBg, 1, "pass", gpol, kPod, "CREATE");
  // Looks at everything collected instead of finding one metric by name. A scope may be present,
  // but it must not contain metrics.
  auto data = reader.reader->Collect();
  ASSERT_TRUE(data);
  for (const auto& scope : data->scopes) {
    EXPECT_TRUE(scope.metrics.empty());
  }
  const std::string out = capture.Output();
  // Each refusal must leave its own message, so one refused histogram can't keep init from trying
  // the remaining families.
  for (const char* want :
       {"failed to register metric velmora_validating_policy_execution_duration_seconds",
        "failed to register metric velmora_image_validating_policy_execution_duration_seconds",
        "failed to register metric velmora_mutating_policy_execution_duration_seconds",
        "failed to register metric velmora_generating_policy_execution_duration_seconds"}) {
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
  }
}

}  // namespace
}  // namespace velmora::pkg::metrics
