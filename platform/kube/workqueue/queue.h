#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/kube/workqueue/clock.h"
#include "platform/kube/workqueue/rate_limiter.h"

namespace velmora::platform::kube::workqueue {

// A work queue of items with set semantics: an item waits at most once however often it is
// added, is handed to one worker at a time, and an item added while a worker holds it is handed
// out again after that worker's Done.
template <class T, class Hash = std::hash<T>>
class Queue {
 public:
  explicit Queue(std::string name = {}) : name_(std::move(name)) {}
  virtual ~Queue() = default;
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Ignored once the queue is shutting down.
  void Add(const T& item) {
    std::lock_guard lock(mu_);
    if (shutting_down_ || dirty_.contains(item)) {
      return;
    }
    dirty_.insert(item);
    if (processing_.contains(item)) {
      return;
    }
    queue_.push_back(item);
    cv_.notify_one();
  }

  // Items waiting to be handed out (not those being processed).
  size_t Len() const {
    std::lock_guard lock(mu_);
    return queue_.size();
  }

  // Blocks until an item is there; the caller owns it until Done. Nothing once the queue is
  // shut down and has no item left.
  std::optional<T> Get() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !queue_.empty() || shutting_down_; });
    if (queue_.empty()) {
      return std::nullopt;
    }
    T item = std::move(queue_.front());
    queue_.pop_front();
    processing_.insert(item);
    dirty_.erase(item);
    return item;
  }

  // The worker has finished with the item; when it was added meanwhile it is queued again.
  void Done(const T& item) {
    std::lock_guard lock(mu_);
    processing_.erase(item);
    if (dirty_.contains(item)) {
      queue_.push_back(item);
      cv_.notify_one();
    }
  }

  // Wakes every waiting Get; later adds are ignored, items already queued are still handed out.
  virtual void ShutDown() {
    std::lock_guard lock(mu_);
    shutting_down_ = true;
    cv_.notify_all();
  }

  bool ShuttingDown() const {
    std::lock_guard lock(mu_);
    return shutting_down_;
  }

  const std::string& name() const { return name_; }

 private:
  const std::string name_;
  mutable std::mutex mu_;
  std::condition_variable cv_;              // signalled on new items and on shutdown
  std::deque<T> queue_;                     // guarded by mu_; each item also in dirty_
  std::unordered_set<T, Hash> dirty_;       // guarded by mu_: items waiting to be processed
  std::unordered_set<T, Hash> processing_;  // guarded by mu_: items handed out, not yet done
  bool shutting_down_ = false;              // guarded by mu_
};

struct QueueConfig {
  std::string name;
  std::shared_ptr<const Clock> clock = RealClock();
};

// A Queue with delayed adds (a timer thread, started by the first of them, moves items in when
// their time comes) and rate-limited retries.
template <class T, class Hash = std::hash<T>>
class RateLimitingQueue final : public Queue<T, Hash> {
 public:
  RateLimitingQueue(std::unique_ptr<RateLimiter<T>> limiter, QueueConfig config = {})
      : Queue<T, Hash>(std::move(config.name)),
        limiter_(std::move(limiter)),
        clock_(std::move(config.clock)) {}

  ~RateLimitingQueue() override {
    ShutDown();
    std::thread timer;
    {
      std::lock_guard lock(timer_mu_);
      timer = std::move(timer_);
    }
    if (timer.joinable()) {
      timer.join();
    }
  }

  // Adds the item once `delay` has passed; at once when it is not positive. An item waiting
  // already keeps the earlier of the two times.
  void AddAfter(const T& item, Duration delay) {
    if (this->ShuttingDown()) {
      return;
    }
    if (delay <= Duration::zero()) {
      this->Add(item);
      return;
    }
    std::lock_guard lock(timer_mu_);
    const Clock::TimePoint ready = clock_->Now() + delay;
    auto [it, inserted] = waiting_.try_emplace(item, ready);
    if (!inserted) {
      if (it->second <= ready) {
        return;
      }
      it->second = ready;
    }
    heap_.push(Waiting{ready, next_seq_++, item});
    // Started by the first delayed add: most queues never see one.
    if (!timer_.joinable() && !stopping_) {
      timer_ = std::thread([this] { RunTimer(); });
    }
    timer_cv_.notify_one();
  }

  // Adds the item after the delay its rate limiter asks for.
  void AddRateLimited(const T& item) { AddAfter(item, limiter_->When(item)); }
  void Forget(const T& item) { limiter_->Forget(item); }
  int NumRequeues(const T& item) { return limiter_->NumRequeues(item); }

  void ShutDown() override {
    Queue<T, Hash>::ShutDown();
    std::lock_guard lock(timer_mu_);
    stopping_ = true;
    timer_cv_.notify_all();
  }

 private:
  struct Waiting {
    Clock::TimePoint ready;
    uint64_t seq;  // keeps equal times in the order they were added
    T item;
    bool operator>(const Waiting& o) const {
      return ready != o.ready ? ready > o.ready : seq > o.seq;
    }
  };

  void RunTimer() {
    std::unique_lock lock(timer_mu_);
    std::vector<T> ready;
    while (!stopping_) {
      const Clock::TimePoint now = clock_->Now();
      while (!heap_.empty() && heap_.top().ready <= now) {
        Waiting top = heap_.top();
        heap_.pop();
        auto it = waiting_.find(top.item);
        // A later AddAfter with an earlier time leaves a stale entry behind.
        if (it != waiting_.end() && it->second == top.ready) {
          waiting_.erase(it);
          ready.push_back(std::move(top.item));
        }
      }
      if (!ready.empty()) {
        lock.unlock();
        for (const T& item : ready) {
          this->Add(item);
        }
        ready.clear();
        lock.lock();
        continue;
      }
      const Clock::TimePoint until =
          heap_.empty() ? now + std::chrono::hours(1) : heap_.top().ready;
      clock_->WaitUntil(timer_cv_, lock, until);
    }
  }

  const std::unique_ptr<RateLimiter<T>> limiter_;
  const std::shared_ptr<const Clock> clock_;
  std::mutex timer_mu_;
  std::condition_variable timer_cv_;  // signalled on new waiting items and on shutdown
  // Guarded by timer_mu_: the earliest time of each waiting item, and the heap of entries.
  std::unordered_map<T, Clock::TimePoint, Hash> waiting_;
  std::priority_queue<Waiting, std::vector<Waiting>, std::greater<>> heap_;
  uint64_t next_seq_ = 0;  // guarded by timer_mu_
  bool stopping_ = false;  // guarded by timer_mu_
  std::thread timer_;      // guarded by timer_mu_
};

}  // namespace velmora::platform::kube::workqueue
