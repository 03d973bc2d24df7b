/*
 * Tests the manager on real SDK providers with a manual reader, so nothing is exported and data is
 * gathered only when a test asks for it. Fixture initialises a manager on such a provider, and its
 * Find collects and looks a metric up by name. FailingProvider and FailingMeter wrap a real
 * provider to refuse one counter or to log the order in which instruments are requested. The tests
 * cover attributes, recorders, the process-wide slot, initialisation order, creation failures and
 * recording without instruments.
 */
#include "pkg/metrics/manager.h"

#include <gtest/gtest.h>

#include "pkg/logging/testing.h"
#include "pkg/metrics/recorder.h"
#include "platform/otel/sdk_metrics.h"

namespace velmora::pkg::metrics {
namespace {

namespace otel = platform::otel;
const Context kBg = Context::Background();

// Members are built in declaration order, so the reader exists before the provider that takes it,
// and the constructor body runs when they are complete.
struct Fixture {
  // EXPECT and not ASSERT, because gtest's ASSERT macros cannot be used in a constructor.
  Fixture() { EXPECT_FALSE(manager->InitializeMetrics(*provider)); }
  // Collects afresh on each call and returns a pointer into last, or null when the name is not
  // there. The next Find overwrites last, so finish with one result before asking for another.
  const otel::MetricData* Find(const std::string& name) {
    last = *reader->Collect();
    for (const auto& scope : last.scopes) {
      for (const auto& m : scope.metrics) {
        if (m.name == name) {
          return &m;
        }
      }
    }
    return nullptr;
  }
  std::shared_ptr<otel::ManualReader> reader = otel::NewManualReader();
  std::shared_ptr<otel::SdkMeterProvider> provider =
      otel::NewSdkMeterProvider({.readers = {reader}});
  std::shared_ptr<MetricsConfig> manager = NewMetricsConfigManager(
      logging::WithName("metrics"), config::NewDefaultMetricsConfiguration());
  otel::ResourceMetrics last;
};

TEST(ManagerTest, OwnInstrumentsRecordWithTheirAttributes) {
  Fixture f;
  f.manager->RecordClientQueries(kBg, "get", "kubeclient", "Lease", "velmora");
  f.manager->RecordPolicyChanges(kBg, "enforce", "cluster", "true", "", "p", "created");
  const otel::MetricData* queries = f.Find("velmora_client_queries");
  ASSERT_NE(queries, nullptr);
  EXPECT_EQ(queries->description,
            "can be used to track the number of client queries sent from Velmora to the "
            "API-server");
  ASSERT_EQ(queries->points.size(), 1u);
  // The attributes come back sorted by key: client_type is first here although RecordClientQueries
  // passes operation first.
  EXPECT_EQ(queries->points[0].attributes,
            (otel::Attributes{otel::Attr("client_type", "kubeclient"),
                              otel::Attr("operation", "get"), otel::Attr("resource_kind", "Lease"),
                              otel::Attr("resource_namespace", "velmora")}));
  const otel::MetricData* changes = f.Find("velmora_policy_changes");
  ASSERT_NE(changes, nullptr);
  // Six, although the namespace passed was empty: an empty value is still kept as an attribute.
  EXPECT_EQ(changes->points.at(0).attributes.size(), 6u);
  // The test records nothing to this gauge itself; its point comes from the InitializeMetrics call
  // in the fixture.
  const otel::MetricData* info = f.Find("velmora_info");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->kind, otel::MetricDataKind::kGauge);
  EXPECT_EQ(info->description, "Velmora version information");
  EXPECT_EQ(std::get<int64_t>(info->points.at(0).value), 1);
  ASSERT_NE(otel::FindAttribute(info->points[0].attributes, "version"), nullptr);
}

// A recorder fixes kind, namespace and client type when it is made, so the caller supplies just
// the operation. The clustered one reports an empty namespace.
TEST(ManagerTest, RecordersBindKindNamespaceAndClientType) {
  Fixture f;
  ClusteredClientQueryRecorder(f.manager, "Namespace", "kubeclient")->Record("get");
  // The two "list" records differ only in namespace, so they must give two points and not one with
  // the value 2. They also cover recording with and without a context.
  NamespacedClientQueryRecorder(f.manager, "", "Pod", "dynamic")->Record("list");
  NamespacedClientQueryRecorder(f.manager, "default", "Pod", "dynamic")
      ->RecordWithContext(kBg, "list");
  std::vector<std::string> got;
  for (const auto& p : f.Find("velmora_client_queries")->points) {
    std::string line;
    for (const auto& kv : p.attributes) {
      line += kv.key + "=" + std::get<std::string>(kv.value) + " ";
    }
    got.push_back(line);
  }
  // The order of points is not part of what is tested, so the lines are sorted. Each attribute
  // ends in a space, which sorts before letters, so the empty namespace comes ahead of "default".
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{
                     "client_type=dynamic operation=list resource_kind=Pod resource_namespace= ",
                     "client_type=dynamic operation=list resource_kind=Pod "
                     "resource_namespace=default ",
                     "client_type=kubeclient operation=get resource_kind=Namespace "
                     "resource_namespace= "}));
}

