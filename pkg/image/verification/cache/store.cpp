/*
 * Keeps the entries in a list ordered by last use, with an index from key to list node, and the
 * sum of their costs. Set and Get change all three under one mutex, and both read the clock before
 * taking it.
 */
#include "pkg/image/verification/cache/store.h"

#include <limits>

namespace velmora::pkg::image::verification::cache {

Result<std::unique_ptr<Store>> Store::New(StoreSettings settings) {
  if (settings.num_counters <= 0) {
    return Fail(Error("NumCounters can't be zero"));
  }
  if (settings.max_cost <= 0) {
    return Fail(Error("MaxCost can't be zero"));
  }
  if (settings.buffer_items <= 0) {
    return Fail(Error("BufferItems can't be zero"));
  }
  if (!settings.now) {
    settings.now = [] { return Clock::now(); };
  }
  return std::unique_ptr<Store>(new Store(std::move(settings)));
}

bool Store::ExpiredLocked(const Entry& entry, Clock::time_point now) const {
  return entry.expires.has_value() && now >= *entry.expires;
}

// The caller holds mu_. The index key is a view into the node's string, so the index entry must go
// before the node.
void Store::EraseLocked(Order::iterator it) {
  cost_ -= it->cost;
  index_.erase(it->key);
  order_.erase(it);
}

bool Store::Set(std::string_view key, int64_t cost, Clock::duration ttl) {
  if (ttl < Clock::duration::zero()) {
    return false;
  }
  const Clock::time_point now = settings_.now();
  std::optional<Clock::time_point> expires;
  // A time-to-live beyond what the clock can represent never expires.
  if (ttl > Clock::duration::zero() && ttl < Clock::time_point::max() - now) {
    expires = now + ttl;
  }
  // Caps the sum at the largest value instead of overflowing.
  const int64_t total = cost > std::numeric_limits<int64_t>::max() - kEntryOverhead
                            ? std::numeric_limits<int64_t>::max()
                            : cost + kEntryOverhead;

  std::lock_guard lock(mu_);
  // The old entry goes first, even when the new one turns out too costly to keep.
  if (auto found = index_.find(key); found != index_.end()) {
    EraseLocked(found->second);
  }
  if (total > settings_.max_cost) {
    return true;
  }
  // total is at most max_cost here, so the subtraction cannot go negative. With 17 entries of 57
  // and a budget of 1000, 969 > 943 drops one entry.
  while (cost_ > settings_.max_cost - total) {
    EraseLocked(std::prev(order_.end()));
  }
  order_.push_front(Entry{std::string(key), total, expires});
  index_.emplace(order_.front().key, order_.begin());
  cost_ += total;
  return true;
}

bool Store::Get(std::string_view key) {
  const Clock::time_point now = settings_.now();
  std::lock_guard lock(mu_);
  auto found = index_.find(key);
  if (found == index_.end()) {
    return false;
  }
  // Expired entries are not swept; they hold their cost until looked up, replaced or evicted.
  if (ExpiredLocked(*found->second, now)) {
    EraseLocked(found->second);
    return false;
  }
  // splice relinks the node without copying, so the index's iterator and key view stay valid.
  order_.splice(order_.begin(), order_, found->second);
  return true;
}

size_t Store::Size() const {
  std::lock_guard lock(mu_);
  return order_.size();
}

int64_t Store::Cost() const {
  std::lock_guard lock(mu_);
  return cost_;
}

}  // namespace velmora::pkg::image::verification::cache
