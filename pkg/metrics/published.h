#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>

namespace velmora::pkg::metrics {

// A value that one thread replaces while others read it: readers get the old or the new one,
// whole. A reader-writer lock rather than std::atomic<std::shared_ptr>, whose libstdc++ 12
// implementation gives up its internal lock after a read without ordering it, which the
// thread sanitizer reports as a race.
template <class T>
class Published {
 public:
  std::shared_ptr<T> load() const {
    std::shared_lock lock(mu_);
    return value_;
  }
  // The old value is released after the lock, so its destructor never runs under it.
  void store(std::shared_ptr<T> value) {
    {
      std::unique_lock lock(mu_);
      value_.swap(value);
    }
  }

 private:
  mutable std::shared_mutex mu_;
  std::shared_ptr<T> value_;  // guarded by mu_
};

}  // namespace velmora::pkg::metrics
