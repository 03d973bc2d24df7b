#include "pkg/autogen/v1/cache.h"

#include <string>
#include <utility>

namespace velmora::pkg::autogen::v1 {

namespace {

// The list's length first: both parts come from the policy and may hold any byte.
std::string Key(std::string_view controllers, std::string_view name) {
  std::string key = std::to_string(controllers.size());
  key += ':';
  key.append(controllers);
  key.append(name);
  return key;
}

}  // namespace

const DerivationCache::Entry* DerivationCache::Find(
    const std::string& key, const ::velmora::api::velmora::v1::Rule& rule) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    return nullptr;
  }
  for (const Entry& entry : it->second) {
    if (entry.rule == rule) {
      return &entry;
    }
  }
  return nullptr;
}

DerivationCache::Derived DerivationCache::Get(
    const ::velmora::api::velmora::v1::Rule& rule, std::string_view controllers,
    const std::function<std::vector<::velmora::api::velmora::v1::Rule>()>& derive) {
  std::string key = Key(controllers, rule.name);
  {
    std::lock_guard lock(mu_);
    if (const Entry* entry = Find(key, rule)) {
      return entry->derived;
    }
  }
  // Derived without the lock: a derivation takes far longer than a lookup, and two callers that
  // race on the same rule only do the same work twice.
  Derived derived =
      std::make_shared<const std::vector<::velmora::api::velmora::v1::Rule>>(derive());
  std::lock_guard lock(mu_);
  if (const Entry* entry = Find(key, rule)) {
    return entry->derived;
  }
  if (count_ >= kCapacity) {
    entries_.clear();
    count_ = 0;
  }
  entries_[std::move(key)].push_back(Entry{rule, derived});
  ++count_;
  return derived;
}

size_t DerivationCache::size() const {
  std::lock_guard lock(mu_);
  return count_;
}

}  // namespace velmora::pkg::autogen::v1
