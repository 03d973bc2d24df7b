#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::tools::local_apiserver {

// One term of a label selector. Comma-separated terms must all hold.
struct LabelRequirement {
  enum class Op { kExists, kNotExists, kEquals, kNotEquals, kIn, kNotIn, kGreater, kLess };
  std::string key;
  Op op = Op::kExists;
  std::vector<std::string> values;
  int64_t bound = 0;  // of kGreater and kLess
};

struct LabelSelector {
  std::vector<LabelRequirement> requirements;  // empty selects everything

  // `labels` is an object's metadata.labels (null when absent). As on the real server, "!=" and
  // "notin" also select objects without the label, and ">" and "<" select only objects whose
  // label is an integer.
  bool Matches(const nlohmann::json& labels) const;
};

// Parses "a=b,c!=d,e,!f,g in (x,y),h notin (z),i>1,j<5"; "==" is "=". The error text says what
// is wrong.
std::expected<LabelSelector, std::string> ParseLabelSelector(std::string_view text);

// One term of a field selector on metadata.name or metadata.namespace.
struct FieldRequirement {
  std::string field;
  bool equals = true;
  std::string value;  // unescaped
};

struct FieldSelector {
  std::vector<FieldRequirement> requirements;

  bool Matches(std::string_view name, std::string_view namespace_) const;
};

// Parses "metadata.name=x,metadata.namespace!=y" with "\," "\=" "\\" escapes in values.
std::expected<FieldSelector, std::string> ParseFieldSelector(std::string_view text);

}  // namespace velmora::tools::local_apiserver
