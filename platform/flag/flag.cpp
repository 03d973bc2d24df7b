/*
 * Parses command lines into variables owned by the caller and builds the usage text. Each
 * registration wraps a target in a Value and files it in formal_ under its name; parsing takes
 * arguments off the front of args_, looks the name up there, lets the Value convert the text and
 * notes the name in actual_. What remains in args_ are the positional arguments. A process-wide
 * set works on the arguments that SetProcessArgs stored, so that call has to come before
 * ParseCommandLine.
 */
#include "platform/flag/flag.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <sstream>
#include <utility>

#include "platform/base/exit.h"

namespace velmora::platform::flag {
namespace {

// The texts the parser shows after "invalid value ... :"; they name the kind of failure only,
// the offending text is already quoted by the caller.
constexpr std::string_view kParseError = "parse error";
constexpr std::string_view kRangeError = "value out of range";

// Changes ASCII letters only and ignores the locale, so number syntax is the same everywhere.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Letters count on from 10 whatever the base, and the final comparison rejects those too large:
// 'f' is 15 and passes for base 16, 'g' is 16 and does not.
bool IsDigitOfBase(char c, int base) {
  int d;
  if (c >= '0' && c <= '9') {
    d = c - '0';
  } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
    d = Lower(c) - 'a' + 10;
  } else {
    return false;
  }
  return d < base;
}

// Underscores may only separate digits (or follow a base prefix), as in source-code literals.
bool UnderscoreOK(std::string_view s) {
  // saw holds the class of the previous character: '^' at the start, '0' for a digit or base
  // prefix, '_' for an underscore, '!' for anything else. An underscore needs '0' before it and
  // must not be followed by '!' or the end. So "1_000" and "0x_ff" pass, while "_1", "1__0", "1_"
  // and "1_.5" fail.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    s.remove_prefix(1);
  }
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    // Only after 0x do the letters a to f count as digits; elsewhere an 'e' is an exponent mark,
    // next to which no underscore may stand.
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') {
        return false;
      }
      saw = '_';
      continue;
    }
    if (saw == '_') {
      return false;
    }
    saw = '!';
  }
  return saw != '_';
}

// Magnitude of an unsigned literal with optional base prefix; false on bad syntax, and range
// reports overflow of 64 bits.
bool ParseMagnitude(std::string_view s, uint64_t& out, bool& range) {
  range = false;
  if (s.empty()) {
    return false;
  }
  std::string_view digits = s;
  int base = 10;
  if (s[0] == '0') {
    if (s.size() >= 2 && Lower(s[1]) == 'x') {
      base = 16;
      digits.remove_prefix(2);
    } else if (s.size() >= 2 && Lower(s[1]) == 'b') {
      base = 2;
      digits.remove_prefix(2);
    } else if (s.size() >= 2 && Lower(s[1]) == 'o') {
      base = 8;
      digits.remove_prefix(2);
    } else {
      // A bare leading zero means octal: "010" is 8, and "08" fails because 8 is no octal digit.
      // "0" alone has no digits left after the prefix and is answered here, before the check for
      // at least one digit would refuse it.
      base = 8;
      digits.remove_prefix(1);
      if (digits.empty()) {
        out = 0;
        return true;
      }
    }
  }
  // Checks the whole text, prefix included, because an underscore directly after the prefix is
  // allowed. Once this has passed, the loop below can simply skip underscores.
  if (!UnderscoreOK(s)) {
    return false;
  }
  uint64_t value = 0;
  bool any = false;
  for (char c : digits) {
    if (c == '_') {
      continue;
    }
    if (!IsDigitOfBase(c, base)) {
      return false;
    }
    any = true;
    uint64_t d = (c >= '0' && c <= '9') ? c - '0' : Lower(c) - 'a' + 10;
    // Tests for overflow before multiplying, as unsigned arithmetic would wrap silently. In base
    // 10 with value 1844674407370955161, the digit 5 still fits and gives the 64-bit maximum; with
    // 6 the limit drops to 1844674407370955160 and range is set.
    if (value > (std::numeric_limits<uint64_t>::max() - d) / base) {
      range = true;
    } else {
      value = value * base + d;
    }
  }
  // Refuses a prefix with nothing behind it, such as "0x".
  if (!any) {
    return false;
  }
  out = value;
  return !range;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) {
      return false;
    }
  }
  return true;
}

