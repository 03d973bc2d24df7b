/*
 * Runs the renewer against a local API server with a clock the tests move by hand. A test
 * typically issues both secrets, then changes, deletes or ages one of them, calls RenewCA or
 * RenewTLS, and reads the secrets back. Unchanged resource versions show that nothing was written.
 * Reads and set-up writes go straight to the server, while the renewer works through a client with
 * a hook before updates. The last test also serves the stored pair over TLS and compares the
 * certificates that clients receive.
 */
#include "pkg/tls/renewer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "pkg/clients/typed.h"
#include "pkg/clients/views.h"
#include "pkg/tls/server_context.h"
#include "tools/local-apiserver/server.h"

namespace velmora::pkg::tls {
namespace {

using nlohmann::json;
using std::chrono::hours;
using tools::local_apiserver::Server;

constexpr std::string_view kNS = "velmora";
constexpr std::string_view kCA = "velmora-ca";
constexpr std::string_view kPair = "velmora-tls";
// The three spans are 365, 150 and 15 days. The pair expires well before the authority, so a test
// can age one past its limit while the other is still good.
constexpr Duration kCAValidity = hours(24 * 365);
constexpr Duration kTLSValidity = hours(24 * 150);
constexpr Duration kRenewBefore = hours(24 * 15);

// Forwards to the real secrets client; runs a hook before each update, so a test can change the
// secret behind the renewer's back.
class HookedClient final : public platform::kube::ResourceClient {
 public:
  explicit HookedClient(std::shared_ptr<ResourceClient> inner) : inner_(std::move(inner)) {}
  // Empty by default. Once set it runs before each update until it is cleared, and it must write
  // through the inner client, or it would call itself.
  std::function<void()> before_update;

  const platform::kube::ResourceDescriptor& Descriptor() const override {
    return inner_->Descriptor();
  }
  const std::string& Namespace() const override { return inner_->Namespace(); }
  Result<json> Get(const Context& ctx, std::string_view name,
                   const platform::kube::GetOptions& o) override {
    return inner_->Get(ctx, name, o);
  }
  Result<json> List(const Context& ctx, const platform::kube::ListOptions& o) override {
    return inner_->List(ctx, o);
  }
  Result<json> Create(const Context& ctx, const json& obj,
                      const platform::kube::CreateOptions& o) override {
    return inner_->Create(ctx, obj, o);
  }
  Result<json> Update(const Context& ctx, const json& obj,
                      const platform::kube::UpdateOptions& o) override {
    if (before_update) {
      before_update();
    }
    return inner_->Update(ctx, obj, o);
  }
  Result<json> UpdateStatus(const Context& ctx, const json& obj,
                            const platform::kube::UpdateOptions& o) override {
    return inner_->UpdateStatus(ctx, obj, o);
  }
  Error Delete(const Context& ctx, std::string_view name,
               const platform::kube::DeleteOptions& o) override {
    return inner_->Delete(ctx, name, o);
  }
  Error DeleteCollection(const Context& ctx, const platform::kube::DeleteOptions& o,
                         const platform::kube::ListOptions& l) override {
    return inner_->DeleteCollection(ctx, o, l);
  }
  Result<json> Patch(const Context& ctx, std::string_view name, platform::kube::PatchType type,
                     std::string_view data, const platform::kube::PatchOptions& o,
                     std::string_view sub) override {
    return inner_->Patch(ctx, name, type, data, o, sub);
  }
  Result<json> Apply(const Context& ctx, const json& obj,
                     const platform::kube::ApplyOptions& o) override {
    return inner_->Apply(ctx, obj, o);
  }
  Result<std::shared_ptr<platform::kube::WatchStream>> Watch(
      const Context& ctx, const platform::kube::ListOptions& o) override {
    return inner_->Watch(ctx, o);
  }

