#pragma once

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform::kube {

class Transport;
class RateLimiter;

// Wraps the transport every request of a client goes through (tracing, metrics). Wrappers see
// the request without credentials: authentication is added beneath them.
using TransportWrapper = std::function<std::shared_ptr<Transport>(std::shared_ptr<Transport>)>;

struct TLSClientConfig {
  bool insecure = false;    // skip verification of the server; only when a kubeconfig asks
  std::string server_name;  // name checked against the server's certificate instead of the host
  std::string ca_file;      // PEM bundle of trusted authorities
  std::string ca_data;
  std::string cert_file;  // client certificate (PEM)
  std::string cert_data;
  std::string key_file;  // client key (PEM); key_data is a credential
  std::string key_data;
};

// How to reach and authenticate to one API server. A copy is an independent configuration.
struct RestConfig {
  std::string host;               // "https://host:port", optionally with a path prefix
  std::string api_path = "/api";  // where the core group is served
  // The group/version a request goes to unless it names its own (a group client's); an empty
  // version presets none.
  std::string group;
  std::string version;

  // Credentials. Never printed: see ToString.
  std::string bearer_token;
  std::string bearer_token_file;  // re-read as it rotates; wins over bearer_token
  std::string username;
  std::string password;

  TLSClientConfig tls;
  std::string proxy_url;  // empty: the proxy the environment names, if any
  // Never through a proxy, not even one the environment names: for link-local services such
  // as cloud metadata endpoints, whose answers hold credentials.
  bool direct = false;

  std::string user_agent;
  // Token-bucket limits of the client built from this configuration. QPS 0 takes the defaults
  // (5 per second, burst 10); a negative QPS turns limiting off.
  float qps = 0;
  int burst = 0;
  // Replaces the limiter built from qps/burst, e.g. to share one between clients.
  std::shared_ptr<RateLimiter> rate_limiter;
  // Upper bound of one request; zero means only the request's Context bounds it.
  std::chrono::milliseconds timeout{0};
  // Bounds of setting up a new connection: the TCP connect (to the proxy when there is one),
  // then the TLS handshake (with any proxy tunnel). Both zero: 30 s for the two together.
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds tls_handshake_timeout{0};
  // The connection pool. TCP keep-alive probes start after keep_alive of silence (zero: the
  // system's default); at most max_idle_connections idle connections are kept (zero: libcurl's
  // small default); an idle connection older than idle_connection_timeout is closed instead of
  // reused (zero: libcurl's default).
  std::chrono::seconds keep_alive{0};
  int max_idle_connections = 0;
  std::chrono::seconds idle_connection_timeout{0};

  // Applied in order, each wrapping the result of the previous one.
  std::vector<TransportWrapper> wrap_transport;
};

inline constexpr float kDefaultQPS = 5;
inline constexpr int kDefaultBurst = 10;

// A printable form with every credential replaced by "--- REDACTED ---" (absent ones stay empty).
std::string ToString(const RestConfig& config);

// The URL with its user information ("user:password@") replaced by "--- REDACTED ---", for
// every text that shows a URL.
std::string RedactURL(std::string_view url);

// "velmora/<version> (<os>/<arch>)", used when a configuration names no user agent.
std::string DefaultUserAgent();
// The operating system and processor architecture the executable was built for ("linux", "amd64").
std::string_view BuildOS();
std::string_view BuildArch();

}  // namespace velmora::platform::kube

template <>
struct fmt::formatter<velmora::platform::kube::RestConfig> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const velmora::platform::kube::RestConfig& config, Ctx& ctx) const {
    std::string text = velmora::platform::kube::ToString(config);
    return fmt::formatter<std::string_view>::format(text, ctx);
  }
};
