#pragma once

// Start-up values of the condition operators.

#include <map>
#include <string>
#include <vector>

namespace velmora::pkg::engine::variables::operator_ {

// The set operators each older operator stands for: "In" to "AllIn" and "AnyIn", "NotIn" to
// "AllNotIn" and "AnyNotIn".
const std::map<std::string, std::vector<std::string>>& OperatorTable();

}  // namespace velmora::pkg::engine::variables::operator_
