#include "pkg/logging/sink.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <iterator>
#include <thread>

#include "platform/base/json_writer.h"

namespace velmora::pkg::logging {

namespace {

// An exiting process waits at most this long for a line another thread is writing.
constexpr auto kFlushWait = std::chrono::seconds(1);

void WriteStderr(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;  // logging never fails its caller
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

std::string_view JSONLevel(int level, std::string& scratch) {
  switch (level) {
    case kErrorLevel:
      return "error";
    case kInfoLevel:
      return "info";
    case 0:
      return "debug";
    case -1:
      return "trace";
    default:
      scratch = std::to_string(level);
      return scratch;
  }
}

struct TextLevel {
  std::string text;
  const char* color;  // ANSI SGR parameters
};

TextLevel ConsoleLevel(int level) {
  switch (level) {
    case kErrorLevel:
      return {"ERR", "1;31"};
    case kInfoLevel:
      return {"INF", "32"};
    case 0:
      return {"DBG", "33"};
    case -1:
      return {"TRC", "35"};
    default:
      return {fmt::format("{:>3}", level), "35"};
  }
}

// Non-finite doubles have no JSON number form; they are written as the strings "NaN",
// "+Inf" and "-Inf" so that the line stays valid JSON.
std::string_view NonFiniteText(double d) {
  if (std::isnan(d)) {
    return "NaN";
  }
  return d > 0 ? "+Inf" : "-Inf";
}

void AppendJSONValue(std::string& out, const Value& value) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, int64_t>) {
          velmora::AppendJSONInteger(out, v);
        } else if constexpr (std::is_same_v<T, uint64_t>) {
          velmora::AppendJSONUnsigned(out, v);
        } else if constexpr (std::is_same_v<T, double>) {
          if (!std::isfinite(v)) {
            velmora::AppendJSONString(out, NonFiniteText(v));
          } else {
            (void)velmora::AppendJSONNumber(out, v);
          }
        } else if constexpr (std::is_same_v<T, std::string>) {
          velmora::AppendJSONString(out, v);
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          out += '[';
          for (size_t i = 0; i < v.size(); ++i) {
            if (i > 0) {
              out += ',';
            }
            velmora::AppendJSONString(out, v[i]);
          }
          out += ']';
        } else {
          // Raw JSON goes out verbatim; an empty one would break the line's syntax.
          out += v.text.empty() ? std::string_view("null") : std::string_view(v.text);
        }
      },
      value.storage());
}

// Console text: control characters escaped so that a message stays on its one line.
void AppendEscaped(std::string& out, std::string_view text, bool quote_specials) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (u < 0x20 || u == 0x7f) {
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", u);
    } else if (quote_specials && (c == '"' || c == '\\')) {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
}

bool NeedsQuotes(std::string_view text) {
  if (text.empty()) {
    return true;
  }
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f || c == '"' || c == '\\' || c == '=') {
      return true;
    }
  }
  return false;
}

void AppendTextString(std::string& out, std::string_view text) {
  if (!NeedsQuotes(text)) {
    out += text;
    return;
  }
  out += '"';
  AppendEscaped(out, text, /*quote_specials=*/true);
  out += '"';
}

void AppendTextValue(std::string& out, const Value& value) {
  if (const auto* s = std::get_if<std::string>(&value.storage())) {
    AppendTextString(out, *s);
    return;
  }
  if (const auto* d = std::get_if<double>(&value.storage()); d != nullptr && !std::isfinite(*d)) {
    out += NonFiniteText(*d);
    return;
  }
  AppendJSONValue(out, value);
}

// Keys are normally strings; any other value is keyed by its text.
std::string KeyText(const Value& key) {
  if (const auto* s = std::get_if<std::string>(&key.storage())) {
    return *s;
  }
  std::string text;
  AppendTextValue(text, key);
  return text;
}

// A JSON reader keeps one value per key, so a pair named like a field the record itself wrote
// ("time" of a build, say) would shadow it; such a pair is written as "fields.<key>".
std::string JSONKey(std::string key, bool named, bool has_v, bool has_error) {
  const bool own = key == "level" || key == "time" || key == "message" ||
                   (named && key == "logger") || (has_v && key == "v") ||
                   (has_error && key == "error");
  return own ? "fields." + key : key;
}

// Calls fn(key, value) for each pair; a lone trailing key gets a null value.
template <class Fn>
void ForEachPair(std::span<const Value> kv, Fn&& fn) {
  static const Value kMissing;
  for (size_t i = 0; i < kv.size(); i += 2) {
    fn(kv[i], i + 1 < kv.size() ? kv[i + 1] : kMissing);
  }
}