 private:
  std::shared_ptr<ResourceClient> inner_;
};

// What a test sees of a stored secret, decoded with the same helpers the renewer uses.
struct Decoded {
  clients::Secret secret;
  PrivateKey key;
  std::vector<Certificate> certs;
};

// Each test gets its own server, namespace and clock, so no secrets carry over between tests.
// Within one test they do, which is why the loops over cases delete what they stored.
class RenewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = Server::Start({});
    ASSERT_TRUE(server.has_value()) << server.error().message();
    server_ = std::move(*server);
    ASSERT_TRUE(
        server_
            ->Create({{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", kNS}}}})
            .has_value());
    platform::kube::RestConfig config;
    config.host = server_->url();
    config.qps = -1;
    auto clientset = clients::KubeClientset::NewForConfig(config);
    ASSERT_TRUE(clientset.has_value()) << clientset.error().message();
    // Both clients reach the same secrets. Tests use the plain one, so their own reads and writes
    // do not trigger the hook.
    secrets_ = clientset->CoreV1().Secrets(kNS);
    hooked_ = std::make_shared<HookedClient>(secrets_);
  }

  // Renewers made here share the secrets and the clock, so a test can build a second one with
  // other settings and carry on from the same stored state. The clock reads this fixture, so a
  // renewer must not be used after the fixture is gone.
  std::shared_ptr<CertRenewer> Renewer(std::string algorithm = "RSA",
                                       Duration renew_before = kRenewBefore,
                                       std::string server = "") {
    return NewCertRenewer(hooked_, hours(12), kCAValidity, kTLSValidity, renew_before,
                          std::move(server), "velmora-svc",
                          {"velmora-svc", "velmora-svc.velmora", "velmora-svc.velmora.svc"},
                          std::string(kNS), std::string(kCA), std::string(kPair),
                          std::move(algorithm), [this] { return Now(); });
  }

  TimePoint Now() const { return TimePoint(Duration(now_ns_.load())); }
  // Moves only the clock given to the renewer. Real time stays put, and OpenSSL goes by real time
  // in a handshake.
  void Advance(Duration d) { now_ns_ += d.count(); }

  // Gives nothing when the secret is absent, which tests use as a check in itself. Any other error
  // also gives nothing but fails the test. The choice of certificate entry follows the renewer:
  // "rootCA.crt" counts only when "tls.crt" is absent or empty.
  std::optional<Decoded> Read(std::string_view name) {
    auto object = secrets_->Get(Context::Background(), name, {});
    if (!object) {
      EXPECT_TRUE(IsNotFound(object.error())) << object.error().message();
      return std::nullopt;
    }
    Decoded out{clients::SecretFromJSON(*object).value(), {}, {}};
    if (auto key = out.secret.data.find("tls.key"); key != out.secret.data.end()) {
      out.key = pemToPrivateKey(key->second).value();
    }
    auto crt = out.secret.data.find("tls.crt");
    if (crt == out.secret.data.end() || crt->second.empty()) {
      crt = out.secret.data.find("rootCA.crt");
    }
    if (crt != out.secret.data.end()) {
      out.certs = pemToCertificates(crt->second);
    }
    return out;
  }
  // An absent secret gives "", so comparing versions also notices a secret that has appeared or
  // vanished.
  std::string Version(std::string_view name) {
    auto d = Read(name);
    return d ? d->secret.metadata.resource_version : "";
  }
  // Creates and does not overwrite, so a secret of the same name has to be deleted first.
  void Put(std::string_view name, std::string type, std::map<std::string, std::string> labels,
           std::map<std::string, std::string> data) {
    clients::Secret s;
    s.metadata.name = std::string(name);
    s.metadata.namespace_ = std::string(kNS);
    s.metadata.labels = std::move(labels);
    s.type = std::move(type);
    s.data = std::move(data);
    auto created = secrets_->Create(Context::Background(), clients::ToJSON(s), {});
    ASSERT_TRUE(created.has_value()) << created.error().message();
  }
  void Delete(std::string_view name) {
    // An Error converts to true when it holds a failure, so ASSERT_FALSE means the call succeeded.
    ASSERT_FALSE(secrets_->Delete(Context::Background(), name, {}));
  }
  // Both secrets issued and valid.
  void Issue(std::shared_ptr<CertRenewer> renewer) {
    // Needs both secrets absent. RenewCA stores the authority and then reports the missing pair as
    // not found, which is the expected result here; with a good authority already stored it would
    // return no error and this helper would fail.
    Error first = renewer->RenewCA(ctx_);
    ASSERT_TRUE(IsNotFound(first)) << first.message();
    ASSERT_FALSE(renewer->RenewTLS(ctx_));
  }
  // Requires exactly one certificate in the pair, as the renewer does, and checks it at the
  // fixture's time against the certificates stored for the authority.
  bool PairVerifies() {
    auto ca = Read(kCA);
    auto pair = Read(kPair);
    return ca && pair && pair->certs.size() == 1 && validateCert(Now(), &pair->certs[0], ca->certs);
  }
  // PEM private key headers contain these words, so finding them in a message would mean that a
  // key had leaked into it.
  static void ExpectNoKeyMaterial(const Error& err) {
    EXPECT_EQ(err.message().find("PRIVATE KEY"), std::string::npos) << err.message();
  }

  const Context ctx_ = Context::Background();
  std::unique_ptr<Server> server_;
  std::shared_ptr<platform::kube::ResourceClient> secrets_;
  std::shared_ptr<HookedClient> hooked_;
  // Starts at the real time, so certificates issued before any Advance are also valid to OpenSSL's
  // own clock.
  std::atomic<int64_t> now_ns_{
      std::chrono::duration_cast<Duration>(std::chrono::system_clock::now().time_since_epoch())
          .count()};
};

const std::map<std::string, std::string> kManaged{{"cert.velmora.io/managed-by", "velmora"}};

TEST_F(RenewerTest, NeitherSecretPresent) {
  auto renewer = Renewer();
  Error err = renewer->RenewCA(ctx_);
  EXPECT_TRUE(IsNotFound(err));
  // A search limited to position 0 that returns 0 means the message starts with this text. The
  // prefix shows that the failure came after the authority was written.
  EXPECT_EQ(err.message().rfind("failed to validate certs (", 0), 0u) << err.message();

  auto ca = Read(kCA);
  ASSERT_TRUE(ca);
  EXPECT_EQ(ca->secret.type, "kubernetes.io/tls");
  EXPECT_EQ(ca->secret.metadata.labels, kManaged);
  EXPECT_EQ(ca->secret.data.size(), 2u);
  ASSERT_EQ(ca->certs.size(), 1u);
  // The stored key must be the one the certificate was made for, or the authority could not sign a
  // pair that verifies.
  EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(ca->certs[0].get()), ca->key.get()), 1);

