#include "platform/base/channel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <vector>

namespace velmora {

namespace channel_detail {

// One Select waiting on some channels.
struct Waiter {
  std::condition_variable cv;
  int fired = -1;      // the case that proceeded; guarded by the channel mutex
  bool ok = false;     // guarded by the channel mutex
  bool woken = false;  // context ended; guarded by the channel mutex
};

// A waiting sender or receiver parked on a channel.
struct Parked {
  Waiter* waiter;
  int index;
  void* slot;
  TransferFn transfer;
};

struct Core {
  std::deque<Parked> senders;    // guarded by ChannelMutex()
  std::deque<Parked> receivers;  // guarded by ChannelMutex()
  bool closed = false;           // guarded by ChannelMutex()
};

namespace {

// Channels coordinate tasks rather than carry bulk data, so one mutex for all of them keeps a
// multi-channel select simple and free of lock-order problems.
std::mutex& ChannelMutex() {
  static std::mutex mu;
  return mu;
}

// The first parked peer whose select has not already proceeded on another channel; peers that
// have are dropped on the way.
std::optional<Parked> TakeLive(std::deque<Parked>& queue) {
  while (!queue.empty()) {
    Parked p = queue.front();
    queue.pop_front();
    if (p.waiter->fired < 0) {
      return p;
    }
  }
  return std::nullopt;
}

void Unpark(std::deque<Parked>& queue, const Waiter* waiter) {
  std::erase_if(queue, [&](const Parked& p) { return p.waiter == waiter; });
}

unsigned RandomStart(size_t n) {
  thread_local std::minstd_rand rng(std::random_device{}());
  return n <= 1 ? 0 : static_cast<unsigned>(rng() % n);
}

}  // namespace

std::shared_ptr<Core> NewCore() { return std::make_shared<Core>(); }

void CloseCore(Core& core) {
  std::lock_guard lock(ChannelMutex());
  if (core.closed) {
    return;
  }
  core.closed = true;
  for (auto* queue : {&core.receivers, &core.senders}) {
    for (Parked& p : *queue) {
      if (p.waiter->fired < 0) {
        p.waiter->fired = p.index;
        p.waiter->ok = false;
        p.waiter->cv.notify_one();
      }
    }
    queue->clear();
  }
}

bool IsClosed(const Core& core) {
  std::lock_guard lock(ChannelMutex());
  return core.closed;
}

}  // namespace channel_detail

struct SelectAccess {
  static channel_detail::Core* core(const SelectCase& c) { return c.core_; }
  static SelectCase::Kind kind(const SelectCase& c) { return c.kind_; }
  static void* slot(const SelectCase& c) { return c.slot_; }
  static channel_detail::TransferFn transfer(const SelectCase& c) { return c.transfer_; }
};

SelectResult Select(const Context& ctx, std::initializer_list<SelectCase> cases) {
  using channel_detail::Parked;
  using channel_detail::Waiter;
  using A = SelectAccess;
  const std::vector<SelectCase> arms(cases);
  const size_t n = arms.size();
  auto waiter = std::make_shared<Waiter>();
  Waiter& self = *waiter;

  // Registered before the channel mutex is taken: the callback takes it, and runs at once when
  // the context has already ended. Under the mutex the context is never asked again (that may end
  // it and run callbacks, this one included): the flag and the timed wait below cover it.
  Context::Callback on_done = ctx.OnDone([waiter] {
    std::lock_guard lock(channel_detail::ChannelMutex());
    waiter->woken = true;
    waiter->cv.notify_one();
  });

  std::unique_lock lock(channel_detail::ChannelMutex());

  // A case that can proceed now, tried from a random start so no arm starves.
  const unsigned start = channel_detail::RandomStart(n);
  for (size_t k = 0; k < n; ++k) {
    const int i = static_cast<int>((start + k) % n);
    const SelectCase& arm = arms[i];
    channel_detail::Core& core = *A::core(arm);
    if (A::kind(arm) == SelectCase::Kind::kSend) {
      if (core.closed) {
        return {i, false};
      }
      if (auto live = channel_detail::TakeLive(core.receivers)) {
        Parked r = *live;
        A::transfer(arm)(A::slot(arm), r.slot);
        r.waiter->fired = r.index;
        r.waiter->ok = true;
        r.waiter->cv.notify_one();
        return {i, true};
      }
    } else {
      if (auto live = channel_detail::TakeLive(core.senders)) {
        Parked s = *live;
        s.transfer(s.slot, A::slot(arm));
        s.waiter->fired = s.index;
        s.waiter->ok = true;
        s.waiter->cv.notify_one();
        return {i, true};
      }
      if (core.closed) {
        return {i, false};
      }
    }
  }
  if (self.woken) {
    return {-1, false};
  }

  for (size_t i = 0; i < n; ++i) {
    const SelectCase& arm = arms[i];
    Parked p{&self, static_cast<int>(i), A::slot(arm), A::transfer(arm)};
    auto& queue =
        A::kind(arm) == SelectCase::Kind::kSend ? A::core(arm)->senders : A::core(arm)->receivers;
    queue.push_back(p);
  }
  const auto deadline = ctx.Deadline();
  while (self.fired < 0 && !self.woken) {
    if (deadline) {
      if (self.cv.wait_until(lock, *deadline) == std::cv_status::timeout) {
        break;
      }
    } else {
      self.cv.wait(lock);
    }
  }
  for (const SelectCase& arm : arms) {
    channel_detail::Unpark(A::core(arm)->senders, &self);
    channel_detail::Unpark(A::core(arm)->receivers, &self);
  }
  if (self.fired >= 0) {
    return {self.fired, self.ok};
  }
  return {-1, false};
}

}  // namespace velmora