// Typed values over caller-owned storage.
class BoolValue final : public Value {
 public:
  explicit BoolValue(bool* p) : p_(p) {}
  std::string String() const override { return *p_ ? "true" : "false"; }
  Error Set(std::string_view text) override {
    // Converts first and stores only on success, so a bad text leaves the target as it was. The
    // other typed values follow the same order.
    auto v = ParseBool(text);
    if (!v) {
      return v.error();
    }
    *p_ = *v;
    return {};
  }
  // With no type word, the usage line shows just the flag's name, matching the way it can be given
  // without a value.
  std::string_view TypeName() const override { return ""; }
  bool IsBool() const override { return true; }
  std::string ZeroText() const override { return "false"; }

 private:
  bool* p_;
};

// Parses at 64 bits and then narrows, so one template serves each integer width. type_ is only a
// view: the text passed in must outlive the value, as the string literals used at registration do.
template <class T>
class IntegerValue final : public Value {
 public:
  IntegerValue(T* p, std::string_view type) : p_(p), type_(type) {}
  std::string String() const override { return fmt::format("{}", *p_); }
  Error Set(std::string_view text) override {
    if constexpr (std::is_signed_v<T>) {
      auto v = ParseInt(text);
      if (!v) {
        return v.error();
      }
      // For int, 2147483648 parses well as 64 bits and is refused here; without this check the
      // cast would store a different number.
      if (*v < std::numeric_limits<T>::min() || *v > std::numeric_limits<T>::max()) {
        return Error(std::string(kRangeError));
      }
      *p_ = static_cast<T>(*v);
    } else {
      auto v = ParseUint(text);
      if (!v) {
        return v.error();
      }
      if (*v > std::numeric_limits<T>::max()) {
        return Error(std::string(kRangeError));
      }
      *p_ = static_cast<T>(*v);
    }
    return {};
  }
  std::string_view TypeName() const override { return type_; }
  std::string ZeroText() const override { return "0"; }

 private:
  T* p_;
  std::string_view type_;
};

class FloatValue final : public Value {
 public:
  explicit FloatValue(double* p) : p_(p) {}
  std::string String() const override { return FormatFloat(*p_); }
  Error Set(std::string_view text) override {
    auto v = ParseFloat(text);
    if (!v) {
      return v.error();
    }
    *p_ = *v;
    return {};
  }
  std::string_view TypeName() const override { return "float"; }
  std::string ZeroText() const override { return "0"; }

 private:
  double* p_;
};

class StringValue final : public Value {
 public:
  explicit StringValue(std::string* p) : p_(p) {}
  std::string String() const override { return *p_; }
  Error Set(std::string_view text) override {
    *p_ = std::string(text);
    return {};
  }
  std::string_view TypeName() const override { return "string"; }
  bool QuoteDefault() const override { return true; }

 private:
  std::string* p_;
};

class DurationValue final : public Value {
 public:
  explicit DurationValue(Duration* p) : p_(p) {}
  std::string String() const override { return FormatDuration(*p_); }
  Error Set(std::string_view text) override {
    auto v = ParseDuration(text);
    if (!v) {
      // The detail in ParseDuration's own error is dropped in favour of the short text used by the
      // other types.
      return Error(std::string(kParseError));
    }
    *p_ = *v;
    return {};
  }
  std::string_view TypeName() const override { return "duration"; }
  std::string ZeroText() const override { return "0s"; }

 private:
  Duration* p_;
};

// Keeps no value: String() is empty both at registration and as zero text, so the usage text shows
// no default. An error from fn_ is passed on as if it were a parse failure.
class FuncValue final : public Value {
 public:
  explicit FuncValue(std::function<Error(std::string_view)> fn) : fn_(std::move(fn)) {}
  std::string String() const override { return ""; }
  Error Set(std::string_view text) override { return fn_(text); }

 private:
  std::function<Error(std::string_view)> fn_;
};

}  // namespace

// Recognises the request by its message text alone, so the comparison also works on a copy of the
// error.
bool IsErrHelp(const Error& err) { return err && err.message() == kErrHelpText; }