TEST(ManagerTest, ControllerMetricsAndTheProcessWideManager) {
  // The slot is shared by the whole process, so the test starts by emptying it and does not rely
  // on what ran before.
  SetManager(nullptr);
  EXPECT_EQ(GetControllerMetrics(), nullptr);
  Fixture f;
  SetManager(f.manager);
  auto controller = GetControllerMetrics();
  // Pointer equality: SetManager must publish the manager's own controller family and not another
  // object.
  ASSERT_EQ(controller, f.manager->ControllerMetrics());
  controller->RecordReconcileIncrease(kBg, "c");
  controller->RecordRequeueIncrease(kBg, "c", 3);
  controller->RecordQueueDrop(kBg, "c");
  const otel::MetricData* requeue = f.Find("velmora_controller_requeue");
  ASSERT_NE(requeue, nullptr);
  // num_requeues stays an integer attribute; comparing it with the text "3" would fail.
  EXPECT_EQ(requeue->points.at(0).attributes,
            (otel::Attributes{otel::Attr("controller_name", "c"),
                              otel::Attr("num_requeues", int64_t{3})}));
  // These calls overwrite the data behind requeue, so they must come after its last use.
  EXPECT_NE(f.Find("velmora_controller_reconcile"), nullptr);
  EXPECT_NE(f.Find("velmora_controller_drop"), nullptr);
  // Keeps the fixture's manager from outliving the test in the global slot, and shows that null
  // clears the controller metrics too.
  SetManager(nullptr);
  EXPECT_EQ(GetControllerMetrics(), nullptr);
}

