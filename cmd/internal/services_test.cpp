// The optional services of the start-up frame against the local API server.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "cmd/internal/flag.h"
#include "cmd/internal/setup.h"
#include "pkg/clients/dclient/discovery.h"
#include "pkg/config/environment.h"
#include "pkg/metrics/manager.h"
#include "pkg/logging/testing.h"
#include "pkg/registryclient/registryclient.h"
#include "platform/kube/informer/store.h"
#include "platform/kube/testing/temp_dir.h"
#include "platform/otel/sdk_metrics.h"
#include "tools/local-apiserver/server.h"

namespace velmora::cmd::internal {
namespace {

// Runs the setup twice against one server, first with the three registry flags set and then with
// them cleared, to show that the options come from the flags and do not linger between calls.
TEST(SetupRegistryClientTest, PullSecretListerAndInsecureSwitch) {
  auto server = tools::local_apiserver::Server::Start({}).value();
  const std::string ns = pkg::config::VelmoraNamespace();
  // The secret below is created in this namespace, which is also the one that setupRegistryClient
  // watches.
  ASSERT_TRUE(
      server->Create({{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", ns}}}}));
  ASSERT_TRUE(server->Create({{"apiVersion", "v1"},
                              {"kind", "Secret"},
                              {"metadata", {{"name", "pull"}, {"namespace", ns}}},
                              {"type", "kubernetes.io/dockerconfigjson"},
                              {"data", {{".dockerconfigjson", "e30="}}}}));
  platform::kube::RestConfig config;
  config.host = server->url();
  config.qps = -1;
  auto client = pkg::clients::KubeClientset::NewForConfig(config).value();
  auto [ctx, cancel] = WithCancel(Context::Background());

  FlagSettings& s = Settings();
  // A copy, while s is a reference to the shared settings; assigning it back at the end undoes the
  // changes for later tests.
  const FlagSettings saved = s;
  // "missing" names a secret that does not exist, and the setup has to succeed all the same.
  s.imagePullSecrets = "pull,missing";
  s.allowInsecureRegistry = true;
  s.registryCredentialHelpers = "amazon,google";
  auto [registry, lister] = setupRegistryClient(ctx, pkg::logging::WithName("setup"), client);
  ASSERT_TRUE(registry);
  ASSERT_TRUE(lister);
  // Found without a wait or retry, because setupRegistryClient returns after the cache has synced.
  EXPECT_TRUE(lister->ByNamespace(ns).Get("pull"));
  EXPECT_EQ(registry->NameOptions(), std::vector<pkg::registryclient::NameOption>{
                                         pkg::registryclient::NameOption::kInsecure});

  // Empty texts leave out the matching options, so the second client has no name options.
  s.imagePullSecrets = "";
  s.allowInsecureRegistry = false;
  s.registryCredentialHelpers = "";
  auto [plain, plain_lister] = setupRegistryClient(ctx, pkg::logging::WithName("setup"), client);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->NameOptions().empty());
  s = saved;
  cancel();
}

// The main client as the start-up frame wires it: the init job's lock lookup and create are
// counted once each, under the kind "Lease" and the client type "kubeclient"; calls made through
// the traced client before the manager existed are not.
TEST(KubeClientWiringTest, LockLookupAndCreateAreCountedOnce) {
  auto server = tools::local_apiserver::Server::Start({}).value();
  const std::string ns = pkg::config::VelmoraNamespace();
  ASSERT_TRUE(
      server->Create({{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", ns}}}}));
  platform::kube::testing::TempDir dir;
  ASSERT_FALSE(server->WriteKubeconfig(dir.path() / "kubeconfig"));
  FlagSettings& s = Settings();
  const FlagSettings saved = s;
  // This client is built from the settings, not from a RestConfig as in the other tests, so the
  // server's address has to travel through a kubeconfig file.
  s.kubeconfig = (dir.path() / "kubeconfig").string();

  // A manual reader collects when it is asked, so the counts can be read right after the calls,
  // with no export interval to wait for.
  auto reader = platform::otel::NewManualReader();
  auto meters = platform::otel::NewSdkMeterProvider({.readers = {reader}});
  auto manager = pkg::metrics::NewMetricsConfigManager(
      pkg::logging::WithName("metrics"), pkg::config::NewDefaultMetricsConfiguration());
  // The instruments are set up on the test's provider before the first call, so what is counted
  // ends up in the reader above.
  ASSERT_FALSE(manager->InitializeMetrics(*meters));
  const auto logger = pkg::logging::WithName("setup");
  auto traced = createTracedKubernetesClient(logger, -1, 0);
  // Counting is a layer over the traced client. The traced client itself stays as it was, and
  // calls made directly on it bypass the counter.
  auto kube = countKubernetesClient(traced, manager);
  const Context ctx = Context::Background();

  ASSERT_TRUE(traced.CoreV1().Namespaces()->Get(ctx, ns, {}));
  auto leases = kube.CoordinationV1().Leases(ns);
  // The lookup fails because the lease does not exist yet, and it is still expected in the counts:
  // a query counts whatever its outcome.
  ASSERT_FALSE(leases->Get(ctx, "velmorapre-lock", {}));
  ASSERT_TRUE(leases->Create(ctx,
                             {{"apiVersion", "coordination.k8s.io/v1"},
                              {"kind", "Lease"},
                              {"metadata", {{"name", "velmorapre-lock"}, {"namespace", ns}}}},
                             {}));
  s = saved;

  std::map<std::string, int64_t> counted;
  const auto collected = reader->Collect();
  for (const auto& scope : collected->scopes) {
    for (const auto& m : scope.metrics) {
      if (m.name != "velmora_client_queries") {
        continue;
      }
      for (const auto& p : m.points) {
        // Joins the four attributes with spaces, for example "get Lease kubeclient" followed by
        // the namespace. Points that share a key are added up.
        std::string key;
        for (const char* k : {"operation", "resource_kind", "client_type", "resource_namespace"}) {
          key += (key.empty() ? "" : " ") +
                 std::get<std::string>(*platform::otel::FindAttribute(p.attributes, k));
        }
        counted[key] += std::get<int64_t>(p.value);
      }
    }
  }
  // Comparing the whole map catches more than a wrong number: a call counted twice would show 2,
  // and the namespace lookup through the traced client would add an entry of its own.
  EXPECT_EQ(counted, (std::map<std::string, int64_t>{{"create Lease kubeclient " + ns, 1},
                                                     {"get Lease kubeclient " + ns, 1}}));
}

// Runs the three combinations below to show that the watch on definitions needs both the switch
// and a metadata client, while kinds are resolved in each of them.
TEST(CreateVelmoraDynamicClientTest, ResolvesKindsAndWatchesDefinitionsOnlyWithMetadataClient) {
  pkg::logging::testing::Capture capture;
  ASSERT_FALSE(pkg::logging::Setup("json", "", 2, true));
  auto server = tools::local_apiserver::Server::Start({}).value();
  platform::kube::RestConfig config;
  config.host = server->url();
  config.qps = -1;
  auto kube = pkg::clients::KubeClientset::NewForConfig(config).value();
  auto dyn = platform::kube::dynamic::NewForConfig(config).value();
  auto metadata = platform::kube::metadata::NewForConfig(config).value();
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto count = [&](std::string_view message) {
    size_t n = 0;
    for (const std::string& line : capture.Lines()) {
      // Parses each log line and compares the whole message, so a text that merely contains it
      // does not count. This relies on the JSON format chosen above; a line without a message
      // counts as empty.
      n += nlohmann::json::parse(line).value("message", "") == message ? 1 : 0;
    }
    return n;
  };

  struct Case {
    bool crd_watcher;
    bool metadata;
    // How often the watcher's start message is expected in the log.
    size_t watches;
  };
  const Case cases[] = {{false, true, 0}, {true, false, 0}, {true, true, 1}};
  for (const Case& c : cases) {
    // Drops the lines of the previous case, so the counts below belong to this client alone.
    capture.Clear();
    auto client = createVelmoraDynamicClient(pkg::logging::WithName("setup"), ctx, dyn, kube,
                                             std::chrono::minutes(15), c.crd_watcher,
                                             c.metadata ? metadata : nullptr);
    ASSERT_TRUE(client);
    EXPECT_EQ(count("create the velmora dynamic client..."), 1u);
    // Just the kind is given, with group and version left empty, so discovery has to find the
    // "leases" resource by its kind.
    auto gvr = client->Discovery()->GetGVRFromGVK({"", "", "Lease"});
    ASSERT_TRUE(gvr) << gvr.error().message();
    EXPECT_EQ(gvr->resource, "leases");
    // Destroying the client ends and joins its tasks, so a watch it started has announced
    // itself by then.
    client.reset();
    EXPECT_EQ(count("Starting CRD definition watcher..."), c.watches);
  }
  cancel();
}

}  // namespace
}  // namespace velmora::cmd::internal
