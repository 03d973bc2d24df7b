/*
 * Carries the providers' requests to their token services and reads the answers. Fetch bounds a
 * request in time and size and returns the body of a 200; FetchJSON builds on it and insists on a
 * JSON object, from which Field and Seconds then take members, reading unusable ones as empty or
 * zero. The other functions encode form values, read credential files and turn expiry times into
 * lifetimes. No state is kept between calls.
 */
#include "sdk/extensions/imagedataloader/provider_http.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <sstream>

#include "pkg/registryclient/remote/challenge.h"
#include "sdk/extensions/imagedataloader/imagedataloader.h"

namespace velmora::sdk::extensions::imagedataloader::internal {
namespace {

using nlohmann::json;
using platform::kube::HttpRequest;

// 1 MiB; a body of exactly 1048576 bytes still passes.
constexpr size_t kMaxResponseBytes = 1 << 20;

}  // namespace

Result<std::string> Fetch(const ProviderSettings& settings, platform::kube::Transport& transport,
                          HttpRequest request) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), settings.timeout);
  request.headers.emplace_back("User-Agent", UserAgent());
  std::string body;
  bool too_big = false;
  request.on_body = [&](std::string_view chunk) {
    // The size is checked before the chunk is added, so the body never grows past the limit.
    if (body.size() + chunk.size() > kMaxResponseBytes) {
      too_big = true;
      return false;
    }
    body.append(chunk);
    return true;
  };
  // Without a '?', find returns npos and substr keeps the whole URL.
  const std::string endpoint = request.url.substr(0, request.url.find('?'));
  Result<platform::kube::HttpResponse> resp = transport.RoundTrip(ctx, request);
  cancel();
  // This comes before the check of the response, because a transfer stopped by the callback may
  // itself be reported as failed, with a less telling error.
  if (too_big) {
    return Fail(Error::Format("{} {}: response too large", request.method, endpoint));
  }
  if (!resp) {
    return Fail(Wrap(resp.error(), fmt::format("{} {}", request.method, endpoint)));
  }
  if (resp->status != 200) {
    return Fail(
        Error::Format("{} {}: unexpected status code {}", request.method, endpoint, resp->status));
  }
  return body;
}

Result<json> FetchJSON(const ProviderSettings& settings, platform::kube::Transport& transport,
                       HttpRequest request) {
  // Built before the call below, which moves the request away.
  const std::string what =
      fmt::format("{} {}", request.method, request.url.substr(0, request.url.find('?')));
  Result<std::string> body = Fetch(settings, transport, std::move(request));
  if (!body) {
    return Fail(body.error());
  }
  // With the last argument false, a syntax error gives a discarded value instead of an exception.
  json doc = json::parse(*body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    return Fail(Error::Format("{}: the answer is not a JSON object", what));
  }
  return doc;
}

Result<json> FetchJSON(const ProviderSettings& settings, HttpRequest request) {
  return FetchJSON(settings, *settings.transport, std::move(request));
}

std::string Field(const json& doc, const char* name) {
  auto it = doc.find(name);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::chrono::seconds Seconds(const json& doc, const char* name) {
  auto it = doc.find(name);
  if (it == doc.end()) {
    return std::chrono::seconds(0);
  }
  // The parser stores non-negative integers as unsigned, so -5 and 3.5 pass both branches and give
  // zero. The cap at INT32_MAX keeps huge values from overflowing later time arithmetic.
  if (it->is_number_unsigned()) {
    return std::chrono::seconds(std::min<uint64_t>(it->get<uint64_t>(), INT32_MAX));
  }
  if (it->is_string()) {
    const std::string text = it->get<std::string>();
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be the number: "3600" gives 3600 s, while "3600s" stops short of the
    // end and "-1" is negative, so both give zero.
    if (ec == std::errc() && end == text.data() + text.size() && value >= 0) {
      return std::chrono::seconds(std::min<int64_t>(value, INT32_MAX));
    }
  }
  return std::chrono::seconds(0);
}

std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // Only the value is escaped; names go out as they are, so callers must pass names that need no
    // escaping.
    out += fmt::format("{}{}={}", out.empty() ? "" : "&", name,
                       pkg::registryclient::remote::QueryEscape(value));
  }
  return out;
}

Result<std::string> ReadCredentialFile(const std::string& path, std::string_view what) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  std::string text = content.str();
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.pop_back();
  }
  size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) {
    ++start;
  }
  // A file that did not open leaves the stream failed; an empty or all-blank one leaves nothing
  // after trimming. Both are errors.
  if (!in || start == text.size()) {
    return Fail(Error::Format("cannot read {} from {:?}", what, path));
  }
  return text.substr(start);
}

std::optional<std::chrono::seconds> TimeUntil(std::string_view rfc3339) {
  std::tm tm{};
  std::istringstream in{std::string(rfc3339)};
  in >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S");
  if (in.fail()) {
    return std::nullopt;
  }
  std::string rest;
  std::getline(in, rest);
  size_t i = 0;
  // For "2024-05-01T12:00:00.123Z" the rest is ".123Z": the fraction is skipped and "Z" remains.
  // An offset such as "+02:00", or no zone at all, gives nothing.
  if (i < rest.size() && rest[i] == '.') {
    for (++i; i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i])); ++i) {
    }
  }
  if (rest.substr(i) != "Z") {
    return std::nullopt;
  }
  // timegm reads the fields as UTC, where mktime would apply the local zone. A time already past
  // gives a negative result, which TokenCache::Put does not store.
  const std::time_t at = timegm(&tm);
  return std::chrono::seconds(at - std::time(nullptr));
}

}  // namespace velmora::sdk::extensions::imagedataloader::internal
