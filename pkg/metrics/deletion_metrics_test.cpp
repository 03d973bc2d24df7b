// The clean-up, deleting and time-to-live families as a manual reader sees them: attribute lists
// per deletion, counters refused one by one, and the callback of the time-to-live gauge across
// a rebuilt meter provider.
#include "pkg/metrics/deletion_metrics.h"

#include <gtest/gtest.h>

#include <functional>

#include "api/policies.velmora.io/v1beta1/kinds.h"
#include "api/velmora/v2/cleanup_policy.h"
#include "pkg/logging/testing.h"
#include "pkg/metrics/metrics_testing.h"

namespace velmora::pkg::metrics {
namespace {

namespace otel = platform::otel;
namespace v2 = api::velmora::v2;
namespace v1beta1 = api::policies_velmora_io::v1beta1;
using platform::apimachinery::GroupVersionResource;
using testing::Reader;
const Context kBg = Context::Background();

// Sets only name and namespace. The kind that appears as policy_type comes from K itself.
template <class K>
K Named(const std::string& name, const std::string& ns) {
  K policy;
  policy.metadata.name = name;
  policy.metadata.namespace_ = ns;
  return policy;
}

// Two policies have an empty namespace and two live in "team", so the cases can tell the policy's
// namespace from that of the deleted resource.
const auto kClusterCleanup = Named<v2::ClusterCleanupPolicy>("old-pods", "");
const auto kCleanup = Named<v2::CleanupPolicy>("tmp", "team");
const auto kDeleting = Named<v1beta1::DeletingPolicy>("expired", "");
const auto kNamespacedDeleting = Named<v1beta1::NamespacedDeletingPolicy>("stale", "team");

// The record function receives both families and uses one, which lets a single table cover both.
struct DeletionCase {
  const char* name;
  std::function<void(cleanupMetrics&, deletingMetrics&)> record;
  // Each measurement of both families: the instrument, its attributes in order, the value.
  std::vector<std::string> want;
};

TEST(DeletionMetricsTest, EachDeletionIsCountedWithThePolicyAndTheResource) {
  // The cases vary one thing at a time: an empty or given namespace, an absent, empty or given
  // propagation, and the family, which decides between the keys resource_kind and resource.
  const std::vector<DeletionCase> cases{
      {"cluster clean-up of a cluster-wide resource, no propagation",
       [](auto& c, auto&) { c.RecordDeletedObject(kBg, "Namespace", "", kClusterCleanup, {}); },
       {"velmora_cleanup_controller_deletedobjects "
        "policy_type=ClusterCleanupPolicy policy_namespace= policy_name=old-pods "
        "resource_kind=Namespace => 1"}},
      {"namespace and propagation come last",
       [](auto& c, auto&) {
         // "team" is the namespace of the deleted Pod. The policy has none, so policy_namespace
         // stays empty while resource_namespace is filled.
         c.RecordDeletedObject(kBg, "Pod", "team", kClusterCleanup, "Foreground");
       },
       {"velmora_cleanup_controller_deletedobjects "
        "policy_type=ClusterCleanupPolicy policy_namespace= policy_name=old-pods "
        "resource_kind=Pod resource_namespace=team deletion_propagation=Foreground => 1"}},
      {"a given but empty propagation is recorded",
       [](auto& c, auto&) { c.RecordCleanupFailure(kBg, "Pod", "", kCleanup, ""); },
       {"velmora_cleanup_controller_errors "
        "policy_type=CleanupPolicy policy_namespace=team policy_name=tmp resource_kind=Pod "
        "deletion_propagation= => 1"}},
      {"deleting policies name the kind \"resource\"",
       [](auto&, auto& d) { d.RecordDeletedObject(kBg, "Pod", "team", kDeleting, "Orphan"); },
       {"velmora_deleting_controller_deletedobjects "
        "policy_type=DeletingPolicy policy_namespace= policy_name=expired resource=Pod "
        "resource_namespace=team deletion_propagation=Orphan => 1"}},
      {"deleting failure of a namespaced deleting policy",
       [](auto&, auto& d) {
         // The reverse of the case above: the policy lives in "team" and the resource has no
         // namespace, so resource_namespace is missing altogether.
         d.RecordDeletingFailure(kBg, "ConfigMap", "", kNamespacedDeleting, {});
       },
       {"velmora_deleting_controller_errors "
        "policy_type=NamespacedDeletingPolicy policy_namespace=team policy_name=stale "
        "resource=ConfigMap => 1"}},
  };
  // A new reader and meter for each case, so that Calls holds nothing from the cases before it.
  for (const auto& c : cases) {
    Reader reader;
    testing::TestMeter meter(reader.Meter());
    auto cleanup = newCleanupMetrics(logging::WithName("cleanup"));
    auto deleting = newDeletingMetrics(logging::WithName("deleting"));
    cleanup->init(meter);
    // Both families share one meter, so a record that reached the wrong family would show up in
    // Calls too.
    deleting->init(meter);
    c.record(*cleanup, *deleting);
    EXPECT_EQ(meter.Calls(), c.want) << c.name;
  }
}

TEST(DeletionMetricsTest, DescriptionsHaveNoUnit) {
  Reader reader;
  auto cleanup = newCleanupMetrics(logging::WithName("cleanup"));
  auto deleting = newDeletingMetrics(logging::WithName("deleting"));
  auto ttl = newTTLInfoMetrics(logging::WithName("ttl-info"));
  cleanup->init(*reader.Meter());
  deleting->init(*reader.Meter());
  // Takes the shared pointer itself and not a reference, because this family keeps the meter for
  // later callback registrations.
  ttl->init(reader.Meter());
  const GroupVersionResource gvr{"apps", "v1", "deployments"};
  // Each of the six counters is fed once, so that the reader has data to return for it. The values
  // do not matter here.
  cleanup->RecordDeletedObject(kBg, "Pod", "", kCleanup, {});
  cleanup->RecordCleanupFailure(kBg, "Pod", "", kCleanup, {});
  deleting->RecordDeletedObject(kBg, "Pod", "", kDeleting, {});
  deleting->RecordDeletingFailure(kBg, "Pod", "", kDeleting, {});
  ttl->RecordDeletedObject(kBg, gvr, "");
  ttl->RecordTTLFailure(kBg, gvr, "");
  // The time-to-live gauge is not listed, since it needs a callback to report anything; its
  // description is checked in the gauge test below.
  const std::vector<std::pair<std::string, std::string>> want{
      {"velmora_cleanup_controller_deletedobjects",
       "can be used to track number of deleted objects."},
      {"velmora_cleanup_controller_errors", "can be used to track number of cleanup failures."},
      {"velmora_deleting_controller_deletedobjects",
       "can be used to track number of deleted objects."},
      {"velmora_deleting_controller_errors", "can be used to track number of deleting failures."},
      {"velmora_ttl_controller_deletedobjects",
       "can be used to track number of deleted objects by the ttl resource controller."},
      {"velmora_ttl_controller_errors", "can be used to track number of ttl cleanup failures."},
  };
  for (const auto& [name, description] : want) {
    auto m = reader.Find(name);
    // Ends the test at the first missing metric, because the checks after it dereference the
    // result.
    ASSERT_TRUE(m) << name;
    EXPECT_EQ(m->description, description) << name;
    EXPECT_EQ(m->unit, "") << name;
    // A sum that is also monotonic is what a counter yields, in contrast to the gauge of the same
    // family.
    EXPECT_EQ(m->kind, otel::MetricDataKind::kSum) << name;
    EXPECT_TRUE(m->monotonic) << name;
  }
}

TEST(TTLInfoMetricsTest, CountersCarryTheNamespaceEvenWhenEmpty) {
  Reader reader;
  auto meter = std::make_shared<testing::TestMeter>(reader.Meter());
  auto ttl = newTTLInfoMetrics(logging::WithName("ttl-info"));
  ttl->init(meter);
  // Both the group and the namespace are empty here, and both must still appear as attributes with
  // an empty value.
  ttl->RecordDeletedObject(kBg, {"", "v1", "configmaps"}, "");
  ttl->RecordTTLFailure(kBg, {"batch", "v1", "jobs"}, "team");
  // The two measurements are expected in the order they were recorded, each with the namespace
  // ahead of the resource.
  EXPECT_EQ(meter->Calls(),
            (std::vector<std::string>{
                "velmora_ttl_controller_deletedobjects resource_namespace= resource_group= "
                "resource_version=v1 resource_resource=configmaps => 1",
                "velmora_ttl_controller_errors resource_namespace=team resource_group=batch "
                "resource_version=v1 resource_resource=jobs => 1"}));
}

// Reports the resources it is given through the family, counting its calls.
struct Reporter {
  std::shared_ptr<ttlInfoMetrics> ttl;
  std::vector<GroupVersionResource> running;
  // Counts runs of the callback, not resources: one collection with two running resources adds 1.
  int calls = 0;