// A meter that fails for some names, passing the rest to a real one; it notes every name it is
// asked for in `seen` when given one.
class FailingMeter : public otel::Meter {
 public:
  FailingMeter(std::shared_ptr<otel::Meter> inner, std::string failing,
               std::vector<std::string>* seen = nullptr)
      : inner_(std::move(inner)), failing_(std::move(failing)), seen_(seen) {}
  otel::Created<otel::Int64Counter> CreateInt64Counter(std::string_view name,
                                                       const otel::InstrumentOptions& o) override {
    // Noted before the refusal, so a refused name still counts as asked for.
    Note(name);
    // Only this kind of instrument can be refused; the other create methods note the name and pass
    // the call on. A refusal returns a null handle together with an error.
    if (name == failing_) {
      return {nullptr, Error("refused")};
    }
    return inner_->CreateInt64Counter(name, o);
  }
  otel::Created<otel::Int64UpDownCounter> CreateInt64UpDownCounter(
      std::string_view name, const otel::InstrumentOptions& o) override {
    Note(name);
    return inner_->CreateInt64UpDownCounter(name, o);
  }
  otel::Created<otel::Float64Histogram> CreateFloat64Histogram(
      std::string_view name, const otel::InstrumentOptions& o) override {
    Note(name);
    return inner_->CreateFloat64Histogram(name, o);
  }
  otel::Created<otel::Int64Gauge> CreateInt64Gauge(std::string_view name,
                                                   const otel::InstrumentOptions& o) override {
    Note(name);
    return inner_->CreateInt64Gauge(name, o);
  }
  otel::Created<otel::Float64ObservableGauge> CreateFloat64ObservableGauge(
      std::string_view name, const otel::InstrumentOptions& o) override {
    Note(name);
    return inner_->CreateFloat64ObservableGauge(name, o);
  }
  otel::Created<otel::Int64ObservableGauge> CreateInt64ObservableGauge(
      std::string_view name, const otel::InstrumentOptions& o) override {
    Note(name);
    return inner_->CreateInt64ObservableGauge(name, o);
  }
  // A callback has no name, so it is neither noted nor refused. The observables were made by the
  // inner meter, so it can take them back as they are.
  otel::Created<otel::Registration> RegisterCallback(
      otel::Callback cb, std::vector<std::shared_ptr<otel::Observable>> i) override {
    return inner_->RegisterCallback(std::move(cb), std::move(i));
  }

 private:
  void Note(std::string_view name) {
    if (seen_ != nullptr) {
      seen_->emplace_back(name);
    }
  }

  std::shared_ptr<otel::Meter> inner_;
  std::string failing_;
  // Not owned and may be null. The vector must outlive the meter, which a family can keep beyond
  // InitializeMetrics because some receive it as a shared pointer.
  std::vector<std::string>* seen_;
};

class FailingProvider : public otel::MeterProvider {
 public:
  FailingProvider(std::shared_ptr<otel::MeterProvider> inner, std::string failing,
                  std::vector<std::string>* seen = nullptr)
      : inner_(std::move(inner)), failing_(std::move(failing)), seen_(seen) {}
  // Wraps the inner meter anew on each call. The result is never null, so the inner provider must
  // still be able to give a meter; the no-meter path cannot be tested through this class.
  std::shared_ptr<otel::Meter> GetMeter(std::string_view n, std::string_view v) override {
    return std::make_shared<FailingMeter>(inner_->GetMeter(n, v), failing_, seen_);
  }

 private:
  std::shared_ptr<otel::MeterProvider> inner_;
  std::string failing_;
  std::vector<std::string>* seen_;
};

// The families come up in a fixed order after the manager's own instruments, which is the order
// of their creation-error lines.
TEST(ManagerTest, FamiliesAreInitialisedInTheirOrder) {
  // Declared before the provider and manager, so it is destroyed after the objects that may hold a
  // pointer to it.
  std::vector<std::string> seen;
  auto provider = otel::NewSdkMeterProvider({.readers = {otel::NewManualReader()}});
  FailingProvider recording(provider, "", &seen);
  auto manager = NewMetricsConfigManager(logging::WithName("metrics"),
                                         config::NewDefaultMetricsConfiguration());
  ASSERT_FALSE(manager->InitializeMetrics(recording));
  // The first instrument of each family, in the order the families must start.
  const std::vector<std::string> firsts = {
      "velmora_policy_changes",
      "velmora_breaker_drops",
      "velmora_controller_reconcile",
      "velmora_cleanup_controller_deletedobjects",
      "velmora_deleting_controller_deletedobjects",
      "velmora_policy_rule_info_total",
      "velmora_ttl_controller_info",
      "velmora_policy_results",
      "velmora_events_dropped",
      "velmora_admission_requests",
      "velmora_http_requests",
      "velmora_validating_policy_execution_duration_seconds",
      "velmora_image_validating_policy_execution_duration_seconds",
      "velmora_mutating_policy_execution_duration_seconds",
      "velmora_generating_policy_execution_duration_seconds",
  };
  // Reduces seen to the first appearance of each listed name. Other names are ignored, so a family
  // may gain further instruments without breaking the test, as long as its first one stays first.
  std::vector<std::string> order;
  for (const std::string& name : seen) {
    if (std::find(firsts.begin(), firsts.end(), name) != firsts.end() &&
        std::find(order.begin(), order.end(), name) == order.end()) {
      order.push_back(name);
    }
  }
  // Comparing whole vectors also catches a family that never started, since its name would be
  // missing.
  EXPECT_EQ(order, firsts);
}

