/*
 * Turns short names of pod controllers and of Pod into group/version/kind form through a fixed
 * table, with the list form keeping order and duplicates.
 */
#include "pkg/autogen/v1/internal/kinds.h"

#include <map>

namespace velmora::pkg::autogen::v1::internal {

std::string KindWithGroupVersion(std::string_view kind) {
  // The transparent comparator lets find take the string_view without building a string.
  static const std::map<std::string, std::string, std::less<>> table = {
      {"DaemonSet", "apps/v1/DaemonSet"},
      {"Deployment", "apps/v1/Deployment"},
      {"Job", "batch/v1/Job"},
      {"StatefulSet", "apps/v1/StatefulSet"},
      {"ReplicaSet", "apps/v1/ReplicaSet"},
      {"ReplicationController", "v1/ReplicationController"},
      {"CronJob", "batch/v1/CronJob"},
      {"Pod", "v1/Pod"},
  };
  auto it = table.find(kind);
  // "apps/v1/Deployment" is no key, so converting twice changes nothing.
  return it == table.end() ? std::string(kind) : it->second;
}

std::vector<std::string> KindsWithGroupVersion(const std::vector<std::string>& kinds) {
  std::vector<std::string> out;
  out.reserve(kinds.size());
  for (const std::string& kind : kinds) {
    out.push_back(KindWithGroupVersion(kind));
  }
  return out;
}

}  // namespace velmora::pkg::autogen::v1::internal
