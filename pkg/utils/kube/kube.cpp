/*
 * Takes kind selectors apart, matches group/versions, turns the numbers of JSON objects into
 * doubles, looks for wildcards in label selectors, and asks a cluster which definitions and
 * version it has. The two selector readers share Split and IsVersion but differ in dots:
 * ParseKindSelector splits the last piece at each of them, GetKindFromGVK turns just the first
 * into a slash. ContainsKind builds on GetKindFromGVK and SplitSubresource.
 * HigherThanKubernetesVersion fetches the version text and hands it to ParseServerVersion.
 */
#include "pkg/utils/kube/kube.h"

#include <fmt/core.h>
#include <re2/re2.h>

#include <charconv>
#include <optional>

#include "ext/wildcard/wildcard.h"
#include "platform/base/context.h"

namespace velmora::pkg::utils::kube {
namespace {

using nlohmann::json;

// One digit after "v" and one after "alpha" or "beta": "v1", "v2beta1" and "*" fit, "v10" does
// not, so "v10/Pod" reads as kind "v10" with subresource "Pod". The anchors matter because
// IsVersion uses PartialMatch.
const RE2& VersionPattern() {
  static const RE2 pattern(R"(^(v\d((alpha|beta)\d)?|\*)$)");
  return pattern;
}

// Unanchored, and the characters between the numbers are "any character": "v1-17-0" reads.
const RE2& ServerVersionPattern() {
  static const RE2 pattern(R"(v(\d+).(\d+).(\d+)\.*)");
  return pattern;
}

bool IsVersion(std::string_view text) {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), VersionPattern());
}