  otel::Callback Callback() {
    // Captures a bare this, so the Reporter must stay in place and outlive any collection that can
    // run the callback. It owns nothing, so the family that keeps the callback does not end up
    // owning itself through ttl.
    return [this](const Context& ctx, otel::Observer& observer) {
      ++calls;
      for (const auto& gvr : running) {
        ttl->RecordTTLInfo(ctx, gvr, observer);
      }
      return Error{};
    };
  }
};

// Follows one callback through its whole life: refused before init, registered on a first meter,
// then carried over to a second one by init alone.
TEST(TTLInfoMetricsTest, TheGaugeReportsOnePerRunningControllerAcrossRebuilds) {
  auto ttl = newTTLInfoMetrics(logging::WithName("ttl-info"));
  Reporter reporter{ttl, {{"", "v1", "pods"}, {"apps", "v1", "deployments"}}};

  // Before any init the callback is refused and forgotten.
  auto [none, none_err] = ttl->RegisterCallback(reporter.Callback());
  // The refusal is silent: there is neither a registration nor an error, so a caller has to test
  // the pointer as well.
  EXPECT_EQ(none, nullptr);
  EXPECT_FALSE(none_err);
  auto first = std::make_unique<Reader>();
  auto first_meter = std::make_shared<testing::TestMeter>(first->Meter());
  ttl->init(first_meter);
  // Had the early callback been kept, init would have registered it and this collection would have
  // run it, leaving calls at 1.
  EXPECT_FALSE(first->Find("velmora_ttl_controller_info"));
  EXPECT_EQ(reporter.calls, 0);

  auto [registration, err] = ttl->RegisterCallback(reporter.Callback());
  ASSERT_FALSE(err);
  ASSERT_NE(registration, nullptr);
  // Find collects, which runs the callback once and brings calls to 1.
  auto info = first->Find("velmora_ttl_controller_info");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->kind, otel::MetricDataKind::kGauge);
  EXPECT_EQ(info->description,
            "can be used to track individual resource controllers running for ttl based cleanup");
  // Two resources are running, so two points are expected, each with the integer value 1.
  ASSERT_EQ(info->points.size(), 2u);
  for (const auto& p : info->points) {
    EXPECT_EQ(p.value, (std::variant<int64_t, double>(int64_t{1})));
  }
  // The observations follow the order of running: pods first, with its empty group, then
  // deployments.
  const std::vector<std::string> want{
      "velmora_ttl_controller_info resource_group= resource_version=v1 resource_resource=pods "
      "=> 1",
      "velmora_ttl_controller_info resource_group=apps resource_version=v1 "
      "resource_resource=deployments => 1"};
  EXPECT_EQ(first_meter->Calls(), want);

