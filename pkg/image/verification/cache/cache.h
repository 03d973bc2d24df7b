#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "pkg/logging/logging.h"
#include "platform/apimachinery/object.h"
#include "platform/base/context.h"
#include "platform/base/result.h"

// Remembers which images passed which rule of which version of a policy, for a limited time and
// up to a cost budget.
namespace velmora::pkg::image::verification::cache {

// The budget that WithMaxSize(0) selects.
inline constexpr int64_t kDefaultMaxSize = 1000;
// The time-to-live that WithTTLDuration(0) selects.
inline constexpr Clock::duration kDefaultTTL = std::chrono::hours(1);
// The largest budget whose ten access counters per unit still fit a signed 64-bit count.
inline constexpr int64_t kMaxMaxSize = INT64_MAX / 10;

class Client {
 public:
  virtual ~Client() = default;
  // Whether an unexpired entry for (policy UID, policy resource version, rule, image) is
  // present. False when the cache is disabled or use_cache is false. The error is always empty.
  virtual Result<bool> Get(const Context& ctx,
                           const platform::apimachinery::ObjectMetaAccessor& policy,
                           std::string_view rule_name, std::string_view image, bool use_cache) = 0;
  // Records the entry; true when the store took it. False when the cache is disabled, use_cache
  // is false or the time-to-live is negative. The error is always empty.
  virtual Result<bool> Set(const Context& ctx,
                           const platform::apimachinery::ObjectMetaAccessor& policy,
                           std::string_view rule_name, std::string_view image, bool use_cache) = 0;
};

struct Settings {
  logging::Logger logger;
  bool isCacheEnabled = false;
  int64_t maxSize = 0;
  Clock::duration ttl{};
  std::function<Clock::time_point()> now;  // the monotonic clock when empty
};

using Option = std::function<Error(Settings&)>;

Option WithLogger(logging::Logger logger);
Option WithCacheEnableFlag(bool enabled);
// 0 selects kDefaultMaxSize.
Option WithMaxSize(int64_t max_size);
// 0 selects kDefaultTTL; without this option entries never expire.
Option WithTTLDuration(Clock::duration ttl);
// The clock expiry is measured on; tests pass a fake one.
Option WithClock(std::function<Clock::time_point()> now);

// Applies the options in order to zero settings and creates the store. Without WithMaxSize the
// store refuses its budget of 0 ("NumCounters can't be zero"); a negative size or one above
// kMaxMaxSize is refused too.
Result<std::unique_ptr<Client>> New(const std::vector<Option>& options);

}  // namespace velmora::pkg::image::verification::cache
