/*
 * Tests clientset construction in two ways. The configuration tests build clients without sending
 * anything and look at what the REST clients report: limiter, transport, path, user agent. The
 * server tests start a local API server and go through the typed accessors, some of them using its
 * journal or a counting transport to prove which requests were made, or that none was. Many checks
 * compare pointers, because sharing one limiter, transport or group client is the behaviour under
 * test.
 */
#include "pkg/clients/clientset.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pkg/clients/typed.h"
#include "pkg/clients/views.h"
#include "platform/kube/errors.h"
#include "platform/kube/rate_limiter.h"
#include "tools/local-apiserver/server.h"

namespace velmora::pkg::clients {
namespace {

namespace kube = platform::kube;
using nlohmann::json;

// What a configuration looks like from outside, to prove the constructors leave it alone.
std::string Snapshot(const kube::RestConfig& c) {
  // The limiter goes in by address, so a swapped one is noticed even if it behaves alike; wrappers
  // are only counted.
  return fmt::format("{}|{}|{}|{}|{}|{}|{}", kube::ToString(c), c.user_agent, c.qps, c.burst,
                     static_cast<const void*>(c.rate_limiter.get()), c.wrap_transport.size(),
                     c.timeout.count());
}

// Runs each case through both constructors, since each makes its own copy of the configuration. A
// limiter makes burst 0 acceptable, a qps of 0 or less needs no burst, and qps 20 with burst 0 or
// -1 and no limiter must fail.
TEST(ClientsetConfigTest, RateLimitRules) {
  auto given = kube::NewUnlimitedRateLimiter();
  struct Case {
    std::string name;
    float qps;
    int burst;
    std::shared_ptr<kube::RateLimiter> limiter;
    bool ok;
  };
  const Case cases[] = {
      {"qps 0 burst 0", 0, 0, nullptr, true},
      {"qps 20 burst 0", 20, 0, nullptr, false},
      {"qps 20 burst -1", 20, -1, nullptr, false},
      {"qps 20 burst 0 with a limiter", 20, 0, given, true},
      {"negative qps", -1, 0, nullptr, true},
      {"qps 20 burst 5", 20, 5, nullptr, true},
  };
  for (const Case& c : cases) {
    kube::RestConfig config;
    // No request goes out, so the host only has to be well formed.
    config.host = "http://127.0.0.1:1";
    config.qps = c.qps;
    config.burst = c.burst;
    config.rate_limiter = c.limiter;
    const std::string before = Snapshot(config);
    for (int which = 0; which < 2; ++which) {
      auto cs = which == 0 ? VelmoraClientset::NewForConfig(config)
                           : VelmoraClientset::NewForConfigAndClient(config, nullptr);
      EXPECT_EQ(Snapshot(config), before) << c.name;
      ASSERT_EQ(cs.has_value(), c.ok) << c.name;
      if (!c.ok) {
        EXPECT_EQ(cs.error().message(),
                  "burst is required to be greater than 0 when RateLimiter is not set and QPS is "
                  "set to greater than 0")
            << c.name;
        continue;
      }
      // A rate the configuration sets (or its limiter) is one limiter for every group and for
      // discovery; without one, each REST client limits itself.
      const auto limiter = cs->Discovery()->RESTClient()->rate_limiter();
      ASSERT_NE(limiter, nullptr);
      // With qps 20 and burst 5, or with the given limiter, all pointers must be equal; with qps 0
      // or -1 each group's limiter must differ from discovery's.
      const bool shared = c.limiter != nullptr || c.qps > 0;
      for (const auto& rest : {cs->VelmoraV1().RESTClient(), cs->Wgpolicyk8sV1alpha2().RESTClient(),
                               cs->ReportsV1().RESTClient()}) {
        ASSERT_NE(rest->rate_limiter(), nullptr);
        EXPECT_EQ(rest->rate_limiter() == limiter, shared) << c.name;
      }
      if (c.limiter != nullptr) {
        EXPECT_EQ(limiter, c.limiter) << c.name;
      }
    }
  }
}

TEST(ClientsetConfigTest, EachGroupHasARestClientOfItsOwnGroupVersion) {
  kube::RestConfig config;
  config.host = "http://127.0.0.1:1";
  auto cs = VelmoraClientset::NewForConfig(config);
  ASSERT_TRUE(cs) << cs.error().message();
  const auto v1 = cs->VelmoraV1().RESTClient();
  const auto reports = cs->ReportsV1().RESTClient();
  EXPECT_NE(v1, reports);
  EXPECT_EQ(v1->group(), "velmora.io");
  EXPECT_EQ(v1->version(), "v1");
  EXPECT_EQ(v1->api_path(), "/apis");
  EXPECT_EQ(reports->group(), "reports.velmora.io");
  EXPECT_EQ(reports->Get().Resource("things").Describe(), "GET /apis/reports.velmora.io/v1/things");
  // One connection pool for all of them.
  EXPECT_EQ(v1->transport(), reports->transport());
  EXPECT_EQ(v1->transport(), cs->Discovery()->RESTClient()->transport());

  auto kube = KubeClientset::NewForConfig(config);
  ASSERT_TRUE(kube);
  // The core group's path has no group segment and starts at /api.
  EXPECT_EQ(kube->CoreV1().RESTClient()->Get().Resource("pods").Describe(), "GET /api/v1/pods");
}

// Group clients are built when first asked for; threads racing to the same groups all get the
// one client of each, over the one transport the configuration's wrappers were applied to once.
TEST(ClientsetConfigTest, GroupsAreBuiltOnceUnderConcurrentFirstUse) {
  kube::RestConfig config;
  config.host = "http://127.0.0.1:1";
  // The configuration is copied on the way in, and the wrapper with it; the shared counter lets
  // every copy add to the same number.
  auto wraps = std::make_shared<std::atomic<int>>(0);
  config.wrap_transport.push_back([wraps](std::shared_ptr<kube::Transport> t) {
    ++*wraps;
    return t;
  });
  const ClientsetTable& table = KubeTable();
  auto cs = NewClientsetForConfig(table, config);
  ASSERT_TRUE(cs) << cs.error().message();
  const auto transport = (*cs)->Discovery()->RESTClient()->transport();
  constexpr int kThreads = 4;
  // Sized up front so that the threads need no lock: thread t writes only to seen[t].
  std::vector<std::vector<std::shared_ptr<GroupClient>>> seen(
      kThreads, std::vector<std::shared_ptr<GroupClient>>(table.groups.size()));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (size_t i = 0; i < table.groups.size(); ++i) {
        // Each thread walks the groups from another starting point.
        const size_t index = (i + static_cast<size_t>(t) * 7) % table.groups.size();
        // i still runs over the full range, so every thread visits every group; thread 0 starts at
        // index 0 and thread 1 at 7, modulo the number of groups.
        seen[t][index] = (*cs)->Group(index);
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  // The threads are done and all groups exist, so one wrap in total means no group wrapped the
  // transport again.
  EXPECT_EQ(wraps->load(), 1);
  for (size_t i = 0; i < table.groups.size(); ++i) {
    const auto& group = seen[0][i];
    ASSERT_NE(group, nullptr);
    for (int t = 1; t < kThreads; ++t) {
      EXPECT_EQ(seen[t][i], group) << table.groups[i].accessor;
    }
    // Compares addresses: the client must refer to the table's own row, not to a copy.
    EXPECT_EQ(&group->Group(), &table.groups[i]);
    const auto rest = group->RESTClient();
    EXPECT_EQ(rest->group(), table.groups[i].group);
    EXPECT_EQ(rest->version(), table.groups[i].version);
    EXPECT_EQ(rest->api_path(), table.groups[i].group.empty() ? "/api" : "/apis");
    EXPECT_EQ(rest->transport(), transport);
  }
}

TEST(ClientsetConfigTest, UserAgent) {
  kube::RestConfig config;
  config.host = "http://127.0.0.1:1";
  auto defaulted = KubeClientset::NewForConfig(config);
  ASSERT_TRUE(defaulted);
  EXPECT_EQ(defaulted->CoreV1().RESTClient()->user_agent(), kube::DefaultUserAgent());
  // The default goes into the constructor's copy, so the caller's field stays empty.
  EXPECT_TRUE(config.user_agent.empty());
  config.user_agent = "velmora-init/test";
  auto kept = KubeClientset::NewForConfig(config);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->CoreV1().RESTClient()->user_agent(), "velmora-init/test");
}

// Counts the requests it forwards.
class CountingTransport : public kube::Transport {
 public:
  explicit CountingTransport(std::shared_ptr<kube::Transport> inner) : inner_(std::move(inner)) {}
  Result<kube::HttpResponse> RoundTrip(const Context& ctx, kube::HttpRequest& request) override {
    // Counted before forwarding, so a request that fails is counted as well.
    ++count;
    return inner_->RoundTrip(ctx, request);
  }
  std::atomic<int> count{0};

