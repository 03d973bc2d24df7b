#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::pkg::config {

// The reader-writer lock of a configuration. It is not re-entrant, and the change callbacks run
// while a load holds it exclusively; a callback that calls back into its configuration would wait
// for ever, so such a call ends the process with a clear message instead.
class GuardedMutex {
 public:
  class Writer {
   public:
    explicit Writer(GuardedMutex& m) : m_(m), lock_(m.Lock()) {
      m_.writer_.store(std::this_thread::get_id());
    }
    ~Writer() { m_.writer_.store(std::thread::id()); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

   private:
    GuardedMutex& m_;
    std::unique_lock<std::shared_mutex> lock_;
  };

  explicit GuardedMutex(std::string_view owner) : owner_(owner) {}

  std::shared_lock<std::shared_mutex> Read() const {
    if (writer_.load() == std::this_thread::get_id()) {
      Reentered();
    }
    return std::shared_lock(mu_);
  }

 private:
  std::unique_lock<std::shared_mutex> Lock() {
    if (writer_.load() == std::this_thread::get_id()) {
      Reentered();
    }
    return std::unique_lock(mu_);
  }
  [[noreturn]] void Reentered() const;

  const std::string_view owner_;  // for the message; a literal
  mutable std::shared_mutex mu_;
  std::atomic<std::thread::id> writer_;  // the thread holding mu_ exclusively, if any
};

// The change callbacks of a configuration. Added and run with the configuration's GuardedMutex held
// exclusively, so that the callbacks of a load run after its settings are in place and before the
// next load.
class ChangeCallbacks {
 public:
  void Add(std::function<void()> callback) { callbacks_.push_back(std::move(callback)); }
  void Run() const {
    for (const auto& callback : callbacks_) {
      callback();
    }
  }

 private:
  std::vector<std::function<void()>> callbacks_;
};

}  // namespace velmora::pkg::config
