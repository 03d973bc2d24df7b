#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/velmora/v1/rule.h"

namespace velmora::pkg::autogen::v1 {

// The rules derived from one pod rule for one controller list, kept so that asking again for an
// unchanged rule costs a comparison and a copy instead of a derivation. A hit needs the whole
// rule to be equal, so an edited rule that keeps its name is derived afresh. Safe for concurrent
// use.
class DerivationCache {
 public:
  // Entries kept before the cache starts over.
  static constexpr size_t kCapacity = 1024;

  using Derived = std::shared_ptr<const std::vector<::velmora::api::velmora::v1::Rule>>;

  // The derived rules of `rule` for `controllers`, from `derive` when not kept yet.
  Derived Get(const ::velmora::api::velmora::v1::Rule& rule, std::string_view controllers,
              const std::function<std::vector<::velmora::api::velmora::v1::Rule>()>& derive);

  size_t size() const;

 private:
  struct Entry {
    ::velmora::api::velmora::v1::Rule rule;
    Derived derived;
  };

  // The kept entry for the rule under the key, or null; mu_ must be held.
  const Entry* Find(const std::string& key, const ::velmora::api::velmora::v1::Rule& rule) const;

  mutable std::mutex mu_;
  // Guarded by mu_; keyed by controller list and rule name, entries told apart by the whole rule.
  std::unordered_map<std::string, std::vector<Entry>> entries_;
  size_t count_ = 0;  // guarded by mu_
};

}  // namespace velmora::pkg::autogen::v1
