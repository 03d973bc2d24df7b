#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/apimachinery/field_errors.h"
#include "platform/base/result.h"
#include "platform/jsonform/jsonform.h"

namespace velmora::platform::apimachinery {

// ---- the API form

inline constexpr std::string_view kLabelSelectorOpIn = "In";
inline constexpr std::string_view kLabelSelectorOpNotIn = "NotIn";
inline constexpr std::string_view kLabelSelectorOpExists = "Exists";
inline constexpr std::string_view kLabelSelectorOpDoesNotExist = "DoesNotExist";

struct LabelSelectorRequirement {
  std::string key;
  std::string operator_;  // "operator"
  jsonform::Slice<std::string> values;

  bool operator==(const LabelSelectorRequirement&) const = default;
};

struct LabelSelector {
  jsonform::Map<std::string> match_labels;                      // "matchLabels"
  jsonform::Slice<LabelSelectorRequirement> match_expressions;  // "matchExpressions"

  bool operator==(const LabelSelector&) const = default;
};

constexpr auto JSONFields(const LabelSelectorRequirement*) {
  using R = LabelSelectorRequirement;
  using jsonform::Always, jsonform::Omit;
  return std::tuple{Always("key", &R::key), Always("operator", &R::operator_),
                    Omit("values", &R::values)};
}

constexpr auto JSONFields(const LabelSelector*) {
  using R = LabelSelector;
  using jsonform::Omit;
  return std::tuple{Omit("matchLabels", &R::match_labels),
                    Omit("matchExpressions", &R::match_expressions)};
}

// ---- selectors over label sets

using Labels = std::map<std::string, std::string>;

enum class SelectionOperator { kEquals, kNotEquals, kIn, kNotIn, kExists, kDoesNotExist };

class Requirement {
 public:
  const std::string& key() const { return key_; }
  SelectionOperator op() const { return op_; }
  const std::vector<std::string>& values() const { return values_; }

  bool Matches(const Labels& labels) const;
  // "key", "!key", "key=v", "key!=v", "key in (a,b)", "key notin (a,b)" (values sorted).
  std::string String() const;

  bool operator==(const Requirement&) const = default;

 private:
  friend Result<Requirement> NewRequirement(std::string_view, SelectionOperator,
                                            std::vector<std::string>);
  std::string key_;
  SelectionOperator op_ = SelectionOperator::kEquals;
  std::vector<std::string> values_;
};

// Checks the key (a qualified name), the number of values the operator needs and each value (a
// label value); the error text is the aggregate of every finding ("key: Invalid value: ...").
Result<Requirement> NewRequirement(std::string_view key, SelectionOperator op,
                                   std::vector<std::string> values);

// A conjunction of requirements, kept sorted by key. The empty selector matches every label set;
// Nothing() matches none.
class Selector {
 public:
  static Selector Everything() { return Selector(); }
  static Selector Nothing();

  Selector Add(Requirement requirement) const;
  bool Matches(const Labels& labels) const;
  bool Empty() const { return !nothing_ && requirements_.empty(); }
  bool IsNothing() const { return nothing_; }
  const std::vector<Requirement>& requirements() const { return requirements_; }
  // The requirements' texts joined with ","; empty for Everything and Nothing.
  std::string String() const;

 private:
  std::vector<Requirement> requirements_;
  bool nothing_ = false;
};

// An absent selector selects nothing; one without labels and expressions selects everything.
// An unknown operator fails with "\"Op\" is not a valid label selector operator"; invalid keys and
// values fail with the requirement's error.
Result<Selector> LabelSelectorAsSelector(const LabelSelector* selector);

// ---- the naming rules behind keys and values (each finding one text)

std::vector<std::string> IsQualifiedName(std::string_view value);
std::vector<std::string> IsValidLabelValue(std::string_view value);
std::vector<std::string> IsDNS1123Subdomain(std::string_view value);

}  // namespace velmora::platform::apimachinery
