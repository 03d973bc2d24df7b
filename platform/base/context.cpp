#include "platform/base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace velmora {

namespace {

// The cancellation state of one cancellable context; value-only children share their parent's.
struct CancelState : std::enable_shared_from_this<CancelState> {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;                                    // guarded by mu
  Error err;                                            // guarded by mu
  Error cause;                                          // guarded by mu
  std::map<uint64_t, std::function<void()>> callbacks;  // guarded by mu
  uint64_t next_id = 1;                                 // guarded by mu
  bool fired = false;                                   // every callback has run; guarded by mu
  std::thread::id firing_thread;                        // guarded by mu
  std::optional<Clock::time_point> deadline;            // written once before sharing
  Context::Callback parent_link;                        // written once before sharing

  void Cancel(Error e, Error c) {
    std::map<uint64_t, std::function<void()>> fire;
    {
      std::lock_guard lock(mu);
      if (done) {
        return;
      }
      done = true;
      err = std::move(e);
      cause = c ? std::move(c) : err;
      fire.swap(callbacks);
      firing_thread = std::this_thread::get_id();
    }
    cv.notify_all();
    for (auto& [id, fn] : fire) {
      fn();
    }
    {
      std::lock_guard lock(mu);
      fired = true;
    }
    cv.notify_all();
  }

  // Fires the deadline when it has passed; true when done.
  bool CheckDone() {
    {
      std::lock_guard lock(mu);
      if (done) {
        return true;
      }
    }
    if (deadline && Clock::now() >= *deadline) {
      Cancel(Error(std::string(kDeadlineExceeded)), Error());
      return true;
    }
    return false;
  }
};

// One thread that fires the deadlines of contexts nobody polls.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer timer;
    return timer;
  }

  void Add(Clock::time_point when, std::weak_ptr<CancelState> state) {
    std::lock_guard lock(mu_);
    if (!thread_.joinable()) {
      thread_ = std::jthread([this](std::stop_token stop) { Loop(stop); });
    }
    pending_.emplace(when, std::move(state));
    cv_.notify_all();
  }

 private:
  void Loop(std::stop_token stop) {
    std::unique_lock lock(mu_);
    while (!stop.stop_requested()) {
      if (pending_.empty()) {
        cv_.wait(lock, stop, [&] { return !pending_.empty(); });
        continue;
      }
      auto first = pending_.begin();
      if (Clock::now() < first->first) {
        cv_.wait_until(lock, stop, first->first,
                       [&] { return !pending_.empty() && pending_.begin()->first < first->first; });
        continue;
      }
      std::weak_ptr<CancelState> weak = std::move(first->second);
      pending_.erase(first);
      lock.unlock();
      if (auto state = weak.lock()) {
        state->CheckDone();
      }
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::multimap<Clock::time_point, std::weak_ptr<CancelState>> pending_;  // guarded by mu_
  std::jthread thread_;                                                   // guarded by mu_
};

}  // namespace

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
    if (owner->done && owner->firing_thread != std::this_thread::get_id()) {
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

namespace {

std::shared_ptr<CancelState> NewCancelState(const std::shared_ptr<CancelState>& parent,
                                            std::optional<Clock::time_point> deadline) {
  auto cs = std::make_shared<CancelState>();
  if (parent && parent->deadline && (!deadline || *parent->deadline < *deadline)) {
    deadline = parent->deadline;
  }
  cs->deadline = deadline;
  return cs;
}

}  // namespace

std::pair<Context, CancelCauseFunc> WithCancelCause(const Context& parent) {
  auto state = std::make_shared<Context::State>();
  state->parent = parent.state_;
  const auto& parent_cancel = parent.state_->cancel;
  auto cs = NewCancelState(parent_cancel, std::nullopt);
  state->cancel = cs;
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
  CancelCauseFunc cancel = [cs](Error cause) {
    cs->Cancel(Error(std::string(kContextCanceled)), std::move(cause));
  };
  return {Context(state), cancel};
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto made = WithCancelCause(parent);
  return {made.first, [cancel_cause = made.second] { cancel_cause(Error()); }};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline) {
  auto [ctx, cancel] = WithCancel(parent);
  CancelState& cs = *ctx.state_->cancel;
  if (!cs.deadline || deadline < *cs.deadline) {
    cs.deadline = deadline;
  }
  if (!cs.CheckDone()) {
    DeadlineTimer::Get().Add(*cs.deadline, ctx.state_->cancel);
  }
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