 private:
  std::shared_ptr<kube::Transport> inner_;
};

// GoogleTest makes a new fixture object for each test, so every test starts its own server and
// need not delete what it created.
class ClientsetServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = tools::local_apiserver::Server::Start({});
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
    // A false result is success here, as Seed reports an error. The report definitions are loaded
    // before any test creates or reads one.
    ASSERT_FALSE(server_->Seed(LOCAL_APISERVER_TESTDATA "/crd-policyreports.yaml"));
    config_.host = server_->url();
    config_.qps = -1;  // no client-side waiting in tests
  }

  // Unmanaged reports get an empty label object, so the selector used below has nothing to match
  // in them.
  json Report(std::string_view ns, std::string_view name, bool managed) {
    json labels = json::object();
    if (managed) {
      labels["app.kubernetes.io/managed-by"] = "velmora";
    }
    return json{{"apiVersion", "wgpolicyk8s.io/v1alpha2"},
                {"kind", "PolicyReport"},
                {"metadata", {{"name", name}, {"namespace", ns}, {"labels", labels}}}};
  }

  std::unique_ptr<tools::local_apiserver::Server> server_;
  kube::RestConfig config_;
  const Context ctx_ = Context::Background();
};

// Reports a and b carry the managed label and keep does not; the selector must find the first two
// across n1 and n2, and deleting them must leave keep.
TEST_F(ClientsetServerTest, ListManagedReportsAcrossNamespacesAndDeleteEach) {
  auto kube_cs = KubeClientset::NewForConfig(config_);
  auto velmora = VelmoraClientset::NewForConfig(config_);
  ASSERT_TRUE(kube_cs && velmora);
  for (std::string_view ns : {"n1", "n2"}) {
    ASSERT_TRUE(
        kube_cs->CoreV1().Namespaces()->Create(ctx_, json{{"metadata", {{"name", ns}}}}, {}));
  }
  for (const auto& [ns, name, managed] : {std::tuple{"n1", "a", true}, std::tuple{"n2", "b", true},
                                          std::tuple{"n1", "keep", false}}) {
    auto created = velmora->Wgpolicyk8sV1alpha2().PolicyReports(ns)->Create(
        ctx_, Report(ns, name, managed), {});
    ASSERT_TRUE(created) << created.error().message();
  }

  kube::ListOptions options;
  options.label_selector = "app.kubernetes.io/managed-by=velmora";
  // Drops the entries of the set-up calls, so the one entry expected next can only be the list.
  server_->ClearJournal();
  // An empty namespace asks for all of them at once: the path has no namespaces segment, and one
  // request replaces one per namespace.
  auto list = velmora->Wgpolicyk8sV1alpha2().PolicyReports("")->List(ctx_, options);
  ASSERT_TRUE(list) << list.error().message();
  auto journal = server_->Journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].path, "/apis/wgpolicyk8s.io/v1alpha2/policyreports");
  auto refs = ReportRefsOf(*list);
  ASSERT_TRUE(refs);
  ASSERT_EQ(refs->size(), 2u);
  // Deletion has to go back to each report's own namespace. Delete returns an Error, which is
  // false on success.
  for (const ReportRef& ref : *refs) {
    EXPECT_FALSE(
        velmora->Wgpolicyk8sV1alpha2().PolicyReports(ref.namespace_)->Delete(ctx_, ref.name, {}));
  }
  auto rest = velmora->Wgpolicyk8sV1alpha2().PolicyReports("")->List(ctx_, {});
  ASSERT_TRUE(rest);
  EXPECT_EQ(*ReportRefsOf(*rest), (std::vector<ReportRef>{{"keep", "n1"}}));

  // Reports have no status writes: refused before any request.
  server_->ClearJournal();
  auto status = velmora->Wgpolicyk8sV1alpha2().PolicyReports("n1")->UpdateStatus(
      ctx_, Report("n1", "keep", false), {});
  ASSERT_FALSE(status);
  EXPECT_TRUE(kube::IsMethodNotSupported(status.error()));
  EXPECT_NE(status.error().message().find("operation not supported"), std::string::npos);
  // The error alone does not show where the refusal happened; the empty journal proves the call
  // stopped in the client.
  EXPECT_TRUE(server_->Journal().empty());
}

