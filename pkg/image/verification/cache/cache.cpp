/*
 * Implements the client that remembers passed image verifications on top of Store. New applies the
 * options to a Settings value, checks the size and builds the store; after that, Get and Set turn
 * policy, rule and image into one key and hand it over. The settings do not change after
 * construction and the store does its own locking, so the client needs no lock.
 */
#include "pkg/image/verification/cache/cache.h"

#include <string>

#include "pkg/image/verification/cache/store.h"

namespace velmora::pkg::image::verification::cache {
namespace {

constexpr int64_t kCountersPerUnit = 10;
constexpr int64_t kBufferItems = 64;

// Each field is preceded by its length, so no choice of texts can make two different entries
// share a key (a plain separator would let a rule "a;b" with image "c" meet rule "a" with image
// "b;c" and skip a verification).
void AppendField(std::string& key, std::string_view field) {
  key += std::to_string(field.size());
  key += ':';
  key += field;
}

// UID "uid", version "7", rule "rule" and image "img" give "3:uid1:74:rule3:img". The resource
// version is part of the key, so a changed policy no longer finds its old entries.
std::string Key(const platform::apimachinery::ObjectMetaAccessor& policy, std::string_view rule,
                std::string_view image) {
  std::string key;
  AppendField(key, policy.GetUID());
  AppendField(key, policy.GetResourceVersion());
  AppendField(key, rule);
  AppendField(key, image);
  return key;
}

class cache final : public Client {
 public:
  cache(Settings settings, std::unique_ptr<Store> store)
      : settings_(std::move(settings)), store_(std::move(store)) {}

  Result<bool> Get(const Context&, const platform::apimachinery::ObjectMetaAccessor& policy,
                   std::string_view rule_name, std::string_view image, bool use_cache) override {
    if (!settings_.isCacheEnabled || !use_cache) {
      return false;
    }
    return store_->Get(Key(policy, rule_name, image));
  }

  Result<bool> Set(const Context&, const platform::apimachinery::ObjectMetaAccessor& policy,
                   std::string_view rule_name, std::string_view image, bool use_cache) override {
    if (!settings_.isCacheEnabled || !use_cache) {
      return false;
    }
    // Each entry is set with cost 1, to which the store adds its overhead of 56. The default
    // budget of 1000 therefore holds 17 entries (17 * 57 = 969), and a budget below 57 holds none.
    return store_->Set(Key(policy, rule_name, image), 1, settings_.ttl);
  }

 private:
  const Settings settings_;  // written once in New
  std::unique_ptr<Store> store_;
};

}  // namespace

Option WithLogger(logging::Logger logger) {
  // The logger is copied, not moved, so the same option can be applied more than once.
  return [logger = std::move(logger)](Settings& s) {
    s.logger = logger;
    return Error();
  };
}

Option WithCacheEnableFlag(bool enabled) {
  return [enabled](Settings& s) {
    s.isCacheEnabled = enabled;
    return Error();
  };
}

Option WithMaxSize(int64_t max_size) {
  return [max_size](Settings& s) {
    s.maxSize = max_size == 0 ? kDefaultMaxSize : max_size;
    return Error();
  };
}

Option WithTTLDuration(Clock::duration ttl) {
  return [ttl](Settings& s) {
    // A negative duration passes through here and makes each later Set return false.
    s.ttl = ttl == Clock::duration::zero() ? kDefaultTTL : ttl;
    return Error();
  };
}

Option WithClock(std::function<Clock::time_point()> now) {
  return [now = std::move(now)](Settings& s) {
    s.now = now;
    return Error();
  };
}

Result<std::unique_ptr<Client>> New(const std::vector<Option>& options) {
  Settings settings;
  for (const Option& option : options) {
    if (Error err = option(settings)) {
      return Fail(err);
    }
  }
  // Checked after all options ran, so only the final size counts, and before the multiplication
  // below, which could otherwise overflow. A size of 0 passes and is refused by Store::New.
  if (settings.maxSize < 0 || settings.maxSize > kMaxMaxSize) {
    return Fail(Error::Format("image verify cache max size {} is out of range [0, {}]",
                              settings.maxSize, kMaxMaxSize));
  }
  Result<std::unique_ptr<Store>> store = Store::New(StoreSettings{
      .num_counters = kCountersPerUnit * settings.maxSize,
      .max_cost = settings.maxSize,
      .buffer_items = kBufferItems,
      .now = settings.now,
  });
  if (!store) {
    return Fail(store.error());
  }
  // The settings may be moved only now, because the store creation above still reads them.
  return std::unique_ptr<Client>(new cache(std::move(settings), std::move(*store)));
}

}  // namespace velmora::pkg::image::verification::cache
