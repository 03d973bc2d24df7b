#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <variant>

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
// between digits.
std::optional<double> ReadInt(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.starts_with("0x")) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.starts_with("0b")) {
    base = 2;
    s.remove_prefix(2);
  } else if (s.size() > 1 && s[0] == '0') {
    base = 8;
    s.remove_prefix(1);
  }
  const std::string digits = WithoutUnderscores(s);
  if (digits.empty() || s.front() == '_') {
    return std::nullopt;
  }
  double value = 0;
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
    value = value * base + d;
  }
  if (base == 10 && digits.size() > 15) {
    // Long decimals through the correctly rounded reader.
    double exact = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), exact);
    value = exact;
  }
  return negative ? -value : value;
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
  std::from_chars(text.data(), text.data() + text.size(), value);
  return negative ? -value : value;
}

// A plain scalar read by the YAML 1.1 rules.
using Scalar = std::variant<std::nullptr_t, bool, double, std::string>;

Scalar Resolve(const YAML::Node& node) {
  const std::string& text = node.Scalar();
  if (node.Tag() == "!" || node.Tag() == kStringTag) {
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
    return *i;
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

class Converter {
 public:
  Result<Value> Convert(const YAML::Node& node) {
    if (++values_ > kMaxYAMLValues) {
      return Fail(
          Error(fmt::format("yaml: document expands to more than {} values", kMaxYAMLValues)));
    }
    switch (node.Type()) {
      case YAML::NodeType::Sequence: {
        jp::Array items;
        for (const YAML::Node& item : node) {
          auto v = Convert(item);
          if (!v) {
            return v;
          }
          items.push_back(std::move(*v));
        }
        return Value(std::move(items));
      }
      case YAML::NodeType::Map:
        return ConvertMap(node);
      case YAML::NodeType::Scalar:
        return ScalarValue(node);
      default:
        return Value();
    }
  }

 private:
  static Result<Value> ScalarValue(const YAML::Node& node) {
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

  static Result<std::string> Key(const YAML::Node& key) {
    if (key.Type() == YAML::NodeType::Scalar) {
      const Scalar s = Resolve(key);
      if (const std::string* text = std::get_if<std::string>(&s)) {
        return *text;
      }
      if (const bool* b = std::get_if<bool>(&s)) {
        return std::string(*b ? "true" : "false");
      }
      if (const double* d = std::get_if<double>(&s)) {
        if (std::trunc(*d) == *d && std::fabs(*d) < 9.2e18 && ReadInt(key.Scalar())) {
          return fmt::format("{}", static_cast<int64_t>(*d));
        }
        return FloatKey(*d);
      }
    }
    return Fail(Error("yaml: a mapping key must be a string, a number or a boolean"));
  }

  static bool IsMergeKey(const YAML::Node& key) {
    return key.Type() == YAML::NodeType::Scalar && key.Tag() == "?" && key.Scalar() == "<<";
  }

  // Members of the mapping itself win over merged ones; of several merged mappings the earlier
  // wins.
  Error Collect(const YAML::Node& map, std::vector<std::pair<std::string, Value>>& out, int depth) {
    if (depth > 64) {
      return Error("yaml: merge keys nest too deeply");
    }
    std::vector<YAML::Node> merged;
    for (const auto& member : map) {
      if (IsMergeKey(member.first)) {
        if (member.second.IsMap()) {
          merged.push_back(member.second);
        } else if (member.second.IsSequence()) {
          for (const YAML::Node& m : member.second) {
            if (!m.IsMap()) {
              return Error("yaml: map merge requires map or sequence of maps as the value");
            }
            merged.push_back(m);
          }
        } else {
          return Error("yaml: map merge requires map or sequence of maps as the value");
        }
        continue;
      }
      auto key = Key(member.first);
      if (!key) {
        return key.error();
      }
      auto value = Convert(member.second);
      if (!value) {
        return value.error();
      }
      out.emplace_back(std::move(*key), std::move(*value));
    }
    for (const YAML::Node& m : merged) {
      std::vector<std::pair<std::string, Value>> inherited;
      if (Error err = Collect(m, inherited, depth + 1)) {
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

  Result<Value> ConvertMap(const YAML::Node& node) {
    std::vector<std::pair<std::string, Value>> members;
    if (Error err = Collect(node, members, 0)) {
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

  size_t values_ = 0;
};

}  // namespace

HandlerResult jpParseYAML(Args args, const ExpRefContext*) {
  auto text = validateArg("parse_yaml", args, 0, ArgKind::kString);
  if (!text) {
    return Fail(text.error());
  }
  YAML::Node root;
  try {
    root = YAML::Load(text->as_string());
  } catch (const YAML::Exception& e) {
    return Fail(Error(e.what()));
  }
  Converter converter;
  return converter.Convert(root);
}

}  // namespace velmora::pkg::engine::jmespath
