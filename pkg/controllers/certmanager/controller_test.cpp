/*
 * Drives the certificate controller against a local API server, with real informers and either the
 * real renewer or one that counts its calls. SetUp brings up logging, server and client; Start
 * wires informers and controller and runs the latter on a thread of its own; TearDown cancels the
 * context and joins the thread. As the controller works in the background, the tests poll the
 * server, the counters or the captured log until the expected state appears. Resource versions
 * tell whether a secret has been written again.
 */
#include "pkg/controllers/certmanager/controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "pkg/clients/typed.h"
#include "pkg/clients/views.h"
#include "pkg/logging/logging.h"
#include "pkg/logging/testing.h"
#include "tools/local-apiserver/server.h"

namespace velmora::pkg::controllers::certmanager {
namespace {

using nlohmann::json;
using std::chrono::hours;
using std::chrono::milliseconds;
using tools::local_apiserver::Server;

constexpr std::string_view kNS = "velmora";
constexpr std::string_view kCA = "velmora-ca";
constexpr std::string_view kPair = "velmora-tls";
const Timing kFast{.recheck = milliseconds(300),
                   .retryInterval = milliseconds(20),
                   .retryLimit = milliseconds(1000)};

// Polls every 10 ms. The last call after the deadline catches a condition that came true during
// the final sleep.
template <class Pred>
bool Eventually(Pred pred, milliseconds within = milliseconds(10000)) {
  const auto end = Clock::now() + within;
  while (Clock::now() < end) {
    if (pred()) {
      return true;
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  return pred();
}

// Succeeds at once, so a renewing reconcile raises each counter by exactly one. The counters are
// atomic because the worker thread writes them while the test thread reads.
class CountingRenewer final : public tls::CertRenewer {
 public:
  Error RenewCA(const Context&) override {
    ++ca;
    return {};
  }
  Error RenewTLS(const Context&) override {
    ++pair;
    return {};
  }
  std::atomic<int> ca{0};
  std::atomic<int> pair{0};
};

class CertManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reconciled parses the captured lines as JSON, hence the format. Setup returns an error that
    // is true on failure.
    ASSERT_FALSE(logging::Setup("json", "", 6, true));
    server_ = Server::Start({}).value();
    for (std::string_view ns : {kNS, std::string_view("other")}) {
      ASSERT_TRUE(
          server_
              ->Create({{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", ns}}}})
              .has_value());
    }
    platform::kube::RestConfig config;
    config.host = server_->url();
    config.qps = -1;
    client_.emplace(clients::KubeClientset::NewForConfig(config).value());
    std::tie(ctx_, cancel_) = WithCancel(Context::Background());
  }
  // Cancelling comes first, as the join waits for Run to return. The thread is not joinable when a
  // test failed before Start created it.
  void TearDown() override {
    cancel_();
    if (runner_.joinable()) {
      runner_.join();
    }
  }

  std::shared_ptr<informers::secretInformer> Informer(std::string_view ns, std::string_view name) {
    informers::ResourceClientFactory factory =
        [client = *client_](const platform::kube::ResourceDescriptor&, const std::string& ns) {
          return client.CoreV1().Secrets(ns);
        };
    return informers::NewSecretInformer(factory, ns, name, Duration::zero());
  }

  // The controller is told kNS, kCA and kPair whatever the arguments are; other arguments change
  // just what the informers watch, which makes them deliver foreign keys.
  void Start(std::shared_ptr<tls::CertRenewer> renewer, std::string_view ca_ns = kNS,
             std::string_view pair_name = kPair) {
    auto ca = Informer(ca_ns, kCA);
    auto pair = Informer(kNS, pair_name);
    // The controller registers its handlers while being built, before the informers start, and Run
    // begins once the caches are filled.
    controller_ = NewController(ca, pair, std::move(renewer), std::string(kCA), std::string(kPair),
                                std::string(kNS), kFast);
    ASSERT_TRUE(informers::StartInformersAndWaitForCacheSync(ctx_, logging::Log(), {ca, pair}));
    runner_ = std::thread([c = controller_, ctx = ctx_] { c->Run(ctx, 1); });
  }

  std::shared_ptr<tls::CertRenewer> RealRenewer() {
    return tls::NewCertRenewer(client_->CoreV1().Secrets(kNS), hours(12), hours(24 * 365),
                               hours(24 * 150), hours(24 * 15), "", "velmora-svc", {"velmora-svc"},
                               std::string(kNS), std::string(kCA), std::string(kPair), "ECDSA");
  }

  std::optional<clients::Secret> Read(std::string_view ns, std::string_view name) {
    auto object = client_->CoreV1().Secrets(ns)->Get(Context::Background(), name, {});
    if (!object) {
      return std::nullopt;
    }
    return clients::SecretFromJSON(*object).value();
  }
  // The secrets are read one after the other, so a renewal in between can make a matching pair
  // look wrong for a moment; callers poll while a renewal may be running.
  bool PairVerifies() {
    auto ca = Read(kNS, kCA);
    auto pair = Read(kNS, kPair);
    if (!ca || !pair) {
      return false;
    }
    auto leaf = tls::pemToCertificates(pair->data["tls.crt"]);
    return leaf.size() == 1 && tls::validateCert(std::chrono::system_clock::now(), &leaf[0],
                                                 tls::pemToCertificates(ca->data["tls.crt"]));
  }
  void Put(std::string_view ns, std::string_view name) {
    clients::Secret s;
    s.metadata.name = std::string(name);
    s.metadata.namespace_ = std::string(ns);
    ASSERT_TRUE(
        client_->CoreV1().Secrets(ns)->Create(Context::Background(), clients::ToJSON(s), {}));
  }
  // Whether the runtime finished a reconcile of this key.
  bool Reconciled(std::string_view key) {
    // Brings log lines still on their way into the capture before it is read.
    logging::Flush();
    for (const std::string& line : capture_.Lines()) {
      json entry = json::parse(line);
      if (entry.value("message", "") == "done" && entry.value("key", "") == key) {
        return true;
      }
    }
    return false;
  }

  logging::testing::Capture capture_;
  std::unique_ptr<Server> server_;
  std::optional<clients::KubeClientset> client_;
  Context ctx_ = Context::Background();
  CancelFunc cancel_;
  std::shared_ptr<utils::controller::Controller> controller_;
  // Must be joined before the fixture goes: destroying a joinable std::thread ends the process.
  std::thread runner_;
};

TEST_F(CertManagerTest, CreatesBothSecretsAtStartAndRecreatesADeletedPair) {
  Start(RealRenewer());
  ASSERT_TRUE(Eventually([&] { return PairVerifies(); }));
  const std::string ca_version = Read(kNS, kCA)->metadata.resource_version;
  const std::string pair_version = Read(kNS, kPair)->metadata.resource_version;

  ASSERT_FALSE(client_->CoreV1().Secrets(kNS)->Delete(Context::Background(), kPair, {}));
  // The new version rules out the old pair still being read; the authority's unchanged version
  // below shows that it was not written again along with the pair.
  ASSERT_TRUE(Eventually([&] {
    auto pair = Read(kNS, kPair);
    return pair && pair->metadata.resource_version != pair_version && PairVerifies();
  }));
  EXPECT_EQ(Read(kNS, kCA)->metadata.resource_version, ca_version);
}

TEST_F(CertManagerTest, OtherKeysAreForgottenWithoutRenewal) {
  auto renewer = std::make_shared<CountingRenewer>();
  // The authority informer looks at another namespace and the pair informer at a third name:
  // their objects' keys are not the controller's.
  Start(renewer, "other", "third");
  // Each of the two start-up keys runs both renewals, which makes 2 and 2. The counts must stay
  // there although the foreign keys are reconciled too.
  ASSERT_TRUE(Eventually([&] { return renewer->ca == 2 && renewer->pair == 2; }));
  Put("other", kCA);
  Put(kNS, "third");
  ASSERT_TRUE(
      Eventually([&] { return Reconciled("other/velmora-ca") && Reconciled("velmora/third"); }));
  EXPECT_EQ(renewer->ca, 2);
  EXPECT_EQ(renewer->pair, 2);
}

// Two start-up keys and two add events explain at most 4 reconciles, so a count of 6 needs the
// re-checks.
TEST_F(CertManagerTest, RecheckRequeuesTheWatchedSecrets) {
  auto renewer = std::make_shared<CountingRenewer>();
  Put(kNS, kCA);
  Put(kNS, kPair);
  Start(renewer);
  // Two start-up keys, possibly collapsed with the informers' add events; then every re-check
  // queues both again.
  EXPECT_TRUE(Eventually([&] { return renewer->ca >= 6 && renewer->pair >= 6; }));
}

// A stored authority whose key is not its certificate's made every re-check rewrite the pair.
TEST_F(CertManagerTest, AuthorityWithAForeignKeyIsReplacedOnceNotRewrittenInALoop) {
  const auto now = std::chrono::system_clock::now();
  // The certificate of one authority is stored with the key of another. A pair signed with that
  // key cannot verify against that certificate, so PairVerifies can hold only after the authority
  // has been replaced.
  tls::KeyAndCertificate ca = tls::generateCA({}, hours(24 * 300), "ECDSA", now).value();
  tls::KeyAndCertificate other = tls::generateCA({}, hours(24 * 300), "ECDSA", now).value();
  clients::Secret s;
  s.metadata.name = std::string(kCA);
  s.metadata.namespace_ = std::string(kNS);
  s.metadata.labels = {{"cert.velmora.io/managed-by", "velmora"}};
  s.type = "kubernetes.io/tls";
  s.data = {{"tls.crt", tls::certificateToPem({ca.cert})},
            {"tls.key", tls::privateKeyToPem(other.key).value()}};
  ASSERT_TRUE(
      client_->CoreV1().Secrets(kNS)->Create(Context::Background(), clients::ToJSON(s), {}));

  Start(RealRenewer());
  ASSERT_TRUE(Eventually([&] { return PairVerifies(); }));
  const std::string ca_version = Read(kNS, kCA)->metadata.resource_version;
  const std::string pair_version = Read(kNS, kPair)->metadata.resource_version;
  // Several re-checks (every 300 ms) later, neither secret has been written again.
  std::this_thread::sleep_for(milliseconds(1500));
  EXPECT_EQ(Read(kNS, kCA)->metadata.resource_version, ca_version);
  EXPECT_EQ(Read(kNS, kPair)->metadata.resource_version, pair_version);
  EXPECT_TRUE(PairVerifies());
}

}  // namespace
}  // namespace velmora::pkg::controllers::certmanager
