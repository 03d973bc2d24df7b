/*
 * Asks the API server for /version and copies the strings of its JSON answer into a VersionInfo. A
 * failed request keeps its own error, and an answer that is not an object is an error too.
 */
#include "platform/kube/version.h"

#include "platform/kube/rest_client.h"

namespace velmora::platform::kube {

Result<VersionInfo> ServerVersion(const Context& ctx, RestClient& client) {
  Result<nlohmann::json> body = client.Get().AbsPath("/version").DoJSON(ctx);
  if (!body) {
    return Fail(body.error());
  }
  if (!body->is_object()) {
    return Fail(Error("the server's version is not a JSON object"));
  }
  // A missing or non-string field becomes empty and does not fail the call.
  auto text = [&](const char* key) {
    auto it = body->find(key);
    return it != body->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  return VersionInfo{text("major"),     text("minor"),        text("gitVersion"),
                     text("gitCommit"), text("gitTreeState"), text("buildDate"),
                     text("goVersion"), text("compiler"),     text("platform")};
}

}  // namespace velmora::platform::kube
