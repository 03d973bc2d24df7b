#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

// URLs as RFC 3986 writes them, read leniently (a text without "//" has no host), and the
// address test of is_external_url.
namespace velmora::pkg::engine::jmespath {

struct URL {
  std::string Scheme;
  std::string Opaque;
  bool HasUser = false;
  std::string Host;  // host and port, brackets of an IPv6 literal kept
  std::string Path;  // percent-escapes decoded
  std::string RawPath;
  bool OmitHost = false;
  bool ForceQuery = false;
  std::string RawQuery;
  std::string Fragment;  // percent-escapes decoded
  std::string RawFragment;

  // Host without port and brackets.
  std::string Hostname() const;
};

// Errors read `parse "<text>": <reason>`.
Result<URL> ParseURL(std::string_view text);

// Resolves a host name to its IPv4 and IPv6 addresses (as text); fails with the resolver's
// message.
using Resolver = std::function<Result<std::vector<std::string>>(const std::string& host)>;

// The system resolver with a deadline: a lookup that takes longer fails with
// "lookup <host>: i/o timeout".
Resolver SystemResolver(std::chrono::milliseconds deadline);

// How long is_external_url waits for a host name to resolve.
inline constexpr std::chrono::milliseconds kResolveDeadline{3000};

// Whether the URL's host is outside the loopback and private ranges (10/8, 172.16/12,
// 192.168/16, fc00::/7, 127/8, ::1, also IPv4-mapped); a host name counts as internal when any of
// its addresses is.
Result<bool> IsExternalURL(std::string_view text, const Resolver& resolve);

}  // namespace velmora::pkg::engine::jmespath
