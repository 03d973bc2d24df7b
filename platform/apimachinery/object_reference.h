#pragma once

#include <string>

#include "platform/jsonform/jsonform.h"

namespace velmora::platform::apimachinery {

// A reference to one object of the core API (reports name the resources they are about with it).
struct ObjectReference {
  std::string kind;
  std::string namespace_;  // "namespace"
  std::string name;
  std::string uid;
  std::string api_version;       // "apiVersion"
  std::string resource_version;  // "resourceVersion"
  std::string field_path;        // "fieldPath"

  bool operator==(const ObjectReference&) const = default;
};

constexpr auto JSONFields(const ObjectReference*) {
  using R = ObjectReference;
  using jsonform::Omit;
  return std::tuple{Omit("kind", &R::kind),
                    Omit("namespace", &R::namespace_),
                    Omit("name", &R::name),
                    Omit("uid", &R::uid),
                    Omit("apiVersion", &R::api_version),
                    Omit("resourceVersion", &R::resource_version),
                    Omit("fieldPath", &R::field_path)};
}

}  // namespace velmora::platform::apimachinery