  const std::string version = Version(kCA);
  EXPECT_FALSE(renewer->RenewCA(ctx_));
  EXPECT_EQ(Version(kCA), version) << "a valid authority is not written again";

  EXPECT_FALSE(renewer->RenewTLS(ctx_));
  auto pair = Read(kPair);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->secret.type, "kubernetes.io/tls");
  EXPECT_EQ(pair->secret.metadata.labels, kManaged);
  EXPECT_TRUE(PairVerifies());
  const std::string pair_version = Version(kPair);
  // With both secrets good, neither operation may touch the pair, whichever is called.
  EXPECT_FALSE(renewer->RenewTLS(ctx_));
  EXPECT_FALSE(renewer->RenewCA(ctx_));
  EXPECT_EQ(Version(kPair), pair_version);
}

// A good authority makes RenewCA return before it looks at the pair. The missing pair is therefore
// neither reported nor created until RenewTLS runs.
TEST_F(RenewerTest, ValidAuthorityWithoutPair) {
  auto renewer = Renewer("ECDSA");
  Issue(renewer);
  Delete(kPair);
  const std::string version = Version(kCA);
  EXPECT_FALSE(renewer->RenewCA(ctx_));
  EXPECT_EQ(Version(kCA), version);
  EXPECT_FALSE(Read(kPair));
  EXPECT_FALSE(renewer->RenewTLS(ctx_));
  EXPECT_TRUE(PairVerifies());
}

