#include "platform/base/context.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/base/context_testing.h"  // the counter it declares for tests

namespace velmora {

namespace {

// The cancellation state of one cancellable context; value-only children share their parent's.
//
// Ending a context and running its callbacks are two steps. Asking a context (Done, Err, WaitFor,
// OnDone) may end it when its deadline has passed, but never runs callbacks: callers ask while
// holding their own locks, and a callback that takes such a lock would deadlock. The callbacks of
// a passed deadline run on the deadline timer's thread (or the parent's, for a child that only
// inherits the deadline); those of a cancellation on the thread that cancels.
struct CancelState : std::enable_shared_from_this<CancelState> {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;                                    // guarded by mu
  Error err;                                            // guarded by mu
  Error cause;                                          // guarded by mu
  std::map<uint64_t, std::function<void()>> callbacks;  // guarded by mu
  uint64_t next_id = 1;                                 // guarded by mu
  bool taken = false;                                   // callbacks taken for running; guarded by mu
  bool fired = false;                                   // every callback has run; guarded by mu
  std::thread::id firing_thread;                        // guarded by mu
  std::optional<Clock::time_point> deadline;            // written once before sharing
  uint64_t timer_key = 0;  // its entry in the deadline timer, 0 for none; written once before sharing
  Context::Callback parent_link;  // written once before sharing

  // Ends the context unless it has ended already; true when this call ended it.
  bool End(Error e, Error c) {
    {
      std::lock_guard lock(mu);
      if (done) {
        return false;
      }
      done = true;
      err = std::move(e);
      cause = c ? std::move(c) : err;
    }
    cv.notify_all();
    return true;
  }

  // Runs the callbacks of an ended context, once, on the calling thread, without any lock held.
  void Fire();

  void Cancel(Error e, Error c) {
    End(std::move(e), std::move(c));
    Fire();
  }

  // Ends the context when its deadline has passed, without running callbacks; true when done.
  bool CheckDone() {
    {
      std::lock_guard lock(mu);
      if (done) {
        return true;
      }
    }
    if (deadline && Clock::now() >= *deadline) {
      End(Error(std::string(kDeadlineExceeded)), Error());
      return true;
    }
    return false;
  }
};

// One thread that ends contexts at their deadlines and runs their callbacks. A context leaves it
// as soon as it ends, so contexts cancelled long before their deadline hold no memory here.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer timer;
    return timer;
  }

  static uint64_t NewKey() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
  }

  void Add(Clock::time_point when, uint64_t key, std::weak_ptr<CancelState> state) {
    std::lock_guard lock(mu_);
    if (!thread_.joinable()) {
      thread_ = std::jthread([this](std::stop_token stop) { Loop(stop); });
    }
    pending_.emplace(Key{when, key}, std::move(state));
    // Only a deadline before the time the thread looks again needs it awake. Most contexts end
    // long before their deadline (a client's request time-outs, one after the other), and waking
    // the thread for each cost every request two thread switches; the thread that wakes for a
    // deadline that left in the meantime just sleeps again until the next one.
    if (when < looks_at_) {
      looks_at_ = when;
      ++wakeups_;
      cv_.notify_all();
    }
  }

  void Remove(Clock::time_point when, uint64_t key) {
    std::lock_guard lock(mu_);
    pending_.erase(Key{when, key});
  }

  size_t Pending() {
    std::lock_guard lock(mu_);
    return pending_.size();
  }

  uint64_t Wakeups() {
    std::lock_guard lock(mu_);
    return wakeups_;
  }

 private:
  using Key = std::pair<Clock::time_point, uint64_t>;

  void Loop(std::stop_token stop) {
    std::unique_lock lock(mu_);
    while (!stop.stop_requested()) {
      const Clock::time_point now = Clock::now();
      const Clock::time_point first =
          pending_.empty() ? Clock::time_point::max() : pending_.begin()->first.first;
      if (now < first) {
        // The time an Add was promised stands even when its context left in the meantime.
        const Clock::time_point until = now < looks_at_ && looks_at_ < first ? looks_at_ : first;
        looks_at_ = until;
        if (until == Clock::time_point::max()) {
          cv_.wait(lock, stop, [&] { return looks_at_ < until; });
        } else {
          cv_.wait_until(lock, stop, until, [&] { return looks_at_ < until; });
        }
        continue;
      }
      auto entry = pending_.begin();
      std::weak_ptr<CancelState> weak = std::move(entry->second);
      pending_.erase(entry);
      lock.unlock();
      if (auto state = weak.lock()) {
        state->CheckDone();
        state->Fire();
      }
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::map<Key, std::weak_ptr<CancelState>> pending_;  // guarded by mu_
  // The thread looks at pending_ again by this time without being woken (max() while nothing is
  // pending); a deadline before it wakes the thread.
  Clock::time_point looks_at_ = Clock::time_point::max();  // guarded by mu_
  uint64_t wakeups_ = 0;                                   // guarded by mu_
  std::jthread thread_;                                    // guarded by mu_
};

void CancelState::Fire() {
  std::map<uint64_t, std::function<void()>> fire;
  {
    std::lock_guard lock(mu);
    if (!done || taken) {
      return;
    }
    taken = true;
    fire.swap(callbacks);
    firing_thread = std::this_thread::get_id();
  }
  if (timer_key != 0) {
    DeadlineTimer::Get().Remove(*deadline, timer_key);
  }
  for (auto& [id, fn] : fire) {
    fn();
  }
  {
    std::lock_guard lock(mu);
    fired = true;
  }
  cv.notify_all();
}

}  // namespace

