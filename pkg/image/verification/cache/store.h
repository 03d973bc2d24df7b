#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/base/context.h"
#include "platform/base/result.h"

namespace velmora::pkg::image::verification::cache {

// What each entry costs the budget beyond the cost it is set with.
inline constexpr int64_t kEntryOverhead = 56;

struct StoreSettings {
  int64_t num_counters = 0;                // access counters of the admission policy
  int64_t max_cost = 0;                    // total cost budget, entry overhead included
  int64_t buffer_items = 0;                // items per access buffer
  std::function<Clock::time_point()> now;  // Clock::now when empty
};

// An in-memory set of keys with a time-to-live per entry and a total cost budget. A new entry
// is admitted when its cost fits the budget at all; least recently used entries make room for
// it. Thread-safe; writes apply before Set returns, so there is nothing to wait for.
class Store {
 public:
  // Refuses settings of zero: "NumCounters can't be zero", "MaxCost can't be zero",
  // "BufferItems can't be zero"; negative values likewise.
  static Result<std::unique_ptr<Store>> New(StoreSettings settings);

  // Stores the key for ttl (0: no expiry). False, storing nothing, for a negative ttl.
  // Otherwise true: the entry was taken, though one costing more than the whole budget is then
  // refused by admission and stays absent.
  bool Set(std::string_view key, int64_t cost, Clock::duration ttl);
  // Whether the key is present and unexpired.
  bool Get(std::string_view key);
  // The live entries and their total cost, overhead included.
  size_t Size() const;
  int64_t Cost() const;

 private:
  struct Entry {
    std::string key;
    int64_t cost = 0;
    std::optional<Clock::time_point> expires;
  };
  using Order = std::list<Entry>;

  explicit Store(StoreSettings settings) : settings_(std::move(settings)) {}
  void EraseLocked(Order::iterator it);
  bool ExpiredLocked(const Entry& entry, Clock::time_point now) const;

  const StoreSettings settings_;
  mutable std::mutex mu_;
  Order order_;  // guarded by mu_; most recent first
  std::unordered_map<std::string_view, Order::iterator>
      index_;         // guarded by mu_; keys live in order_
  int64_t cost_ = 0;  // guarded by mu_
};

}  // namespace velmora::pkg::image::verification::cache