Result<bool> ParseBool(std::string_view text) {
  // Matching is exact rather than case-blind: "True" is accepted, "tRUE" is a parse error.
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto t : kTrue) {
    if (text == t) {
      return true;
    }
  }
  for (auto f : kFalse) {
    if (text == f) {
      return false;
    }
  }
  return Fail(Error(std::string(kParseError)));
}

Result<uint64_t> ParseUint(std::string_view text) {
  uint64_t v = 0;
  bool range = false;
  // No sign is stripped here, so "+5" and "-5" both fail as syntax errors: a sign is not a digit.
  if (!ParseMagnitude(text, v, range)) {
    return Fail(Error(std::string(range ? kRangeError : kParseError)));
  }
  return v;
}

Result<int64_t> ParseInt(std::string_view text) {
  bool negative = false;
  std::string_view magnitude = text;
  if (!magnitude.empty() && (magnitude[0] == '+' || magnitude[0] == '-')) {
    negative = magnitude[0] == '-';
    magnitude.remove_prefix(1);
  }
  uint64_t v = 0;
  bool range = false;
  if (!ParseMagnitude(magnitude, v, range)) {
    return Fail(Error(std::string(range ? kRangeError : kParseError)));
  }
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    if (v > kMaxPositive + 1) {
      return Fail(Error(std::string(kRangeError)));
    }
    // The negative range reaches one further than the positive one. A magnitude of 2^63 cannot be
    // held as a positive int64_t and then negated, so the minimum is returned directly.
    return v == kMaxPositive + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
  }
  if (v > kMaxPositive) {
    return Fail(Error(std::string(kRangeError)));
  }
  return static_cast<int64_t>(v);
}

Result<double> ParseFloat(std::string_view text) {
  bool negative = false;
  std::string_view s = text;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Infinity and NaN have to be recognised before the character check below, which would refuse
  // their letters. A sign counts for infinity and is ignored for NaN.
  if (EqualFold(s, "inf") || EqualFold(s, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (EqualFold(s, "nan")) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (s.empty() || !UnderscoreOK(s)) {
    return Fail(Error(std::string(kParseError)));
  }
  // std::from_chars knows no digit separators, so they are taken out once their places have been
  // checked: "1_000.5" is read as "1000.5".
  std::string digits;
  digits.reserve(s.size());
  for (char c : s) {
    if (c != '_') {
      digits.push_back(c);
    }
  }
  auto format = std::chars_format::general;
  std::string_view body = digits;
  if (body.size() >= 2 && body[0] == '0' && Lower(body[1]) == 'x') {
    format = std::chars_format::hex;
    // In hex format std::from_chars expects the text without its 0x; left in, it would read the 0
    // and stop at the x.
    body.remove_prefix(2);
  }
  // Every character must belong to a number; the library would also read "inf" or "nan" here.
  for (char c : body) {
    if (!(IsDigitOfBase(c, format == std::chars_format::hex ? 16 : 10) || c == '.' || c == '+' ||
          c == '-' || Lower(c) == 'e' || Lower(c) == 'p')) {
      return Fail(Error(std::string(kParseError)));
    }
  }
  double v = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v, format);
  if (ec == std::errc::result_out_of_range) {
    return Fail(Error(std::string(kRangeError)));
  }
  // std::from_chars stops at the first character it cannot use and still reports success. For
  // "1.2.3" it reads 1.2 and ptr falls short of the end, which makes the text an error instead of
  // a silently shortened number.
  if (ec != std::errc() || ptr != body.data() + body.size() || body.empty()) {
    return Fail(Error(std::string(kParseError)));
  }
  return negative ? -v : v;
}

std::string FormatFloat(double v) {
  if (std::isnan(v)) {
    return "NaN";
  }
  if (std::isinf(v)) {
    return v > 0 ? "+Inf" : "-Inf";
  }
  char buf[64];
  // Without a precision, std::to_chars gives the fewest digits that read back as v. The scientific
  // layout puts digits and exponent in fixed places, and the code below only moves the decimal
  // point, so no rounding is added.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, end - buf);  // "-d.ddde+XX"
  size_t e = sci.find('e');
  int exp = 0;
  // std::from_chars accepts a minus but no plus, so a '+' is stepped over while a '-' is kept:
  // "e+02" gives 2, "e-04" gives -4.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  std::string_view mantissa = sci.substr(0, e);
  bool negative = !mantissa.empty() && mantissa[0] == '-';
  if (negative) {
    mantissa.remove_prefix(1);
  }
  // The shortest form switches to an exponent below 1e-4 and from 1e+06 on.
  if (exp < -4 || exp >= 6) {
    return std::string(sci);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') {
      digits.push_back(c);
    }
  }
  std::string out = negative ? "-" : "";
  // The three layouts, by example: 0.00015 is "1.5e-04", point is -3, giving "0." + "000" + "15";
  // 100 is "1e+02", point is 3, and the digit "1" is padded with two zeros; 42.5 is "4.25e+01",
  // point is 2, giving "42" + "." + "5".
  int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits;
    out.append(point - digits.size(), '0');
  } else {
    out += digits.substr(0, point);
    out += '.';
    out += digits.substr(point);
  }
  return out;
}

