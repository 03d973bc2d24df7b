/*
 * Declares the query for the API server's version and the strings it yields. A field that the
 * answer lacks or gives as a non-string is left empty.
 */
#pragma once

#include <string>

#include "platform/base/context.h"
#include "platform/base/result.h"

namespace velmora::platform::kube {

class RestClient;

// The API server's answer to GET /version.
struct VersionInfo {
  std::string major;
  std::string minor;
  std::string git_version;  // "v1.30.2"
  std::string git_commit;
  std::string git_tree_state;
  std::string build_date;
  std::string go_version;
  std::string compiler;
  std::string platform;
};

Result<VersionInfo> ServerVersion(const Context& ctx, RestClient& client);

}  // namespace velmora::platform::kube
