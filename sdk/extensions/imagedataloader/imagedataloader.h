#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/registryclient/remote/authn.h"
#include "platform/kube/transport.h"

// Registry credential providers and the shared registry transport.
namespace velmora::sdk::extensions::imagedataloader {

using pkg::registryclient::remote::AuthConfig;
using pkg::registryclient::remote::Keychain;
using pkg::registryclient::remote::Resource;

// Every registry is reached without credentials.
class anonymousKeyChain final : public Keychain {
 public:
  Result<AuthConfig> Resolve(const Resource&) const override { return AuthConfig{}; }
};

// The process-wide registry transport, one object shared by the registry client and the
// providers: TLS verified against the system's authorities ($SSL_CERT_FILE when set), proxy from
// the environment (libcurl reads the lower-case variables only), HTTP/2 where offered, 5 s to
// connect and 10 s more for the TLS handshake, a bound on each request. Nothing changes it after
// it is made.
std::shared_ptr<platform::kube::Transport> DefaultTransport();
// A transport of the same kind that does not verify servers' certificates, for the registry
// client of a command that allows insecure registries; the shared one is left as it is.
std::shared_ptr<platform::kube::Transport> NewInsecureTransport();

// "Velmora/<version> (<os>; <arch>)".
const std::string& UserAgent();

// The keychains of the named providers in the fixed order "default", "google", "amazon",
// "azure", "github", each at most once; other names are ignored. Every provider answers
// anonymous for registries it does not serve, and its requests are bounded in time.
std::vector<std::shared_ptr<Keychain>> KeychainsForProviders(const std::vector<std::string>& names);

// Whether the host (a port allowed) is a registry of the Azure container registry service.
bool isACRRegistry(std::string_view host);

}  // namespace velmora::sdk::extensions::imagedataloader
