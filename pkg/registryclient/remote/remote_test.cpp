/*
 * Exercises the registry client's parsing and credential lookup with no network: text goes into a
 * parser and the resulting fields are compared with literal values. Lookup is tested first on
 * parsed Docker config data, then through a keychain that reads it from disk, then through a chain
 * of stub keychains that count their calls.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "pkg/clients/views.h"
#include "pkg/registryclient/remote/authn.h"
#include "pkg/registryclient/remote/challenge.h"
#include "pkg/registryclient/remote/dockerconfig.h"
#include "pkg/registryclient/remote/name.h"

namespace velmora::pkg::registryclient::remote {
namespace {

using nlohmann::json;

TEST(ParseReferenceTest, DockerHubForms) {
  struct Case {
    std::string text;
    std::string registry, repository, tag, digest;
  };
  const std::string d = "sha256:" + std::string(64, 'a');
  const Case cases[] = {
      {"nginx", "index.docker.io", "library/nginx", "latest", ""},
      {"docker.io/nginx:1", "index.docker.io", "library/nginx", "1", ""},
      {"team/app", "index.docker.io", "team/app", "latest", ""},
      {"ghcr.io/a/b:v1@" + d, "ghcr.io", "a/b", "", d},
      {"localhost:5000/x@" + d, "localhost:5000", "x", "", d},
  };
  for (const Case& c : cases) {
    Result<Reference> ref = ParseReference(c.text, false);
    ASSERT_TRUE(ref.has_value()) << c.text;
    EXPECT_EQ(ref->registry, c.registry) << c.text;
    EXPECT_EQ(ref->repository, c.repository) << c.text;
    EXPECT_EQ(ref->tag, c.tag) << c.text;
    EXPECT_EQ(ref->digest, c.digest) << c.text;
  }
  for (std::string upper : {"UPPER", "Team/app"}) {
    EXPECT_EQ(ParseReference(upper, false).error().message(), "repository name must be lowercase");
  }
}

TEST(ParseChallengeTest, Forms) {
  // One header covers three value forms: a plain quoted string, one with escaped quotes, and a
  // bare token whose colons must not end it. The scheme comes back in lowercase although the
  // header spells it "Bearer".
  ParsedChallenge bearer = ParseChallenge(
      R"(Bearer realm="https://auth.example/token",service="reg \"x\"",scope=repository:a:pull)");
  EXPECT_EQ(bearer.scheme, "bearer");
  EXPECT_EQ(bearer.params.at("realm"), "https://auth.example/token");
  EXPECT_EQ(bearer.params.at("service"), R"(reg "x")");
  EXPECT_EQ(bearer.params.at("scope"), "repository:a:pull");
  // With two challenges in one header the first wins, and the second realm must not overwrite it.
  EXPECT_EQ(ParseChallenge(R"(Basic realm="r", Bearer realm="s")").params.at("realm"), "r");
  EXPECT_EQ(ParseChallenge("").scheme, "");
  EXPECT_EQ(QueryEscape("repository:a/b:pull &="), "repository%3Aa%2Fb%3Apull%20%26%3D");
}

AuthConfig Basic(std::string user) {
  return AuthConfig{.username = std::move(user), .password = "p"};
}

TEST(DockerConfigTest, KeysMatchTheMostSpecificFirst) {
  // The "auth" field packs both parts as base64 of "user:password", so this entry must yield the
  // username "hub".
  const std::string auth = clients::Base64Encode("hub:p");
  const json doc = {{"auths",
                     {{"https://index.docker.io/v1/", {{"auth", auth}}},
                      {"reg.example:5000", {{"username", "port"}, {"password", "p"}}},
                      {"reg.example", {{"username", "host"}, {"password", "p"}}},
                      {"reg.example/team", {{"username", "team"}, {"password", "p"}}},
                      {"*.wild.example", {{"username", "wild"}, {"password", "p"}}},
                      {"tok.example", {{"identitytoken", "refresh"}}}}}};
  DockerConfig config = ParseDockerConfigJSON(doc.dump()).value();
  struct Case {
    Resource resource;
    std::string user;  // empty: anonymous
  };
  // Path keys match whole segments: "reg.example/teammate/app" does not fall under
  // "reg.example/team" and gets the host entry. A port has to match as well, so 5001 finds
  // nothing, and "*" stands for one label, so "a.b.wild.example" stays anonymous.
  const Case cases[] = {
      {{"index.docker.io", "index.docker.io/library/nginx"}, "hub"},
      {{"reg.example", "reg.example/other/app"}, "host"},
      {{"reg.example", "reg.example/team/app"}, "team"},
      {{"reg.example", "reg.example/teammate/app"}, "host"},
      {{"reg.example:5000", "reg.example:5000/x"}, "port"},
      {{"reg.example:5001", "reg.example:5001/x"}, ""},
      {{"a.wild.example", "a.wild.example/x"}, "wild"},
      {{"a.b.wild.example", "a.b.wild.example/x"}, ""},
      {{"elsewhere.example", "elsewhere.example/x"}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LookupAuth(config.auths, c.resource).username, c.user) << c.resource.full_name;
  }
  // An identity token entry carries no username, so the table above could not tell it from a miss.
  EXPECT_EQ(LookupAuth(config.auths, {"tok.example", "tok.example/x"}).identity_token, "refresh");
}

TEST(DockerConfigTest, ErrorsNeverQuoteTheText) {
  const std::string secret = "hunter2-secret";
  const std::string texts[] = {
      "{\"auths\": {\"r\": {\"auth\": \"" + secret + "\"}}}",  // not base64 of user:password
      "{\"auths\": " + secret,                                 // not JSON
      "{\"auths\": [\"" + secret + "\"]}",
  };
  // Each text fails at a different point, and a parser's own message might echo its input; the
  // secret must not show up in any of them.
  for (const std::string& text : texts) {
    Result<DockerConfig> config = ParseDockerConfigJSON(text);
    ASSERT_FALSE(config.has_value()) << text;
    EXPECT_EQ(config.error().message().find(secret), std::string::npos) << config.error().message();
  }
  EXPECT_EQ(ParseDockerCfg(R"({"r": {"username": "u", "password": "p"}})").value().auths.at(0).key,
            "r");
}

TEST(DockerConfigKeychainTest, ReadsTheFileAndRefusesHelpers) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("velmora-docker-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto env = [&](const char* name) {
    return std::string(name) == "DOCKER_CONFIG" ? dir.string() : "";
  };
  // One keychain serves the whole test: it finds no file at first and the new file later, so the
  // config cannot be read just once at construction.
  auto keychain = NewDockerConfigKeychain(env);
  EXPECT_TRUE(keychain->Resolve({"r.example", "r.example/x"})->IsAnonymous()) << "no file";
  std::ofstream(dir / "config.json") << json{
      {"auths", {{"r.example", {{"username", "u"}, {"password", "p"}}}}},
      {"credHelpers",
       {{"helped.example", "ecr-login"}}}}.dump();
  EXPECT_EQ(keychain->Resolve({"r.example", "r.example/x"})->username, "u");
  // A host with a configured helper has to fail with the helper's name, not fall back to anonymous
  // access.
  Result<AuthConfig> helped = keychain->Resolve({"helped.example", "helped.example/x"});
  ASSERT_FALSE(helped.has_value());
  EXPECT_NE(helped.error().message().find("\"docker-credential-ecr-login\", which is not run"),
            std::string::npos)
      << helped.error().message();
  std::filesystem::remove_all(dir);
}

// Stub keychain that gives the same answer, credentials or an error, to each request and counts
// the requests.
class Fixed final : public Keychain {
 public:
  explicit Fixed(Result<AuthConfig> answer) : answer_(std::move(answer)) {}
  Result<AuthConfig> Resolve(const Resource&) const override {
    ++calls;
    return answer_;
  }
  mutable int calls = 0;

 private:
  Result<AuthConfig> answer_;
};

TEST(MultiKeychainTest, FirstCredentialsWinAndErrorsStop) {
  auto anonymous = std::make_shared<Fixed>(AuthConfig{});
  auto first = std::make_shared<Fixed>(Basic("first"));
  auto second = std::make_shared<Fixed>(Basic("second"));
  auto failing = std::make_shared<Fixed>(Fail(Error("keychain broke")));
  EXPECT_EQ(NewMultiKeychain({anonymous, first, second})->Resolve({})->username, "first");
  // A count of zero shows that the chain stops at the first credentials instead of asking all
  // keychains and choosing.
  EXPECT_EQ(second->calls, 0);
  // An error ends the search even though a later keychain has credentials; anonymous answers are
  // merely passed over.
  EXPECT_EQ(NewMultiKeychain({anonymous, failing, first})->Resolve({}).error().message(),
            "keychain broke");
  EXPECT_TRUE(NewMultiKeychain({anonymous})->Resolve({})->IsAnonymous());
}

}  // namespace
}  // namespace velmora::pkg::registryclient::remote