  // A rebuilt provider: the kept callback follows without a new registration.
  ASSERT_FALSE(first->provider->Shutdown(kBg));
  Reader second;
  auto second_meter = std::make_shared<testing::TestMeter>(second.Meter());
  // No RegisterCallback follows this init, so the points found on the second reader can only come
  // from the kept callback.
  ttl->init(second_meter);
  EXPECT_EQ(second.Find("velmora_ttl_controller_info")->points.size(), 2u);
  // The second meter saw the same two observations and no leftovers from the first.
  EXPECT_EQ(second_meter->Calls(), want);
  // One run for each of the two collections that had a callback. A higher count would mean that
  // the shut-down provider still ran it.
  EXPECT_EQ(reporter.calls, 2);
}

// Refuses instruments in each family and also the callback, then checks three things: the
// surviving counters still count, the refused ones stay absent, and each refusal is logged.
TEST(DeletionInitTest, RefusedInstrumentsAreLoggedAndOnlyTheirRecordsDropped) {
  logging::testing::Capture capture;
  ASSERT_FALSE(logging::Setup("json", "default", 4, true));
  Reader reader;
  // The two counters left out of this list sit at different positions, failures for clean-up and
  // deletions for deleting, so swapped indexes would be noticed. The entry "callback" makes the
  // meter refuse registrations too.
  auto refusing = std::make_shared<testing::TestMeter>(
      reader.Meter(), std::vector<std::string>{"velmora_cleanup_controller_deletedobjects",
                                               "velmora_deleting_controller_errors",
                                               "velmora_ttl_controller_deletedobjects",
                                               "velmora_ttl_controller_errors",
                                               "velmora_ttl_controller_info", "callback"});
  auto cleanup = newCleanupMetrics(logging::WithName("cleanup"));
  auto deleting = newDeletingMetrics(logging::WithName("deleting"));
  auto ttl = newTTLInfoMetrics(logging::WithName("ttl-info"));
  Reporter reporter{ttl, {{"", "v1", "pods"}}};

  // Nothing exists before init: no record does anything.
  cleanup->RecordCleanupFailure(kBg, "Pod", "", kCleanup, {});
  ttl->RecordTTLFailure(kBg, {"", "v1", "pods"}, "");
  cleanup->init(*refusing);
  deleting->init(*refusing);
  ttl->init(refusing);
  // The meter exists now, so the callback is kept although its registration fails. The error goes
  // back to the caller.
  auto [registration, err] = ttl->RegisterCallback(reporter.Callback());
  EXPECT_EQ(registration, nullptr);
  EXPECT_TRUE(err) << "the meter's error is passed on";

  // Only the failure counter of the clean-up family exists: failures count, deletions do not.
  cleanup->RecordCleanupFailure(kBg, "Pod", "", kCleanup, {});
  cleanup->RecordDeletedObject(kBg, "Pod", "", kCleanup, {});
  // The mirror image of the clean-up family: here the deletion counts and the failure is dropped.
  deleting->RecordDeletedObject(kBg, "Pod", "", kDeleting, {});
  deleting->RecordDeletingFailure(kBg, "Pod", "", kDeleting, {});
  ttl->RecordDeletedObject(kBg, {"", "v1", "pods"}, "");
  ttl->RecordTTLFailure(kBg, {"", "v1", "pods"}, "");
  // The size is the number of distinct attribute sets, so this shows that the counter received
  // data, not how much.
  EXPECT_EQ(reader.Points("velmora_cleanup_controller_errors").size(), 1u);
  EXPECT_EQ(reader.Points("velmora_deleting_controller_deletedobjects").size(), 1u);
  EXPECT_FALSE(reader.Find("velmora_cleanup_controller_deletedobjects"));
  EXPECT_FALSE(reader.Find("velmora_deleting_controller_errors"));
  EXPECT_FALSE(reader.Find("velmora_ttl_controller_info"));
  // The finds above have collected several times, yet the callback never ran, because no
  // registration succeeded.
  EXPECT_EQ(reporter.calls, 0);

  // A rebuild on the refusing meter tries the kept callback again and logs its refusal.
  ttl->init(refusing);
  // Read only after the second init, since the callback message comes from init; RegisterCallback
  // returns its error without logging it.
  const std::string out = capture.Output();
  for (const char* want :
       {"Failed to create instrument, cleanup_controller_deletedobjects_total",
        "Failed to create instrument, deleting_controller_errors_total",
        "Failed to create instrument, ttl_controller_deletedobjects_total",
        "Failed to create instrument, ttl_controller_errors_total",
        "Failed to create instrument, velmora_ttl_controller_info",
        "failed to register callback for ttl info metric", "\"logger\":\"ttl-info\""}) {
    // Prints the missing text and the whole log on failure, as the loop checks several messages.
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
  }
  // This counter was created on both inits, so its failure message must not appear.
  EXPECT_EQ(out.find("cleanup_controller_errors_total"), std::string::npos) << out;
}

}  // namespace
}  // namespace velmora::pkg::metrics