size_t context_detail::PendingDeadlines() { return DeadlineTimer::Get().Pending(); }
uint64_t context_detail::DeadlineTimerWakeups() { return DeadlineTimer::Get().Wakeups(); }

struct Context::State {
  std::shared_ptr<State> parent;
  std::shared_ptr<CancelState> cancel;  // null for a context that never ends
  const void* key = nullptr;
  std::shared_ptr<const void> value;
};

struct Context::Callback::State {
  std::weak_ptr<CancelState> owner;
};

Context::Callback::Callback(Callback&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {
  other.id_ = 0;
}

Context::Callback& Context::Callback::operator=(Callback&& other) noexcept {
  if (this != &other) {
    Callback dropped(std::move(*this));
    state_ = std::move(other.state_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

Context::Callback::~Callback() {
  if (!state_ || id_ == 0) {
    return;
  }
  if (auto owner = state_->owner.lock()) {
    std::unique_lock lock(owner->mu);
    if (owner->callbacks.erase(id_) > 0) {
      return;
    }
    // Already taken for running: wait until it has run, so it never outlives what it captures
    // (unless this is the thread running it).
    if (owner->taken && owner->firing_thread != std::this_thread::get_id()) {
      owner->cv.wait(lock, [&] { return owner->fired; });
    }
  }
}

Context Context::Background() {
  static const std::shared_ptr<State> background = std::make_shared<State>();
  return Context(background);
}

bool Context::Done() const { return state_->cancel && state_->cancel->CheckDone(); }

Error Context::Err() const {
  if (!Done()) {
    return Error();
  }
  std::lock_guard lock(state_->cancel->mu);
  return state_->cancel->err;
}

Error Context::Cause() const {
  if (!Done()) {
    return Error();
  }
  std::lock_guard lock(state_->cancel->mu);
  return state_->cancel->cause;
}

std::optional<Clock::time_point> Context::Deadline() const {
  return state_->cancel ? state_->cancel->deadline : std::nullopt;
}

void Context::Wait() const {
  if (!state_->cancel) {
    // Never ends: block for good, as a receive on a nil channel would.
    std::mutex mu;
    std::condition_variable cv;
    std::unique_lock lock(mu);
    cv.wait(lock, [] { return false; });
  }
  while (!WaitFor(std::chrono::hours(24))) {
  }
}

bool Context::WaitFor(Clock::duration timeout) const {
  if (!state_->cancel) {
    std::this_thread::sleep_for(timeout);
    return false;
  }
  CancelState& cs = *state_->cancel;
  auto until = Clock::now() + timeout;
  if (cs.deadline && *cs.deadline < until) {
    until = *cs.deadline;
  }
  {
    std::unique_lock lock(cs.mu);
    cs.cv.wait_until(lock, until, [&] { return cs.done; });
  }
  return cs.CheckDone();
}

Context::Callback Context::OnDone(std::function<void()> fn) const {
  Callback handle;
  if (!state_->cancel) {
    return handle;
  }
  CancelState& cs = *state_->cancel;
  cs.CheckDone();
  {
    std::lock_guard lock(cs.mu);
    if (!cs.done) {
      handle.state_ = std::make_shared<Callback::State>(Callback::State{state_->cancel});
      handle.id_ = cs.next_id++;
      cs.callbacks.emplace(handle.id_, std::move(fn));
      return handle;
    }
  }
  fn();
  return handle;
}

std::shared_ptr<const void> Context::RawValue(const void* key) const {
  for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    if (s->key == key) {
      return s->value;
    }
  }
  return nullptr;
}

struct context_detail::Access {
  static const std::shared_ptr<Context::State>& StateOf(const Context& ctx) { return ctx.state_; }
  static Context Make(std::shared_ptr<Context::State> state) { return Context(std::move(state)); }
};

namespace {

// A cancellable child of parent. It is complete (deadline, timer entry) before it is linked to
// the parent, since from then on the parent's end may reach it from another thread.
std::pair<Context, std::shared_ptr<CancelState>> NewCancellable(
    const Context& parent, std::optional<Clock::time_point> own_deadline) {
  auto state = std::make_shared<Context::State>();
  state->parent = context_detail::Access::StateOf(parent);
  const std::shared_ptr<CancelState>& parent_cancel = state->parent->cancel;
  auto cs = std::make_shared<CancelState>();
  state->cancel = cs;
  cs->deadline = own_deadline;
  const bool inherited = parent_cancel && parent_cancel->deadline &&
                         (!own_deadline || *parent_cancel->deadline <= *own_deadline);
  if (inherited) {
    // The parent's end at that deadline reaches this context through the link below.
    cs->deadline = parent_cancel->deadline;
  } else if (own_deadline && Clock::now() < *own_deadline) {
    cs->timer_key = DeadlineTimer::NewKey();
    DeadlineTimer::Get().Add(*own_deadline, cs->timer_key, cs);
  }
  if (parent_cancel) {
    std::weak_ptr<CancelState> weak = cs;
    std::weak_ptr<CancelState> weak_parent = parent_cancel;
    cs->parent_link = parent.OnDone([weak, weak_parent] {
      auto child = weak.lock();
      auto from = weak_parent.lock();
      if (child && from) {
        Error err;
        Error cause;
        {
          std::lock_guard lock(from->mu);
          err = from->err;
          cause = from->cause;
        }
        child->Cancel(err, cause);
      }
    });
  }
  cs->CheckDone();
  return {context_detail::Access::Make(std::move(state)), cs};
}

}  // namespace

std::pair<Context, CancelCauseFunc> WithCancelCause(const Context& parent) {
  auto [ctx, cs] = NewCancellable(parent, std::nullopt);
  CancelCauseFunc cancel = [cs](Error cause) {
    cs->Cancel(Error(std::string(kContextCanceled)), std::move(cause));
  };
  return {ctx, cancel};
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto made = WithCancelCause(parent);
  return {made.first, [cancel_cause = made.second] { cancel_cause(Error()); }};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline) {
  auto [ctx, cs] = NewCancellable(parent, deadline);
  CancelFunc cancel = [cs] { cs->Cancel(Error(std::string(kContextCanceled)), Error()); };
  return {ctx, cancel};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

Context WithRawValue(const Context& parent, const void* key, std::shared_ptr<const void> value) {
  auto state = std::make_shared<Context::State>();
  state->parent = parent.state_;
  state->cancel = parent.state_->cancel;
  state->key = key;
  state->value = std::move(value);
  return Context(state);
}

}  // namespace velmora
