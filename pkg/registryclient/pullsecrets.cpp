/*
 * Turns image pull secrets into a keychain that registry requests ask for credentials. A lookup
 * walks the secret references in order, reads each secret through the lister, parses its docker
 * configuration and joins the entries into one list, which is then searched for the requested
 * resource. Between lookups only the lister, the default namespace and the references are kept, so
 * an added, changed or deleted secret counts from the next lookup on.
 */
#include <fmt/format.h>

#include "pkg/clients/views.h"
#include "pkg/logging/logging.h"
#include "pkg/registryclient/registryclient.h"
#include "pkg/registryclient/remote/dockerconfig.h"
#include "platform/base/error.h"

namespace velmora::pkg::registryclient {
namespace {

// The credentials of the pull secrets, in their order.
class secretsKeychain final : public remote::Keychain {
 public:
  explicit secretsKeychain(std::vector<remote::AuthEntry> entries) : entries_(std::move(entries)) {}
  Result<remote::AuthConfig> Resolve(const remote::Resource& resource) const override {
    return remote::LookupAuth(entries_, resource);
  }

 private:
  const std::vector<remote::AuthEntry> entries_;
};

// The registry credentials of one image pull secret, in either of the cluster's formats.
Result<std::vector<remote::AuthEntry>> EntriesOf(const clients::Secret& secret) {
  const auto& data = secret.data;
  // Starts as an empty configuration, so a secret of another type, or one without the key its type
  // calls for, adds no entries and is no error.
  Result<remote::DockerConfig> config = remote::DockerConfig{};
  if (auto json = data.find(".dockerconfigjson");
      secret.type == "kubernetes.io/dockerconfigjson" && json != data.end()) {
    config = remote::ParseDockerConfigJSON(json->second);
  } else if (auto cfg = data.find(".dockercfg");
             secret.type == "kubernetes.io/dockercfg" && cfg != data.end()) {
    config = remote::ParseDockerCfg(cfg->second);
  }
  if (!config) {
    // The wrap adds the secret's namespace and name, which tells a maintainer which of several
    // references failed to parse.
    return Fail(Wrap(config.error(), fmt::format("pull secret {}/{}", secret.metadata.namespace_,
                                                 secret.metadata.name)));
  }
  return std::move(config->auths);
}

Result<std::shared_ptr<remote::Keychain>> generateKeychainForPullSecrets(
    const platform::kube::informer::Lister& lister, std::string_view defaultNamespace,
    const std::vector<std::string>& imagePullSecrets) {
  std::vector<remote::AuthEntry> entries;
  for (const std::string& reference : imagePullSecrets) {
    auto [ns, name] = ParseSecretReference(reference, defaultNamespace);
    Result<nlohmann::json> object = lister.ByNamespace(ns).Get(name);
    if (!object) {
      // Only a missing secret is passed over; any other lister error ends the whole build, as does
      // a secret that cannot be converted or parsed.
      if (IsNotFound(object.error())) {
        logging::V(4).Info("secret not found, skipping", "namespace", ns, "name", name);
        continue;
      }
      return Fail(object.error());
    }
    Result<clients::Secret> secret = clients::SecretFromJSON(*object);
    if (!secret) {
      return Fail(secret.error());
    }
    Result<std::vector<remote::AuthEntry>> found = EntriesOf(*secret);
    if (!found) {
      return Fail(found.error());
    }
    // Appending keeps the order of the references: two entries from the first secret and one from
    // the second give a list of three with the first secret's two in front.
    entries.insert(entries.end(), found->begin(), found->end());
  }
  return std::shared_ptr<remote::Keychain>(std::make_shared<secretsKeychain>(std::move(entries)));
}

class autoRefreshSecrets final : public remote::Keychain {
 public:
  autoRefreshSecrets(platform::kube::informer::Lister lister, std::string defaultNamespace,
                     std::vector<std::string> imagePullSecrets)
      : lister_(std::move(lister)),
        defaultNamespace_(std::move(defaultNamespace)),
        imagePullSecrets_(std::move(imagePullSecrets)) {}

  Result<remote::AuthConfig> Resolve(const remote::Resource& resource) const override {
    // One bad secret fails the lookup for every resource, even when another secret holds the
    // credentials asked for.
    Result<std::shared_ptr<remote::Keychain>> keychain =
        generateKeychainForPullSecrets(lister_, defaultNamespace_, imagePullSecrets_);
    if (!keychain) {
      return Fail(keychain.error());
    }
    return (*keychain)->Resolve(resource);
  }

 private:
  const platform::kube::informer::Lister lister_;
  const std::string defaultNamespace_;
  const std::vector<std::string> imagePullSecrets_;
};

}  // namespace

std::pair<std::string, std::string> ParseSecretReference(std::string_view reference,
                                                         std::string_view defaultNamespace) {
  // Drops one leading slash only: "//n" becomes "/n", which then splits into an empty namespace
  // and "n".
  if (reference.starts_with('/')) {
    reference.remove_prefix(1);
  }
  // The first slash splits, so a name may hold further slashes. Nothing is rejected here; a
  // malformed name simply goes on to the lister.
  const size_t slash = reference.find('/');
  if (slash == std::string_view::npos) {
    return {std::string(defaultNamespace), std::string(reference)};
  }
  return {std::string(reference.substr(0, slash)), std::string(reference.substr(slash + 1))};
}

Result<std::shared_ptr<remote::Keychain>> NewAutoRefreshSecretsKeychain(
    platform::kube::informer::Lister lister, std::string defaultNamespace,
    std::vector<std::string> imagePullSecrets) {
  return std::shared_ptr<remote::Keychain>(std::make_shared<autoRefreshSecrets>(
      std::move(lister), std::move(defaultNamespace), std::move(imagePullSecrets)));
}

}  // namespace velmora::pkg::registryclient
