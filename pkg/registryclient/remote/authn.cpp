/*
 * Joins several keychains into one object that is asked like a single Keychain, so callers need
 * not know how many sources stand behind it.
 */
#include "pkg/registryclient/remote/authn.h"

namespace velmora::pkg::registryclient::remote {
namespace {

class multiKeychain final : public Keychain {
 public:
  explicit multiKeychain(std::vector<std::shared_ptr<Keychain>> keychains)
      : keychains_(std::move(keychains)) {}

  Result<AuthConfig> Resolve(const Resource& resource) const override {
    // Order is precedence, and the pointers are used unchecked: no element may be null.
    for (const auto& keychain : keychains_) {
      Result<AuthConfig> auth = keychain->Resolve(resource);
      if (!auth) {
        return Fail(auth.error());
      }
      if (!auth->IsAnonymous()) {
        return auth;
      }
    }
    // An empty list ends here too.
    return AuthConfig{};
  }

 private:
  const std::vector<std::shared_ptr<Keychain>> keychains_;
};

}  // namespace

std::shared_ptr<Keychain> NewMultiKeychain(std::vector<std::shared_ptr<Keychain>> keychains) {
  return std::make_shared<multiKeychain>(std::move(keychains));
}

}  // namespace velmora::pkg::registryclient::remote
