#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "platform/apimachinery/field_errors.h"
#include "platform/jsonform/jsonform.h"

// What the validation of the policy records shares: paths, error lists and warnings.
namespace velmora::api::velmora::v1 {

using FieldErrorList = platform::apimachinery::FieldErrorList;
using FieldPath = platform::apimachinery::FieldPath;
// Kind names that are cluster-wide, as the policy author writes them.
using ClusterResources = std::set<std::string, std::less<>>;

// Warnings and field errors, each in the order found.
struct Findings {
  std::vector<std::string> warnings;
  FieldErrorList errors;

  bool operator==(const Findings&) const = default;
};

// Appends the second list to the first.
void Append(FieldErrorList& to, FieldErrorList more);
void Append(Findings& to, Findings more);

// A record as the offending value of a field error: its written form as a generic value.
template <class T>
nlohmann::json FieldValue(const T& record) {
  return platform::jsonform::ToValue(record).value_or(nullptr);
}

}  // namespace velmora::api::velmora::v1
