/*
 * Validates label keys and values and evaluates label selectors. LabelSelectorAsSelector turns the
 * API form into a Selector by passing each entry through NewRequirement, which rejects bad keys,
 * values and value counts. The resulting Selector keeps its requirements sorted by key and matches
 * a label set when all of them do. The validators return lists of messages, where an empty list
 * means valid, and NewRequirement folds those into field errors and one error text.
 */
#include "platform/apimachinery/labels.h"

#include <fmt/core.h>

#include <algorithm>

namespace velmora::platform::apimachinery {
namespace {

// This pattern is only quoted in messages; the check itself is written by hand in
// MatchesQualifiedName, so the two must change together.
constexpr std::string_view kQualifiedNameFmt = "([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]";
constexpr std::string_view kQualifiedNameErrMsg =
    "must consist of alphanumeric characters, '-', '_' or '.', and must start and end with an "
    "alphanumeric character";
constexpr std::string_view kLabelValueErrMsg =
    "a valid label must be an empty string or consist of alphanumeric characters, '-', '_' or "
    "'.', and must start and end with an alphanumeric character";
// Shown in messages only, as above; MatchesDNS1123Subdomain does the checking.
constexpr std::string_view kDNS1123SubdomainFmt =
    "[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*";
constexpr std::string_view kDNS1123SubdomainErrMsg =
    "a lowercase RFC 1123 subdomain must consist of lower case alphanumeric characters, '-' or "
    "'.', and must start and end with an alphanumeric character";

std::string RegexError(std::string_view msg, std::string_view fmt,
                       std::initializer_list<std::string_view> examples) {
  std::string out(msg);
  if (examples.size() == 0) {
    return out + fmt::format(" (regex used for validation is '{}')", fmt);
  }
  out += " (e.g. ";
  bool first = true;
  for (std::string_view e : examples) {
    if (!first) {
      out += " or ";
    }
    first = false;
    // The comma after each example also leads into the closing phrase, so a single example reads
    // "(e.g. 'example.com', regex used for validation is '...')".
    out += fmt::format("'{}', ", e);
  }
  return out + fmt::format("regex used for validation is '{}')", fmt);
}

std::string MaxLenError(size_t length) {
  return fmt::format("must be no more than {} characters", length);
}

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// ([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9], the whole text.
bool MatchesQualifiedName(std::string_view s) {
  // Empty text must be ruled out first, since front and back are undefined on it. A single
  // alphanumeric character passes as both first and last.
  if (s.empty() || !IsAlnum(s.front()) || !IsAlnum(s.back())) {
    return false;
  }
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return IsAlnum(c) || c == '-' || c == '_' || c == '.'; });
}

bool IsLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Dot-separated labels of [a-z0-9]([-a-z0-9]*[a-z0-9])?.
bool MatchesDNS1123Subdomain(std::string_view s) {
  if (s.empty()) {
    return false;
  }
  size_t start = 0;
  while (true) {
    const size_t dot = s.find('.', start);
    std::string_view label = s.substr(start, dot == s.npos ? s.npos : dot - start);
    // The empty test guards front and back, and it is also what rejects leading, trailing and
    // doubled dots: "a." yields the labels "a" and "", and the second fails.
    if (label.empty() || !IsLowerAlnum(label.front()) || !IsLowerAlnum(label.back()) ||
        !std::all_of(label.begin(), label.end(),
                     [](char c) { return IsLowerAlnum(c) || c == '-'; })) {
      return false;
    }
    if (dot == s.npos) {
      return true;
    }
    start = dot + 1;
  }
}

std::string_view OperatorText(SelectionOperator op) {
  switch (op) {
    case SelectionOperator::kEquals:
      return "=";
    case SelectionOperator::kNotEquals:
      return "!=";
    case SelectionOperator::kIn:
      return " in ";
    case SelectionOperator::kNotIn:
      return " notin ";
    // The two existence operators have no infix text; Requirement::String returns before asking
    // for it.
    default:
      return "";
  }
}

}  // namespace

