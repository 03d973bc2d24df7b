#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/clients/discovery.h"
#include "pkg/clients/typed.h"
#include "pkg/logging/logging.h"
#include "platform/apimachinery/labels.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/base/result.h"

// Helpers the cluster clients and the engine share for naming kinds, matching group/versions and
// checking what the cluster offers.
namespace velmora::pkg::utils::kube {

// The pieces of a kind selector such as "apps/v1/Deployment/scale" or "Pod.status"; "*" stands
// for any value.
struct KindSelector {
  std::string group;
  std::string version;
  std::string kind;
  std::string subresource;

  bool operator==(const KindSelector&) const = default;
};

// Reads a kind selector; a selector of more than four pieces gives four empty texts.
KindSelector ParseKindSelector(std::string_view selector);
// The group/version and the kind of a selector; the kind carries a subresource after a "/".
std::pair<std::string, std::string> GetKindFromGVK(std::string_view selector);
// "Pod/status" gives ("Pod", "status"); anything but exactly two pieces is all kind.
std::pair<std::string, std::string> SplitSubresource(std::string_view kind);
// Whether some selector names exactly this kind (a "*" in a selector is an ordinary character).
bool ContainsKind(const std::vector<std::string>& selectors, std::string_view kind);
// Whether group_version matches pattern: a pattern with "*" matches by prefix (one trailing "*"
// dropped); any other pattern must name the same group and version.
bool GroupVersionMatches(std::string_view pattern, std::string_view group_version);

// The object as an unstructured map: every number becomes a double (integers beyond 2^53 lose
// precision), as a plain JSON decode into a map gives. A value that is not a JSON object (or
// null, which gives the empty map) is an error.
Result<nlohmann::json> ObjToUnstructured(const nlohmann::json& object);
template <class T>
Result<nlohmann::json> ObjToUnstructured(const T& object) {
  nlohmann::json encoded;
  try {
    encoded = object;
  } catch (const nlohmann::json::exception& e) {
    return Fail(Error(e.what()));
  }
  return ObjToUnstructured(encoded);
}

// Whether a label selector (JSON; null when absent) has "*" or "?" in a key or value of its
// matchLabels. matchExpressions are not looked at.
bool LabelSelectorContainsWildcard(const nlohmann::json& selector);
bool LabelSelectorContainsWildcard(const platform::apimachinery::LabelSelector& selector);

// Looks up every named CustomResourceDefinition; each failed lookup becomes "failed to check CRD
// <name> is installed: <cause>", all of them joined with "; ". A definition that does not exist
// leaves the result recognisable by IsNotFound. The lookups end when ctx does.
Error CRDsInstalled(const Context& ctx, const clients::ApiserverClientset& client,
                    const std::vector<std::string>& names);

// Whether the server's version is strictly higher than major.minor.patch. Never fails: a failed
// request or a version that does not read is logged and gives false. The request ends when ctx
// does. When seen is set, it receives the server's version text once it was read.
bool HigherThanKubernetesVersion(const Context& ctx, clients::DiscoveryInterface& client,
                                 const logging::Logger& logger, int64_t major, int64_t minor,
                                 int64_t patch, std::string* seen = nullptr);

// The (major, minor, patch) of a server version text such as "v1.30.2".
struct ServerVersionNumbers {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t patch = 0;
};
Result<ServerVersionNumbers> ParseServerVersion(std::string_view git_version);

}  // namespace velmora::pkg::utils::kube
