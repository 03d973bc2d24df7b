/*
 * Guards the generated tables against slips in the lists they are built from. Totals catch lost or
 * extra rows, general rules on order and naming cover each row, and picked rows pin the exact
 * group, version, kind and scope where a rule cannot tell. Other tests look at the operation sets.
 * The last one goes through the typed façades with fake clients and records which row each
 * accessor reached, which ties the façades' enumerators to the tables' positions.
 */
#include "pkg/clients/tables.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "pkg/clients/testing/fake.h"
#include "pkg/clients/typed.h"

namespace velmora::pkg::clients {
namespace {

struct Counts {
  size_t groups = 0;
  size_t resources = 0;
  size_t namespaced = 0;
  size_t cluster = 0;
};

// Tallies one table. Each row adds to the total and to exactly one of the two scopes, so
// namespaced plus cluster equals resources.
Counts Count(const ClientsetTable& table) {
  Counts c;
  c.groups = table.groups.size();
  for (const GroupRow& g : table.groups) {
    for (const ResourceRow& r : g.resources) {
      ++c.resources;
      // The conditional yields the counter itself, not a copy, so the increment reaches the chosen
      // field.
      ++(r.namespaced ? c.namespaced : c.cluster);
    }
  }
  return c;
}

TEST(TablesTest, CountsPerClientset) {
  struct Want {
    // A reference is enough, since the table functions return static objects that outlive the
    // test.
    const ClientsetTable& table;
    Counts counts;
  };
  // The numbers are groups, resources, namespaced and cluster, in that order. For the Kubernetes
  // table 71 and 80 add up to the 151 resources; a new row has to raise the total and one of the
  // two scopes.
  for (const Want& w :
       {Want{KubeTable(), {55, 151, 71, 80}}, Want{VelmoraTable(), {7, 29, 15, 14}},
        Want{ApiserverTable(), {2, 2, 0, 2}}, Want{OpenReportsTable(), {1, 2, 1, 1}}}) {
    const Counts c = Count(w.table);
    EXPECT_EQ(c.groups, w.counts.groups) << w.table.name;
    EXPECT_EQ(c.resources, w.counts.resources) << w.table.name;
    EXPECT_EQ(c.namespaced, w.counts.namespaced) << w.table.name;
    EXPECT_EQ(c.cluster, w.counts.cluster) << w.table.name;
  }
}

// Applies the same rules to each row of the four tables: accessors are unique and rise within a
// group, kinds are not empty, and the plural is the accessor in lower case.
TEST(TablesTest, RowsAreOrderedAndPluralsFollowAccessors) {
  for (const ClientsetTable* table :
       {&KubeTable(), &VelmoraTable(), &ApiserverTable(), &OpenReportsTable()}) {
    for (const GroupRow& g : table->groups) {
      std::set<std::string_view> seen;
      for (size_t i = 0; i < g.resources.size(); ++i) {
        const ResourceRow& r = g.resources[i];
        EXPECT_TRUE(seen.insert(r.accessor).second) << g.accessor << "." << r.accessor;
        if (i > 0) {
          // The comparison is by bytes, so capitals sort before small letters. It starts at the
          // second row because the first has no predecessor.
          EXPECT_LT(g.resources[i - 1].accessor, r.accessor) << g.accessor;
        }
        EXPECT_FALSE(r.kind.empty()) << g.accessor << "." << r.accessor;
        // The skip comes after the checks on uniqueness, order and kind, so they still hold for
        // this row; only the plural is exempt.
        if (r.accessor == "Evictions") {
          continue;  // a pod subresource, not a collection of its own
        }
        std::string lower(r.accessor);
        for (char& ch : lower) {
          // The cast to unsigned char is needed because tolower is undefined for negative values,
          // which a plain char can hold. As an example, IPAddresses becomes ipaddresses.
          ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        }
        EXPECT_EQ(r.plural, lower) << g.accessor << "." << r.accessor;
      }
    }
  }
}

// Looks a row up by two accessors, so the group is "CoreV1" and not the API group, which is empty
// there. Returns a pointer into the static table, or null when either name is unknown. The group
// row is handed back only on success; otherwise the caller's pointer stays as it was.
const ResourceRow* Find(const ClientsetTable& table, std::string_view group,
                        std::string_view accessor, const GroupRow** group_row = nullptr) {
  for (const GroupRow& g : table.groups) {
    if (g.accessor != group) {
      continue;
    }
    for (const ResourceRow& r : g.resources) {
      if (r.accessor == accessor) {
        if (group_row != nullptr) {
          *group_row = &g;
        }
        return &r;
      }
    }
  }
  return nullptr;
}

// Pins whole rows where spelling or scope is easy to get wrong: Endpoints is both kind and
// accessor, GlobalContextEntries belongs to GlobalContextEntry, and PolicyReports is namespaced
// while ClusterPolicyReports is not.
TEST(TablesTest, SelectedRows) {
  struct Row {
    const ClientsetTable& table;
    // Here group and accessor are the lookup keys, while api_group is the name the API uses and is
    // compared with the row that was found.
    std::string_view group, accessor, api_group, version, kind, plural;
    bool namespaced;
  };
  const Row rows[] = {
      {KubeTable(), "CoreV1", "Endpoints", "", "v1", "Endpoints", "endpoints", true},
      {KubeTable(), "CoreV1", "ComponentStatuses", "", "v1", "ComponentStatus", "componentstatuses",
       false},
      {KubeTable(), "CoordinationV1", "Leases", "coordination.k8s.io", "v1", "Lease", "leases",
       true},
      {KubeTable(), "EventsV1", "Events", "events.k8s.io", "v1", "Event", "events", true},
      {KubeTable(), "NetworkingV1", "IPAddresses", "networking.k8s.io", "v1", "IPAddress",
       "ipaddresses", false},
      {KubeTable(), "NetworkingV1", "IngressClasses", "networking.k8s.io", "v1", "IngressClass",
       "ingressclasses", false},
      {KubeTable(), "StorageV1", "CSIStorageCapacities", "storage.k8s.io", "v1",
       "CSIStorageCapacity", "csistoragecapacities", true},
      {KubeTable(), "SchedulingV1alpha1", "Workloads", "scheduling.k8s.io", "v1alpha1", "Workload",
       "workloads", true},
      {VelmoraTable(), "VelmoraV1", "Policies", "velmora.io", "v1", "Policy", "policies", true},
      {VelmoraTable(), "VelmoraV2", "GlobalContextEntries", "velmora.io", "v2",
       "GlobalContextEntry", "globalcontextentries", false},
      {VelmoraTable(), "Wgpolicyk8sV1alpha2", "PolicyReports", "wgpolicyk8s.io", "v1alpha2",
       "PolicyReport", "policyreports", true},
      {VelmoraTable(), "Wgpolicyk8sV1alpha2", "ClusterPolicyReports", "wgpolicyk8s.io", "v1alpha2",
       "ClusterPolicyReport", "clusterpolicyreports", false},
      {ApiserverTable(), "ApiextensionsV1", "CustomResourceDefinitions", "apiextensions.k8s.io",
       "v1", "CustomResourceDefinition", "customresourcedefinitions", false},
      {OpenReportsTable(), "OpenreportsV1alpha1", "Reports", "openreports.io", "v1alpha1", "Report",
       "reports", true},
      {OpenReportsTable(), "OpenreportsV1alpha1", "ClusterReports", "openreports.io", "v1alpha1",
       "ClusterReport", "clusterreports", false},
  };
  for (const Row& want : rows) {
    const GroupRow* g = nullptr;
    const ResourceRow* r = Find(want.table, want.group, want.accessor, &g);
    // Has to stop the test on a miss, because the lines below dereference both pointers. Find sets
    // the group whenever it returns a row.
    ASSERT_NE(r, nullptr) << want.group << "." << want.accessor;
    EXPECT_EQ(g->group, want.api_group);
    EXPECT_EQ(g->version, want.version);
    EXPECT_EQ(r->kind, want.kind);
    EXPECT_EQ(r->plural, want.plural);
    EXPECT_EQ(r->namespaced, want.namespaced) << want.accessor;
  }
}

TEST(TablesTest, EngineStatusWritesOnlyWhereOffered) {
  // Matched by kind, so PolicyException is exempt in each group/version that has it.
  const std::set<std::string_view> without_status = {"PolicyReport", "ClusterPolicyReport",
                                                     "EphemeralReport", "ClusterEphemeralReport",
                                                     "PolicyException"};
  for (const GroupRow& g : VelmoraTable().groups) {
    for (const ResourceRow& r : g.resources) {
      // Comparing for equality checks both directions: a listed kind must not offer the operation
      // and any other kind must. The set ops::kCRD is 863 and lacks the bit 32 of kUpdateStatus;
      // ops::kCRDStatus is 895 and has it.
      EXPECT_EQ(Offers(r.ops, Op::kUpdateStatus), !without_status.contains(r.kind))
          << g.accessor << "." << r.accessor;
      // Neither of those two sets contains the bit 128 of kApply.
      EXPECT_FALSE(Offers(r.ops, Op::kApply)) << g.accessor << "." << r.accessor;
      EXPECT_TRUE(Offers(r.ops, Op::kDelete) && Offers(r.ops, Op::kList));
    }
  }
}

// The families with verbs of their own offer them; namespaces offer no collection delete.
TEST(TablesTest, FamilyVerbsWhereTheFamilyHasThem) {
  // The two lists need not cover all operations: one that stands in neither is not checked, and an
  // empty list checks nothing.
  struct Want {
    std::string_view group;
    std::string_view accessor;
    std::vector<Op> offered;
    std::vector<Op> refused;
  };
  const std::vector<Want> wants = {
      {"CoreV1",
       "Pods",
       {Op::kBind, Op::kEvictV1, Op::kGetLogs, Op::kProxyGet, Op::kUpdateResize, Op::kApplyStatus},
       {Op::kGetScale, Op::kFinalize}},
      {"CoreV1", "Namespaces", {Op::kFinalize, Op::kUpdateStatus}, {Op::kDeleteCollection}},
      {"CoreV1", "Nodes", {Op::kPatchStatus}, {Op::kBind}},
      {"CoreV1", "Services", {Op::kProxyGet}, {Op::kGetLogs}},
      {"CoreV1", "ServiceAccounts", {Op::kCreateToken}, {Op::kUpdateStatus}},
      {"CoreV1", "ReplicationControllers", {Op::kGetScale, Op::kUpdateScale}, {Op::kApplyScale}},
      {"CoreV1",
       "Events",
       {Op::kSearch, Op::kCreateWithEventNamespaceWithContext, Op::kGetFieldSelector},
       {}},
      {"EventsV1beta1",
       "Events",
       {Op::kCreateWithEventNamespace},
       {Op::kCreateWithEventNamespaceWithContext, Op::kSearch}},
      {"EventsV1", "Events", {Op::kCreate}, {Op::kCreateWithEventNamespace}},
      {"AppsV1", "StatefulSets", {Op::kGetScale, Op::kUpdateScale, Op::kApplyScale}, {}},
      {"ExtensionsV1beta1", "Deployments", {Op::kRollback, Op::kGetScale}, {}},
      {"AppsV1", "Deployments", {Op::kApplyScale}, {Op::kRollback}},
      {"CertificatesV1", "CertificateSigningRequests", {Op::kUpdateApproval}, {}},
      {"PolicyV1", "Evictions", {Op::kEvict}, {Op::kGet, Op::kEvictV1}},
  };
  for (const Want& want : wants) {
    const GroupRow* g = nullptr;
    const ResourceRow* r = Find(KubeTable(), want.group, want.accessor, &g);
    ASSERT_NE(r, nullptr) << want.group << "." << want.accessor;
    for (Op op : want.offered) {
      EXPECT_TRUE(Offers(r->ops, op)) << want.group << "." << want.accessor << " " << OpName(op);
    }
    for (Op op : want.refused) {
      EXPECT_FALSE(Offers(r->ops, op)) << want.group << "." << want.accessor << " " << OpName(op);
    }
  }
}

// The generated accessors reach the row of their own name, with the namespace where the row is
// namespaced.
TEST(TablesTest, AccessorsReachTheirRows) {
  // Shared log of the factory below, which captures it by reference. Each entry holds group
  // accessor, resource accessor and namespace, copied into strings of its own.
  std::vector<std::tuple<std::string, std::string, std::string>> calls;
  auto factory = [&](const GroupRow& g, const ResourceRow& r, std::string_view ns) {
    calls.emplace_back(std::string(g.accessor), std::string(r.accessor), std::string(ns));
    return std::make_shared<testing::FakeResourceClient>(DescriptorOf(g, r), std::string(ns));
  };
  // All four clientsets get a copy of the same factory, so their calls land in one log in the
  // order they are made. Discovery can be null because nothing here asks for it.
  KubeClientset kube(testing::NewFakeClientset(KubeTable(), nullptr, factory));
  VelmoraClientset velmora(testing::NewFakeClientset(VelmoraTable(), nullptr, factory));
  ApiserverClientset apiserver(testing::NewFakeClientset(ApiserverTable(), nullptr, factory));
  OpenReportsClientset reports(testing::NewFakeClientset(OpenReportsTable(), nullptr, factory));

  EXPECT_EQ(kube.CoordinationV1().Leases("velmora")->Descriptor().kind, "Lease");
  EXPECT_EQ(kube.CoreV1().Secrets("ns")->Namespace(), "ns");
  EXPECT_EQ(kube.CoreV1().Namespaces()->Descriptor().resource, "namespaces");
  EXPECT_EQ(kube.EventsV1().Events("ns")->Descriptor().group, "events.k8s.io");
  EXPECT_EQ(kube.StoragemigrationV1beta1().StorageVersionMigrations()->Descriptor().kind,
            "StorageVersionMigration");
  EXPECT_EQ(velmora.Wgpolicyk8sV1alpha2().PolicyReports("")->Descriptor().kind, "PolicyReport");
  EXPECT_EQ(velmora.Wgpolicyk8sV1alpha2().ClusterPolicyReports()->Descriptor().namespaced, false);
  EXPECT_EQ(velmora.VelmoraV1().Policies("team")->Descriptor().resource, "policies");
  EXPECT_EQ(apiserver.ApiextensionsV1().CustomResourceDefinitions()->Descriptor().version, "v1");
  EXPECT_EQ(apiserver.ApiextensionsV1beta1().CustomResourceDefinitions()->Descriptor().version,
            "v1beta1");
  EXPECT_EQ(reports.OpenreportsV1alpha1().Reports("ns")->Descriptor().kind, "Report");

  using Call = std::tuple<std::string, std::string, std::string>;
  // One entry for each of the 11 accessor calls above; building the clientsets makes no resource
  // client and adds none.
  ASSERT_EQ(calls.size(), 11u);
  EXPECT_EQ(calls[0], (Call{"CoordinationV1", "Leases", "velmora"}));
  // A cluster-wide accessor takes no argument and passes an empty namespace.
  EXPECT_EQ(calls[2], (Call{"CoreV1", "Namespaces", ""}));
  // A namespaced accessor given an empty namespace passes it on unchanged, so the log alone does
  // not tell the two scopes apart.
  EXPECT_EQ(calls[5], (Call{"Wgpolicyk8sV1alpha2", "PolicyReports", ""}));
}

}  // namespace
}  // namespace velmora::pkg::clients