FlagSet::FlagSet(std::string name, ErrorHandling handling)
    : name_(std::move(name)), handling_(handling) {}

std::ostream& FlagSet::Output() const { return out_ != nullptr ? *out_ : std::cerr; }

void FlagSet::Define(std::shared_ptr<Value> value, std::string_view name, std::string_view usage) {
  if (formal_.contains(name)) {
    // Two components claiming one flag is a wiring mistake that no command line can fix.
    std::string where = name_.empty() ? "" : name_ + " ";
    std::fprintf(stderr, "%sflag redefined: %.*s\n", where.c_str(), static_cast<int>(name.size()),
                 name.data());
    std::abort();
  }
  // The default shown in the usage text is whatever the value holds now. That is why the typed
  // forms write def into the target before they call Define; later changes to the target do not
  // alter it.
  Flag flag{std::string(name), std::string(usage), value, value->String()};
  formal_.emplace(flag.name, std::move(flag));
}

void FlagSet::BoolVar(bool* target, std::string_view name, bool def, std::string_view usage) {
  *target = def;
  Define(std::make_shared<BoolValue>(target), name, usage);
}

void FlagSet::IntVar(int* target, std::string_view name, int def, std::string_view usage) {
  *target = def;
  Define(std::make_shared<IntegerValue<int>>(target, "int"), name, usage);
}

void FlagSet::Int64Var(int64_t* target, std::string_view name, int64_t def,
                       std::string_view usage) {
  *target = def;
  Define(std::make_shared<IntegerValue<int64_t>>(target, "int"), name, usage);
}

void FlagSet::UintVar(uint64_t* target, std::string_view name, uint64_t def,
                      std::string_view usage) {
  *target = def;
  Define(std::make_shared<IntegerValue<uint64_t>>(target, "uint"), name, usage);
}

void FlagSet::Float64Var(double* target, std::string_view name, double def,
                         std::string_view usage) {
  *target = def;
  Define(std::make_shared<FloatValue>(target), name, usage);
}

void FlagSet::StringVar(std::string* target, std::string_view name, std::string_view def,
                        std::string_view usage) {
  *target = std::string(def);
  Define(std::make_shared<StringValue>(target), name, usage);
}

void FlagSet::DurationVar(Duration* target, std::string_view name, Duration def,
                          std::string_view usage) {
  *target = def;
  Define(std::make_shared<DurationValue>(target), name, usage);
}

void FlagSet::Func(std::string_view name, std::string_view usage,
                   std::function<Error(std::string_view)> fn) {
  Define(std::make_shared<FuncValue>(std::move(fn)), name, usage);
}

void FlagSet::Var(std::shared_ptr<Value> value, std::string_view name, std::string_view usage) {
  Define(std::move(value), name, usage);
}

// The pointer leads into the map, whose entries do not move when more flags are added. It ends
// with the set, or when another set is assigned over this one.
const Flag* FlagSet::Lookup(std::string_view name) const {
  auto it = formal_.find(name);
  return it == formal_.end() ? nullptr : &it->second;
}

