#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/registryclient/remote/authn.h"
#include "platform/base/result.h"

namespace velmora::pkg::registryclient::remote {

// One credentials entry of a registry configuration, under its normalised key: scheme and
// trailing "/" removed, Docker Hub's spellings as "index.docker.io". A key may carry a port, a
// path below the registry and "*" in place of whole host labels.
struct AuthEntry {
  std::string key;
  AuthConfig auth;
};

// A registry configuration: credentials by registry, and the helper programs it names.
struct DockerConfig {
  std::vector<AuthEntry> auths;                     // in the order of the text
  std::string creds_store;                          // helper for every registry
  std::map<std::string, std::string> cred_helpers;  // helper by normalised registry key
};

// The configuration file form ({"auths": {...}, "credsStore": ..., "credHelpers": {...}}), also
// the content of a ".dockerconfigjson" pull secret. Errors never quote the text.
Result<DockerConfig> ParseDockerConfigJSON(std::string_view text);
// The older form of a ".dockercfg" pull secret: the "auths" map alone.
Result<DockerConfig> ParseDockerCfg(std::string_view text);

std::string NormalizeRegistryKey(std::string_view key);

// The entry whose key matches the resource, the most specific key (the longest) first and, among
// equally long keys, the earliest; anonymous when none matches.
AuthConfig LookupAuth(const std::vector<AuthEntry>& entries, const Resource& resource);

// The credentials of a registry configuration file, read again at every resolve: the file
// config.json under $DOCKER_CONFIG, else under $HOME/.docker; anonymous without a file. Helper
// programs named by the file are never run: a registry they would serve is an error naming the
// helper.
std::shared_ptr<Keychain> NewDockerConfigKeychain(
    std::function<std::string(const char*)> getenv = {});

}  // namespace velmora::pkg::registryclient::remote
