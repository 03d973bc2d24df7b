#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/apimachinery/field_errors.h"

namespace velmora::pod_security_admission::api {

// The outcome of one pod security check. The error list is present only when the caller asked
// for field errors and the check found something.
struct CheckResult {
  bool allowed = false;
  std::string forbidden_reason;
  std::string forbidden_detail;
  std::shared_ptr<platform::apimachinery::FieldErrorList> err_list;
};

// A field the engine reports as restricted, with the values the standard allows there.
struct RestrictedField {
  std::string path;
  std::vector<nlohmann::json> allowed_values;
};

// One check's outcome as the engine reports it.
struct PSSCheckResult {
  std::string id;
  CheckResult check_result;
  std::vector<RestrictedField> restricted_fields;
  std::vector<std::string> images;
};

}  // namespace velmora::pod_security_admission::api
