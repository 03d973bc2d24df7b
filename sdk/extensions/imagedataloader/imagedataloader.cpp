#include "sdk/extensions/imagedataloader/imagedataloader.h"

#include <re2/re2.h>

#include <chrono>
#include <cstdlib>
#include <set>

#include "pkg/config/client_config.h"
#include "pkg/registryclient/remote/dockerconfig.h"
#include "sdk/extensions/imagedataloader/providers.h"

namespace velmora::sdk::extensions::imagedataloader {
namespace {

// One registry request, start to end.
constexpr std::chrono::seconds kRequestTimeout{120};
// Setting up a connection: the TCP connect, then the TLS handshake.
constexpr std::chrono::seconds kConnectTimeout{5};
constexpr std::chrono::seconds kTLSHandshakeTimeout{10};
// The connection pool: keep-alive probes, idle connections kept and how long they may idle.
constexpr std::chrono::seconds kKeepAlive{30};
constexpr int kMaxIdleConnections = 100;
constexpr std::chrono::seconds kIdleConnectionTimeout{90};

std::shared_ptr<platform::kube::Transport> MakeTransport(bool insecure, bool direct = false) {
  platform::kube::RestConfig config;
  config.timeout = kRequestTimeout;
  config.connect_timeout = kConnectTimeout;
  config.tls_handshake_timeout = kTLSHandshakeTimeout;
  config.keep_alive = kKeepAlive;
  config.max_idle_connections = kMaxIdleConnections;
  config.idle_connection_timeout = kIdleConnectionTimeout;
  config.tls.insecure = insecure;
  config.direct = direct;
  Result<std::shared_ptr<platform::kube::Transport>> transport =
      platform::kube::NewTransport(config);
  // Only unreadable certificate files fail a transport, and this one names none.
  return transport ? *transport : nullptr;
}

const RE2& ACRHostPattern() {
  static const RE2 pattern(R"(.*\.azurecr\.(io|cn|de|us))");
  return pattern;
}

// The clouds' metadata services answer on link-local addresses, and their answers are
// credentials: never through a proxy.
std::shared_ptr<platform::kube::Transport> MetadataTransport() {
  static const std::shared_ptr<platform::kube::Transport> transport = MakeTransport(false, true);
  return transport;
}

ProviderSettings Settings() {
  return {.transport = DefaultTransport(),
          .getenv = EnvironmentReader(),
          .metadata = MetadataTransport()};
}

}  // namespace

std::shared_ptr<platform::kube::Transport> DefaultTransport() {
  static const std::shared_ptr<platform::kube::Transport> transport = MakeTransport(false);
  return transport;
}

std::shared_ptr<platform::kube::Transport> NewInsecureTransport() { return MakeTransport(true); }

const std::string& UserAgent() {
  static const std::string agent = pkg::config::UserAgent();
  return agent;
}

bool isACRRegistry(std::string_view host) {
  Result<std::string> name = HostName(host);
  return name && RE2::FullMatch(*name, ACRHostPattern());
}

std::vector<std::shared_ptr<Keychain>> KeychainsForProviders(
    const std::vector<std::string>& names) {
  const std::set<std::string> wanted(names.begin(), names.end());
  std::vector<std::shared_ptr<Keychain>> out;
  if (wanted.contains("default")) {
    out.push_back(pkg::registryclient::remote::NewDockerConfigKeychain());
  }
  if (wanted.contains("google")) {
    out.push_back(NewGoogleKeychain(Settings()));
  }
  if (wanted.contains("amazon")) {
    out.push_back(NewAmazonKeychain(Settings()));
  }
  if (wanted.contains("azure")) {
    out.push_back(NewAzureKeychain(Settings()));
  }
  if (wanted.contains("github")) {
    out.push_back(NewGitHubKeychain(EnvironmentReader()));
  }
  return out;
}

}  // namespace velmora::sdk::extensions::imagedataloader