TEST_F(RenewerTest, ExpiringAuthorityKeepsItsKeyAndThePair) {
  // A renew-before span long enough that the authority needs renewal while the pair is valid.
  constexpr Duration kLongRenewBefore = hours(24 * 250);
  auto renewer = Renewer("RSA", kLongRenewBefore);
  Issue(renewer);
  const Decoded before = *Read(kCA);
  const std::string pair_version = Version(kPair);
  // After 120 days the authority has 365 - 120 = 245 days left, under the span of 250, so it is
  // renewed. The pair has 150 - 120 = 30 days left and is still valid. RenewCA checks only that it
  // verifies, not the renew-before span, so the pair stays.
  Advance(hours(24 * 120));
  EXPECT_FALSE(renewer->RenewCA(ctx_));
  const Decoded after = *Read(kCA);
  ASSERT_EQ(after.certs.size(), 1u);
  EXPECT_NE(after.certs[0].Raw(), before.certs[0].Raw());
  // The same key and the same subject name are what let the old pair verify against the new
  // certificate: its issuer name and its signature both still fit.
  EXPECT_EQ(EVP_PKEY_eq(after.key.get(), before.key.get()), 1);
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(after.certs[0].get()),
                          X509_get_subject_name(before.certs[0].get())),
            0);
  EXPECT_EQ(Version(kPair), pair_version) << "the old pair still verifies";
  EXPECT_TRUE(PairVerifies());
}

TEST_F(RenewerTest, NewAuthorityKeyRenewsThePairInTheSameCall) {
  auto renewer = Renewer("Ed25519");
  Issue(renewer);
  const std::string pair_version = Version(kPair);
  // Deleting the authority also removes its key, so the next one gets a new key and the stored
  // pair stops verifying. Because the pair exists, RenewCA gets past the not-found case and renews
  // it itself.
  Delete(kCA);
  EXPECT_FALSE(renewer->RenewCA(ctx_));
  EXPECT_NE(Version(kPair), pair_version);
  EXPECT_TRUE(PairVerifies());
}

