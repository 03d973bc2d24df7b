/*
 * Reads registry credentials from Docker-style JSON and chooses the entry for a resource. Both
 * parsers feed one reader of entries, which stores every key through NormalizeRegistryKey; the
 * lookup passes the asked registry through the same function, so that different spellings of one
 * registry meet. The keychain ties this together at each resolve: find the file, parse it, refuse
 * if a helper is in charge, then look up. It keeps no parsed state between calls.
 */
#include "pkg/registryclient/remote/dockerconfig.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ext/wildcard/wildcard.h"
#include "pkg/clients/views.h"

namespace velmora::pkg::registryclient::remote {
namespace {

using nlohmann::json;

// Only the kind of fault: a parser's message may quote the text, which holds credentials.
Result<json> ParseObject(std::string_view text, std::string_view what) {
  // With exceptions off, bad text comes back as a discarded value rather than a throw.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    return Fail(Error::Format("{}: not a JSON object", what));
  }
  return doc;
}

std::string StringField(const json& entry, const char* name) {
  auto it = entry.find(name);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Result<AuthConfig> ReadEntry(const json& entry, std::string_view what) {
  if (!entry.is_object()) {
    return Fail(Error::Format("{}: an entry is not an object", what));
  }
  AuthConfig auth;
  auth.username = StringField(entry, "username");
  auth.password = StringField(entry, "password");
  auth.identity_token = StringField(entry, "identitytoken");
  auth.registry_token = StringField(entry, "registrytoken");
  // A filled "auth" replaces the separate username and password read above.
  if (const std::string encoded = StringField(entry, "auth"); !encoded.empty()) {
    Result<std::string> decoded = clients::Base64Decode(encoded);
    // The first colon divides, so "bob:a:b" is user "bob" with password "a:b". A failed decode is
    // given npos as well and shares the error below.
    const size_t colon = decoded ? decoded->find(':') : std::string::npos;
    if (colon == std::string::npos) {
      return Fail(Error::Format("{}: an \"auth\" value is not base64 of user:password", what));
    }
    auth.username = decoded->substr(0, colon);
    auth.password = decoded->substr(colon + 1);
  }
  return auth;
}

Result<std::vector<AuthEntry>> ReadAuths(const json& auths, std::string_view what) {
  std::vector<AuthEntry> out;
  // Null is what ParseDockerConfigJSON passes for a missing "auths": no entries, not an error.
  if (auths.is_null()) {
    return out;
  }
  if (!auths.is_object()) {
    return Fail(Error::Format("{}: \"auths\" is not an object", what));
  }
  for (const auto& [key, entry] : auths.items()) {
    Result<AuthConfig> auth = ReadEntry(entry, what);
    if (!auth) {
      return Fail(auth.error());
    }
    out.push_back({NormalizeRegistryKey(key), std::move(*auth)});
  }
  return out;
}

struct HostPath {
  std::string host;
  std::string port;
  std::string path;
};

// "localhost:5000/team/app" becomes host "localhost", port "5000" and path "team/app"; a part that
// is absent stays empty.
HostPath Split(std::string_view key) {
  HostPath out;
  const size_t slash = key.find('/');
  std::string_view hostport = key.substr(0, slash);
  if (slash != std::string_view::npos) {
    out.path = std::string(key.substr(slash + 1));
  }
  const size_t colon = hostport.rfind(':');
  // A "]" after the last colon means the colon belongs to an IPv6 address: "[::1]" has no port,
  // "[::1]:5000" has port 5000.
  if (colon != std::string_view::npos && hostport.find(']', colon) == std::string_view::npos) {
    out.port = std::string(hostport.substr(colon + 1));
    hostport = hostport.substr(0, colon);
  }
  out.host = std::string(hostport);
  return out;
}

std::vector<std::string_view> Labels(std::string_view host) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    const size_t dot = host.find('.', start);
    // Without a further dot the count is huge and substr cuts it to the rest. The views point into
    // host, which must outlive them.
    out.push_back(host.substr(start, dot - start));
    if (dot == std::string_view::npos) {
      return out;
    }
    start = dot + 1;
  }
}

// Labels are compared in pairs and their number must agree, so "*.example.com" matches
// "eu.example.com" but neither "example.com" nor "a.eu.example.com". Ports must be equal, and a
// key without one does not match a target with one.
bool KeyMatches(const HostPath& key, const HostPath& target) {
  if (key.port != target.port) {
    return false;
  }
  const auto key_labels = Labels(key.host);
  const auto target_labels = Labels(target.host);
  if (key_labels.size() != target_labels.size()) {
    return false;
  }
  for (size_t i = 0; i < key_labels.size(); ++i) {
    if (!ext::wildcard::Match(key_labels[i], target_labels[i])) {
      return false;
    }
  }
  if (key.path.empty()) {
    return true;
  }
  // The added "/" keeps the prefix to whole path segments: "team" covers "team/app" but not
  // "teamwork/app".
  return target.path == key.path || target.path.starts_with(key.path + "/");
}

