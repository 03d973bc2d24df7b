#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace velmora::pkg::registryclient::remote {

// Credentials to present to one registry. Every field is a secret: this record is never logged,
// printed or put into an error.
struct AuthConfig {
  std::string username;
  std::string password;
  std::string identity_token;  // a refresh token for the registry's token service
  std::string registry_token;  // a bearer token sent as is

  // No credentials at all: requests go without authentication.
  bool IsAnonymous() const {
    return username.empty() && password.empty() && identity_token.empty() && registry_token.empty();
  }
};

// What a keychain is asked about: a registry and the full name (registry, or registry and
// repository) of what is fetched from it.
struct Resource {
  std::string registry;
  std::string full_name;
};

// Finds the credentials for a registry; anonymous when it has none.
class Keychain {
 public:
  virtual ~Keychain() = default;
  virtual Result<AuthConfig> Resolve(const Resource& resource) const = 0;
};

// Asks each keychain in turn; the first credentials that are not anonymous win, an error ends the
// lookup, and all anonymous gives anonymous.
std::shared_ptr<Keychain> NewMultiKeychain(std::vector<std::shared_ptr<Keychain>> keychains);

}  // namespace velmora::pkg::registryclient::remote
