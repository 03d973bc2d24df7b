#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "pkg/logging/logging.h"
#include "pkg/logging/timestamp.h"

namespace velmora::pkg::logging {

// Where a sink writes and how it reads the time; the default is standard error, the system
// clock and the process's zone. Tests replace them.
struct Environment {
  std::function<void(std::string_view)> write;                 // empty: standard error
  std::function<std::chrono::system_clock::time_point()> now;  // empty: system clock
  ZoneFunc zone;                                               // empty: the process's zone

  LocalTime Now() const;
};

// Library levels: info = 1, debug = 0, trace = -1, each deeper verbosity one lower.
inline constexpr int kErrorLevel = 3;
inline constexpr int kInfoLevel = 1;
inline constexpr int kLowestLevel = -128;

enum class Format { kJSON, kText };

// One message on its way to the sink.
struct Record {
  int level = kInfoLevel;
  int verbosity = 0;                      // written as "v" for informational messages
  const velmora::Error* error = nullptr;  // set for error messages
  std::string_view name;
  const Message* message = nullptr;
  std::span<const Value> context;  // pairs of the logger (WithValues)
  std::span<const Value> pairs;    // pairs of the call
};

// Formats records and writes each as one whole line with one write.
class Sink {
 public:
  Sink(Format format, TimestampLayout layout, bool color, Environment env)
      : format_(format), layout_(layout), color_(color), env_(std::move(env)) {}

  void Write(const Record& record);
  // Waits (bounded) for a write in progress, so that an exiting process keeps whole lines.
  void Flush();

  // The line a record becomes, with its newline.
  std::string Render(const Record& record, const LocalTime& time) const;

 private:
  void RenderJSON(std::string& out, const Record& record, const LocalTime& time) const;
  void RenderText(std::string& out, const Record& record, const LocalTime& time) const;
  void Emit(std::string_view line);

  const Format format_;
  const TimestampLayout layout_;
  const bool color_;
  const Environment env_;
  std::mutex mu_;  // guards the output stream: one line at a time
};

}  // namespace velmora::pkg::logging

namespace velmora::pkg::logging {

// The output, clock and zone the next Setup builds its sink with.
void SetEnvironment(Environment env);
Environment CurrentEnvironment();
// Back to the state before Setup: no sink, nothing informational passes.
void ResetLogger();

}  // namespace velmora::pkg::logging