Error FlagSet::Set(std::string_view name, std::string_view value) {
  auto it = formal_.find(name);
  if (it == formal_.end()) {
    return Error::Format("no such flag -{}", name);
  }
  // On failure the function returns before actual_ is touched, so Visit does not report a flag
  // whose value was refused.
  if (Error err = it->second.value->Set(value)) {
    return err;
  }
  actual_[it->first] = true;
  return {};
}

void FlagSet::VisitAll(const std::function<void(const Flag&)>& fn) const {
  for (const auto& [name, flag] : formal_) {
    fn(flag);
  }
}

void FlagSet::Visit(const std::function<void(const Flag&)>& fn) const {
  for (const auto& [name, set] : actual_) {
    // The lookup needs no check: names enter actual_ only from a formal_ entry, and flags are not
    // removed one by one.
    fn(formal_.find(name)->second);
  }
}

std::string FlagSet::DefaultsText() const {
  std::string out;
  for (const auto& [name, flag] : formal_) {
    std::string line = "  -" + flag.name;
    std::string usage = flag.usage;
    std::string type(flag.value->TypeName());
    // A back-quoted word in the help text names the value instead of the type.
    if (size_t open = usage.find('`'); open != std::string::npos) {
      if (size_t close = usage.find('`', open + 1); close != std::string::npos) {
        // Only the first pair of back quotes counts, and its word stays in the sentence without
        // the quotes: "write to `file`" shows the type file and the help "write to file". A single
        // back quote is left alone.
        type = usage.substr(open + 1, close - open - 1);
        usage = usage.substr(0, open) + type + usage.substr(close + 1);
      }
    }
    // The type word counts towards the width tested below. "  -v" of a boolean is 4 characters and
    // keeps its help on the same line; "  -n int" is 8 and moves it to the next.
    if (!type.empty()) {
      line += " " + type;
    }
    // One-letter names fit the help on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : usage) {
      if (c == '\n') {
        line += "\n    \t";
      } else {
        line += c;
      }
    }
    // Compares texts, not values: def_value was taken at registration, so the default is left out
    // exactly when it reads like the type's zero.
    if (flag.def_value != flag.value->ZeroText()) {
      if (flag.value->QuoteDefault()) {
        line += fmt::format(" (default {:?})", flag.def_value);
      } else {
        line += fmt::format(" (default {})", flag.def_value);
      }
    }
    out += line + "\n";
  }
  return out;
}

void FlagSet::PrintDefaults() const { Output() << DefaultsText(); }

void FlagSet::Usage() const {
  // A custom printer replaces the heading, the flag list and the flush alike.
  if (usage_) {
    usage_();
    return;
  }
  if (name_.empty()) {
    Output() << "Usage:\n";
  } else {
    Output() << "Usage of " << name_ << ":\n";
  }
  PrintDefaults();
  Output().flush();
}

// Reports the message and then the usage text under either error policy; the returned error lets
// Parse decide whether to end the process.
Error FlagSet::Failf(std::string message) {
  Output() << message << "\n";
  Usage();
  return Error(std::move(message));
}