// Accepts "name" or "prefix/name" and collects messages for both parts instead of stopping at the
// first, so one call can report a bad prefix and a bad name.
std::vector<std::string> IsQualifiedName(std::string_view value) {
  std::vector<std::string> errs;
  std::string_view name = value;
  const size_t slashes = std::count(value.begin(), value.end(), '/');
  if (slashes == 1) {
    const size_t slash = value.find('/');
    std::string_view prefix = value.substr(0, slash);
    name = value.substr(slash + 1);
    if (prefix.empty()) {
      errs.push_back("prefix part must be non-empty");
    } else {
      for (const std::string& msg : IsDNS1123Subdomain(prefix)) {
        errs.push_back("prefix part " + msg);
      }
    }
  } else if (slashes > 1) {
    errs.push_back(
        "a qualified name " +
        RegexError(kQualifiedNameErrMsg, kQualifiedNameFmt, {"MyName", "my.name", "123-abc"}) +
        " with an optional DNS subdomain prefix and '/' (e.g. 'example.com/MyName')");
    // With two or more slashes there is no telling prefix from name, so the part checks are
    // skipped.
    return errs;
  }
  // An empty name gets two messages, this one and the pattern one below, because
  // MatchesQualifiedName rejects empty text too.
  if (name.empty()) {
    errs.push_back("name part must be non-empty");
  } else if (name.size() > 63) {
    errs.push_back("name part " + MaxLenError(63));
  }
  if (!MatchesQualifiedName(name)) {
    errs.push_back("name part " + RegexError(kQualifiedNameErrMsg, kQualifiedNameFmt,
                                             {"MyName", "my.name", "123-abc"}));
  }
  return errs;
}

std::vector<std::string> IsValidLabelValue(std::string_view value) {
  std::vector<std::string> errs;
  if (value.size() > 63) {
    errs.push_back(MaxLenError(63));
  }
  // The empty value is valid, while MatchesQualifiedName refuses it, so it has to be let through
  // here. The "({})?" in the message says the same in pattern form.
  if (!value.empty() && !MatchesQualifiedName(value)) {
    errs.push_back(RegexError(kLabelValueErrMsg, fmt::format("({})?", kQualifiedNameFmt),
                              {"MyValue", "my_value", "12345"}));
  }
  return errs;
}

std::vector<std::string> IsDNS1123Subdomain(std::string_view value) {
  std::vector<std::string> errs;
  // Length and pattern are checked independently, so a long and malformed value gets both
  // messages.
  if (value.size() > 253) {
    errs.push_back(MaxLenError(253));
  }
  if (!MatchesDNS1123Subdomain(value)) {
    errs.push_back(RegexError(kDNS1123SubdomainErrMsg, kDNS1123SubdomainFmt, {"example.com"}));
  }
  return errs;
}

namespace {
std::string JoinTexts(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) {
    out += (out.empty() ? "" : "; ") + t;
  }
  return out;
}
}  // namespace

// The way a checked Requirement is made: it gathers every problem with the key, the number of
// values and each value, and fails with all of them in one text.
Result<Requirement> NewRequirement(std::string_view key, SelectionOperator op,
                                   std::vector<std::string> values) {
  FieldErrorList errs;
  if (std::vector<std::string> msgs = IsQualifiedName(key); !msgs.empty()) {
    errs.push_back(FieldInvalid(FieldPath("key"), std::string(key), JoinTexts(msgs)));
  }
  const FieldPath values_path("values");
  // Starting from an explicit array matters for an empty list: a default JSON value is null and
  // would print as "null", while this prints as "[]string(nil)".
  nlohmann::json values_json = nlohmann::json::array();
  for (const std::string& v : values) {
    values_json.push_back(v);
  }
  switch (op) {
    case SelectionOperator::kIn:
    case SelectionOperator::kNotIn:
      if (values.empty()) {
        errs.push_back(FieldInvalid(values_path, values_json,
                                    "for 'in', 'notin' operators, values set can't be empty"));
      }
      break;
    case SelectionOperator::kEquals:
    case SelectionOperator::kNotEquals:
      if (values.size() != 1) {
        errs.push_back(FieldInvalid(values_path, values_json,
                                    "exact-match compatibility requires one single value"));
      }
      break;
    case SelectionOperator::kExists:
    case SelectionOperator::kDoesNotExist:
      if (!values.empty()) {
        errs.push_back(FieldInvalid(values_path, values_json,
                                    "values set must be empty for exists and does not exist"));
      }
      break;
  }
  for (size_t i = 0; i < values.size(); ++i) {
    if (std::vector<std::string> msgs = IsValidLabelValue(values[i]); !msgs.empty()) {
      // The path carries both position and key: a bad first value for key app is reported at
      // "values[0][app]".
      errs.push_back(FieldInvalid(values_path.Index(i).Key(key), values[i], JoinTexts(msgs)));
    }
  }
  if (!errs.empty()) {
    return Fail(Error(AggregateText(errs)));
  }
  Requirement r;
  r.key_ = std::string(key);
  r.op_ = op;
  // The move must stay after the checks above, which still read the values.
  r.values_ = std::move(values);
  return r;
}

