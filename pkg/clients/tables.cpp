/*
 * Turns the resource lists of tables.def into constant tables and hands them out by reference.
 * Each list is expanded twice, first into one array of resource rows per group and then into group
 * rows whose spans point at those arrays. The table functions wrap the results, and DescriptorOf
 * converts a row into what the generic client takes.
 */
#include "pkg/clients/tables.h"

#include "pkg/clients/tables.def"

namespace velmora::pkg::clients {
namespace {

#define VELMORA_SCOPE_NAMESPACED true
#define VELMORA_SCOPE_CLUSTER false
#define VELMORA_OPS_STD ops::kStandard
#define VELMORA_OPS_STATUS ops::kStatus
#define VELMORA_OPS_CREATE ops::kCreateOnly
#define VELMORA_OPS_NONE ops::kNone
#define VELMORA_OPS_CRD ops::kCRD
#define VELMORA_OPS_CRD_STATUS ops::kCRDStatus

// The scope and operations words are pasted onto a prefix: NAMESPACED and CRD end up as true and
// ops::kCRD. A word without such a macro fails to compile.
#define VELMORA_RESOURCE_ROW(accessor, kind, plural, scope, operations) \
  ResourceRow{#accessor, kind, plural, VELMORA_SCOPE_##scope, VELMORA_OPS_##operations},
#define VELMORA_RESOURCE_ARRAY(accessor, group, version) \
  constexpr ResourceRow k##accessor##Resources[] = {     \
      VELMORA_RESOURCES_##accessor(VELMORA_RESOURCE_ROW)};
#define VELMORA_GROUP_ROW(accessor, group, version) \
  GroupRow{#accessor, group, version, k##accessor##Resources},

// The arrays have to precede the group rows, which refer to them by name.
VELMORA_KUBE_GROUPS(VELMORA_RESOURCE_ARRAY)
VELMORA_VELMORA_GROUPS(VELMORA_RESOURCE_ARRAY)
VELMORA_APISERVER_GROUPS(VELMORA_RESOURCE_ARRAY)
VELMORA_OPENREPORTS_GROUPS(VELMORA_RESOURCE_ARRAY)

constexpr GroupRow kKubeGroups[] = {VELMORA_KUBE_GROUPS(VELMORA_GROUP_ROW)};
constexpr GroupRow kVelmoraGroups[] = {VELMORA_VELMORA_GROUPS(VELMORA_GROUP_ROW)};
constexpr GroupRow kApiserverGroups[] = {VELMORA_APISERVER_GROUPS(VELMORA_GROUP_ROW)};
constexpr GroupRow kOpenReportsGroups[] = {VELMORA_OPENREPORTS_GROUPS(VELMORA_GROUP_ROW)};

}  // namespace

std::string_view OpName(Op op) {
  switch (op) {
    case Op::kGet:
      return "Get";
    case Op::kList:
      return "List";
    case Op::kWatch:
      return "Watch";
    case Op::kCreate:
      return "Create";
    case Op::kUpdate:
      return "Update";
    case Op::kUpdateStatus:
      return "UpdateStatus";
    case Op::kPatch:
      return "Patch";
    case Op::kApply:
      return "Apply";
    case Op::kDelete:
      return "Delete";
    case Op::kDeleteCollection:
      return "DeleteCollection";
    case Op::kApplyStatus:
      return "ApplyStatus";
  }
  // Reached by a value that is no single operation, such as kGet and kList combined into 3.
  return "?";
}

// One static object per clientset, so tables can be compared by address, as the façades do.
const ClientsetTable& KubeTable() {
  static constexpr ClientsetTable table{"kube", kKubeGroups};
  return table;
}
const ClientsetTable& VelmoraTable() {
  static constexpr ClientsetTable table{"velmora", kVelmoraGroups};
  return table;
}
const ClientsetTable& ApiserverTable() {
  static constexpr ClientsetTable table{"apiserver", kApiserverGroups};
  return table;
}
const ClientsetTable& OpenReportsTable() {
  static constexpr ClientsetTable table{"openreports", kOpenReportsGroups};
  return table;
}

// Copies the strings; the operation set is not carried over and has to be checked on the row.
platform::kube::ResourceDescriptor DescriptorOf(const GroupRow& group, const ResourceRow& row) {
  return platform::kube::ResourceDescriptor{
      .group = std::string(group.group),
      .version = std::string(group.version),
      .resource = std::string(row.plural),
      .kind = std::string(row.kind),
      .namespaced = row.namespaced,
  };
}

}  // namespace velmora::pkg::clients
