#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/base/error.h"

namespace velmora {

// The text of the errors a context reports when it ends.
inline constexpr std::string_view kContextCanceled = "context canceled";
inline constexpr std::string_view kDeadlineExceeded = "context deadline exceeded";

// A key for values stored in a context. Each key object is its own identity:
//   inline const ContextKey<Toggles> kTogglesKey;
template <class T>
struct ContextKey {};

using Clock = std::chrono::steady_clock;

namespace context_detail {
struct Access;  // the constructors of contexts, in context.cpp
// How many contexts wait in the deadline timer: for tests and diagnostics.
size_t PendingDeadlines();
}  // namespace context_detail

// Cancellation, an optional deadline and typed values, passed down every blocking call.
// Copies share state; all operations are thread-safe. Cancelling a context cancels its children.
class Context {
 public:
  // A context that never ends and carries nothing.
  static Context Background();

  // True once cancelled or past the deadline.
  bool Done() const;
  // No error while running; "context canceled" or "context deadline exceeded" once done.
  Error Err() const;
  // The cause given to the cancel function (or Err() when none was given).
  Error Cause() const;
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until done; WaitFor returns false when the timeout passed first.
  void Wait() const;
  bool WaitFor(Clock::duration timeout) const;

  // Runs fn once when the context ends (at once, in this thread, when it already has). The
  // callback runs without any lock of the context held, on the thread that cancels the context or
  // on the deadline timer's thread; asking whether a context is done never runs callbacks, so
  // Done, Err and WaitFor may be called while holding a lock that a callback takes. The returned handle removes it when
  // destroyed, so callbacks never outlive what they capture.
  class Callback {
   public:
    Callback() = default;
    Callback(Callback&&) noexcept;
    Callback& operator=(Callback&&) noexcept;
    ~Callback();
    Callback(const Callback&) = delete;
    Callback& operator=(const Callback&) = delete;

   private:
    friend class Context;
    struct State;
    std::shared_ptr<State> state_;
    uint64_t id_ = 0;
  };
  [[nodiscard]] Callback OnDone(std::function<void()> fn) const;

  template <class T>
  std::shared_ptr<const T> Value(const ContextKey<T>& key) const {
    return std::static_pointer_cast<const T>(RawValue(&key));
  }

  struct State;

 private:
  friend Context WithRawValue(const Context&, const void*, std::shared_ptr<const void>);
  friend struct context_detail::Access;

  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<const void> RawValue(const void* key) const;

  std::shared_ptr<State> state_;
};

using CancelFunc = std::function<void()>;
using CancelCauseFunc = std::function<void(Error)>;

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelCauseFunc> WithCancelCause(const Context& parent);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout);

Context WithRawValue(const Context& parent, const void* key, std::shared_ptr<const void> value);
template <class T>
Context WithValue(const Context& parent, const ContextKey<T>& key, std::shared_ptr<const T> value) {
  return WithRawValue(parent, &key, std::move(value));
}

}  // namespace velmora