TEST_F(RenewerTest, SecretsThatAreNotOurs) {
  struct Case {
    std::string name;
    std::string secret;  // which secret is foreign
    std::map<std::string, std::string> labels;
  };
  const Case cases[] = {
      {"authority without labels", std::string(kCA), {}},
      {"authority with another owner", std::string(kCA), {{"cert.velmora.io/managed-by", "other"}}},
      {"pair without labels", std::string(kPair), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto renewer = Renewer();
    if (c.secret == kPair) {
      // RenewTLS reads the authority before the pair, so the pair case needs a real authority
      // first. Without one the error would be about the authority.
      Issue(renewer);
      Delete(kPair);
    }
    // The empty "tls.crt" yields no certificate, which makes the secret need renewal without being
    // a defective authority; the message therefore has no reason in brackets. The "other" entry
    // would be lost in a write, since writing replaces all the data.
    Put(c.secret, "kubernetes.io/tls", c.labels, {{"tls.crt", ""}, {"other", "kept"}});
    const std::string version = Version(c.secret);
    Error err = c.secret == kCA ? renewer->RenewCA(ctx_) : renewer->RenewTLS(ctx_);
    EXPECT_EQ(err.message(),
              "tls is not valid but certificates are not managed by velmora, we can't renew them");
    EXPECT_EQ(Version(c.secret), version) << "nothing written";
    EXPECT_EQ(Read(c.secret)->secret.data.at("other"), "kept");
    // Leaves the namespace empty for the next case, where Issue or Put would otherwise meet an old
    // secret.
    Delete(c.secret);
    if (c.secret == kPair) {
      Delete(kCA);
    }
  }
}

TEST_F(RenewerTest, PairWithSeveralCertificates) {
  auto renewer = Renewer("ECDSA");
  Issue(renewer);
  const Decoded pair = *Read(kPair);
  // The certificate itself is good and is simply stored twice. Only the count of two makes the
  // renewer treat the pair as having no certificate.
  const std::string two = certificateToPem({pair.certs[0], pair.certs[0]});
  Delete(kPair);
  // Unlabelled: never overwritten.
  Put(kPair, "kubernetes.io/tls", {}, {{"tls.crt", two}});
  EXPECT_EQ(renewer->RenewTLS(ctx_).message(),
            "tls is not valid but certificates are not managed by velmora, we can't renew them");
  EXPECT_EQ(Read(kPair)->secret.data.at("tls.crt"), two);
  Delete(kPair);
  // Labelled: renewed.
  Put(kPair, "kubernetes.io/tls", kManaged, {{"tls.crt", two}});
  EXPECT_FALSE(renewer->RenewTLS(ctx_));
  EXPECT_TRUE(PairVerifies());
}

TEST_F(RenewerTest, LabelledSecretOfAnotherTypeIsDeleted) {
  auto renewer = Renewer();
  Put(kCA, "Opaque", kManaged, {});
  // This call only deletes the secret and reports success. The next one creates the authority and
  // then reports the missing pair, hence the not-found result.
  EXPECT_FALSE(renewer->RenewCA(ctx_));
  EXPECT_FALSE(Read(kCA));
  EXPECT_TRUE(IsNotFound(renewer->RenewCA(ctx_)));
  EXPECT_EQ(Read(kCA)->secret.type, "kubernetes.io/tls");

  EXPECT_FALSE(renewer->RenewTLS(ctx_));
  Delete(kPair);
  Put(kPair, "Opaque", kManaged, {});
  // The pair follows the same two steps: one call deletes the wrong type, the next issues a new
  // pair.
  EXPECT_FALSE(renewer->RenewTLS(ctx_));
  EXPECT_FALSE(Read(kPair));
  EXPECT_FALSE(renewer->RenewTLS(ctx_));
  EXPECT_TRUE(PairVerifies());
}

TEST_F(RenewerTest, RootCAEntryCountsUntilTheFirstWrite) {
  // An empty key asks for a new one. The result is stored by hand in the fallback entry, beside an
  // empty "tls.crt".
  KeyAndCertificate ca = generateCA({}, kCAValidity, "RSA", Now()).value();
  Put(kCA, "kubernetes.io/tls", kManaged,
      {{"tls.crt", ""},
       {"rootCA.crt", certificateToPem({ca.cert})},
       {"tls.key", privateKeyToPem(ca.key).value()}});
  auto renewer = Renewer();
  const std::string version = Version(kCA);
  // The fallback certificate has all of its 365 days left, far above the span of 15, so it is
  // accepted and not moved to "tls.crt".
  EXPECT_FALSE(renewer->RenewCA(ctx_));
  EXPECT_EQ(Version(kCA), version);
  EXPECT_FALSE(renewer->RenewTLS(ctx_));
  EXPECT_TRUE(PairVerifies());

  // Brings the authority to the end of its 365 days and the pair, with its 150, far past its own.
  // One RenewCA call then has to replace both.
  Advance(kCAValidity);
  EXPECT_FALSE(renewer->RenewCA(ctx_));
  const Decoded after = *Read(kCA);
  // Two entries remain, the certificate and the key. The fallback entry is gone while the stored
  // key lives on in the new authority.
  EXPECT_EQ(after.secret.data.size(), 2u);
  EXPECT_EQ(after.secret.data.count("rootCA.crt"), 0u);
  EXPECT_EQ(EVP_PKEY_eq(after.key.get(), ca.key.get()), 1);
  EXPECT_TRUE(PairVerifies());
}

TEST_F(RenewerTest, StoredKeysThatCannotServe) {
  // An authority key of another algorithm than the configured one.
  KeyAndCertificate ec = generateCA({}, hours(1), "ECDSA", Now()).value();
  Put(kCA, "kubernetes.io/tls", kManaged, {{"tls.key", privateKeyToPem(ec.key).value()}});
  // With no certificate stored, RenewCA goes straight to issuing and offers the stored ECDSA key,
  // which does not fit the configured RSA. It fails rather than drop the key.
  Error err = Renewer("RSA")->RenewCA(ctx_);
  EXPECT_EQ(err.message(),
            "failed to generate CA (existing key algorithm (ECDSA) does not match requested "
            "algorithm (RSA), cannot regenerate CA with different key type)");
  ExpectNoKeyMaterial(err);
  Delete(kCA);

  // Certificates without the key: nothing can sign a serving certificate.
  Put(kCA, "kubernetes.io/tls", kManaged, {{"tls.crt", certificateToPem({ec.cert})}});
  // The check for a defective authority skips the key comparison when there is no key, so this
  // error comes from the signing step.
  err = Renewer("ECDSA")->RenewTLS(ctx_);
  EXPECT_EQ(err.message(), "failed to generate TLS (x509: no authority private key to sign with)");
  Delete(kCA);

  // A key without certificates.
  Put(kCA, "kubernetes.io/tls", kManaged, {{"tls.key", privateKeyToPem(ec.key).value()}});
  err = Renewer("ECDSA")->RenewTLS(ctx_);
  EXPECT_EQ(err.message(), "failed to generate TLS (CA secret holds no certificate)");
  Delete(kCA);

  // An unreadable key.
  Put(kCA, "kubernetes.io/tls", kManaged, {{"tls.key", "garbage"}});
  // The failure arises while the secret is decoded, so both operations stop before any write, even
  // though the label would allow one.
  err = Renewer("ECDSA")->RenewCA(ctx_);
  EXPECT_EQ(err.message(), "failed to read CA (failed to decode PEM block)");
  EXPECT_EQ(Renewer("ECDSA")->RenewTLS(ctx_).message(),
            "failed to read CA (failed to decode PEM block)");
}

// An authority whose key does not match its certificate, or whose certificate is no authority,
// signs pairs that never verify: without a check, every renewal rewrote the pair, for ever.
TEST_F(RenewerTest, AuthorityThatCannotSign) {
  struct Case {
    std::string name;
    bool managed;
    bool foreign_key;  // else a serving certificate stands in for the authority
    std::string defect;
  };
  const std::string kForeign = "the private key does not match the certificate";
  const std::string kNotCA = "the certificate is not a certificate authority";
  const Case cases[] = {
      {"managed, foreign key", true, true, kForeign},
      {"managed, serving certificate", true, false, kNotCA},
      {"not managed, foreign key", false, true, kForeign},
      {"not managed, serving certificate", false, false, kNotCA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto renewer = Renewer("ECDSA");
    Issue(renewer);
    // The 300 days are well above the renew-before span of 15, so age cannot be the reason for a
    // renewal; only the defect can.
    KeyAndCertificate other = generateCA({}, hours(24 * 300), "ECDSA", Now()).value();
    KeyAndCertificate third = generateCA({}, hours(24 * 300), "ECDSA", Now()).value();
    KeyAndCertificate leaf =
        generateTLS("", other.cert, other.key, hours(24 * 300), "leaf", {"leaf"}, "ECDSA", Now())
            .value();
    // Each case breaks one thing. The foreign key case joins the certificate of one authority to
    // the key of another. The serving case keeps a matching certificate and key, so it fails only
    // for not being an authority.
    const KeyAndCertificate& stored_cert = c.foreign_key ? other : leaf;
    const PrivateKey& stored_key = c.foreign_key ? third.key : leaf.key;
    Delete(kCA);
    Put(kCA, "kubernetes.io/tls", c.managed ? kManaged : std::map<std::string, std::string>{},
        {{"tls.crt", certificateToPem({stored_cert.cert})},
         {"tls.key", privateKeyToPem(stored_key).value()}});
    const std::string cannot_sign =
        "CA secret velmora/velmora-ca cannot sign serving certificates: " + c.defect;

    if (c.managed) {
      // Replaced once, keeping the stored key; the pair is then issued by the new authority.
      EXPECT_FALSE(renewer->RenewCA(ctx_));
      const Decoded ca = *Read(kCA);
      ASSERT_EQ(ca.certs.size(), 1u);
      EXPECT_EQ(X509_check_ca(ca.certs[0].get()), 1);
      EXPECT_EQ(X509_check_private_key(ca.certs[0].get(), ca.key.get()), 1);
      EXPECT_EQ(EVP_PKEY_eq(ca.key.get(), stored_key.get()), 1);
      EXPECT_TRUE(PairVerifies());
    } else {
      // The two operations refuse for different reasons: RenewCA because the authority lacks the
      // label, RenewTLS because the authority cannot sign. The pair itself is labelled and could
      // have been rewritten.
      EXPECT_EQ(renewer->RenewCA(ctx_).message(),
                "tls is not valid but certificates are not managed by velmora, we can't renew "
                "them (" +
                    cannot_sign + ")");
      EXPECT_EQ(renewer->RenewTLS(ctx_).message(), "failed to generate TLS (" + cannot_sign + ")");
    }
    const std::string ca_version = Version(kCA);
    const std::string pair_version = Version(kPair);
    // Repeated rounds must settle: the managed cases succeed without writing, the others keep
    // failing without writing. Unchanged versions after three rounds show that no renewal loop is
    // left.
    for (int i = 0; i < 3; ++i) {
      Error ca_err = renewer->RenewCA(ctx_);
      Error tls_err = renewer->RenewTLS(ctx_);
      EXPECT_EQ(static_cast<bool>(ca_err), !c.managed) << ca_err.message();
      EXPECT_EQ(static_cast<bool>(tls_err), !c.managed) << tls_err.message();
    }
    EXPECT_EQ(Version(kCA), ca_version) << "nothing rewritten";
    EXPECT_EQ(Version(kPair), pair_version) << "nothing rewritten";
    Delete(kCA);
    Delete(kPair);
  }
}

TEST_F(RenewerTest, MissingAuthorityFailsTheServingStep) {
  Error err = Renewer()->RenewTLS(ctx_);
  EXPECT_TRUE(IsNotFound(err));
  EXPECT_EQ(err.message().rfind("failed to read CA (", 0), 0u) << err.message();
}

TEST_F(RenewerTest, RenewBeforeBeyondTheServingLifetimeRenewsEveryTime) {
  // The span equals the pair's whole 150 days, so even a fresh pair is due at once. The authority,
  // with 365 days, is not affected.
  auto renewer = Renewer("ECDSA", kTLSValidity);
  Issue(renewer);
  const Decoded first = *Read(kPair);
  EXPECT_FALSE(renewer->RenewTLS(ctx_));
  const Decoded second = *Read(kPair);
  EXPECT_NE(first.certs[0].Raw(), second.certs[0].Raw());
  // The key is new as well as the certificate, unlike in a renewal of the authority.
  EXPECT_NE(EVP_PKEY_eq(first.key.get(), second.key.get()), 1);
}

TEST_F(RenewerTest, ConflictOnUpdate) {
  auto renewer = Renewer("ECDSA");
  Issue(renewer);
  Advance(kCAValidity);
  // Someone else writes the authority between the renewer's read and its update.
  hooked_->before_update = [this] {
    auto current = secrets_->Get(Context::Background(), kCA, {}).value();
    current["metadata"]["annotations"] = {{"touched", "yes"}};
    ASSERT_TRUE(secrets_->Update(Context::Background(), current, {}).has_value());
  };
  // The hook runs after the renewer has read the secret for writing, so the update carries an
  // outdated resource version and the server rejects it.
  Error err = renewer->RenewCA(ctx_);
  // The reason must survive two layers of wrapping, so that a caller can recognise a conflict and
  // try again.
  EXPECT_TRUE(HasReason(err, "Conflict")) << err.message();
  EXPECT_EQ(err.message().rfind("failed to write CA (failed to update secret (", 0), 0u)
      << err.message();
  ExpectNoKeyMaterial(err);
  // The hook would otherwise run again before the retry's updates.
  hooked_->before_update = nullptr;
  EXPECT_FALSE(renewer->RenewCA(ctx_));
  // The retry starts from the secret as stored, so the other writer's annotation is kept.
  EXPECT_EQ(Read(kCA)->secret.metadata.annotations.at("touched"), "yes");
  EXPECT_TRUE(PairVerifies());
}

// The peer certificate a TLS client that trusts only `ca` gets from 127.0.0.1:port; empty when
// the handshake fails.
std::string HandshakeCertificate(int port, const Certificate& ca) {
  Owned<SSL_CTX> ctx(SSL_CTX_new(TLS_client_method()));
  // The store takes its own reference, so the caller's certificate is still owned by the caller.
  X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx.get()), ca.get());
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  X509_VERIFY_PARAM_set1_ip_asc(SSL_CTX_get0_param(ctx.get()), "127.0.0.1");
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string der;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    SSL* ssl = SSL_new(ctx.get());
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) == 1) {
      // The pointer is borrowed from the connection, so it must be used before SSL_free and must
      // not be freed here.
      X509* peer = SSL_get0_peer_certificate(ssl);
      // Given a null pointer, i2d_X509 allocates the buffer itself, which is why OPENSSL_free has
      // to release it.
      unsigned char* buf = nullptr;
      const int len = i2d_X509(peer, &buf);
      der.assign(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
      OPENSSL_free(buf);
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
  }
  // SSL_set_fd does not hand the socket over, so SSL_free leaves it open.
  close(fd);
  return der;
}

