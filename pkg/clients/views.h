#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/apimachinery/meta.h"
#include "platform/base/result.h"

// Typed views of the few kinds whose fields the program reads. Each view keeps the object it was
// read from; writing it back sets the known fields on that object, so fields this program does
// not model survive a read-modify-write.
namespace velmora::pkg::clients {

// coordination.k8s.io/v1 Lease. Times are RFC 3339 micro-time texts, as the server sends them.
struct Lease {
  platform::apimachinery::ObjectMeta metadata;
  std::optional<std::string> holder_identity;     // spec.holderIdentity
  std::optional<int32_t> lease_duration_seconds;  // spec.leaseDurationSeconds
  std::optional<std::string> acquire_time;        // spec.acquireTime
  std::optional<std::string> renew_time;          // spec.renewTime
  std::optional<int32_t> lease_transitions;       // spec.leaseTransitions
  nlohmann::json raw = nlohmann::json::object();
};

// core/v1 ConfigMap.
struct ConfigMap {
  platform::apimachinery::ObjectMeta metadata;
  std::map<std::string, std::string> data;
  std::map<std::string, std::string> binary_data;  // binaryData, decoded bytes
  std::optional<bool> immutable;
  nlohmann::json raw = nlohmann::json::object();
};

// core/v1 Secret. `data` holds the decoded bytes; they are never logged.
struct Secret {
  platform::apimachinery::ObjectMeta metadata;
  std::string type;
  std::map<std::string, std::string> data;
  std::optional<bool> immutable;
  nlohmann::json raw = nlohmann::json::object();
};

// apiextensions.k8s.io CustomResourceDefinition, the fields that say what it defines.
struct CRDVersion {
  std::string name;
  bool served = false;
  bool storage = false;
};
struct CustomResourceDefinition {
  platform::apimachinery::ObjectMeta metadata;
  std::string group;      // spec.group
  std::string scope;      // spec.scope: "Namespaced" or "Cluster"
  std::string kind;       // spec.names.kind
  std::string list_kind;  // spec.names.listKind
  std::string plural;     // spec.names.plural
  std::string singular;   // spec.names.singular
  std::vector<CRDVersion> versions;
  nlohmann::json raw = nlohmann::json::object();
};

// The identity of one report (PolicyReport, ClusterPolicyReport, Report, ClusterReport, ...).
struct ReportRef {
  std::string name;
  std::string namespace_;  // empty for a cluster-wide report

  bool operator==(const ReportRef&) const = default;
};

// Reading fails with an error naming the field whose JSON type is wrong (or, for the two byte
// maps, whose base64 is invalid); absent fields read as empty.
Result<Lease> LeaseFromJSON(const nlohmann::json& object);
Result<ConfigMap> ConfigMapFromJSON(const nlohmann::json& object);
Result<Secret> SecretFromJSON(const nlohmann::json& object);
Result<CustomResourceDefinition> CRDFromJSON(const nlohmann::json& object);
// The name and namespace of each item of a list object, in list order.
Result<std::vector<ReportRef>> ReportRefsOf(const nlohmann::json& list);

// The object as read, with apiVersion/kind set and the known fields written over it.
nlohmann::json ToJSON(const Lease& lease);
nlohmann::json ToJSON(const ConfigMap& config_map);
nlohmann::json ToJSON(const Secret& secret);

// Standard base64 with padding, as the API carries bytes.
std::string Base64Encode(std::string_view bytes);
Result<std::string> Base64Decode(std::string_view text);

}  // namespace velmora::pkg::clients
