/*
 * Parses label and field selectors and tests objects against them. Label selectors go through
 * LabelParser, a one-pass reader whose methods share the position pos_; field selectors are split
 * at unescaped commas, and each term is cut up by FindOperator and Unescape. Parse errors travel
 * up as strings in std::expected, and the first one ends parsing. The Matches methods join
 * requirements with AND, so a selector with none matches everything, and they rely on the parsers
 * having filled in the operator, bound and field.
 */
#include "tools/local-apiserver/selector.h"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace velmora::tools::local_apiserver {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// A label name or value: at most 63 characters of [-_.A-Za-z0-9], alphanumeric at both ends.
bool IsQualifiedPart(std::string_view text, bool allow_empty) {
  if (text.empty()) {
    return allow_empty;
  }
  if (text.size() > 63 || !IsAlnum(text.front()) || !IsAlnum(text.back())) {
    return false;
  }
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return IsAlnum(c) || c == '-' || c == '_' || c == '.'; });
}

// The ends are tested with IsAlnum, which takes capitals, but the scan over all characters then
// rejects them, so "Example.com" fails.
bool IsDnsSubdomain(std::string_view text) {
  if (text.empty() || text.size() > 253 || !IsAlnum(text.front()) || !IsAlnum(text.back())) {
    return false;
  }
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (std::islower(static_cast<unsigned char>(c)) != 0) ||
           (std::isdigit(static_cast<unsigned char>(c)) != 0) || c == '-' || c == '.';
  });
}

// A key is a name with an optional DNS prefix, split at the first slash. "a/b/c" fails because the
// name part "b/c" may not hold a slash, and "/b" fails because its prefix is empty.
bool IsLabelKey(std::string_view key) {
  auto slash = key.find('/');
  if (slash == std::string_view::npos) {
    return IsQualifiedPart(key, false);
  }
  return IsDnsSubdomain(key.substr(0, slash)) && IsQualifiedPart(key.substr(slash + 1), false);
}

// The whole text must be one int64. from_chars stops at the first foreign character, so "12x" is
// caught by the ptr test, while overflow and a leading "+" are reported through ec.
bool ParseInteger(std::string_view text, int64_t& out) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
}

class LabelParser {
 public:
  explicit LabelParser(std::string_view text) : text_(text) {}

