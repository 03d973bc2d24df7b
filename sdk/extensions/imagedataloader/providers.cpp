/*
 * Answers for GitHub's registries from environment variables, and supplies the environment reader
 * and the host name parser that other code here uses. The keychain reads through the Getenv it was
 * given, so a test can replace the process environment with a fixed map.
 */
#include "sdk/extensions/imagedataloader/providers.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdlib>

namespace velmora::sdk::extensions::imagedataloader {
namespace {

using pkg::registryclient::remote::AuthConfig;
using pkg::registryclient::remote::Keychain;
using pkg::registryclient::remote::Resource;

class githubKeychain final : public Keychain {
 public:
  explicit githubKeychain(Getenv getenv) : getenv_(std::move(getenv)) {}
  Result<AuthConfig> Resolve(const Resource& resource) const override {
    if (resource.registry != "ghcr.io" && resource.registry != "docker.pkg.github.com") {
      return AuthConfig{};
    }
    // Read at each Resolve, so a changed variable counts without a new keychain.
    const std::string token = getenv_("GITHUB_TOKEN");
    if (token.empty()) {
      return AuthConfig{};
    }
    std::string actor = getenv_("GITHUB_ACTOR");
    return AuthConfig{.username = actor.empty() ? "velmora" : actor, .password = token};
  }

 private:
  const Getenv getenv_;
};

}  // namespace

Getenv EnvironmentReader() {
  return [](const char* name) {
    // getenv returns null for an unset variable, and a std::string must not be built from null.
    const char* value = std::getenv(name);
    return std::string(value != nullptr ? value : "");
  };
}

Result<std::string> HostName(std::string_view host) {
  CURLU* url = curl_url();
  // The scheme makes the text a full URL for the parser: "myreg.azurecr.io:5000" yields
  // "myreg.azurecr.io".
  const std::string text = "https://" + std::string(host);
  char* name = nullptr;
  const bool ok = url != nullptr &&
                  curl_url_set(url, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK &&
                  curl_url_get(url, CURLUPART_HOST, &name, 0) == CURLUE_OK;
  // Copied before curl_free releases the buffer; both clean-up calls accept null.
  std::string out = ok && name != nullptr ? name : "";
  curl_free(name);
  curl_url_cleanup(url);
  if (!ok) {
    return Fail(Error::Format("not a host name: {:?}", host));
  }
  return out;
}

std::shared_ptr<Keychain> NewGitHubKeychain(Getenv getenv) {
  return std::make_shared<githubKeychain>(std::move(getenv));
}

}  // namespace velmora::sdk::extensions::imagedataloader
