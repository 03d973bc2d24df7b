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

const RE2& VersionPattern() {
  static const RE2 pattern(R"(^(v\d((alpha|beta)\d)?|\*)$)");
  return pattern;
}

// The width of the one character at text[at] that may stand between the numbers of a server
// version: any character but a line feed, as one UTF-8 sequence whose lead byte fixes its length
// and whose other bytes are continuation bytes (overlong three- and four-byte forms are taken
// too); 0 when there is none.
size_t SeparatorWidth(std::string_view text, size_t at) {
  if (at >= text.size()) {
    return 0;
  }
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    return lead == '\n' ? 0 : 1;
  }
  size_t width = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    width = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    width = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    width = 4;
  } else {
    return 0;
  }
  if (text.size() - at < width) {
    return 0;
  }
  for (size_t i = 1; i < width; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) {
      return 0;
    }
  }
  return width;
}

size_t DigitsAt(std::string_view text, size_t at) {
  size_t end = at;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
    ++end;
  }
  return end - at;
}

// The three digit runs of a server version.
struct VersionRuns {
  std::string_view major;
  std::string_view minor;
  std::string_view patch;
};

// The rest of the runs from `at`, with the runs before it already taken; `runs` is filled when
// they follow.
bool ReadRuns(std::string_view text, size_t at, int run, std::string_view* runs) {
  size_t digits = DigitsAt(text, at);
  if (run == 2) {
    if (digits == 0) {
      return false;
    }
    runs[2] = text.substr(at, digits);
    return true;
  }
  for (; digits > 0; --digits) {
    const size_t separator = SeparatorWidth(text, at + digits);
    if (separator != 0 && ReadRuns(text, at + digits + separator, run + 1, runs)) {
      runs[run] = text.substr(at, digits);
      return true;
    }
  }
  return false;
}

// The numbers of the leftmost "v<digits><c><digits><c><digits>" in a server version, <c> being one
// character of any kind, also a digit: "v1-17-0" reads, and so does "v1.234" (1, 2, 4). At the
// leftmost "v" where such a form starts, each run takes as many digits as still lets the rest
// follow, the first run first; the characters after the third run do not matter. Read by hand,
// because this runs once per process, where compiling a pattern would cost more than the reading.
// Each "v" tries at most a few lengths of the runs after it, so the time stays linear in the text.
std::optional<VersionRuns> FindVersionRuns(std::string_view text) {
  for (size_t at = text.find('v'); at != std::string_view::npos; at = text.find('v', at + 1)) {
    std::string_view runs[3];
    if (ReadRuns(text, at + 1, 0, runs)) {
      return VersionRuns{runs[0], runs[1], runs[2]};
    }
  }
  return std::nullopt;
}

bool IsVersion(std::string_view text) {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), VersionPattern());
}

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
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return n;
}

}  // namespace

KindSelector ParseKindSelector(std::string_view selector) {
  std::vector<std::string> parts = Split(selector, '/');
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
    if (SplitSubresource(GetKindFromGVK(selector).second).first == kind) {
      return true;
    }
  }
  return false;
}

bool GroupVersionMatches(std::string_view pattern, std::string_view group_version) {
  if (pattern.find('*') != std::string_view::npos) {
    if (pattern.back() == '*') {
      pattern.remove_suffix(1);
    }
    return group_version.starts_with(pattern);
  }
  const std::optional<GroupVersion> want = ParseGroupVersion(pattern);
  if (!want) {
    return false;
  }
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
      failures.push_back(WrapText(
          err, fmt::format("failed to check CRD {} is installed: {}", name, err.message())));
    }
  }
  return Join(failures);
}

Result<ServerVersionNumbers> ParseServerVersion(std::string_view git_version) {
  const std::optional<VersionRuns> runs = FindVersionRuns(git_version);
  if (!runs) {
    return Fail(
        Error::Format("invalid version {}. Expected {{major}}.{{minor}}.{{patch}}", git_version));
  }
  const std::string_view major = runs->major;
  const std::string_view minor = runs->minor;
  const std::string_view patch = runs->patch;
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
  if (seen != nullptr) {
    *seen = info->git_version;
  }
  auto server = ParseServerVersion(info->git_version);
  if (!server) {
    log.Error(server.error(), "Failed to parse kubernetes server version", "version",
              info->git_version);
    return false;
  }
  if (server->major != major) {
    return server->major > major;
  }
  if (server->minor != minor) {
    return server->minor > minor;
  }
  return server->patch > patch;
}

}  // namespace velmora::pkg::utils::kube
