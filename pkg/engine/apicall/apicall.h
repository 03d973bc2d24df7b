#pragma once

// Start-up values of the API-call package.

#include <optional>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}  // namespace re2

namespace velmora::pkg::engine::apicall {

inline constexpr std::string_view kDefaultTokenPath = "/var/run/secrets/velmora/apicall/token";

// An API path into a namespace; group 2 is the namespace.
const re2::RE2& NamespacedPathRegex();

// The token path for a value of VELMORA_SCOPED_TOKEN_PATH: the default when unset or empty.
std::string ResolveTokenPath(std::optional<std::string_view> env);
// The token path from the environment, read once while the process starts.
const std::string& TokenPath();

}  // namespace velmora::pkg::engine::apicall