TEST_F(ClientsetServerTest, AbsentLeaseIsNotFoundThenCreated) {
  auto ns = server_->Create(
      json{{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "velmora"}}}});
  ASSERT_TRUE(ns || kube::IsAlreadyExists(ns.error())) << ns.error().message();
  auto cs = KubeClientset::NewForConfig(config_);
  ASSERT_TRUE(cs);
  auto leases = cs->CoordinationV1().Leases("velmora");
  auto absent = leases->Get(ctx_, "velmorapre-lock", {});
  ASSERT_FALSE(absent);
  EXPECT_TRUE(kube::IsNotFound(absent.error())) << absent.error().message();

  Lease lease;
  lease.metadata.name = "velmorapre-lock";
  lease.metadata.namespace_ = "velmora";
  lease.holder_identity = "velmora-init";
  lease.lease_duration_seconds = 15;
  auto created = leases->Create(ctx_, ToJSON(lease), {});
  ASSERT_TRUE(created) << created.error().message();
  // Reads the lease back with a second request instead of relying on the create response, then
  // through the typed view, so both conversion directions are covered.
  auto read = leases->Get(ctx_, "velmorapre-lock", {});
  ASSERT_TRUE(read) << read.error().message();
  auto view = LeaseFromJSON(*read);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->holder_identity, "velmora-init");
  EXPECT_EQ(view->lease_duration_seconds, 15);
}

