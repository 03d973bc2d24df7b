#pragma once

#include <fmt/core.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <exception>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/base/duration.h"
#include "platform/base/error.h"

namespace velmora::pkg::logging {

namespace detail {
// The process-wide threshold, a library level (info = 1, each deeper verbosity one lower);
// nothing informational passes before Setup.
inline constexpr int kNothingPasses = INT_MAX;
extern std::atomic<int> threshold;
}  // namespace detail

// Text a message was raised with, and where: the call site is taken implicitly, so text output
// can show the caller's file and line.
struct Message {
  template <class S>
    requires std::is_convertible_v<const S&, std::string_view>
  Message(const S& text, std::source_location where = std::source_location::current())
      : text(text), where(where) {}
  std::string_view text;
  std::source_location where;
};

// Raw JSON text written as is in "json" output (and verbatim in "text" output).
struct RawJSON {
  std::string text;
};

// One value of a key-value pair.
class Value {
 public:
  using Storage = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string,
                               std::vector<std::string>, RawJSON>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(const char* s) : v_(std::string(s == nullptr ? "" : s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::vector<std::string> list) : v_(std::move(list)) {}
  Value(RawJSON raw) : v_(std::move(raw)) {}
  Value(const Error& err) : v_(err ? err.message() : std::string()) {}
  template <class Rep, class Period>
  Value(std::chrono::duration<Rep, Period> d)
      : v_(FormatDuration(std::chrono::duration_cast<Duration>(d))) {}
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>)
  Value(T n) : v_(static_cast<int64_t>(n)) {}
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>)
  Value(T n) : v_(static_cast<uint64_t>(n)) {}
  template <class T>
    requires std::is_floating_point_v<T>
  Value(T n) : v_(static_cast<double>(n)) {}

  const Storage& storage() const { return v_; }

 private:
  Storage v_;
};

// A named logger at a verbosity. Loggers are cheap values; they hold no sink themselves but write
// through the process-wide sink current at the moment of the call, so a logger taken before
// Setup writes through the configured sink afterwards (and discards what it logs before).
class Logger {
 public:
  Logger() = default;

  // This logger with one more name component ("a" then "b" is written as "a/b").
  Logger WithName(std::string_view name) const;
  // This logger at verbosity V(level) added to its own.
  Logger V(int level) const;
  // This logger with pairs added to every message it writes.
  template <class... KV>
  Logger WithValues(KV&&... kv) const {
    return WithValuesImpl({Value(std::forward<KV>(kv))...});
  }

  // Whether an informational message of this logger would be written now.
  bool Enabled() const {
    return 1 - verbosity_ >= detail::threshold.load(std::memory_order_relaxed);
  }

  // An informational message at this logger's verbosity with key-value pairs. When filtered out
  // it costs a load and a branch: the pairs are not built.
  template <class... KV>
  void Info(Message msg, KV&&... kv) const {
    if (Enabled()) {
      InfoImpl(msg, {Value(std::forward<KV>(kv))...});
    }
  }
  // An error message; never filtered.
  template <class... KV>
  void Error(const velmora::Error& err, Message msg, KV&&... kv) const {
    ErrorImpl(err, msg, {Value(std::forward<KV>(kv))...});
  }

  const std::string& name() const;
  int verbosity() const { return verbosity_; }

 private:
  struct Node;
  Logger WithValuesImpl(std::initializer_list<Value> kv) const;
  void InfoImpl(const Message& msg, std::initializer_list<Value> kv) const;
  void ErrorImpl(const velmora::Error& err, const Message& msg,
                 std::initializer_list<Value> kv) const;

  std::shared_ptr<const Node> node_;
  int verbosity_ = 0;
};

// The process-wide logger (unnamed, V(0)).
Logger Log();
// The process-wide logger with the name appended.
Logger WithName(std::string_view name);
// WithName(name), one verbosity level deeper: its V(n) messages are written at V(n+1).
Logger ControllerLogger(std::string_view name);
// The process-wide logger at verbosity V(level).
Logger V(int level);
// An error through the process-wide logger; the caller of Error is the reported caller.
template <class... KV>
void Error(const velmora::Error& err, Message msg, KV&&... kv) {
  Log().Error(err, msg, std::forward<KV>(kv)...);
}

// Configures the process-wide logger once, at start-up. format: "json" or "text" (exact);
// ts_format: the timestamp keyword of text output; verbosity: the V level written (negative
// counts as 0); no_color: true turns colour off in text output. An unknown format returns
// "log format not recognized, pass `text` for text mode or `json` to enable JSON logging".
velmora::Error Setup(std::string_view format, std::string_view ts_format, int verbosity,
                     bool no_color);

// Writes everything buffered by the sink (called by the process-exit path).
void Flush();

// A byte-stream writer that logs each write as one informational message (one trailing newline
// removed) at the logger's own verbosity.
class WriterAdapter {
 public:
  explicit WriterAdapter(Logger logger) : logger_(std::move(logger)) {}
  // Returns the full byte count; never fails.
  size_t Write(std::string_view bytes);

 private:
  Logger logger_;
};

// A standard line logger (lines prefixed "YYYY/MM/DD HH:MM:SS " in local time) whose output goes
// through a WriterAdapter over logger; for the error logs of HTTP servers.
class StdLogger {
 public:
  explicit StdLogger(Logger logger) : adapter_(std::move(logger)) {}
  void Print(std::string_view line);
  template <class... Args>
  void Printf(fmt::format_string<Args...> format, Args&&... args) {
    Print(fmt::format(format, std::forward<Args>(args)...));
  }
  // The line an HTTP server logs when a handler for path threw: "http: panic serving <path>",
  // followed by ": <what>" for a standard exception.
  void PrintPanic(std::string_view path, std::exception_ptr thrown);

 private:
  WriterAdapter adapter_;
};

}  // namespace velmora::pkg::logging
