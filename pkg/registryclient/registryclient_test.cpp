/*
 * Checks the registry client by running it against servers started inside the test process.
 * FakeRegistry answers the version probe, the token request and the manifest request and keeps the
 * headers it received, while Secrets feeds pull secrets to the client through an index that a test
 * can change between two fetches. The fixture captures the log, so error texts and log lines can
 * be searched for the credentials in use. Tests that need unusual bodies or a request that hangs
 * set up a bare server and call the remote package directly.
 */
#include "pkg/registryclient/registryclient.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "pkg/clients/views.h"
#include "pkg/logging/logging.h"
#include "pkg/logging/testing.h"
#include "pkg/registryclient/remote/fetch.h"
#include "pkg/registryclient/testing/testing.h"
#include "sdk/extensions/imagedataloader/imagedataloader.h"

namespace velmora::pkg::registryclient {
namespace {

using nlohmann::json;
using testing::LoopbackServer;

// ExpectNoCredentials looks for the password and the token by plain substring search, so neither
// may occur in ordinary error or log text.
const char* const kUser = "puller";
const char* const kPassword = "pa55-w0rd-secret";
const char* const kToken = "t0ken-value-secret";

// The pieces join without any whitespace between them. The digest depends on each byte, so tests
// derive it with Sha256(kManifest) instead of spelling it out.
const std::string kManifest =
    R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json",)"
    R"("config":{"mediaType":"application/vnd.oci.image.config.v1+json","size":2,)"
    R"("digest":"sha256:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a"},)"
    R"("layers":[]})";

// The result carries its "sha256:" prefix, so it can follow the "@" of a reference directly.
std::string Sha256(std::string_view body) { return remote::DigestOf(body, "sha256").value(); }

// A registry of one repository "team/app" with the tag "v1", behind no, Basic or Bearer
// authentication, recording what it was sent.
class FakeRegistry {
 public:
  enum class Auth { kNone, kBasic, kBearer };

  explicit FakeRegistry(Auth auth, bool https = true, bool trusted = true)
      : auth_(auth), server_(https, trusted) {
    // The handlers read the public fields when a request arrives, so a test can change the
    // manifest, the announced digest or the realm scheme after the server has started.
    auto& s = server_.server();
    s.Get("/v2/", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      // With kNone neither branch runs and the probe succeeds, which tells a client that no login
      // is needed.
      if (auth_ == Auth::kBasic) {
        res.status = 401;
        res.set_header("WWW-Authenticate", R"(Basic realm="fake")");
      } else if (auth_ == Auth::kBearer) {
        res.status = 401;
        // Put together for each request, so it uses the running server's address and the current
        // realm_scheme.
        res.set_header("WWW-Authenticate",
                       fmt::format(R"(Bearer realm="{}://{}/token",service="fake-registry")",
                                   realm_scheme, server_.host()));
      }
    });
    s.Get("/token", [this](const httplib::Request& req, httplib::Response& res) {
      // Record locks mu_ and has released it on return. Called below the lock_guard, it would lock
      // the same non-recursive mutex twice.
      Record(req);
      std::lock_guard lock(mu_);
      // Recorded before the credentials are checked, so a refused token request shows up in
      // Scopes() too, and an empty list means that no request reached this handler.
      scopes_.push_back(req.get_param_value("scope"));
      if (req.get_header_value("Authorization") != BasicHeader()) {
        res.status = 401;
        return;
      }
      res.set_content(json{{"token", kToken}}.dump(), "application/json");
    });
    s.Get(R"(/v2/(.+)/manifests/(.+))", [this](const httplib::Request& req,
                                               httplib::Response& res) {
      Record(req);
      const std::string auth = req.get_header_value("Authorization");
      // Each mode accepts exactly one header value: a Bearer registry refuses the Basic header,
      // which is good only at /token. With kNone both halves are false and no header is looked at.
      if ((auth_ == Auth::kBasic && auth != BasicHeader()) ||
          (auth_ == Auth::kBearer && auth != std::string("Bearer ") + kToken)) {
        res.status = 401;
        res.set_content(
            R"({"errors":[{"code":"UNAUTHORIZED","message":"authentication required"}]})",
            "application/json");
        return;
      }
      // For "/v2/team/app/manifests/v1" the first group takes "team/app", slash included, and the
      // second "v1".
      const std::string repo = req.matches[1];
      const std::string ref = req.matches[2];
      std::string body = manifest;
      // Answered before the repository is checked. The body is one byte over the limit, the
      // smallest size that must be refused.
      if (ref == "huge") {
        body = std::string(remote::kMaxManifestBytes + 1, ' ');
      } else if (repo != "team/app" ||
                 (ref != "v1" && ref != Sha256(manifest) && ref != served_as)) {
        // Sent unless the repository is "team/app" and the reference is "v1", the manifest's real
        // digest or served_as. An empty served_as matches nothing, since the pattern needs at
        // least one character there.
        res.status = 404;
        res.set_content(R"({"errors":[{"code":"MANIFEST_UNKNOWN","message":"manifest unknown"}]})",
                        "application/json");
        return;
      }
      // With announced empty the header tells the truth about the body being sent, whatever the
      // test has put into manifest.
      res.set_header("Docker-Content-Digest", announced.empty() ? Sha256(body) : announced);
      res.set_content(body, "application/vnd.oci.image.manifest.v1+json");
    });
    // Comes last, so that no request can arrive before its handler is registered.
    server_.Start();
  }