TEST(ManagerTest, InstrumentCreationFailures) {
  // Shared by both blocks below. The lines add up, so back() is the latest one logged.
  logging::testing::Capture capture;
  ASSERT_FALSE(logging::Setup("json", "default", 2, true));
  {
    // An own instrument ends initialisation with its error.
    Fixture f;
    // This is the second initialisation of the same manager. velmora_policy_changes is created
    // before the refused counter and succeeds, so the error comes from the second step.
    FailingProvider failing(f.provider, "velmora_client_queries");
    Error err = f.manager->InitializeMetrics(failing);
    ASSERT_TRUE(err);
    // Being the last line shows that no family logged anything after the failure.
    EXPECT_NE(capture.Lines().back().find("Failed to create instrument, velmora_client_queries"),
              std::string::npos);
  }
  {
    // A controller counter failing leaves the other two working.
    auto reader = otel::NewManualReader();
    auto provider = otel::NewSdkMeterProvider({.readers = {reader}});
    FailingProvider failing(provider, "velmora_controller_requeue");
    auto manager = NewMetricsConfigManager(logging::WithName("metrics"),
                                           config::NewDefaultMetricsConfiguration());
    ASSERT_FALSE(manager->InitializeMetrics(failing));
    // The log names the counter with "_total", although the meter is asked for it without. As the
    // last line, it also shows that the families after the controller raised no further errors.
    EXPECT_NE(capture.Lines().back().find(
                  "Failed to create instrument, velmora_controller_requeue_total"),
              std::string::npos);
    // The manager's logger "metrics" with the controller family's own name added.
    EXPECT_NE(capture.Lines().back().find("\"logger\":\"metrics/controller\""), std::string::npos);
    auto controller = manager->ControllerMetrics();
    // The handle for this counter is null, so the record is dropped, while the reconcile record
    // after it must still arrive.
    controller->RecordRequeueIncrease(kBg, "c", 1);
    controller->RecordReconcileIncrease(kBg, "c");
    std::set<std::string> names;
    const auto collected = reader->Collect();
    ASSERT_TRUE(collected);
    // One scope is enough to look at, because the manager asks for a single meter, "velmora".
    for (const auto& m : collected->scopes.at(0).metrics) {
      names.insert(m.name);
    }
    EXPECT_TRUE(names.contains("velmora_controller_reconcile"));
    EXPECT_FALSE(names.contains("velmora_controller_requeue"));
  }
}

TEST(ManagerTest, NothingRecordedBeforeInitialisationOrWithoutAMeter) {
  auto manager = NewMetricsConfigManager(logging::WithName("metrics"),
                                         config::NewDefaultMetricsConfiguration());
  // No instruments exist yet, so these calls must return without effect; the check is that they do
  // not crash.
  manager->RecordClientQueries(kBg, "get", "kubeclient", "Lease", "");
  manager->ControllerMetrics()->RecordQueueDrop(kBg, "c");
  auto provider = otel::NewSdkMeterProvider({});
  // A provider that has been shut down hands out no meter, which takes InitializeMetrics to its
  // early return.
  ASSERT_FALSE(provider->Shutdown(kBg));
  EXPECT_FALSE(manager->InitializeMetrics(*provider));  // no meter: nothing created, no error
  // Still no instruments after that early return, so this record is dropped like the first.
  manager->RecordClientQueries(kBg, "get", "kubeclient", "Lease", "");
}

}  // namespace
}  // namespace velmora::pkg::metrics