// Sources compiled from a build folder inside the checkout are named relative to it
// ("../../pkg/x.cpp"); callers read better from the repository root.
std::string_view CallerFile(const char* file) {
  std::string_view f(file);
  while (true) {
    if (f.starts_with("../")) {
      f.remove_prefix(3);
    } else if (f.starts_with("./")) {
      f.remove_prefix(2);
    } else {
      return f;
    }
  }
}

}  // namespace

LocalTime Environment::Now() const {
  auto now = this->now ? this->now() : std::chrono::system_clock::now();
  auto secs = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
  return zone ? zone(secs) : ProcessLocalTime(secs);
}

void Sink::Write(const Record& record) {
  std::string line = Render(record, env_.Now());
  Emit(line);
}

void Sink::Emit(std::string_view line) {
  std::lock_guard lock(mu_);
  if (env_.write) {
    env_.write(line);
  } else {
    WriteStderr(line);
  }
}

void Sink::Flush() {
  // Polled rather than a timed lock: exit paths call this rarely, and timed locks are not
  // understood by the thread sanitizer.
  auto deadline = std::chrono::steady_clock::now() + kFlushWait;
  while (!mu_.try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  mu_.unlock();
}

std::string Sink::Render(const Record& record, const LocalTime& time) const {
  std::string out;
  out.reserve(256);
  if (format_ == Format::kJSON) {
    RenderJSON(out, record, time);
  } else {
    RenderText(out, record, time);
  }
  out += '\n';
  return out;
}

void Sink::RenderJSON(std::string& out, const Record& r, const LocalTime& time) const {
  std::string scratch;
  out += R"({"level":)";
  velmora::AppendJSONString(out, JSONLevel(r.level, scratch));
  out += R"(,"time":")";
  AppendRFC3339(out, time);
  out += '"';
  if (!r.name.empty()) {
    out += R"(,"logger":)";
    velmora::AppendJSONString(out, r.name);
  }
  if (r.error == nullptr) {
    out += R"(,"v":)";
    velmora::AppendJSONInteger(out, r.verbosity);
  } else if (*r.error) {
    out += R"(,"error":)";
    velmora::AppendJSONString(out, r.error->message());
  }
  out += R"(,"message":)";
  velmora::AppendJSONString(out, r.message->text);
  const bool named = !r.name.empty();
  const bool has_v = r.error == nullptr;
  const bool has_error = r.error != nullptr && *r.error;
  auto pair = [&](const Value& key, const Value& value) {
    out += ',';
    velmora::AppendJSONString(out, JSONKey(KeyText(key), named, has_v, has_error));
    out += ':';
    AppendJSONValue(out, value);
  };
  ForEachPair(r.context, pair);
  ForEachPair(r.pairs, pair);
  out += '}';
}

void Sink::RenderText(std::string& out, const Record& r, const LocalTime& time) const {
  auto colored = [this, &out](const char* sgr, auto&& append) {
    if (color_) {
      fmt::format_to(std::back_inserter(out), "\x1b[{}m", sgr);
    }
    append();
    if (color_) {
      out += "\x1b[0m";
    }
  };
  colored("90", [&] { AppendTimestamp(out, time, layout_); });
  out += ' ';
  TextLevel level = ConsoleLevel(r.level);
  colored(level.color, [&] { out += level.text; });
  std::string_view file =
      r.message->where.file_name() != nullptr ? CallerFile(r.message->where.file_name()) : "";
  if (!file.empty()) {
    out += ' ';
    colored("1", [&] {
      fmt::format_to(std::back_inserter(out), "{}:{}", file, r.message->where.line());
    });
  }
  out += ' ';
  colored("36", [&] { out += '>'; });
  out += ' ';
  AppendEscaped(out, r.message->text, /*quote_specials=*/false);

  auto field = [&](std::string_view key, const char* sgr, auto&& append_value) {
    out += ' ';
    colored(sgr, [&] {
      out += key;
      out += '=';
    });
    append_value();
  };
  if (!r.name.empty()) {
    field("logger", "36", [&] { AppendTextString(out, r.name); });
  }
  if (r.error == nullptr) {
    field("v", "36", [&] { out += std::to_string(r.verbosity); });
  } else if (*r.error) {
    field("error", "31",
          [&] { colored("31", [&] { AppendTextString(out, r.error->message()); }); });
  }
  auto pair = [&](const Value& key, const Value& value) {
    std::string k = KeyText(key);
    std::string escaped;
    AppendEscaped(escaped, k, /*quote_specials=*/false);
    field(escaped, "36", [&] { AppendTextValue(out, value); });
  };
  ForEachPair(r.context, pair);
  ForEachPair(r.pairs, pair);
}

}  // namespace velmora::pkg::logging
