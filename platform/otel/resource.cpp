/*
 * Builds the resource attributes that describe this process, from fixed SDK facts and from
 * environment variables, and merges two such sets. Environment parsing is strict: the first
 * malformed entry fails the whole call, so a caller gets either all entries or an error. The
 * variable lookup is passed in as a function, and the overload without arguments supplies the real
 * environment.
 */
#include "platform/otel/resource.h"

#include <cstdlib>

#include "platform/base/build_info.h"

namespace velmora::platform::otel {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') {
    s.remove_prefix(1);
  }
  while (!s.empty() && s.back() == ' ') {
    s.remove_suffix(1);
  }
  return s;
}

// Turns %XX back into bytes, in either letter case, and fails on a bad or cut-off escape. For
// "%3D", value goes from 3 to 3*16+13 = 61, which is '='.
Result<std::string> Decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must lie inside the text: "%4" has size 2, and 0 + 2 >= 2 fails.
    if (i + 2 >= text.size()) {
      return Fail(Error("invalid percent-encoding"));
    }
    unsigned value = 0;
    for (char c : text.substr(i + 1, 2)) {
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        return Fail(Error("invalid percent-encoding"));
      }
    }
    out.push_back(static_cast<char>(value));
    i += 2;
  }
  return out;
}

}  // namespace

Resource SdkResource() {
  return Resource{{Attr("telemetry.sdk.name", "velmora"), Attr("telemetry.sdk.language", "cpp"),
                   Attr("telemetry.sdk.version", std::string(BuildVersion()))}};
}

Resource Merge(const Resource& base, const Resource& over) {
  // Starting from a copy of `base` keeps its attributes in their places; an overridden key changes
  // its value there, and new keys follow.
  Resource out = base;
  for (const KeyValue& kv : over.attributes) {
    SetAttribute(out.attributes, kv);
  }
  return out;
}

Result<Resource> ResourceFromEnvironment(const std::function<std::string(const char*)>& getenv) {
  Resource out;
  std::string_view rest;
  // `rest`, `entry` and `key` are views into this string, so it must outlive the loop.
  const std::string attrs = getenv("OTEL_RESOURCE_ATTRIBUTES");
  rest = attrs;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view entry = Trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    // Blank entries, as in "a=1,,b=2" or after a trailing comma, are skipped and are not errors.
    if (entry.empty()) {
      continue;
    }
    // Only the first '=' separates, so "a=b=c" gives the value "b=c". The key is used as written,
    // without decoding.
    size_t eq = entry.find('=');
    std::string_view key = eq == std::string_view::npos ? entry : Trim(entry.substr(0, eq));
    if (eq == std::string_view::npos || key.empty()) {
      return Fail(Error::Format("invalid OTEL_RESOURCE_ATTRIBUTES entry {:?}", std::string(entry)));
    }
    auto value = Decode(Trim(entry.substr(eq + 1)));
    if (!value) {
      return Fail(
          Wrap(value.error(), fmt::format("OTEL_RESOURCE_ATTRIBUTES key {:?}", std::string(key))));
    }
    SetAttribute(out.attributes, Attr(std::string(key), std::move(*value)));
  }
  // Runs after the list so that it overrides a service.name given there. An empty value counts as
  // unset.
  if (std::string name = getenv("OTEL_SERVICE_NAME"); !name.empty()) {
    SetAttribute(out.attributes, Attr("service.name", std::move(name)));
  }
  return out;
}

Result<Resource> ResourceFromEnvironment() {
  return ResourceFromEnvironment([](const char* name) {
    const char* v = std::getenv(name);
    // std::getenv returns null for an unset variable, and a std::string must not be built from
    // null.
    return std::string(v ? v : "");
  });
}

}  // namespace velmora::platform::otel
