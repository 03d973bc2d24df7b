/*
 * A plain value record for the identity behind a request, compared member by member, with a
 * compile-time table that ties its members to JSON keys, each one registered through Omit.
 */
#pragma once

#include <string>

#include "platform/jsonform/jsonform.h"

namespace velmora::platform::api::authentication::v1 {

// The user an authenticated request was made by.
struct UserInfo {
  std::string username;
  std::string uid;
  jsonform::Slice<std::string> groups;
  jsonform::Map<jsonform::Slice<std::string>> extra;

  bool operator==(const UserInfo&) const = default;
};

constexpr auto JSONFields(const UserInfo*) {
  using R = UserInfo;
  using jsonform::Omit;
  return std::tuple{Omit("username", &R::username), Omit("uid", &R::uid),
                    Omit("groups", &R::groups), Omit("extra", &R::extra)};
}

}  // namespace velmora::platform::api::authentication::v1