class dockerConfigKeychain final : public Keychain {
 public:
  explicit dockerConfigKeychain(std::function<std::string(const char*)> getenv)
      : getenv_(std::move(getenv)) {}

  Result<AuthConfig> Resolve(const Resource& resource) const override {
    std::string dir = getenv_("DOCKER_CONFIG");
    if (dir.empty()) {
      const std::string home = getenv_("HOME");
      if (home.empty()) {
        return AuthConfig{};
      }
      dir = home + "/.docker";
    }
    std::ifstream file(dir + "/config.json");
    if (!file) {
      return AuthConfig{};
    }
    std::stringstream text;
    text << file.rdbuf();
    Result<DockerConfig> config = ParseDockerConfigJSON(text.str());
    if (!config) {
      return Fail(Wrap(config.error(), fmt::format("reading {}/config.json", dir)));
    }
    const std::string key = NormalizeRegistryKey(resource.registry);
    std::string helper = config->creds_store;
    // A registry's own helper overrides creds_store, and an empty one switches the helper off for
    // that registry.
    if (auto it = config->cred_helpers.find(key); it != config->cred_helpers.end()) {
      helper = it->second;
    }
    if (!helper.empty()) {
      return Fail(Error::Format(
          "registry {} needs the credential helper program \"docker-credential-{}\", which is not "
          "run: put its credentials under \"auths\" instead",
          resource.registry, helper));
    }
    return LookupAuth(config->auths, resource);
  }

 private:
  const std::function<std::string(const char*)> getenv_;
};

}  // namespace

std::string NormalizeRegistryKey(std::string_view key) {
  for (std::string_view scheme : {"https://", "http://"}) {
    if (key.starts_with(scheme)) {
      key.remove_prefix(scheme.size());
      break;
    }
  }
  // The slashes must go before the spellings are compared: "index.docker.io/v1/" is recognised
  // only once it has become "index.docker.io/v1".
  while (key.ends_with('/')) {
    key.remove_suffix(1);
  }
  if (key == "index.docker.io/v1" || key == "docker.io" || key == "registry-1.docker.io") {
    return "index.docker.io";
  }
  return std::string(key);
}

Result<DockerConfig> ParseDockerConfigJSON(std::string_view text) {
  constexpr std::string_view kWhat = "registry configuration";
  Result<json> doc = ParseObject(text, kWhat);
  if (!doc) {
    return Fail(doc.error());
  }
  DockerConfig out;
  Result<std::vector<AuthEntry>> auths = ReadAuths(doc->value("auths", json()), kWhat);
  if (!auths) {
    return Fail(auths.error());
  }
  out.auths = std::move(*auths);
  out.creds_store = StringField(*doc, "credsStore");
  if (auto helpers = doc->find("credHelpers"); helpers != doc->end() && helpers->is_object()) {
    for (const auto& [registry, helper] : helpers->items()) {
      if (helper.is_string()) {
        out.cred_helpers[NormalizeRegistryKey(registry)] = helper.get<std::string>();
      }
    }
  }
  return out;
}

Result<DockerConfig> ParseDockerCfg(std::string_view text) {
  constexpr std::string_view kWhat = "registry configuration (.dockercfg)";
  Result<json> doc = ParseObject(text, kWhat);
  if (!doc) {
    return Fail(doc.error());
  }
  // The whole document is the map here, so every member must be an entry.
  Result<std::vector<AuthEntry>> auths = ReadAuths(*doc, kWhat);
  if (!auths) {
    return Fail(auths.error());
  }
  return DockerConfig{std::move(*auths), {}, {}};
}

AuthConfig LookupAuth(const std::vector<AuthEntry>& entries, const Resource& resource) {
  HostPath target = Split(resource.full_name);
  // The host comes from the normalised registry, while port and path stay those of the full name:
  // for registry "docker.io", "docker.io/library/nginx" is looked up as host "index.docker.io" and
  // path "library/nginx".
  target.host = Split(NormalizeRegistryKey(resource.registry)).host;
  const AuthEntry* best = nullptr;
  for (const AuthEntry& entry : entries) {
    // Length is that of the key text: "r.example.com/team" (18) beats "r.example.com" (13).
    if (KeyMatches(Split(entry.key), target) &&
        (best == nullptr || entry.key.size() > best->key.size())) {
      best = &entry;
    }
  }
  return best != nullptr ? best->auth : AuthConfig{};
}

std::shared_ptr<Keychain> NewDockerConfigKeychain(std::function<std::string(const char*)> getenv) {
  if (!getenv) {
    getenv = [](const char* name) {
      // An unset variable becomes an empty string, which Resolve takes as unset; a null pointer
      // must not reach the std::string.
      const char* value = std::getenv(name);
      return std::string(value != nullptr ? value : "");
    };
  }
  return std::make_shared<dockerConfigKeychain>(std::move(getenv));
}

}  // namespace velmora::pkg::registryclient::remote