  std::string host() const { return server_.host(); }
  // Returns a copy made under the lock, so a test can loop over it while the server goes on
  // recording.
  std::vector<httplib::Headers> Seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  std::vector<std::string> Scopes() {
    std::lock_guard lock(mu_);
    return scopes_;
  }
  // Basic authentication is "user:password" in Base64 behind the word "Basic" and a space. The
  // handlers compare the whole header with this string.
  static std::string BasicHeader() {
    return "Basic " + clients::Base64Encode(std::string(kUser) + ":" + kPassword);
  }

  // These four fields are not guarded by mu_, so a test may change them only while no request is
  // under way.
  std::string manifest = kManifest;
  std::string announced;  // a Docker-Content-Digest to send instead of the real one
  std::string served_as;  // another digest the manifest is also served under
  std::string realm_scheme = "https";

 private:
  // Each of the three handlers calls this first, so refused requests are kept as well and
  // Seen().back() is the latest request of any kind.
  void Record(const httplib::Request& req) {
    std::lock_guard lock(mu_);
    seen_.push_back(req.headers);
  }

  const Auth auth_;
  LoopbackServer server_;
  std::mutex mu_;
  std::vector<httplib::Headers> seen_;  // guarded by mu_
  std::vector<std::string> scopes_;     // guarded by mu_
};

// A missing header and an empty one both give "". Headers can hold a name more than once; just one
// of the values is returned then.
std::string Header(const httplib::Headers& headers, const std::string& name) {
  auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

// A lister over secrets the test adds and removes.
struct Secrets {
  // Declared before the lister, which is initialized from it. Both use the same store, so an Add
  // or Delete here is seen by the client's next lookup.
  std::shared_ptr<platform::kube::informer::Indexer> indexer =
      std::make_shared<platform::kube::informer::Indexer>(platform::kube::informer::Indexers{
          {std::string(platform::kube::informer::kNamespaceIndex),
           platform::kube::informer::MetaNamespaceIndexFunc}});
  platform::kube::informer::Lister lister{indexer, {"", "v1", "secrets", "Secret", true}};

  // Adds the secret and returns the stored object, which Delete takes as its argument. Adding a
  // name that is already present replaces that secret, which is how tests change a password.
  json PullSecret(const std::string& name, const std::string& host, const std::string& user,
                  const std::string& password, bool old_format = false) {
    clients::Secret s;
    s.metadata.name = name;
    s.metadata.namespace_ = "velmora";
    const json entry = {{"auth", clients::Base64Encode(user + ":" + password)}};
    if (old_format) {
      s.type = "kubernetes.io/dockercfg";
      // The old format has the hosts at the top level, here as {host: {"auth": ...}}.
      s.data[".dockercfg"] = json{{host, entry}}.dump();
    } else {
      s.type = "kubernetes.io/dockerconfigjson";
      s.data[".dockerconfigjson"] = json{{"auths", {{"https://" + host + "/", entry}}}}.dump();
    }
    json object = clients::ToJSON(s);
    // An Error tests true when set, so EXPECT_FALSE states success, here and for Delete.
    EXPECT_FALSE(indexer->Add(object));
    return object;
  }
};

const Context kCtx = Context::Background();

class RegistryClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::TestPKI();
    // The JSON form matters because tests search for text such as "name":"regcred", and the level
    // of 4 because skipped secrets are logged at V(4).
    ASSERT_FALSE(logging::Setup("json", "", 4, true));
  }
  // Every error text and log line so far, which must hold no credential.
  void ExpectNoCredentials(const std::vector<Error>& errors) {
    // Lines still waiting in the logger would be missing from the captured output without this.
    logging::Flush();
    std::string text = capture_.Output();
    for (const Error& err : errors) {
      text += err.message();
    }
    // The Base64 form is searched for as well, since an Authorization header in a log would not
    // show the password itself. Cutting six characters removes "Basic " and leaves the encoded
    // pair.
    for (std::string secret :
         {std::string(kPassword), std::string(kToken), FakeRegistry::BasicHeader().substr(6)}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
  }

  // A member is constructed before SetUp runs, so the capture is in place when logging is set up.
  logging::testing::Capture capture_;
};

TEST_F(RegistryClientTest, AnonymousByTagAndDigest) {
  FakeRegistry registry(FakeRegistry::Auth::kNone);
  // Without options the client has the default transport and the anonymous keychain.
  auto client = New({}).value();
  EXPECT_TRUE(client->NameOptions().empty());
  const std::string ref = registry.host() + "/team/app:v1";
  Result<remote::Descriptor> desc = client->FetchImageDescriptor(kCtx, ref);
  ASSERT_TRUE(desc.has_value()) << desc.error().message();
  EXPECT_EQ(desc->digest, Sha256(kManifest));
  EXPECT_EQ(desc->size, static_cast<int64_t>(kManifest.size()));
  EXPECT_EQ(desc->media_type, "application/vnd.oci.image.manifest.v1+json");
  auto by_digest =
      client->FetchImageDescriptor(kCtx, registry.host() + "/team/app@" + Sha256(kManifest));
  ASSERT_TRUE(by_digest.has_value()) << by_digest.error().message();
  // Covers whatever was recorded, probes as well as manifest requests, so the user agent must be
  // on all of them and credentials on none.
  for (const auto& headers : registry.Seen()) {
    EXPECT_TRUE(RE2::FullMatch(Header(headers, "User-Agent"), R"(Velmora/\S+ \(linux; amd64\))"))
        << Header(headers, "User-Agent");
    EXPECT_EQ(Header(headers, "Authorization"), "");
  }
}

TEST_F(RegistryClientTest, DigestChecks) {
  FakeRegistry registry(FakeRegistry::Auth::kNone);
  auto client = New({}).value();
  // The registry serves a manifest under a digest it does not have.
  const std::string other = "sha256:" + std::string(64, 'b');
  // The header agrees with the requested digest while the body hashes to another. This first error
  // comes from remote::Get, before the client's own comparison is reached.
  registry.served_as = other;
  registry.announced = other;
  Error lying = client->FetchImageDescriptor(kCtx, registry.host() + "/team/app@" + other).error();
  EXPECT_NE(lying.message().find("the registry announced digest " + other), std::string::npos)
      << lying.message();
  // The header now gives the body's true digest, so remote::Get succeeds and the comparison in
  // FetchImageDescriptor is the one that fails.
  registry.announced.clear();
  Error mismatch =
      client->FetchImageDescriptor(kCtx, registry.host() + "/team/app@" + other).error();
  EXPECT_EQ(mismatch.message(),
            "digest mismatch, expected: " + other + ", received: " + Sha256(kManifest));

  struct Case {
    std::string ref;
    std::string error;
  };
  // The first case fails in the parser, so it sends no request; the others fail in the fetch. The
  // limit of 4194304 bytes is 4 * 1024 * 1024, and the "huge" body has 4194305.
  const Case cases[] = {
      {"Bad Ref", "failed to parse image reference: Bad Ref, error: invalid reference format"},
      {registry.host() + "/team/app:missing",
       "failed to fetch image reference: " + registry.host() +
           "/team/app:missing, error: GET https://" + registry.host() +
           "/v2/team/app/manifests/missing: unexpected status code 404 Not Found: "
           "MANIFEST_UNKNOWN: manifest unknown"},
      {registry.host() + "/team/app:huge",
       "failed to fetch image reference: " + registry.host() +
           "/team/app:huge, error: GET https://" + registry.host() +
           "/v2/team/app/manifests/huge: response larger than 4194304 bytes"},
  };
  for (const Case& c : cases) {
    auto desc = client->FetchImageDescriptor(kCtx, c.ref);
    ASSERT_FALSE(desc.has_value()) << c.ref;
    EXPECT_EQ(desc.error().message(), c.error);
  }
}

TEST_F(RegistryClientTest, PullSecretsAreReadAtEveryRequest) {
  FakeRegistry registry(FakeRegistry::Auth::kBearer);
  Secrets secrets;
  secrets.PullSecret("regcred", registry.host(), kUser, kPassword);
  // The first two references resolve to velmora/missing and other-ns/regcred, which do not exist
  // and must be skipped; the third takes the default namespace and finds the secret.
  auto client = New({WithKeychainPullSecrets(secrets.lister, "velmora",
                                             {"missing", "other-ns/regcred", "regcred"})})
                    .value();
  const std::string ref = registry.host() + "/team/app:v1";
  auto desc = client->FetchImageDescriptor(kCtx, ref);
  ASSERT_TRUE(desc.has_value()) << desc.error().message();
  EXPECT_EQ(registry.Scopes().back(), "repository:team/app:pull");

  // PullSecret serves here to get the object to delete: it stores the same secret once more, and
  // Delete then removes it.
  ASSERT_FALSE(
      secrets.indexer->Delete(secrets.PullSecret("regcred", registry.host(), kUser, kPassword)));
  // The same client now finds no credentials, and the token service refuses it. The URL in the
  // error stops at /token, without the query that carries the scope.
  Error err = client->FetchImageDescriptor(kCtx, ref).error();
  EXPECT_EQ(err.message(), "failed to fetch image reference: " + ref +
                               ", error: fetching a registry token: GET https://" +
                               registry.host() + "/token: unexpected status code 401 Unauthorized");
  logging::Flush();
  EXPECT_NE(capture_.Output().find(R"("secret not found, skipping")"), std::string::npos);
  EXPECT_NE(capture_.Output().find(R"("name":"regcred")"), std::string::npos);

  // The older format works the same.
  secrets.PullSecret("regcred", registry.host(), kUser, kPassword, true);
  EXPECT_TRUE(client->FetchImageDescriptor(kCtx, ref).has_value());
  ExpectNoCredentials({err});
}

TEST_F(RegistryClientTest, BasicChallenge) {
  FakeRegistry registry(FakeRegistry::Auth::kBasic);
  Secrets secrets;
  secrets.PullSecret("regcred", registry.host(), kUser, "wrong");
  auto client = New({WithKeychainPullSecrets(secrets.lister, "velmora", {"regcred"})}).value();
  const std::string ref = registry.host() + "/team/app:v1";
  // The UNAUTHORIZED code comes from the manifest handler's body, so the wrong password got as far
  // as the manifest request.
  Error err = client->FetchImageDescriptor(kCtx, ref).error();
  EXPECT_NE(err.message().find("401 Unauthorized: UNAUTHORIZED"), std::string::npos)
      << err.message();
  // Replaces the secret under the same name; the client is not rebuilt and must pick up the new
  // password by itself.
  secrets.PullSecret("regcred", registry.host(), kUser, kPassword);
  EXPECT_TRUE(client->FetchImageDescriptor(kCtx, ref).has_value());
  ExpectNoCredentials({err});
}

TEST_F(RegistryClientTest, PullSecretsComeBeforeProviders) {
  FakeRegistry registry(FakeRegistry::Auth::kBasic);
  // The docker configuration of the "default" provider has other credentials for the registry.
  const auto dir = testing::TestPKI().dir / "docker-order";
  std::filesystem::create_directories(dir);
  // The temporary stream is destroyed at the end of this statement, which writes out and closes
  // the file before the client is made.
  std::ofstream(dir / "config.json")
      << json{{"auths",
               {{registry.host(),
                 {{"auth", clients::Base64Encode(std::string(kUser) + ":other")}}}}}}
             .dump();
  ::setenv("DOCKER_CONFIG", dir.c_str(), 1);
  Secrets secrets;
  secrets.PullSecret("regcred", registry.host(), kUser, kPassword);
  // The order of these two options is what the test is about. An unknown provider name such as
  // "nonsense" does not make New fail.
  auto client = New({WithKeychainPullSecrets(secrets.lister, "velmora", {"regcred"}),
                     WithCredentialProviders({"default", "nonsense"})})
                    .value();
  EXPECT_TRUE(client->FetchImageDescriptor(kCtx, registry.host() + "/team/app:v1").has_value());
  // Without the pull secret the provider's (wrong) credentials are the ones presented.
  ASSERT_FALSE(
      secrets.indexer->Delete(secrets.PullSecret("regcred", registry.host(), kUser, kPassword)));
  EXPECT_FALSE(client->FetchImageDescriptor(kCtx, registry.host() + "/team/app:v1").has_value());
  // The last request recorded is the refused one, so its header shows which credentials were
  // chosen once the pull secret was gone.
  EXPECT_EQ(Header(registry.Seen().back(), "Authorization"),
            "Basic " + clients::Base64Encode(std::string(kUser) + ":other"));
  ::unsetenv("DOCKER_CONFIG");
}

TEST_F(RegistryClientTest, InsecureRegistriesOnlyOnTheirOwnTransport) {
  // One server speaks HTTPS with a certificate that is not trusted, the other speaks plain HTTP,
  // so the default client has a different reason to refuse each.
  FakeRegistry untrusted(FakeRegistry::Auth::kNone, true, false);
  FakeRegistry plain(FakeRegistry::Auth::kNone, false);
  auto secure = New({}).value();
  auto insecure = New({WithAllowInsecureRegistry()}).value();
  EXPECT_EQ(insecure->NameOptions(), std::vector<NameOption>{NameOption::kInsecure});
  // Separate transport objects are what keeps the relaxed checks away from clients on the default
  // transport.
  EXPECT_NE(insecure->getTransport(), secure->getTransport());
  for (const FakeRegistry* registry : {&untrusted, &plain}) {
    const std::string ref = registry->host() + "/team/app:v1";
    EXPECT_FALSE(secure->FetchImageDescriptor(kCtx, ref).has_value()) << ref;
    auto desc = insecure->FetchImageDescriptor(kCtx, ref);
    EXPECT_TRUE(desc.has_value()) << ref << ": " << desc.error().message();
  }
  // The shared transport still verifies after the insecure client was made.
  EXPECT_FALSE(New({}).value()->FetchImageDescriptor(kCtx, untrusted.host() + "/team/app:v1"));
}

TEST_F(RegistryClientTest, TokenServiceMustBeHTTPS) {
  FakeRegistry registry(FakeRegistry::Auth::kBearer);
  // Takes effect although the server is already running, because the challenge is put together for
  // each request.
  registry.realm_scheme = "http";
  Secrets secrets;
  secrets.PullSecret("regcred", registry.host(), kUser, kPassword);
  auto client = New({WithKeychainPullSecrets(secrets.lister, "velmora", {"regcred"})}).value();
  Error err = client->FetchImageDescriptor(kCtx, registry.host() + "/team/app:v1").error();
  EXPECT_NE(err.message().find("names a token service that is not HTTPS"), std::string::npos)
      << err.message();
  EXPECT_TRUE(registry.Scopes().empty()) << "no credentials were sent";
}

TEST_F(RegistryClientTest, OptionsAndTracing) {
  // This comparison works because DefaultTransport hands out the same object on each call.
  EXPECT_EQ(New({}).value()->getTransport(), sdk::extensions::imagedataloader::DefaultTransport());
  auto client = New({WithTracing()}).value();
  EXPECT_NE(client->getTransport(), sdk::extensions::imagedataloader::DefaultTransport())
      << "the traced transport wraps the shared one";
  FakeRegistry registry(FakeRegistry::Auth::kNone);
  EXPECT_TRUE(client->FetchImageDescriptor(kCtx, registry.host() + "/team/app:v1").has_value());
  auto first = client->Options(kCtx).value();
  auto second = client->Options(kCtx).value();
  // Keychain, transport, context, user agent, pusher and puller make six.
  EXPECT_EQ(first.size(), 6u);
  remote::RemoteOptions a;
  remote::RemoteOptions b;
  // An option is a function that writes into RemoteOptions, so applying the list to an empty
  // struct shows what it sets.
  for (auto& o : first) {
    o(a);
  }
  for (auto& o : second) {
    o(b);
  }
  // Both structs are still alive, so different pointers mean different objects and not one address
  // used twice.
  EXPECT_NE(a.puller, b.puller) << "a new puller per call";
  EXPECT_NE(a.pusher, a.puller);
  EXPECT_EQ(a.transport, client->getTransport());
  EXPECT_EQ(a.keychain, client->Keychain());
}

// Records the size of every body the transport hands back, to show what the client held.
struct MeasuringTransport : platform::kube::Transport {
  // In the initializer, the name before the parenthesis is the member and the one inside it is the
  // parameter.
  explicit MeasuringTransport(std::shared_ptr<platform::kube::Transport> inner)
      : inner(std::move(inner)) {}
  Result<platform::kube::HttpResponse> RoundTrip(const Context& ctx,
                                                 platform::kube::HttpRequest& request) override {
    // Runs outside the lock, so one slow request does not hold up another.
    Result<platform::kube::HttpResponse> resp = inner->RoundTrip(ctx, request);
    if (resp) {
      std::lock_guard lock(mu);
      // Measures the body as the wrapped transport returned it, so a limit applied only later, by
      // the caller, would not lower this number.
      largest = std::max(largest, resp->body.size());
    }
    return resp;
  }
  std::shared_ptr<platform::kube::Transport> inner;
  std::mutex mu;
  size_t largest = 0;  // guarded by mu
};

TEST_F(RegistryClientTest, HostileBodiesAreBoundedInSizeAndNesting) {
  LoopbackServer server(true);
  // 2 MiB of opening brackets, produced as they are sent rather than held by the server.
  constexpr size_t kDeep = size_t{2} << 20;
  const std::string chunk(64 << 10, '[');
  // The brackets balance, so this is well-formed JSON and only its depth of 1500 can get it turned
  // down.
  const std::string deep_member = std::string(1500, '[') + std::string(1500, ']');
  server.server().Get(R"(/v2/(.*))", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string path = req.matches[1];
    res.status = 404;
    if (path == "deep/manifests/v1") {
      res.set_content_provider(kDeep, "application/json",
                               [&](size_t offset, size_t length, httplib::DataSink& sink) {
                                 // The provider is called again with a growing offset until kDeep
                                 // bytes are out; the third bound keeps the last write from going
                                 // past the end.
                                 const size_t n = std::min({length, chunk.size(), kDeep - offset});
                                 return sink.write(chunk.data(), n);
                               });
    } else if (path == "nested/manifests/v1") {
      // The "errors" member alone would add "DEEP: m" to the message. The expected text lacks it,
      // so the whole document must have been dropped because of "x".
      res.set_content(R"({"errors":[{"code":"DEEP","message":"m"}],"x":)" + deep_member + "}",
                      "application/json");
    } else if (path == "typed/manifests/v1") {
      // Both members have the wrong type and count as empty, so the detail is two empty strings
      // behind their separators, which gives the trailing ": : ".
      res.set_content(R"({"errors":[{"code":7,"message":{"a":1}}]})", "application/json");
    } else if (path.empty()) {
      // The empty path is the version probe. It must succeed, or the fetch would not get to the
      // manifest request that the cases are about.
      res.status = 200;
    }
  });
  server.Start();
  auto measuring =
      std::make_shared<MeasuringTransport>(sdk::extensions::imagedataloader::DefaultTransport());
  struct Case {
    std::string repository;
    std::string error;
  };
  const std::string prefix = "https://" + server.host() + "/v2/";
  const Case cases[] = {
      // The cut body is not JSON: the error keeps its status and no detail.
      {"deep", "GET " + prefix + "deep/manifests/v1: unexpected status code 404 Not Found"},
      // A document nested deeper than the JSON bound is no error document.
      {"nested", "GET " + prefix + "nested/manifests/v1: unexpected status code 404 Not Found"},
      // Members of the wrong type are left out rather than failing.
      {"typed", "GET " + prefix + "typed/manifests/v1: unexpected status code 404 Not Found: : "},
  };
  for (const Case& c : cases) {
    Result<remote::Reference> ref =
        remote::ParseReference(server.host() + "/" + c.repository + ":v1", false);
    ASSERT_TRUE(ref) << ref.error().message();
    // Calls remote::Get directly, since New has no option that takes a given transport. The errors
    // therefore lack the client's "failed to fetch image reference" prefix.
    Result<remote::Descriptor> desc = remote::Get(*ref, {remote::WithTransport(measuring)});
    ASSERT_FALSE(desc) << c.repository;
    EXPECT_EQ(desc.error().message(), c.error);
  }
  std::lock_guard lock(measuring->mu);
  // Holds over all the requests made, so the 2 MiB body must have been cut while it was being
  // read.
  EXPECT_LE(measuring->largest, remote::kMaxErrorBodyBytes);
}

