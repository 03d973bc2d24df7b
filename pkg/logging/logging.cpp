/*
 * Keeps the process-wide sink and threshold and turns log calls into records for that sink. An
 * informational call is checked against the threshold, then loads the sink, fills a Record and has
 * it written; an error skips the threshold. Loggers derived with a name, pairs or verbosity are
 * new values that leave their source unchanged. The writer classes feed text lines into the same
 * path.
 */
#include "pkg/logging/logging.h"

#include <algorithm>
#include <ctime>
#include <mutex>

#include "pkg/logging/sink.h"
#include "platform/base/exit.h"

namespace velmora::pkg::logging {

namespace detail {
std::atomic<int> threshold{kNothingPasses};
}  // namespace detail

// Not changed once a Logger holds it, so copies of a logger can share one node across threads
// without a lock.
struct Logger::Node {
  std::string name;
  std::vector<Value> values;
};

namespace {

// Deep enough for any real use, far from overflowing 1 - verbosity.
constexpr int kMaxVerbosity = 1 << 20;

struct State {
  std::mutex mu;
  Environment env;  // guarded by mu
  // Read by every message; replaced by Setup (and by tests).
  std::atomic<std::shared_ptr<Sink>> sink;
};

// Never destroyed: threads may still log while the process exits.
State& GlobalState() {
  static State* state = new State;
  return *state;
}

const std::string kNoName;

}  // namespace

void SetEnvironment(Environment env) {
  State& s = GlobalState();
  std::lock_guard lock(s.mu);
  s.env = std::move(env);
}

Environment CurrentEnvironment() {
  State& s = GlobalState();
  std::lock_guard lock(s.mu);
  return s.env;
}

void ResetLogger() {
  // The threshold goes first, so new informational calls stop early; a call already past it finds
  // a null sink and returns. Errors are dropped too until the next Setup.
  detail::threshold.store(detail::kNothingPasses);
  GlobalState().sink.store(nullptr);
}

Logger Logger::WithName(std::string_view name) const {
  auto node = node_ ? std::make_shared<Node>(*node_) : std::make_shared<Node>();
  if (node->name.empty()) {
    node->name = name;
  } else {
    node->name.reserve(node->name.size() + 1 + name.size());
    node->name += '/';
    node->name += name;
  }
  Logger out = *this;
  out.node_ = std::move(node);
  return out;
}

Logger Logger::V(int level) const {
  Logger out = *this;
  // A negative level counts as 0. Both addends are at most 1 << 20, so the sum fits an int before
  // the outer min caps it.
  out.verbosity_ = std::min(verbosity_ + std::clamp(level, 0, kMaxVerbosity), kMaxVerbosity);
  return out;
}

Logger Logger::WithValuesImpl(std::initializer_list<Value> kv) const {
  auto node = node_ ? std::make_shared<Node>(*node_) : std::make_shared<Node>();
  node->values.insert(node->values.end(), kv.begin(), kv.end());
  Logger out = *this;
  out.node_ = std::move(node);
  return out;
}

const std::string& Logger::name() const { return node_ ? node_->name : kNoName; }

void Logger::InfoImpl(const Message& msg, std::initializer_list<Value> kv) const {
  // This copy keeps the sink alive through Write even if Setup or ResetLogger replaces it
  // meanwhile.
  std::shared_ptr<Sink> sink = GlobalState().sink.load();
  if (!sink) {
    return;
  }
  Record record;
  record.level = kInfoLevel - verbosity_;
  record.verbosity = verbosity_;
  record.name = name();
  record.message = &msg;
  if (node_) {
    record.context = node_->values;
  }
  // The pairs are a view of the caller's temporary list and the message is a pointer, so the
  // record is valid only until this call returns.
  record.pairs = std::span<const Value>(kv.begin(), kv.size());
  sink->Write(record);
}

void Logger::ErrorImpl(const velmora::Error& err, const Message& msg,
                       std::initializer_list<Value> kv) const {
  std::shared_ptr<Sink> sink = GlobalState().sink.load();
  if (!sink) {
    return;
  }
  Record record;
  record.level = kErrorLevel;
  record.error = &err;
  record.name = name();
  record.message = &msg;
  if (node_) {
    record.context = node_->values;
  }
  record.pairs = std::span<const Value>(kv.begin(), kv.size());
  sink->Write(record);
}

Logger Log() { return Logger(); }

Logger WithName(std::string_view name) { return Log().WithName(name); }

Logger ControllerLogger(std::string_view name) { return WithName(name).V(1); }

Logger V(int level) { return Log().V(level); }

velmora::Error Setup(std::string_view format, std::string_view ts_format, int verbosity,
                     bool no_color) {
  // 1 - verbosity cannot overflow once verbosity is not negative.
  int threshold = std::max(1 - std::max(verbosity, 0), kLowestLevel);
  // Stored before the format is checked, so an unknown format changes the threshold but leaves the
  // sink as it was.
  detail::threshold.store(threshold);

  Format kind;
  if (format == "json") {
    kind = Format::kJSON;
  } else if (format == "text") {
    kind = Format::kText;
  } else {
    return velmora::Error(
        "log format not recognized, pass `text` for text mode or `json` to enable JSON logging");
  }
  tzset();
  GlobalState().sink.store(std::make_shared<Sink>(kind, ResolveTimestampFormat(ts_format),
                                                  !no_color, CurrentEnvironment()));
  // A repeated Setup adds no second hook. Flush looks up the sink when it runs, so the one hook
  // serves later sinks too.
  static std::once_flag registered;
  std::call_once(registered, [] { velmora::RegisterExitFlush(&Flush); });
  return {};
}

void Flush() {
  if (std::shared_ptr<Sink> sink = GlobalState().sink.load()) {
    sink->Flush();
  }
}

size_t WriterAdapter::Write(std::string_view bytes) {
  std::string_view text = bytes;
  if (text.ends_with('\n')) {
    text.remove_suffix(1);
  }
  // The call site recorded for the message is this line, not the code that called Write.
  logger_.Info(Message(text));
  return bytes.size();
}

void StdLogger::Print(std::string_view line) {
  std::string out;
  out.reserve(20 + line.size() + 1);
  AppendDateTime(out, CurrentEnvironment().Now());
  out += ' ';
  out += line;
  if (!out.ends_with('\n')) {
    out += '\n';
  }
  adapter_.Write(out);
}

// Rethrows to find out the type, as an exception_ptr cannot be inspected directly. It must hold an
// exception, since rethrowing a null one is undefined.
void StdLogger::PrintPanic(std::string_view path, std::exception_ptr thrown) {
  try {
    std::rethrow_exception(std::move(thrown));
  } catch (const std::exception& e) {
    Printf("http: panic serving {}: {}", path, e.what());
  } catch (...) {
    Printf("http: panic serving {}", path);
  }
}

}  // namespace velmora::pkg::logging