bool Requirement::Matches(const Labels& labels) const {
  auto it = labels.find(key_);
  const bool has = it != labels.end();
  // Dereferences the iterator, so it may run only when the key was found; the && and || below
  // ensure that by testing has first.
  const auto has_value = [&] {
    return std::find(values_.begin(), values_.end(), it->second) != values_.end();
  };
  switch (op_) {
    case SelectionOperator::kEquals:
    case SelectionOperator::kIn:
      return has && has_value();
    case SelectionOperator::kNotEquals:
    case SelectionOperator::kNotIn:
      // A missing key satisfies the negative operators: "env!=prod" matches an object with no env
      // label.
      return !has || !has_value();
    case SelectionOperator::kExists:
      return has;
    case SelectionOperator::kDoesNotExist:
      return !has;
  }
  return false;
}

std::string Requirement::String() const {
  if (op_ == SelectionOperator::kExists) {
    return key_;
  }
  if (op_ == SelectionOperator::kDoesNotExist) {
    return "!" + key_;
  }
  std::string out = key_ + std::string(OperatorText(op_));
  const bool set = op_ == SelectionOperator::kIn || op_ == SelectionOperator::kNotIn;
  // A sorted copy makes the text independent of the order in which values were given, and leaves
  // the requirement itself unchanged. Values b and a under kIn print as "app in (a,b)".
  std::vector<std::string> sorted = values_;
  std::sort(sorted.begin(), sorted.end());
  out += set ? "(" : "";
  for (size_t i = 0; i < sorted.size(); ++i) {
    out += (i == 0 ? "" : ",") + sorted[i];
  }
  out += set ? ")" : "";
  return out;
}

Selector Selector::Nothing() {
  Selector s;
  s.nothing_ = true;
  return s;
}

// Returns an extended copy and leaves this selector as it was, so the caller must keep the result.
Selector Selector::Add(Requirement requirement) const {
  Selector s = *this;
  // upper_bound finds the place after any equal keys, so requirements on the same key stay in the
  // order they were added, and none replaces another.
  auto pos = std::upper_bound(
      s.requirements_.begin(), s.requirements_.end(), requirement,
      [](const Requirement& a, const Requirement& b) { return a.key() < b.key(); });
  s.requirements_.insert(pos, std::move(requirement));
  return s;
}

bool Selector::Matches(const Labels& labels) const {
  if (nothing_) {
    return false;
  }
  // all_of is true for an empty list, so a selector with no requirements matches every label set
  // unless nothing_ is set.
  return std::all_of(requirements_.begin(), requirements_.end(),
                     [&](const Requirement& r) { return r.Matches(labels); });
}

std::string Selector::String() const {
  std::string out;
  for (const Requirement& r : requirements_) {
    if (!out.empty()) {
      out += ',';
    }
    out += r.String();
  }
  return out;
}

// Absent and empty selectors are opposites here: a null pointer matches nothing, while a selector
// with no entries matches everything. Callers must not swap one for the other.
Result<Selector> LabelSelectorAsSelector(const LabelSelector* selector) {
  if (selector == nullptr) {
    return Selector::Nothing();
  }
  if (selector->match_labels.empty() && selector->match_expressions.empty()) {
    return Selector::Everything();
  }
  Selector out;
  // Each label pair becomes an equality requirement, and the expressions below join the same list,
  // so an object has to satisfy both groups. The first invalid entry ends the conversion with its
  // error.
  for (const auto& [key, value] : selector->match_labels) {
    Result<Requirement> r = NewRequirement(key, SelectionOperator::kEquals, {value});
    if (!r) {
      return Fail(r.error());
    }
    out = out.Add(*std::move(r));
  }
  for (const LabelSelectorRequirement& expr : selector->match_expressions) {
    // Left unset on purpose: each branch below either assigns it or returns, so it has a value by
    // the time NewRequirement reads it.
    SelectionOperator op;
    if (expr.operator_ == kLabelSelectorOpIn) {
      op = SelectionOperator::kIn;
    } else if (expr.operator_ == kLabelSelectorOpNotIn) {
      op = SelectionOperator::kNotIn;
    } else if (expr.operator_ == kLabelSelectorOpExists) {
      op = SelectionOperator::kExists;
    } else if (expr.operator_ == kLabelSelectorOpDoesNotExist) {
      op = SelectionOperator::kDoesNotExist;
    } else {
      return Fail(Error::Format("\"{}\" is not a valid label selector operator", expr.operator_));
    }
    Result<Requirement> r = NewRequirement(expr.key, op, expr.values.items());
    if (!r) {
      return Fail(r.error());
    }
    out = out.Add(*std::move(r));
  }
  return out;
}

}  // namespace velmora::platform::apimachinery