TEST_F(ClientsetServerTest, GivenTransportCarriesEveryRequest) {
  auto real = kube::TransportFor(config_);
  ASSERT_TRUE(real);
  auto counting = std::make_shared<CountingTransport>(*real);
  auto cs = ApiserverClientset::NewForConfigAndClient(config_, counting);
  ASSERT_TRUE(cs);
  auto crd = cs->ApiextensionsV1().CustomResourceDefinitions()->Get(
      ctx_, "policyreports.wgpolicyk8s.io", {});
  ASSERT_TRUE(crd) << crd.error().message();
  auto view = CRDFromJSON(*crd);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->kind, "PolicyReport");
  auto version = cs->Discovery()->ServerVersion(ctx_);
  ASSERT_TRUE(version) << version.error().message();
  // One request for the definition and one for the server version: building the clients sends
  // none, and discovery goes through the same transport as the groups.
  EXPECT_EQ(counting->count.load(), 2);
}

TEST_F(ClientsetServerTest, DiscoveryDocuments) {
  auto cs = KubeClientset::NewForConfig(config_);
  ASSERT_TRUE(cs);
  auto discovery = cs->Discovery();
  auto version = discovery->ServerVersion(ctx_);
  ASSERT_TRUE(version) << version.error().message();
  EXPECT_EQ(version->git_version, "v1.28.3");

  auto groups = discovery->ServerGroups(ctx_);
  ASSERT_TRUE(groups) << groups.error().message();
  ASSERT_FALSE(groups->empty());
  // The core group, with its empty name, comes first, and its preferred group version is plain v1
  // with no slash.
  EXPECT_EQ(groups->front().name, "");
  EXPECT_EQ(groups->front().preferred_version.group_version, "v1");
  bool reports = false;
  for (const APIGroup& g : *groups) {
    reports = reports || g.name == "wgpolicyk8s.io";
  }
  EXPECT_TRUE(reports);

  auto list = discovery->ServerResourcesForGroupVersion(ctx_, "wgpolicyk8s.io/v1alpha2");
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_FALSE(list->resources.empty());
  EXPECT_EQ(list->resources[0].name, "policyreports");
  EXPECT_EQ(list->resources[0].kind, "PolicyReport");
  EXPECT_TRUE(list->resources[0].namespaced);

  auto missing = discovery->ServerResourcesForGroupVersion(ctx_, "nothing.example.io/v1");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(kube::IsNotFound(missing.error()));
  EXPECT_FALSE(discovery->ServerResourcesForGroupVersion(ctx_, "a/../b"));

  auto all = discovery->ServerGroupsAndResources(ctx_);
  // The error stands beside the groups and resources instead of replacing them, so it is checked
  // separately.
  EXPECT_FALSE(all.error) << all.error.message();
  EXPECT_EQ(all.groups.size(), groups->size());
  auto preferred = discovery->ServerPreferredNamespacedResources(ctx_);
  EXPECT_FALSE(preferred.error) << preferred.error.message();
  for (const APIResourceList& l : preferred.resources) {
    for (const APIResource& r : l.resources) {
      EXPECT_TRUE(r.namespaced) << l.group_version << " " << r.name;
      // A slash in the name marks a subresource, such as pods/status, which this call must leave
      // out.
      EXPECT_EQ(r.name.find('/'), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace velmora::pkg::clients
