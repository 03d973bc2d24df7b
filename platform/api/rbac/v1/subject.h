#pragma once

#include <string>

#include "platform/jsonform/jsonform.h"

namespace velmora::platform::api::rbac::v1 {

// A user, group or service account a role binding (or a policy's match block) names.
struct Subject {
  std::string kind;
  std::string api_group;  // "apiGroup"
  std::string name;
  std::string namespace_;  // "namespace"

  bool operator==(const Subject&) const = default;
};

constexpr auto JSONFields(const Subject*) {
  using R = Subject;
  using jsonform::Always, jsonform::Omit;
  return std::tuple{Always("kind", &R::kind), Omit("apiGroup", &R::api_group),
                    Always("name", &R::name), Omit("namespace", &R::namespace_)};
}

}  // namespace velmora::platform::api::rbac::v1
