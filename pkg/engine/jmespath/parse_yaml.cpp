#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "jmespath/json.h"
#include "pkg/engine/jmespath/handlers.h"

namespace velmora::pkg::engine::jmespath {
namespace {

namespace jp = velmora::jmespath;
using jp::Value;

// Aliases share nodes, so a small document can stand for an exponentially large value; the
// conversion stops after this many values.
constexpr size_t kMaxYAMLValues = 500000;

constexpr std::string_view kStringTag = "tag:yaml.org,2002:str";

bool OneOf(std::string_view s, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

std::string WithoutUnderscores(std::string_view s) {
  std::string out;
  for (const char c : s) {
    if (c != '_') {
      out += c;
    }
  }
  return out;
}

// A YAML 1.1 integer: decimal, 0x hexadecimal, 0b binary or 0-prefixed octal, "_" allowed
// anywhere after the first character (also right after the prefix: "0x_1F").
struct Integer {
  double value = 0;
  // Decimal digits of the exact value when it fits in 64 bits (signed, or unsigned when not
  // negative); a longer decimal integer is only a double.
  std::optional<std::string> decimal;
};

std::optional<Integer> ReadInt(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !std::isdigit(static_cast<unsigned char>(s[0]))) {
    return std::nullopt;
  }
  std::string digits = WithoutUnderscores(s);
  int base = 10;
  if (digits.starts_with("0x") || digits.starts_with("0X")) {
    base = 16;
    digits.erase(0, 2);
  } else if (digits.starts_with("0b") || digits.starts_with("0B")) {
    base = 2;
    digits.erase(0, 2);
  } else if (digits.size() > 1 && digits[0] == '0') {
    base = 8;
    digits.erase(0, 1);
  }
  if (digits.empty()) {
    return std::nullopt;
  }
  uint64_t magnitude = 0;
  bool overflow = false;
  for (const char c : digits) {
    int d = -1;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    }
    if (d < 0 || d >= base) {
      return std::nullopt;
    }
    const auto b = static_cast<uint64_t>(base);
    if (magnitude > (UINT64_MAX - static_cast<uint64_t>(d)) / b) {
      overflow = true;
    } else {
      magnitude = magnitude * b + static_cast<uint64_t>(d);
    }
  }
  constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
  Integer out;
  if (!overflow && (!negative || magnitude <= kMinMagnitude)) {
    // An integer has no negative zero.
    out.value = magnitude == 0 ? 0.0 : (negative ? -1.0 : 1.0) * static_cast<double>(magnitude);
    out.decimal = fmt::format("{}{}", negative && magnitude != 0 ? "-" : "", magnitude);
    return out;
  }
  if (base != 10) {
    return std::nullopt;  // beyond 64 bits only a decimal integer still reads, as a float
  }
  std::from_chars(digits.data(), digits.data() + digits.size(), out.value);
  out.value = negative ? -out.value : out.value;
  return out;
}

// A YAML 1.1 float: digits with a point and/or an exponent, .inf and .nan in their spellings.
std::optional<double> ReadFloat(std::string_view s) {
  if (OneOf(s, {".nan", ".NaN", ".NAN"})) {
    return std::nan("");
  }
  bool negative = false;
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (OneOf(body, {".inf", ".Inf", ".INF"})) {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  const std::string text = WithoutUnderscores(body);
  size_t i = 0;
  size_t digits = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    ++i;
    ++digits;
  }
  bool marked = false;
  if (i < text.size() && text[i] == '.') {
    marked = true;
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      ++i;
      ++digits;
    }
  }
  if (digits > 0 && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    marked = true;
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      ++i;
    }
    const size_t exp_start = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      ++i;
    }
    if (i == exp_start) {
      return std::nullopt;
    }
  }
  if (!marked || digits == 0 || i != text.size() || body.front() == '_') {
    return std::nullopt;
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the range of a double: an infinity when too large, zero when too small.
    const size_t e = text.find_first_of("eE");
    const std::string_view mantissa = std::string_view(text).substr(0, e);
    int64_t exponent = 0;
    if (e != std::string::npos) {
      std::string_view exp = std::string_view(text).substr(e + 1);
      if (exp.starts_with('+')) {
        exp.remove_prefix(1);
      }
      if (std::from_chars(exp.data(), exp.data() + exp.size(), exponent).ec != std::errc()) {
        exponent = exp.starts_with('-') ? INT32_MIN : INT32_MAX;
      }
    }
    // The decimal exponent of the first significant digit.
    const size_t point = std::min(mantissa.find('.'), mantissa.size());
    const size_t first = mantissa.find_first_of("123456789");
    const int64_t lead = first == std::string_view::npos ? INT32_MIN
                         : first < point                 ? static_cast<int64_t>(point - first)
                                                         : -static_cast<int64_t>(first - point - 1);
    value = lead + exponent > 0 ? HUGE_VAL : 0.0;
  }
  return negative ? -value : value;
}

