/*
 * Hands out one constant map, built on the first call and shared afterwards, so references to it
 * stay valid between calls.
 */
#include "pkg/engine/variables/operator/operator.h"

namespace velmora::pkg::engine::variables::operator_ {

const std::map<std::string, std::vector<std::string>>& OperatorTable() {
  static const std::map<std::string, std::vector<std::string>> table = {
      {"In", {"AllIn", "AnyIn"}},
      {"NotIn", {"AllNotIn", "AnyNotIn"}},
  };
  return table;
}

}  // namespace velmora::pkg::engine::variables::operator_
