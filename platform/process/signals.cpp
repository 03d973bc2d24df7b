#include "platform/process/signals.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace velmora::platform::process {

namespace {

sigset_t TerminationSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// The one thread that takes interrupt and terminate for the whole process.
class Relay {
 public:
  static Relay& Get() {
    static Relay relay;
    return relay;
  }

  // Takes the signals from now on; with nobody listening, a signal ends the process as it would
  // by default.
  void Start() {
    std::lock_guard lock(mu_);
    StartLocked();
  }

  void Watch(CancelCauseFunc cancel, std::shared_ptr<std::atomic<bool>> stopped) {
    std::lock_guard lock(mu_);
    listeners_.push_back({std::move(cancel), std::move(stopped)});
    StartLocked();
  }

 private:
  struct Listener {
    CancelCauseFunc cancel;
    std::shared_ptr<std::atomic<bool>> stopped;
  };

  void StartLocked() {
    if (!thread_.joinable()) {
      thread_ = std::jthread([this](std::stop_token stop) { Loop(stop); });
    }
  }

  void Loop(std::stop_token stop) {
    const sigset_t set = TerminationSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    while (!stop.stop_requested()) {
      timespec wait{0, 100 * 1000 * 1000};
      const int sig = sigtimedwait(&set, nullptr, &wait);
      if (sig <= 0) {
        continue;
      }
      // Cancelling runs the contexts' callbacks, which may listen anew (to take a second signal)
      // and so need the lock: they are called with it released.
      std::vector<CancelCauseFunc> cancels;
      {
        std::lock_guard lock(mu_);
        std::erase_if(listeners_, [](const Listener& l) { return l.stopped->load(); });
        for (const Listener& l : listeners_) {
          cancels.push_back(l.cancel);
        }
      }
      for (const CancelCauseFunc& cancel : cancels) {
        cancel(Error(sig == SIGINT ? "interrupt" : "terminated"));
      }
      if (cancels.empty()) {
        // Nobody listens any more: the signal does what it does by default.
        signal(sig, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        raise(sig);
      }
    }
  }

  std::mutex mu_;
  std::vector<Listener> listeners_;  // guarded by mu_
  std::jthread thread_;              // guarded by mu_
};

}  // namespace

void BlockTerminationSignals() {
  const sigset_t set = TerminationSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  Relay::Get().Start();
}

std::pair<Context, std::function<void()>> NotifyContext(const Context& parent) {
  const sigset_t set = TerminationSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  auto [ctx, cancel] = WithCancelCause(parent);
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  Relay::Get().Watch(
      [cancel, stopped](Error cause) {
        if (!stopped->load()) {
          cancel(std::move(cause));
        }
      },
      stopped);
  auto stop = [cancel, stopped] {
    stopped->store(true);
    cancel(Error());
  };
  return {ctx, stop};
}

}  // namespace velmora::platform::process
