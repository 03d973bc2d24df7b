/*
 * Implements the time functions as a chain: arguments are read as text, parsed into times or
 * durations, combined, and written back as text, a boolean or a cron line. Arguments are handled
 * from left to right and the first failure is returned, so a bad earlier text hides a wrong type
 * further on. Reading goes through TextArg, on which the time and duration readers build. Results
 * that are times leave through Written, which also passes on failures from the step before.
 */
#include <charconv>
#include <string>

#include "jmespath/format.h"
#include "pkg/engine/jmespath/handlers.h"
#include "pkg/engine/jmespath/time_value.h"
#include "platform/base/duration.h"

namespace velmora::pkg::engine::jmespath {
namespace {

namespace jp = velmora::jmespath;
using jp::Value;

Result<std::string> TextArg(std::string_view name, Args args, size_t index) {
  auto v = validateArg(name, args, index, ArgKind::kString);
  if (!v) {
    return Fail(v.error());
  }
  // The text is returned as a string of its own, so it does not depend on the checked value, which
  // ends with this function.
  return v->as_string();
}

// A wrong type and text that does not parse come back through the same Result, so callers need a
// single check.
Result<ZonedTime> getTimeArg(std::string_view name, Args args, size_t index) {
  auto text = TextArg(name, args, index);
  if (!text) {
    return Fail(text.error());
  }
  return ParseRFC3339(*text);
}

Result<Duration> getDurationArg(std::string_view name, Args args, size_t index) {
  auto text = TextArg(name, args, index);
  if (!text) {
    return Fail(text.error());
  }
  return ParseDuration(*text);
}

// Takes a Result so that a parse can be handed over directly and its failure passes through.
// Formatting can fail as well, hence the second check.
HandlerResult Written(const Result<ZonedTime>& t) {
  if (!t) {
    return Fail(t.error());
  }
  auto text = FormatRFC3339(*t);
  if (!text) {
    return Fail(text.error());
  }
  return Value(std::move(*text));
}

// A signed 64-bit decimal: an optional sign and digits.
Result<int64_t> ParseInt(std::string_view text) {
  std::string_view digits = text;
  // from_chars accepts a leading minus but not a plus, so the plus is removed beforehand.
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
  }
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // Syntax is judged before range. Twenty nines are read to the end and pass on to the range
  // error, while the same digits followed by "x" stop early and count as bad syntax. The last
  // clause refuses "+-5", which would read as -5 once the plus is gone; the empty test comes first
  // so that both index reads are valid.
  if (digits.empty() || end != digits.data() + digits.size() ||
      (ec != std::errc() && ec != std::errc::result_out_of_range) ||
      (digits[0] == '-' && text[0] == '+')) {
    return Fail(
        Error(fmt::format("strconv.ParseInt: parsing {}: invalid syntax", jp::QuoteString(text))));
  }
  if (ec == std::errc::result_out_of_range) {
    return Fail(Error(
        fmt::format("strconv.ParseInt: parsing {}: value out of range", jp::QuoteString(text))));
  }
  return v;
}

// True for an optional sign and digits that also fit into 64 bits, so "9223372036854775808", one
// above the maximum, is not an integer here.
bool IsInteger(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('+') || digits.starts_with('-')) {
    digits.remove_prefix(1);
  }
  return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos &&
         ParseInt(text).has_value();
}

}  // namespace

HandlerResult jpTimeSince(Args args, const ExpRefContext*) {
  constexpr std::string_view name = "time_since";
  auto layout = TextArg(name, args, 0);
  if (!layout) {
    return Fail(layout.error());
  }
  // An empty layout reads RFC 3339 text.
  const auto read = [&](std::string_view value) {
    return layout->empty() ? ParseRFC3339(value) : ParseTime(*layout, value);
  };
  auto start_text = TextArg(name, args, 1);
  if (!start_text) {
    return Fail(start_text.error());
  }
  auto start = read(*start_text);
  if (!start) {
    return Fail(start.error());
  }
  auto end_text = TextArg(name, args, 2);
  if (!end_text) {
    return Fail(end_text.error());
  }
  // The current time stands unless an end is given; empty text means until now. The argument
  // itself must still be present and a string.
  ZonedTime end = Now();
  if (!end_text->empty()) {
    auto parsed = read(*end_text);
    if (!parsed) {
      return Fail(parsed.error());
    }
    end = *parsed;
  }
  // End minus start, so a start that lies after the end gives a negative duration.
  return Value(FormatDuration(Sub(end, *start)));
}

HandlerResult jpTimeNow(Args, const ExpRefContext*) { return Written(Now().InLocal()); }

HandlerResult jpTimeNowUtc(Args, const ExpRefContext*) { return Written(Now()); }