  std::expected<LabelSelector, std::string> Parse() {
    LabelSelector selector;
    SkipSpace();
    if (AtEnd()) {
      return selector;
    }
    // Each pass takes one requirement and then a comma or the end. After a comma another
    // requirement must follow, so "a=b," fails on an empty key.
    while (true) {
      auto req = Requirement();
      if (!req) {
        return std::unexpected(req.error());
      }
      selector.requirements.push_back(std::move(*req));
      SkipSpace();
      if (AtEnd()) {
        return selector;
      }
      if (text_[pos_] != ',') {
        return std::unexpected(
            fmt::format("found '{}', expected: ',' or end of string", text_.substr(pos_, 1)));
      }
      ++pos_;
    }
  }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }
  void SkipSpace() {
    while (!AtEnd() && IsSpace(text_[pos_])) {
      ++pos_;
    }
  }
  // A run of characters up to whitespace or an operator character.
  std::string_view Word() {
    // The result is empty, and pos_ stays put, at an operator or the end; callers decide whether
    // an empty word is allowed.
    size_t start = pos_;
    while (!AtEnd() && !IsSpace(text_[pos_]) && text_[pos_] != ',' && text_[pos_] != '=' &&
           text_[pos_] != '!' && text_[pos_] != '(' && text_[pos_] != ')' && text_[pos_] != '>' &&
           text_[pos_] != '<') {
      ++pos_;
    }
    return text_.substr(start, pos_ - start);
  }
  // Moves pos_ only on a match, so alternatives can be tried in turn.
  bool Consume(std::string_view token) {
    if (text_.substr(pos_, token.size()) == token) {
      pos_ += token.size();
      return true;
    }
    return false;
  }

  std::expected<std::string, std::string> Key() {
    SkipSpace();
    std::string_view key = Word();
    if (!IsLabelKey(key)) {
      return std::unexpected(fmt::format("invalid label key \"{}\"", key));
    }
    return std::string(key);
  }

  // An empty value is legal: "a=" asks for the label a with an empty string.
  std::expected<std::string, std::string> Value() {
    SkipSpace();
    std::string_view value = Word();
    if (!IsQualifiedPart(value, true)) {
      return std::unexpected(fmt::format("invalid label value: \"{}\"", value));
    }
    return std::string(value);
  }

  std::expected<LabelRequirement, std::string> Requirement() {
    using Op = LabelRequirement::Op;
    LabelRequirement req;
    SkipSpace();
    if (Consume("!")) {
      auto key = Key();
      if (!key) {
        return std::unexpected(key.error());
      }
      req.key = *key;
      req.op = Op::kNotExists;
      return req;
    }
    auto key = Key();
    if (!key) {
      return std::unexpected(key.error());
    }
    req.key = *key;
    SkipSpace();
    // A bare key, as in "a" or "a,b", asks only that the label exist.
    if (AtEnd() || text_[pos_] == ',') {
      req.op = Op::kExists;
      return req;
    }
    // "==" has to be tried before "=", or "a==b" would lose one sign, read an empty value and stop
    // at the second "=".
    if (Consume("==") || Consume("=")) {
      req.op = Op::kEquals;
    } else if (Consume("!=")) {
      req.op = Op::kNotEquals;
    } else if (Consume(">") || Consume("<")) {
      req.op = text_[pos_ - 1] == '>' ? Op::kGreater : Op::kLess;
      return SetBound(std::move(req));
    } else {
      // Word() stops at "(", so "a in(x)" is read the same way as "a in (x)".
      std::string_view word = Word();
      if (word == "in") {
        req.op = Op::kIn;
      } else if (word == "notin") {
        req.op = Op::kNotIn;
      } else {
        return std::unexpected(fmt::format("found '{}', expected: in, notin, =, ==, !=, >, <",
                                           word.empty() ? text_.substr(pos_, 1) : word));
      }
      return SetValues(std::move(req));
    }
    auto value = Value();
    if (!value) {
      return std::unexpected(value.error());
    }
    req.values.push_back(*value);
    return req;
  }

  // The bound of ">" and "<" is a decimal integer, negative ones included; it need not be a
  // valid label value.
  std::expected<LabelRequirement, std::string> SetBound(LabelRequirement req) {
    SkipSpace();
    std::string_view word = Word();
    if (!ParseInteger(word, req.bound)) {
      return std::unexpected(
          fmt::format("for '>', '<' operators, the value must be an integer, not \"{}\"", word));
    }
    req.values.emplace_back(word);
    return req;
  }

  std::expected<LabelRequirement, std::string> SetValues(LabelRequirement req) {
    SkipSpace();
    if (!Consume("(")) {
      return std::unexpected(fmt::format("found '{}', expected: '('", text_.substr(pos_, 1)));
    }
    // Since Value() accepts an empty word, "a in ()" yields one empty value rather than an empty
    // list, and "a in (x,)" yields "x" and "".
    while (true) {
      auto value = Value();
      if (!value) {
        return std::unexpected(value.error());
      }
      req.values.push_back(*value);
      SkipSpace();
      if (Consume(")")) {
        return req;
      }
      if (!Consume(",")) {
        return std::unexpected(
            fmt::format("found '{}', expected: ',' or ')'", text_.substr(pos_, 1)));
      }
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
};

// Finds the first operator outside an escape; returns its position and length.
std::pair<size_t, size_t> FindOperator(std::string_view term) {
  // For "metadata.name!=x" the result is {13, 2}. The two-character operators are tested first,
  // since "==" also starts with "=". The extra step after a backslash passes over the escaped
  // character.
  for (size_t i = 0; i < term.size(); ++i) {
    if (term[i] == '\\') {
      ++i;
      continue;
    }
    if (term.substr(i, 2) == "!=" || term.substr(i, 2) == "==") {
      return {i, 2};
    }
    if (term[i] == '=') {
      return {i, 1};
    }
  }
  return {std::string_view::npos, 0};
}

std::expected<std::string, std::string> Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      if (i + 1 >= text.size()) {
        return std::unexpected(fmt::format("invalid trailing escape sequence in \"{}\"", text));
      }
      char next = text[++i];
      if (next != '\\' && next != ',' && next != '=') {
        return std::unexpected(fmt::format("invalid escape sequence \\{} in \"{}\"", next, text));
      }
      out.push_back(next);
    } else if (c == ',' || c == '=') {
      // A bare "=" here comes after the term's operator, as in "metadata.name=a=b"; inside a value
      // it must be escaped with a backslash.
      return std::unexpected(fmt::format("unescaped '{}' in \"{}\"", c, text));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

bool LabelSelector::Matches(const nlohmann::json& labels) const {
  using Op = LabelRequirement::Op;
  for (const LabelRequirement& req : requirements) {
    // Stays null when labels is not an object, the key is missing or its value is not a string;
    // otherwise it points into labels without a copy.
    const std::string* value = nullptr;
    if (labels.is_object()) {
      auto it = labels.find(req.key);
      if (it != labels.end() && it->is_string()) {
        value = it->get_ptr<const std::string*>();
      }
    }
    auto listed = [&] {
      return value != nullptr &&
             std::find(req.values.begin(), req.values.end(), *value) != req.values.end();
    };
    bool ok = false;
    switch (req.op) {
      case Op::kExists:
        ok = value != nullptr;
        break;
      case Op::kNotExists:
        ok = value == nullptr;
        break;
      case Op::kEquals:
      case Op::kIn:
        ok = listed();
        break;
      case Op::kNotEquals:
      case Op::kNotIn:
        // A missing label is not listed, so "a!=b" and "a notin (b)" also match objects without
        // the label a.
        ok = !listed();
        break;
      case Op::kGreater:
      case Op::kLess: {
        int64_t number = 0;
        // A label that is missing or not an integer satisfies neither ">" nor "<".
        ok = value != nullptr && ParseInteger(*value, number) &&
             (req.op == Op::kGreater ? number > req.bound : number < req.bound);
        break;
      }
    }
    if (!ok) {
      return false;
    }
  }
  return true;
}

std::expected<LabelSelector, std::string> ParseLabelSelector(std::string_view text) {
  auto parsed = LabelParser(text).Parse();
  if (!parsed) {
    return std::unexpected(fmt::format("unable to parse requirement: {}", parsed.error()));
  }
  return parsed;
}

bool FieldSelector::Matches(std::string_view name, std::string_view namespace_) const {
  for (const FieldRequirement& req : requirements) {
    // ParseFieldSelector admits only two fields, so a field other than the name is the namespace.
    std::string_view actual = req.field == "metadata.name" ? name : namespace_;
    // For "metadata.name!=a" and an object named a, the comparison is true and equals is false;
    // they differ, so the object is refused.
    if ((actual == req.value) != req.equals) {
      return false;
    }
  }
  return true;
}

std::expected<FieldSelector, std::string> ParseFieldSelector(std::string_view text) {
  FieldSelector selector;
  if (text.empty()) {
    return selector;
  }
  size_t start = 0;
  // With "<=", a trailing comma produces one more, empty term, which is then rejected for having
  // no operator. After the last term start is one past the size, which ends the loop.
  while (start <= text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != ',') {
      end += text[end] == '\\' ? 2 : 1;
    }
    // A backslash as the last character steps one past the end; after the clamp, Unescape reports
    // it if it stands in the value.
    end = std::min(end, text.size());
    std::string_view term = text.substr(start, end - start);
    auto [op, len] = FindOperator(term);
    if (op == std::string_view::npos) {
      return std::unexpected(
          fmt::format("invalid selector: '{}'; can't understand '{}'", text, term));
    }
    FieldRequirement req;
    req.field = std::string(term.substr(0, op));
    // Only blanks before the operator are dropped; those after it belong to the value.
    while (!req.field.empty() && IsSpace(req.field.back())) {
      req.field.pop_back();
    }
    req.equals = term.substr(op, len) != "!=";
    auto value = Unescape(term.substr(op + len));
    if (!value) {
      return std::unexpected(fmt::format("invalid selector: '{}'; {}", text, value.error()));
    }
    req.value = std::move(*value);
    if (req.field != "metadata.name" && req.field != "metadata.namespace") {
      return std::unexpected(fmt::format("field label not supported: {}", req.field));
    }
    selector.requirements.push_back(std::move(req));
    start = end + 1;
  }
  return selector;
}

}  // namespace velmora::tools::local_apiserver
