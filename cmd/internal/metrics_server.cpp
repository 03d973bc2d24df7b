/*
 * Keeps the process-wide table of HTTP server entry points and converts metrics addresses between
 * text and a host with a port. installHttpServers stores the table and httpServers hands it back,
 * so a reader that runs before the installation sees null pointers. splitMetricsAddress reads what
 * metricsAddress writes, and also a host without brackets as long as it holds no colon.
 */
#include "cmd/internal/metrics_server.h"

#include <fmt/format.h>

#include <charconv>

namespace velmora::cmd::internal {
namespace {

HttpServers& installed() {
  // Built on first use, so another file's static initializer can already install into it.
  static HttpServers servers;
  return servers;
}

}  // namespace

void installHttpServers(HttpServers servers) { installed() = servers; }

const HttpServers& httpServers() { return installed(); }

std::string metricsAddress(std::string_view host, int port) {
  return fmt::format("[{}]:{}", host, port);
}

Result<std::pair<std::string, int>> splitMetricsAddress(std::string_view address) {
  // The last colon separates the port, so "[::1]:9000" gives "[::1]" and "9000".
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    return Fail(Error::Format("address {}: missing port in address", address));
  }
  std::string_view host = address.substr(0, colon);
  const std::string_view port_text = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return Fail(Error::Format("address {}: too many colons in address", address));
  }
  int port = -1;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // from_chars stops at the first character that is no digit, so "80x" parses as 80 and is refused
  // by the end check; "-1" parses whole and falls to the range check. Port 0 is accepted.
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() ||
      port < 0 || port > 65535) {
    return Fail(Error::Format("address {}: invalid port", address));
  }
  return std::pair<std::string, int>{std::string(host), port};
}

}  // namespace velmora::cmd::internal