HandlerResult jpTimeToCron(Args args, const ExpRefContext*) {
  auto t = getTimeArg("time_to_cron", args, 0);
  if (!t) {
    return Fail(t.error());
  }
  // The five cron fields have no room for seconds or a year, so times within the same minute give
  // the same line.
  const Clock c = ClockOf(*t);
  return Value(fmt::format("{} {} {} {} {}", c.minute, c.hour, c.day, c.month, c.weekday));
}

HandlerResult jpTimeAdd(Args args, const ExpRefContext*) {
  auto t = getTimeArg("time_add", args, 0);
  if (!t) {
    return Fail(t.error());
  }
  auto d = getDurationArg("time_add", args, 1);
  if (!d) {
    return Fail(d.error());
  }
  return Written(AddDuration(*t, *d));
}

HandlerResult jpTimeParse(Args args, const ExpRefContext*) {
  auto layout = TextArg("time_parse", args, 0);
  if (!layout) {
    return Fail(layout.error());
  }
  auto value = TextArg("time_parse", args, 1);
  if (!value) {
    return Fail(value.error());
  }
  // An integer layout only selects this branch and its value is not used: "123" and "2006" both
  // make the second argument a whole number of seconds. Other layouts go to ParseTime.
  if (IsInteger(*layout)) {
    auto seconds = ParseInt(*value);
    if (!seconds) {
      return Fail(seconds.error());
    }
    ZonedTime t;
    t.seconds = *seconds;
    return Written(t);
  }
  return Written(ParseTime(*layout, *value));
}

// Differs from jpTimeParse in having no integer branch, so a layout of digits is used as a layout.
// Errors carry the name time_parse in both.
HandlerResult jpTimeParseLayout(Args args, const ExpRefContext*) {
  auto layout = TextArg("time_parse", args, 0);
  if (!layout) {
    return Fail(layout.error());
  }
  auto value = TextArg("time_parse", args, 1);
  if (!value) {
    return Fail(value.error());
  }
  return Written(ParseTime(*layout, *value));
}

HandlerResult jpTimeUtc(Args args, const ExpRefContext*) {
  auto t = getTimeArg("time_utc", args, 0);
  if (!t) {
    return Fail(t.error());
  }
  return Written(t->InUTC());
}

HandlerResult jpTimeDiff(Args args, const ExpRefContext*) {
  auto start = getTimeArg("time_diff", args, 0);
  if (!start) {
    return Fail(start.error());
  }
  auto end = getTimeArg("time_diff", args, 1);
  if (!end) {
    return Fail(end.error());
  }
  // The second time minus the first, so the result is positive when the arguments are in order.
  return Value(FormatDuration(Sub(*end, *start)));
}

HandlerResult jpTimeBefore(Args args, const ExpRefContext*) {
  auto a = getTimeArg("time_before", args, 0);
  if (!a) {
    return Fail(a.error());
  }
  auto b = getTimeArg("time_before", args, 1);
  if (!b) {
    return Fail(b.error());
  }
  // Strictly earlier: two equal instants give false here and in time_after alike.
  return Value(CompareInstants(*a, *b) < 0);
}

HandlerResult jpTimeAfter(Args args, const ExpRefContext*) {
  auto a = getTimeArg("time_after", args, 0);
  if (!a) {
    return Fail(a.error());
  }
  auto b = getTimeArg("time_after", args, 1);
  if (!b) {
    return Fail(b.error());
  }
  return Value(CompareInstants(*a, *b) > 0);
}

HandlerResult jpTimeBetween(Args args, const ExpRefContext*) {
  ZonedTime times[3];
  // All three times are parsed before any comparison, so a malformed last argument is an error
  // even if the first comparison alone would give false.
  for (size_t i = 0; i < 3; ++i) {
    auto t = getTimeArg("time_between", args, i);
    if (!t) {
      return Fail(t.error());
    }
    times[i] = std::move(*t);
  }
  // The first time is tested against the other two, start and then end. Both bounds are excluded,
  // so a time equal to either one is not between them.
  return Value(CompareInstants(times[0], times[1]) > 0 && CompareInstants(times[0], times[2]) < 0);
}

HandlerResult jpTimeTruncate(Args args, const ExpRefContext*) {
  auto t = getTimeArg("time_truncate", args, 0);
  if (!t) {
    return Fail(t.error());
  }
  auto d = getDurationArg("time_truncate", args, 1);
  if (!d) {
    return Fail(d.error());
  }
  // The duration is handed on without a range check, so what a zero or negative one does is
  // settled in Truncate.
  return Written(Truncate(*t, *d));
}

}  // namespace velmora::pkg::engine::jmespath
