#include "platform/kube/rest_config.h"

#include <fmt/format.h>

#include "platform/base/build_info.h"

namespace velmora::platform::kube {
namespace {

constexpr std::string_view kRedacted = "--- REDACTED ---";

std::string_view Secret(const std::string& value) {
  return value.empty() ? std::string_view() : kRedacted;
}

}  // namespace

std::string RedactURL(std::string_view url) {
  size_t scheme = url.find("://");
  size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string_view authority =
      url.substr(start, end == std::string_view::npos ? url.npos : end - start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) {
    return std::string(url);
  }
  return fmt::format("{}{}@{}", url.substr(0, start), kRedacted, url.substr(start + at + 1));
}

std::string_view BuildOS() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "darwin";
#else
  return "unknown";
#endif
}

std::string_view BuildArch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#else
  return "unknown";
#endif
}

std::string DefaultUserAgent() {
  std::string_view version = BuildVersion();
  if (version.empty() || version == "---") {
    version = "devel";
  }
  return fmt::format("velmora/{} ({}/{})", version, BuildOS(), BuildArch());
}

std::string ToString(const RestConfig& c) {
  return fmt::format(
      "RestConfig{{Host: {:?}, APIPath: {:?}, Username: {:?}, Password: {:?}, BearerToken: {:?}, "
      "BearerTokenFile: {:?}, TLS: {{Insecure: {}, ServerName: {:?}, CAFile: {:?}, CAData: {:?}, "
      "CertFile: {:?}, CertData: {:?}, KeyFile: {:?}, KeyData: {:?}}}, ProxyURL: {:?}, "
      "UserAgent: {:?}, QPS: {}, Burst: {}, Timeout: {}ms, TransportWrappers: {}}}",
      RedactURL(c.host), c.api_path, c.username, Secret(c.password), Secret(c.bearer_token),
      c.bearer_token_file, c.tls.insecure, c.tls.server_name, c.tls.ca_file,
      c.tls.ca_data.empty() ? "" : fmt::format("{} bytes", c.tls.ca_data.size()), c.tls.cert_file,
      c.tls.cert_data.empty() ? "" : fmt::format("{} bytes", c.tls.cert_data.size()),
      c.tls.key_file, Secret(c.tls.key_data), RedactURL(c.proxy_url), c.user_agent, c.qps, c.burst,
      c.timeout.count(), c.wrap_transport.size());
}

}  // namespace velmora::platform::kube