TEST_F(RegistryClientTest, StalledRequestsEndAtTheStallWindowOrTheContext) {
  // A token service that takes the request and never answers, until the test ends.
  LoopbackServer server(true);
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;  // guarded by mu
  // There is no manifest handler, because neither fetch gets past the token request.
  server.server().Get("/v2/", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
    res.set_header("WWW-Authenticate",
                   fmt::format(R"(Bearer realm="https://{}/token",service="s")", server.host()));
  });
  server.server().Get("/token", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mu);
    // The predicate covers spurious wakeups and also a handler that starts to wait only after
    // release was set.
    cv.wait(lock, [&] { return release; });
    res.status = 500;
  });
  server.Start();
  const remote::Reference ref = remote::ParseReference(server.host() + "/a/b:v1", false).value();
  const remote::Option transport =
      remote::WithTransport(sdk::extensions::imagedataloader::DefaultTransport());

  // The stall guard ends the fetch although the Context would wait far longer.
  auto [patient, stop] = WithTimeout(Context::Background(), std::chrono::minutes(5));
  // An option is any function on RemoteOptions, so a lambda can shorten the stall window to one
  // second, far below the five minutes of the context.
  Result<remote::Descriptor> stalled = remote::Get(
      ref, {transport, remote::WithContext(patient),
            [](remote::RemoteOptions& o) { o.stall_window = std::chrono::seconds(1); }});
  ASSERT_FALSE(stalled);
  EXPECT_NE(stalled.error().message().find("fetching a registry token: GET"), std::string::npos)
      << stalled.error().message();
  // The context has not ended, so it was the stall window and not the deadline that stopped the
  // fetch.
  EXPECT_FALSE(patient.Err()) << stalled.error().message();

  // A Context that ends first ends the fetch.
  auto [cancellable, cancel] = WithCancel(Context::Background());
  // The delay lets the fetch get under way before it is cancelled. The jthread owns a copy of
  // cancel and joins when the test ends.
  std::jthread canceller([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel();
  });
  // The stall window is left at its default here, and the error text must name the cancelled
  // context as the cause.
  Result<remote::Descriptor> cancelled =
      remote::Get(ref, {transport, remote::WithContext(cancellable)});
  ASSERT_FALSE(cancelled);
  EXPECT_NE(cancelled.error().message().find("context canceled"), std::string::npos)
      << cancelled.error().message();
  {
    // Set under the mutex that the waiting handlers check it with, so none can miss the change.
    // Without the release they would wait forever and keep the server from finishing.
    std::lock_guard lock(mu);
    release = true;
  }
  // Both fetches may have left a handler waiting, so all of them are woken.
  cv.notify_all();
  stop();
}

TEST(ParseSecretReferenceTest, Forms) {
  struct Case {
    std::string ref;
    std::pair<std::string, std::string> want;
  };
  // "/n" loses its slash and falls back to the default namespace, while "ns/" keeps its namespace
  // and gets an empty name. The empty reference is also accepted and gives an empty name.
  const Case cases[] = {
      {"ns/n", {"ns", "n"}},   {"n", {"def", "n"}}, {"/n", {"def", "n"}},
      {"a/b/c", {"a", "b/c"}}, {"ns/", {"ns", ""}}, {"", {"def", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseSecretReference(c.ref, "def"), c.want) << c.ref;
  }
}

}  // namespace
}  // namespace velmora::pkg::registryclient
