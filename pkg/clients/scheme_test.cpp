/*
 * Checks how the clientset scheme is filled and what it can build, going through the lookups that
 * Scheme offers to its callers. The first two tests compare the scheme's registered kinds with the
 * engine's table and with fixed lists, in content and in order. The third asks the scheme for new
 * objects and tests their dynamic type. The last one starts from an empty local scheme, so its
 * failing registration leaves the shared ClientsetScheme alone.
 */
#include "pkg/clients/scheme.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/policyreport/v1alpha2/types.h"
#include "api/reports/v1/types.h"
#include "api/velmora/v1/policy.h"
#include "api/velmora/v2beta1/policy.h"
#include "pkg/clients/tables.h"

namespace velmora::pkg::clients {
namespace {

TEST(SchemeTest, ClientsetSchemeKnowsEveryEngineKindInRegistrationOrder) {
  const Scheme& scheme = ClientsetScheme();
  EXPECT_TRUE(scheme.Recognizes("", "v1", "ListOptions"));
  EXPECT_TRUE(scheme.Recognizes("", "v1", "Status"));

  size_t kinds = 0;
  // The expectations come from the table itself, so a row added there must also be registered,
  // once as its kind and once with List appended: Policy asks for Policy and PolicyList. The fixed
  // total of 29 below also catches a row that vanishes, which the loop alone would not notice.
  for (const GroupRow& g : VelmoraTable().groups) {
    for (const ResourceRow& r : g.resources) {
      ++kinds;
      EXPECT_TRUE(scheme.Recognizes(g.group, g.version, r.kind)) << r.kind;
      EXPECT_TRUE(scheme.Recognizes(g.group, g.version, std::string(r.kind) + "List")) << r.kind;
    }
    EXPECT_TRUE(scheme.Recognizes(g.group, g.version, "DeleteOptions")) << g.accessor;
  }
  EXPECT_EQ(kinds, 29u);
  // An unregistered group/version gives an empty list. Even the common option kinds would make it
  // non-empty, so these two must be absent altogether.
  EXPECT_TRUE(scheme.KnownKinds("policies.velmora.io", "v1alpha1").empty());
  EXPECT_TRUE(scheme.KnownKinds("json.velmora.io", "v1alpha1").empty());

  // The order of first appearance of the group/versions is the registration order.
  std::vector<std::string> order;
  for (const GroupVersionKind& gvk : scheme.Registered()) {
    const std::string gv = gvk.group + "/" + gvk.version;
    // Only neighbours are merged, so each group/version has to be registered in one unbroken run:
    // going back to velmora.io/v1 after velmora.io/v2 would add a second entry and fail the
    // comparison. The core group has an empty name and shows up as "/v1".
    if (order.empty() || order.back() != gv) {
      order.push_back(gv);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"/v1", "velmora.io/v1", "velmora.io/v2",
                                             "velmora.io/v2alpha1", "velmora.io/v2beta1",
                                             "policies.velmora.io/v1beta1",
                                             "wgpolicyk8s.io/v1alpha2", "reports.velmora.io/v1"}));
}

TEST(SchemeTest, ClientsetSchemeRegistersEachKindInTheTablesOrder) {
  // Within a group/version the kinds stand in byte order of their names, lists included, not as
  // pairs of kind and list. In velmora.io/v2beta1 this puts PolicyList last, behind
  // PolicyExceptionList, because E sorts before L.
  const std::vector<std::pair<std::string, std::vector<std::string>>> want = {
      {"velmora.io/v1", {"ClusterPolicy", "ClusterPolicyList", "Policy", "PolicyList"}},
      {"velmora.io/v2",
       {"CleanupPolicy", "CleanupPolicyList", "ClusterCleanupPolicy", "ClusterCleanupPolicyList",
        "GlobalContextEntry", "GlobalContextEntryList", "PolicyException", "PolicyExceptionList",
        "UpdateRequest", "UpdateRequestList"}},
      {"velmora.io/v2alpha1", {"GlobalContextEntry", "GlobalContextEntryList"}},
      {"velmora.io/v2beta1",
       {"CleanupPolicy", "CleanupPolicyList", "ClusterCleanupPolicy", "ClusterCleanupPolicyList",
        "ClusterPolicy", "ClusterPolicyList", "GlobalContextEntry", "GlobalContextEntryList",
        "Policy", "PolicyException", "PolicyExceptionList", "PolicyList"}},
      {"policies.velmora.io/v1beta1",
       {"DeletingPolicy",
        "DeletingPolicyList",
        "GeneratingPolicy",
        "GeneratingPolicyList",
        "ImageValidatingPolicy",
        "ImageValidatingPolicyList",
        "MutatingPolicy",
        "MutatingPolicyList",
        "NamespacedDeletingPolicy",
        "NamespacedDeletingPolicyList",
        "NamespacedGeneratingPolicy",
        "NamespacedGeneratingPolicyList",
        "NamespacedImageValidatingPolicy",
        "NamespacedImageValidatingPolicyList",
        "NamespacedMutatingPolicy",
        "NamespacedMutatingPolicyList",
        "NamespacedValidatingPolicy",
        "NamespacedValidatingPolicyList",
        "PolicyException",
        "PolicyExceptionList",
        "ValidatingPolicy",
        "ValidatingPolicyList"}},
      {"wgpolicyk8s.io/v1alpha2",
       {"ClusterPolicyReport", "ClusterPolicyReportList", "PolicyReport", "PolicyReportList"}},
      {"reports.velmora.io/v1",
       {"ClusterEphemeralReport", "ClusterEphemeralReportList", "EphemeralReport",
        "EphemeralReportList"}},
  };
  // The machinery's own kinds that every group/version gets after its kinds.
  const std::set<std::string> common = {
      "WatchEvent",    "ListOptions",     "GetOptions",   "DeleteOptions", "CreateOptions",
      "UpdateOptions", "PatchOptions",    "Status",       "APIVersions",   "APIGroupList",
      "APIGroup",      "APIResourceList", "InternalEvent"};
  std::vector<std::pair<std::string, std::vector<std::string>>> got;
  for (const GroupVersionKind& gvk : ClientsetScheme().Registered()) {
    // Dropping the core group and the common kinds leaves each group's own kinds in the order they
    // were registered.
    if (gvk.group.empty() || common.count(gvk.kind)) {
      continue;
    }
    const std::string gv = gvk.group + "/" + gvk.version;
    if (got.empty() || got.back().first != gv) {
      got.push_back({gv, {}});
    }
    got.back().second.push_back(gvk.kind);
  }
  EXPECT_EQ(got, want);
}

// The casts show that New builds the concrete API type, since a dynamic_cast to an unrelated type
// gives null. Each ASSERT_TRUE comes first because a failed result holds no object to dereference.
TEST(SchemeTest, PolicyAndReportKindsAreCreatedAsTypedRecords) {
  const Scheme& scheme = ClientsetScheme();
  auto report = scheme.New({"wgpolicyk8s.io", "v1alpha2", "PolicyReport"});
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_NE(dynamic_cast<api::policyreport::v1alpha2::PolicyReport*>(report->get()), nullptr);
  auto policy = scheme.New({"velmora.io", "v1", "ClusterPolicy"});
  ASSERT_TRUE(policy) << policy.error().message();
  EXPECT_NE(dynamic_cast<api::velmora::v1::ClusterPolicy*>(policy->get()), nullptr);
  auto beta = scheme.New({"velmora.io", "v2beta1", "Policy"});
  ASSERT_TRUE(beta) << beta.error().message();
  EXPECT_NE(dynamic_cast<api::velmora::v2beta1::Policy*>(beta->get()), nullptr);
  // Index 11 is the twelfth and last of this group's own kinds, so KnownKinds has to keep
  // registration order, with the common kinds behind them.
  EXPECT_EQ(scheme.KnownKinds("velmora.io", "v2beta1").at(11), "PolicyList");
  auto list = scheme.New({"reports.velmora.io", "v1", "EphemeralReportList"});
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_NE(dynamic_cast<api::reports::v1::EphemeralReportList*>(list->get()), nullptr);
}

TEST(SchemeTest, RegistrationStopsAtTheFirstError) {
  Scheme scheme;
  int ran = 0;
  std::vector<AddToSchemeFunc> registrations = {
      [&](Scheme&) -> Error {
        ++ran;
        return {};
      },
      [&](Scheme&) -> Error {
        ++ran;
        return Error("conflict");
      },
      [&](Scheme&) -> Error {
        ++ran;
        return {};
      },
  };
  // The second function fails: its message comes back unchanged and the third is not run, which
  // leaves the counter at 2.
  EXPECT_EQ(AddAllToScheme(scheme, registrations).message(), "conflict");
  EXPECT_EQ(ran, 2);
  // An unknown accessor still yields a callable; the error appears when it is run.
  EXPECT_TRUE(EngineAddToScheme("NoSuchGroup")(scheme));
}

}  // namespace
}  // namespace velmora::pkg::clients