// Handles one flag and, where needed, the argument after it. False with err unset means the flags
// ended normally; false with err set means failure or a help request.
bool FlagSet::ParseOne(Error& err) {
  if (args_.empty()) {
    return false;
  }
  // A copy, because erasing the front of args_ below would destroy the string while s is still
  // needed for name.
  const std::string s = args_.front();
  // A lone "-" is too short to be a flag, so it stops the parsing and stays in args_ as a
  // positional argument.
  if (s.size() < 2 || s[0] != '-') {
    return false;
  }
  size_t dashes = 1;
  if (s[1] == '-') {
    dashes = 2;
    if (s.size() == 2) {
      // The "--" itself is removed, so Args() starts with whatever follows it, even if that begins
      // with a dash.
      args_.erase(args_.begin());
      return false;
    }
  }
  std::string name = s.substr(dashes);
  // Refuses "---x", "-=5" and "--=5". The argument is still in args_ at this point, unlike in the
  // failures further down.
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    err = Failf(fmt::format("bad flag syntax: {}", s));
    return false;
  }
  args_.erase(args_.begin());
  bool has_value = false;
  std::string value;
  // Splits at the first '=', so "-o=a=b" gives name "o" and value "a=b". "-o=" gives an empty
  // value that still counts as given.
  if (size_t eq = name.find('='); eq != std::string::npos) {
    value = name.substr(eq + 1);
    has_value = true;
    name.resize(eq);
  }
  auto it = formal_.find(name);
  if (it == formal_.end()) {
    // Reached only when the lookup has failed, so a registered flag named "h" or "help" takes
    // precedence over the built-in help.
    if (name == "help" || name == "h") {
      Usage();
      err = Error(std::string(kErrHelpText));
      return false;
    }
    err = Failf(fmt::format("flag provided but not defined: -{}", name));
    return false;
  }
  Value& v = *it->second.value;
  // A boolean never consumes the next argument: in "-x false" the flag becomes true and "false"
  // ends the flags as the first positional argument.
  if (v.IsBool()) {
    if (has_value) {
      if (Error e = v.Set(value)) {
        err = Failf(fmt::format("invalid boolean value {:?} for -{}: {}", value, name, e));
        return false;
      }
    } else if (Error e = v.Set("true")) {
      err = Failf(fmt::format("invalid boolean flag {}: {}", name, e));
      return false;
    }
  } else {
    // The next argument is taken whatever it looks like, so "-o -x" sets o to "-x" and x is not
    // seen as a flag.
    if (!has_value && !args_.empty()) {
      value = args_.front();
      args_.erase(args_.begin());
      has_value = true;
    }
    if (!has_value) {
      err = Failf(fmt::format("flag needs an argument: -{}", name));
      return false;
    }
    if (Error e = v.Set(value)) {
      err = Failf(fmt::format("invalid value {:?} for flag -{}: {}", value, name, e));
      return false;
    }
  }
  actual_[it->first] = true;
  return true;
}

Error FlagSet::Parse(const std::vector<std::string>& args) {
  parsed_ = true;
  // args_ starts afresh on each call, but actual_ and the targets keep what earlier calls set. A
  // flag given twice has its Set called twice, so for the typed values the last one wins.
  args_ = args;
  Error err;
  while (ParseOne(err)) {
  }
  if (!err) {
    return {};
  }
  if (handling_ == ErrorHandling::kExitOnError) {
    // Flushes so that the message and usage text are written out before the process ends.
    Output().flush();
    ExitProcess(IsErrHelp(err) ? 0 : 2);
  }
  return err;
}

namespace {

std::vector<std::string>& ArgsStorage() {
  // Created on first use, so it can be called even while other static objects are being
  // initialised.
  static std::vector<std::string> args;  // written by main before other threads start
  return args;
}

// Empty until arguments have been stored, in which case the usage heading carries no name.
std::string ProgramName() {
  const auto& args = ProcessArgs();
  return args.empty() ? std::string() : args.front();
}

}  // namespace

void SetProcessArgs(int argc, const char* const* argv) {
  // Copies the strings, so argv is not needed afterwards. The arguments must be stored before the
  // Init below, which reads the program's name from them; flags already registered and the error
  // policy are kept.
  ArgsStorage().assign(argv, argv + argc);
  // The process-wide set takes the program's name even when it was made earlier.
  CommandLine().Init(ProgramName(), CommandLine().error_handling());
}

const std::vector<std::string>& ProcessArgs() { return ArgsStorage(); }

FlagSet& CommandLine() {
  // The set is never deleted, so flags can still be looked up while static objects are destroyed
  // at exit.
  static FlagSet* set = new FlagSet(ProgramName(), ErrorHandling::kExitOnError);
  return *set;
}

// Assigns into the same object: references from CommandLine() stay valid, but pointers from Lookup
// do not, and registered flags, the output stream and the usage printer are dropped.
void ResetCommandLine() { CommandLine() = FlagSet(ProgramName(), ErrorHandling::kExitOnError); }

Error ParseCommandLine() {
  const auto& args = ProcessArgs();
  std::vector<std::string> rest;
  // With no stored arguments or only the program's name, rest stays empty; Parse then succeeds and
  // still marks the set as parsed.
  if (args.size() > 1) {
    rest.assign(args.begin() + 1, args.end());
  }
  return CommandLine().Parse(rest);
}

}  // namespace velmora::platform::flag