TEST_F(RenewerTest, ServerTakesTheRenewedPairAtTheNextHandshake) {
  // Every RenewTLS renews; the clock stays put, since the client checks the real time.
  auto renewer = Renewer("ECDSA", kTLSValidity, "127.0.0.1");
  Issue(renewer);
  httplib::SSLServer server([this](SSL_CTX& ctx) {
    // The set-up callback has to return true on success, while an Error is true on failure, hence
    // the negation. The source reads the secret when it is called, so a renewed pair can be served
    // without a restart.
    return !UseServingKeyPairSource(&ctx, [this]() -> Result<ServingKeyPair> {
      auto pair = Read(kPair);
      if (!pair) {
        return Fail(Error("no pair secret"));
      }
      return ServingKeyPair{pair->key, pair->certs};
    });
  });
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  // Checked before the thread starts: a fatal assertion returns from the test at once, and
  // destroying a thread that has not been joined ends the program.
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  const Certificate ca = Read(kCA)->certs.at(0);
  const std::string first = HandshakeCertificate(port, ca);
  EXPECT_EQ(first, Read(kPair)->certs.at(0).Raw());
  KeyAndCertificate stranger = generateCA({}, hours(1), "ECDSA", Now()).value();
  // Shows that the helper really verifies the chain, so the matches elsewhere in this test mean
  // more than that some certificate arrived.
  EXPECT_EQ(HandshakeCertificate(port, stranger.cert), "") << "a client trusting another CA";

  // Renews the pair only. The authority read earlier still signs it, so the client can go on
  // trusting the same certificate.
  EXPECT_FALSE(renewer->RenewTLS(ctx_));
  const std::string second = HandshakeCertificate(port, ca);
  EXPECT_NE(second, first);
  EXPECT_EQ(second, Read(kPair)->certs.at(0).Raw());

  // The serving thread blocks in its listen call until the server is stopped, so joining first
  // would wait for ever.
  server.stop();
  serving.join();
}

}  // namespace
}  // namespace velmora::pkg::tls