// Keeps empty pieces and returns at least one: "" gives one empty piece, "a//b" gives "a", "" and
// "b". ParseKindSelector relies on that when it calls back().
std::vector<std::string> Split(std::string_view text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// Later dots stay: "a.b.c" becomes "a/b.c".
std::string ReplaceFirstDot(std::string text) {
  if (const size_t dot = text.find('.'); dot != std::string::npos) {
    text[dot] = '/';
  }
  return text;
}

std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

struct GroupVersion {
  std::string group;
  std::string version;
};

// "group/version", a lone version (core group), "" or "/" (empty); more slashes do not parse.
std::optional<GroupVersion> ParseGroupVersion(std::string_view text) {
  if (text.empty() || text == "/") {
    return GroupVersion{};
  }
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) {
    return GroupVersion{"", std::string(text)};
  }
  if (text.find('/', slash + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  return GroupVersion{std::string(text.substr(0, slash)), std::string(text.substr(slash + 1))};
}

// Rebuilds the value recursively, so numbers inside nested objects and arrays change too; strings,
// booleans and null come back as they are.
json ToDoubles(const json& value) {
  switch (value.type()) {
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return value.get<double>();
    case json::value_t::object: {
      json out = json::object();
      for (const auto& [k, v] : value.items()) {
        out[k] = ToDoubles(v);
      }
      return out;
    }
    case json::value_t::array: {
      json out = json::array();
      for (const json& v : value) {
        out.push_back(ToDoubles(v));
      }
      return out;
    }
    default:
      return value;
  }
}

std::optional<int64_t> ToInt64(std::string_view digits) {
  int64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // from_chars reports overflow through ec. The version pattern captures nothing but digits, so
  // overflow is what makes a captured number fail here.
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return n;
}

}  // namespace

KindSelector ParseKindSelector(std::string_view selector) {
  std::vector<std::string> parts = Split(selector, '/');
  // Dots are split in the last piece alone, so "networking.k8s.io/v1/Ingress" keeps its group
  // whole while "apps/v1/Deployment.scale" grows to four pieces.
  std::vector<std::string> last = Split(parts.back(), '.');
  parts.pop_back();
  parts.insert(parts.end(), last.begin(), last.end());
  switch (parts.size()) {
    case 1:
      return {"*", "*", parts[0], ""};
    case 2:
      if (parts[0] == "*" && parts[1] == "*") {
        return {"*", "*", "*", "*"};
      }
      if (parts[0] == "*" && parts[1] == ToLower(parts[1])) {
        return {"*", "*", "*", parts[1]};
      }
      if (IsVersion(parts[0])) {
        return {"*", parts[0], parts[1], ""};
      }
      return {"*", "*", parts[0], parts[1]};
    case 3:
      // A leading version decides the reading: "v1/Pod/status" has no group, "apps/v1/Deployment"
      // has no subresource.
      if (IsVersion(parts[0])) {
        return {"*", parts[0], parts[1], parts[2]};
      }
      return {parts[0], parts[1], parts[2], ""};
    case 4:
      return {parts[0], parts[1], parts[2], parts[3]};
    default:
      return {};
  }
}

std::pair<std::string, std::string> GetKindFromGVK(std::string_view selector) {
  const std::vector<std::string> parts = Split(selector, '/');
  switch (parts.size()) {
    case 1:
      return {"", ReplaceFirstDot(parts[0])};
    case 2:
      // Without this case IsVersion would take the first "*" as the version and leave a plain "*"
      // as the kind.
      if (parts[0] == "*" && parts[1] == "*") {
        return {"", "*/*"};
      }
      if (IsVersion(parts[0])) {
        return {parts[0], ReplaceFirstDot(parts[1])};
      }
      return {"", parts[0] + "/" + parts[1]};
    case 3:
      if (IsVersion(parts[0])) {
        return {parts[0], parts[1] + "/" + parts[2]};
      }
      return {parts[0] + "/" + parts[1], ReplaceFirstDot(parts[2])};
    case 4:
      return {parts[0] + "/" + parts[1], parts[2] + "/" + parts[3]};
    default:
      return {"", ""};
  }
}

std::pair<std::string, std::string> SplitSubresource(std::string_view kind) {
  const std::vector<std::string> parts = Split(kind, '/');
  if (parts.size() == 2) {
    return {parts[0], parts[1]};
  }
  return {std::string(kind), ""};
}

bool ContainsKind(const std::vector<std::string>& selectors, std::string_view kind) {
  for (const std::string& selector : selectors) {
    // "apps/v1/Deployment.scale" becomes "Deployment/scale" and then "Deployment", so a selector
    // for a subresource counts for its kind.
    if (SplitSubresource(GetKindFromGVK(selector).second).first == kind) {
      return true;
    }
  }
  return false;
}

bool GroupVersionMatches(std::string_view pattern, std::string_view group_version) {
  if (pattern.find('*') != std::string_view::npos) {
    // One trailing star goes and the rest is compared literally: "a*b*" accepts "a*bc" but not
    // "axbc", and "*" leaves an empty prefix that fits any text. The pattern holds a star, so
    // back() has a character to read.
    if (pattern.back() == '*') {
      pattern.remove_suffix(1);
    }
    return group_version.starts_with(pattern);
  }
  const std::optional<GroupVersion> want = ParseGroupVersion(pattern);
  if (!want) {
    return false;
  }
  // A group_version that does not parse counts as empty, so the pattern "" matches "a/b/c".
  const GroupVersion have = ParseGroupVersion(group_version).value_or(GroupVersion{});
  return want->group == have.group && want->version == have.version;
}

Result<json> ObjToUnstructured(const json& object) {
  if (object.is_null()) {
    return json::object();
  }
  if (!object.is_object()) {
    return Fail(
        Error::Format("cannot convert a JSON {} to an unstructured object", object.type_name()));
  }
  return ToDoubles(object);
}

bool LabelSelectorContainsWildcard(const json& selector) {
  if (!selector.is_object()) {
    return false;
  }
  auto labels = selector.find("matchLabels");
  if (labels == selector.end() || !labels->is_object()) {
    return false;
  }
  for (const auto& [key, value] : labels->items()) {
    // get_ref throws on a value of another type, so is_string has to be tested first.
    if (ext::wildcard::ContainsWildcard(key) ||
        (value.is_string() &&
         ext::wildcard::ContainsWildcard(value.get_ref<const std::string&>()))) {
      return true;
    }
  }
  return false;
}

bool LabelSelectorContainsWildcard(const platform::apimachinery::LabelSelector& selector) {
  for (const auto& [key, value] : selector.match_labels) {
    if (ext::wildcard::ContainsWildcard(key) || ext::wildcard::ContainsWildcard(value)) {
      return true;
    }
  }
  return false;
}

Error CRDsInstalled(const Context& ctx, const clients::ApiserverClientset& client,
                    const std::vector<std::string>& names) {
  std::vector<Error> failures;
  for (const std::string& name : names) {
    // Only whether it can be read matters: a definition's schema can be large.
    if (Error err = client.ApiextensionsV1().CustomResourceDefinitions()->Lookup(ctx, name, {})) {
      // The cause is wrapped along with the new text, which keeps a not-found error recognisable
      // after the join. The loop goes on, so later names are still looked up.
      failures.push_back(WrapText(
          err, fmt::format("failed to check CRD {} is installed: {}", name, err.message())));
    }
  }
  return Join(failures);
}

Result<ServerVersionNumbers> ParseServerVersion(std::string_view git_version) {
  std::string major;
  std::string minor;
  std::string patch;
  // The leftmost match is taken and each number is as long as the rest allows: "v1.234" gives 1, 2
  // and 4, the 3 standing as the separator.
  if (!RE2::PartialMatch(re2::StringPiece(git_version.data(), git_version.size()),
                         ServerVersionPattern(), &major, &minor, &patch)) {
    return Fail(
        Error::Format("invalid version {}. Expected {{major}}.{{minor}}.{{patch}}", git_version));
  }
  ServerVersionNumbers numbers;
  if (auto n = ToInt64(major); n) {
    numbers.major = *n;
  } else {
    return Fail(Error::Format("failed to extract major version from {}", git_version));
  }
  if (auto n = ToInt64(minor); n) {
    numbers.minor = *n;
  } else {
    return Fail(Error::Format("failed to extract minor version from {}", git_version));
  }
  if (auto n = ToInt64(patch); n) {
    numbers.patch = *n;
  } else {
    return Fail(Error::Format("failed to extract patch version from {}", git_version));
  }
  return numbers;
}

bool HigherThanKubernetesVersion(const Context& ctx, clients::DiscoveryInterface& client,
                                 const logging::Logger& logger, int64_t major, int64_t minor,
                                 int64_t patch, std::string* seen) {
  const logging::Logger log = logger.WithName("CompareKubernetesVersion");
  auto info = client.ServerVersion(ctx);
  if (!info) {
    log.Error(info.error(), "Failed to get kubernetes server version");
    return false;
  }
  // Filled before the text is parsed, so the caller gets it even when the version does not read; a
  // failed request leaves it untouched.
  if (seen != nullptr) {
    *seen = info->git_version;
  }
  auto server = ParseServerVersion(info->git_version);
  if (!server) {
    log.Error(server.error(), "Failed to parse kubernetes server version", "version",
              info->git_version);
    return false;
  }
  // The first number that differs decides: 2.0.0 is higher than 1.16.0 whatever follows, and equal
  // versions end at the patch test with false.
  if (server->major != major) {
    return server->major > major;
  }
  if (server->minor != minor) {
    return server->minor > minor;
  }
  return server->patch > patch;
}

}  // namespace velmora::pkg::utils::kube