// A node of the document as composed from the parser's events. An alias is the index of the node
// its anchor names, so shared nodes are stored once.
struct YAMLNode {
  enum class Kind { kNull, kScalar, kSequence, kMap };
  Kind kind = Kind::kNull;
  std::string tag;  // "?" plain and untagged, "!" quoted or block and untagged, else the tag
  std::string text;
  std::vector<size_t> children;  // a mapping's keys and values alternate
  bool open = false;             // a collection whose end has not been read yet
};

// A plain scalar read by the YAML 1.1 rules.
using Scalar = std::variant<std::nullptr_t, bool, double, std::string>;

Scalar Resolve(const YAMLNode& node) {
  if (node.kind == YAMLNode::Kind::kNull) {
    return nullptr;
  }
  const std::string& text = node.text;
  if (node.tag == "!" || node.tag == kStringTag) {
    return text;
  }
  if (OneOf(text, {"", "~", "null", "Null", "NULL"})) {
    return nullptr;
  }
  if (OneOf(text, {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"})) {
    return true;
  }
  if (OneOf(text, {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"})) {
    return false;
  }
  if (auto i = ReadInt(text)) {
    return i->value;
  }
  if (auto f = ReadFloat(text)) {
    return *f;
  }
  return text;
}

// The shortest single-precision text, in exponent form below 1e-4 and from 1e6 on.
std::string FloatKey(double d) {
  const float f = static_cast<float>(d);
  if (std::isnan(f)) {
    return ".nan";
  }
  if (std::isinf(f)) {
    return f > 0 ? ".inf" : "-.inf";
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof(buf), f, std::chars_format::scientific);
  const std::string_view sci(buf, r.ptr - buf);
  const size_t e = sci.find('e');
  int exponent = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  if (exponent < -4 || exponent >= 6) {
    return std::string(sci);
  }
  r = std::to_chars(buf, buf + sizeof(buf), f, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The position of a node's own text, after its properties (tag and anchor).
size_t SkipProperties(std::string_view source, size_t pos) {
  while (pos < source.size()) {
    if (IsBlank(source[pos])) {
      ++pos;
    } else if (source[pos] == '!' || source[pos] == '&') {
      while (pos < source.size() && !IsBlank(source[pos])) {
        ++pos;
      }
    } else {
      break;
    }
  }
  return pos;
}

// Where a quoted scalar starting at pos ends, or npos when its closing quote is missing.
size_t QuotedEnd(std::string_view source, size_t pos) {
  const char quote = source[pos];
  for (size_t i = pos + 1; i < source.size(); ++i) {
    if (quote == '"' && source[i] == '\\') {
      ++i;
    } else if (source[i] == quote) {
      if (quote == '\'' && i + 1 < source.size() && source[i + 1] == '\'') {
        ++i;
        continue;
      }
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The escapes \N and \_ stand for U+0085 and U+00A0; the parser leaves them as single bytes,
// which valid UTF-8 input cannot otherwise produce outside a multi-byte sequence.
std::string EncodeLoneEscapes(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool valid = n > 0 && i + n <= text.size();
    for (size_t k = 1; valid && k < n; ++k) {
      valid = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
    }
    if (!valid && (c == 0x85 || c == 0xa0)) {
      out += '\xc2';
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    n = valid ? n : 1;
    out.append(text, i, n);
    i += n;
  }
  return out;
}

// YAML text holds printable Unicode only (YAML 1.1 section 5.1), as valid UTF-8.
YAML::ParserException CharacterError(std::string_view source, size_t pos, std::string msg) {
  YAML::Mark mark;
  mark.pos = static_cast<int>(pos);
  mark.line = static_cast<int>(std::count(source.begin(), source.begin() + pos, '\n'));
  const size_t line_start = source.rfind('\n', pos == 0 ? 0 : pos - 1);
  mark.column = static_cast<int>(
      pos - (line_start == std::string_view::npos || pos == 0 ? 0 : line_start + 1));
  return YAML::ParserException(mark, msg);
}

void CheckCharacters(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    uint32_t cp = c;
    size_t n = 1;
    if (c >= 0x80) {
      n = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
      if (n == 0 || i + n > s.size()) {
        throw CharacterError(s, i, "invalid UTF-8");
      }
      cp = c & (0x7f >> n);
      for (size_t k = 1; k < n; ++k) {
        const auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xc0) != 0x80) {
          throw CharacterError(s, i, "invalid UTF-8");
        }
        cp = cp << 6 | (cc & 0x3f);
      }
      static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
        throw CharacterError(s, i, "invalid UTF-8");
      }
    }
    const bool printable = cp == 0x9 || cp == 0xa || cp == 0xd || (cp >= 0x20 && cp <= 0x7e) ||
                           cp == 0x85 || (cp >= 0xa0 && cp <= 0xd7ff) ||
                           (cp >= 0xe000 && cp <= 0xfffd) || cp >= 0x10000;
    if (!printable) {
      throw CharacterError(s, i, "control characters are not allowed");
    }
    i += n;
  }
}

// Builds the node graph of the first document from the parser's events, and refuses what the
// parser lets through but YAML does not allow: an alias inside the node it names, an empty entry
// of a flow collection, a block mapping key without ":", and an unclosed quoted scalar.
class Composer : public YAML::EventHandler {
 public:
  explicit Composer(std::string_view source) : source_(source) {}

  std::vector<YAMLNode>& nodes() { return nodes_; }
  // Positions of folded scalars with keep chomping (">+"), by node.
  const std::vector<std::pair<size_t, size_t>>& folded_keep() const { return folded_keep_; }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    if (!stack_.empty()) {
      const Frame& f = stack_.back();
      const YAMLNode& parent = nodes_[f.node];
      const bool at_comma = At(mark) == ',';
      const bool is_key = parent.kind == YAMLNode::Kind::kMap && parent.children.size() % 2 == 0;
      if (f.flow && at_comma && (parent.kind == YAMLNode::Kind::kSequence || is_key)) {
        throw YAML::ParserException(mark, "did not find expected node content");
      }
      if (!f.flow && parent.kind == YAMLNode::Kind::kMap && !is_key && mark.pos == f.last_key_pos) {
        throw YAML::ParserException(mark, "could not find expected ':'");
      }
    }
    Add(YAMLNode{}, mark, anchor);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) {
      throw YAML::ParserException(mark, "unknown anchor");
    }
    if (nodes_[it->second].open) {
      throw YAML::ParserException(
          mark, fmt::format("anchor '{}' value contains itself", AliasName(mark)));
    }
    Attach(it->second, mark);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    YAMLNode n;
    n.kind = YAMLNode::Kind::kScalar;
    n.tag = tag;
    n.text = value;
    bool keep_folded = false;
    if (tag != "?") {
      const size_t at = SkipProperties(source_, static_cast<size_t>(std::max(mark.pos, 0)));
      const char c = at < source_.size() ? source_[at] : '\0';
      if (c == '"' || c == '\'') {
        if (QuotedEnd(source_, at) == std::string_view::npos) {
          throw YAML::ParserException(mark, "found unexpected end of stream");
        }
        if (c == '"') {
          n.text = EncodeLoneEscapes(n.text);
        }
      } else if (c == '>') {
        const size_t header_end = source_.find_first_not_of("+-0123456789", at + 1);
        keep_folded =
            source_.substr(at + 1, header_end - at - 1).find('+') != std::string_view::npos;
        if (keep_folded) {
          folded_keep_.emplace_back(at, nodes_.size());
        }
      }
    }
    Add(std::move(n), mark, anchor);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value style) override {
    Start(YAMLNode::Kind::kSequence, mark, tag, anchor, style);
  }
  void OnSequenceEnd() override { End(); }
  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value style) override {
    Start(YAMLNode::Kind::kMap, mark, tag, anchor, style);
  }
  void OnMapEnd() override { End(); }

 private:
  struct Frame {
    size_t node;
    bool flow;
    int last_key_pos = -1;
  };

  char At(const YAML::Mark& mark) const {
    return mark.pos >= 0 && static_cast<size_t>(mark.pos) < source_.size() ? source_[mark.pos]
                                                                           : '\0';
  }

  std::string AliasName(const YAML::Mark& mark) const {
    size_t start = static_cast<size_t>(std::max(mark.pos, 0));
    if (start < source_.size() && source_[start] == '*') {
      ++start;
    }
    size_t end = start;
    while (end < source_.size() && !IsBlank(source_[end]) &&
           std::string_view(",[]{}").find(source_[end]) == std::string_view::npos) {
      ++end;
    }
    return std::string(source_.substr(start, end - start));
  }

  void Attach(size_t index, const YAML::Mark& mark) {
    if (stack_.empty()) {
      root_ = index;
      root_set_ = true;
      return;
    }
    Frame& f = stack_.back();
    YAMLNode& parent = nodes_[f.node];
    if (parent.kind == YAMLNode::Kind::kMap && parent.children.size() % 2 == 0) {
      f.last_key_pos = mark.pos;
    }
    parent.children.push_back(index);
  }

  size_t Add(YAMLNode n, const YAML::Mark& mark, YAML::anchor_t anchor) {
    nodes_.push_back(std::move(n));
    const size_t index = nodes_.size() - 1;
    if (anchor != YAML::NullAnchor) {
      anchors_[anchor] = index;
    }
    Attach(index, mark);
    return index;
  }

  void Start(YAMLNode::Kind kind, const YAML::Mark& mark, const std::string& tag,
             YAML::anchor_t anchor, YAML::EmitterStyle::value style) {
    YAMLNode n;
    n.kind = kind;
    n.tag = tag;
    n.open = true;
    const size_t index = Add(std::move(n), mark, anchor);
    stack_.push_back(Frame{index, style == YAML::EmitterStyle::Flow});
  }

  void End() {
    nodes_[stack_.back().node].open = false;
    stack_.pop_back();
  }

 public:
  // The index of the document's root node, if there is one.
  std::optional<size_t> root() const { return root_set_ ? std::optional(root_) : std::nullopt; }

 private:
  std::string_view source_;
  std::vector<YAMLNode> nodes_;
  std::map<YAML::anchor_t, size_t> anchors_;
  std::vector<Frame> stack_;
  std::vector<std::pair<size_t, size_t>> folded_keep_;
  size_t root_ = 0;
  bool root_set_ = false;
};

// Records where the next document starts and stops there.
class NextDocument : public YAML::EventHandler {
 public:
  struct Found {
    YAML::Mark mark;
  };
  void OnDocumentStart(const YAML::Mark& mark) override { throw Found{mark}; }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t,
                const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                  YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

// A document that is not the first must be introduced by "---" or follow an explicit end "...";
// the parser would otherwise start one wherever the first document's collection ends, as at
// "b: 1" after "- a".
void CheckNextDocument(YAML::Parser& parser, std::string_view source) {
  NextDocument next;
  try {
    parser.HandleNextDocument(next);
  } catch (const NextDocument::Found& found) {
    const size_t pos = static_cast<size_t>(std::max(found.mark.pos, 0));
    if (source.substr(pos).starts_with("---")) {
      return;
    }
    for (size_t line = source.rfind('\n', pos == 0 ? 0 : pos - 1); line != std::string_view::npos;
         line = line == 0 ? std::string_view::npos : source.rfind('\n', line - 1)) {
      const std::string_view text = source.substr(line + 1);
      if (text.starts_with("...") && (text.size() == 3 || IsBlank(text[3]))) {
        return;
      }
      const size_t content = text.find_first_not_of(" \t\r\n");
      if (line + 1 + content < pos && text[content] != '#') {
        break;
      }
    }
    throw YAML::ParserException(found.mark, "did not find expected end of document");
  }
}

// The trailing line breaks of folded scalars with keep chomping: the parser folds them, though
// keep chomping leaves them as they are, the same as a literal scalar has them. Read the document
// again with those scalars made literal and take their trailing breaks from there.
void KeepFoldedBreaks(std::string_view source, Composer& composer) {
  if (composer.folded_keep().empty()) {
    return;
  }
  std::string literal(source);
  for (const auto& [pos, node] : composer.folded_keep()) {
    literal[pos] = '|';
  }
  std::istringstream in(literal);
  YAML::Parser parser(in);
  Composer again(literal);
  parser.HandleNextDocument(again);
  for (const auto& [pos, node] : composer.folded_keep()) {
    std::string& folded = composer.nodes()[node].text;
    const std::string& kept = again.nodes()[node].text;
    const size_t breaks = kept.size() - std::min(kept.size(), kept.find_last_not_of('\n') + 1);
    folded.erase(std::min(folded.size(), folded.find_last_not_of('\n') + 1));
    folded.append(breaks, '\n');
  }
}

class Converter {
 public:
  explicit Converter(const std::vector<YAMLNode>& nodes) : nodes_(nodes) {}

  Result<Value> Convert(size_t index, int depth) {
    if (++values_ > kMaxYAMLValues) {
      return Fail(
          Error(fmt::format("yaml: document expands to more than {} values", kMaxYAMLValues)));
    }
    const YAMLNode& node = nodes_[index];
    if ((node.kind == YAMLNode::Kind::kSequence || node.kind == YAMLNode::Kind::kMap) &&
        depth >= jp::kMaxJSONDepth) {
      // What the JSON reader says of the text this value would be written as.
      return Fail(
          Error(fmt::format("invalid JSON: nesting deeper than {} levels", jp::kMaxJSONDepth)));
    }
    switch (node.kind) {
      case YAMLNode::Kind::kSequence: {
        jp::Array items;
        for (const size_t item : node.children) {
          auto v = Convert(item, depth + 1);
          if (!v) {
            return v;
          }
          items.push_back(std::move(*v));
        }
        return Value(std::move(items));
      }
      case YAMLNode::Kind::kMap:
        return ConvertMap(node, depth);
      default:
        return ScalarValue(node);
    }
  }

 private:
  static Result<Value> ScalarValue(const YAMLNode& node) {
    const Scalar s = Resolve(node);
    if (const double* d = std::get_if<double>(&s)) {
      if (!std::isfinite(*d)) {
        return Fail(Error(std::string("json: unsupported value: ") +
                          (std::isnan(*d) ? "NaN" : (*d > 0 ? "+Inf" : "-Inf"))));
      }
      return Value(*d);
    }
    if (const bool* b = std::get_if<bool>(&s)) {
      return Value(*b);
    }
    if (const std::string* text = std::get_if<std::string>(&s)) {
      return Value(*text);
    }
    return Value();
  }

  static Result<std::string> Key(const YAMLNode& key) {
    if (key.kind == YAMLNode::Kind::kScalar) {
      const Scalar s = Resolve(key);
      if (const std::string* text = std::get_if<std::string>(&s)) {
        return *text;
      }
      if (const bool* b = std::get_if<bool>(&s)) {
        return std::string(*b ? "true" : "false");
      }
      if (const double* d = std::get_if<double>(&s)) {
        if (auto i = ReadInt(key.text); i && i->decimal) {
          return *i->decimal;
        }
        return FloatKey(*d);
      }
    }
    return Fail(Error("yaml: a mapping key must be a string, a number or a boolean"));
  }

  // "<<" plain and untagged, or with the merge tag.
  static bool IsMergeKey(const YAMLNode& key) {
    return key.kind == YAMLNode::Kind::kScalar && key.text == "<<" &&
           (key.tag == "?" || key.tag == "tag:yaml.org,2002:merge");
  }

  // Members of the mapping itself win over merged ones; of several merged mappings the earlier
  // wins.
  Error Collect(const YAMLNode& map, std::vector<std::pair<std::string, Value>>& out, int depth,
                int merge_depth) {
    if (merge_depth > 64) {
      return Error("yaml: merge keys nest too deeply");
    }
    std::vector<const YAMLNode*> merged;
    for (size_t i = 0; i + 1 < map.children.size(); i += 2) {
      const YAMLNode& key = nodes_[map.children[i]];
      const YAMLNode& value_node = nodes_[map.children[i + 1]];
      if (IsMergeKey(key)) {
        if (value_node.kind == YAMLNode::Kind::kMap) {
          merged.push_back(&value_node);
        } else if (value_node.kind == YAMLNode::Kind::kSequence) {
          for (const size_t m : value_node.children) {
            if (nodes_[m].kind != YAMLNode::Kind::kMap) {
              return Error("yaml: map merge requires map or sequence of maps as the value");
            }
            merged.push_back(&nodes_[m]);
          }
        } else {
          return Error("yaml: map merge requires map or sequence of maps as the value");
        }
        continue;
      }
      auto k = Key(key);
      if (!k) {
        return k.error();
      }
      auto value = Convert(map.children[i + 1], depth + 1);
      if (!value) {
        return value.error();
      }
      out.emplace_back(std::move(*k), std::move(*value));
    }
    for (const YAMLNode* m : merged) {
      std::vector<std::pair<std::string, Value>> inherited;
      if (Error err = Collect(*m, inherited, depth, merge_depth + 1)) {
        return err;
      }
      for (auto& member : inherited) {
        const bool present = std::any_of(out.begin(), out.end(),
                                         [&](const auto& m) { return m.first == member.first; });
        if (!present) {
          out.push_back(std::move(member));
        }
      }
    }
    return Error();
  }

  Result<Value> ConvertMap(const YAMLNode& node, int depth) {
    std::vector<std::pair<std::string, Value>> members;
    if (Error err = Collect(node, members, depth, 0)) {
      return Fail(err);
    }
    // As a JSON text would carry it: keys in byte order, a repeated key taking the later value.
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    jp::ObjectBuilder b;
    b.Reserve(members.size());
    for (auto& [key, value] : members) {
      b.Set(std::move(key), std::move(value));
    }
    return std::move(b).Build();
  }

  const std::vector<YAMLNode>& nodes_;
  size_t values_ = 0;
};

}  // namespace

HandlerResult jpParseYAML(Args args, const ExpRefContext*) {
  auto text = validateArg("parse_yaml", args, 0, ArgKind::kString);
  if (!text) {
    return Fail(text.error());
  }
  const std::string& source = text->as_string();
  std::vector<YAMLNode> nodes;
  std::optional<size_t> root;
  try {
    CheckCharacters(source);
    std::istringstream in(source);
    YAML::Parser parser(in);
    Composer composer(source);
    parser.HandleNextDocument(composer);
    CheckNextDocument(parser, source);
    KeepFoldedBreaks(source, composer);
    root = composer.root();
    nodes = std::move(composer.nodes());
  } catch (const YAML::Exception& e) {
    return Fail(Error(e.what()));
  }
  if (!root) {
    return Value();
  }
  Converter converter(nodes);
  return converter.Convert(*root, 0);
}

}  // namespace velmora::pkg::engine::jmespath
