#include "pkg/engine/apicall/apicall.h"

#include <re2/re2.h>

#include <cstdlib>

namespace velmora::pkg::engine::apicall {

const re2::RE2& NamespacedPathRegex() {
  static const re2::RE2 regex(R"(^/api(s)?/.*?/namespaces/([^/]+)/?.*$)");
  return regex;
}

std::string ResolveTokenPath(std::optional<std::string_view> env) {
  if (!env || env->empty()) {
    return std::string(kDefaultTokenPath);
  }
  return std::string(*env);
}

const std::string& TokenPath() {
  static const std::string path = [] {
    const char* env = std::getenv("VELMORA_SCOPED_TOKEN_PATH");
    return ResolveTokenPath(env ? std::optional<std::string_view>(env) : std::nullopt);
  }();
  return path;
}

namespace {
// Read while the process starts, so that later changes to the environment are not seen.
[[maybe_unused]] const std::string& token_path_at_start = TokenPath();
}  // namespace

}  // namespace velmora::pkg::engine::apicall
