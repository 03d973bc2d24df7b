#pragma once

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/result.h"
#include "platform/kube/transport.h"
#include "sdk/extensions/imagedataloader/providers.h"

// What the credential providers share: bounded requests to token services, and caches of what
// those services hand out.
namespace velmora::sdk::extensions::imagedataloader::internal {

// One request of a provider over the transport, bounded by the settings' time-out and in size;
// the body of a 200 answer. Errors name the method and the endpoint without its query, never
// what was sent or answered: both may hold credentials.
Result<std::string> Fetch(const ProviderSettings& settings, platform::kube::Transport& transport,
                          platform::kube::HttpRequest request);
// Fetch over the settings' transport, the answer read as a JSON object.
Result<nlohmann::json> FetchJSON(const ProviderSettings& settings,
                                 platform::kube::HttpRequest request);
Result<nlohmann::json> FetchJSON(const ProviderSettings& settings,
                                 platform::kube::Transport& transport,
                                 platform::kube::HttpRequest request);

// A string member of a JSON object; empty when absent or of another type.
std::string Field(const nlohmann::json& doc, const char* name);

// A lifetime in seconds, written as a non-negative integer or as a text of one (services do
// both); zero when absent or otherwise.
std::chrono::seconds Seconds(const nlohmann::json& doc, const char* name);

// "a=1&b=2" with each value percent-encoded.
std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& fields);

// The content of a file that holds a credential, surrounding white space removed. The error
// names the file and what it should hold, never its content.
Result<std::string> ReadCredentialFile(const std::string& path, std::string_view what);

// The time left until an RFC 3339 UTC time ("2024-05-01T12:00:00Z", fractions allowed); nothing
// when the text is not such a time.
std::optional<std::chrono::seconds> TimeUntil(std::string_view rfc3339);

// Values kept until shortly before they expire.
template <class T>
class TokenCache {
 public:
  std::optional<T> Get(const std::string& key) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end() || Clock::now() >= it->second.second) {
      return std::nullopt;
    }
    return it->second.first;
  }
  void Put(const std::string& key, T value, std::chrono::seconds lifetime) {
    // A minute of margin, so a token is not presented just as it expires; and whatever expiry a
    // service claims, a value is asked for again within a day.
    const auto usable =
        std::min<std::chrono::seconds>(lifetime, std::chrono::hours(24)) - std::chrono::seconds(60);
    if (usable <= std::chrono::seconds::zero()) {
      return;
    }
    std::lock_guard lock(mu_);
    entries_[key] = {std::move(value), Clock::now() + usable};
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::pair<T, Clock::time_point>> entries_;  // guarded by mu_
};

}  // namespace velmora::sdk::extensions::imagedataloader::internal
