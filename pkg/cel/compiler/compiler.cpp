/*
 * Builds the object types declared for policy expressions, as ordered lists of fields with a name,
 * a type and a required flag. Nested records are built first and become field types through
 * AsType, and BuildRequestType adds the object fields to the finished admission request.
 * NamespaceType and RequestType each keep one value from their first call, while VariablesType
 * keeps a reference into the default registry.
 */
#include "pkg/cel/compiler/compiler.h"

namespace velmora::pkg::cel::compiler {
namespace {

DeclType GroupVersionKindType() {
  return {"kubernetes.GroupVersionKind",
          {{"group", Type::String(), true},
           {"version", Type::String(), true},
           {"kind", Type::String(), true}}};
}

DeclType GroupVersionResourceType() {
  return {"kubernetes.GroupVersionResource",
          {{"group", Type::String(), true},
           {"version", Type::String(), true},
           {"resource", Type::String(), true}}};
}

DeclType UserInfoType() {
  return {"kubernetes.UserInfo",
          {{"username", Type::String(), false},
           {"uid", Type::String(), false},
           {"groups", Type::ListOf(Type::String()), false},
           {"extra", Type::MapOf(Type::String(), Type::ListOf(Type::String())), false}}};
}

// The platform's admission request as its expression environment declares it.
DeclType AdmissionRequestType() {
  // One type serves both "kind" and "requestKind", and likewise the next one for the two resource
  // fields.
  const Type gvk = GroupVersionKindType().AsType();
  const Type gvr = GroupVersionResourceType().AsType();
  return {"kubernetes.AdmissionRequest",
          {{"kind", gvk, true},
           {"resource", gvr, true},
           {"subResource", Type::String(), false},
           {"requestKind", gvk, true},
           {"requestResource", gvr, true},
           {"requestSubResource", Type::String(), false},
           {"name", Type::String(), true},
           {"namespace", Type::String(), false},
           {"operation", Type::String(), true},
           {"userInfo", UserInfoType().AsType(), true},
           {"dryRun", Type::Bool(), false},
           {"options", Type::Dyn(), false}}};
}

}  // namespace

DeclType BuildRequestType() {
  DeclType request = AdmissionRequestType();
  // Dynamic, because the shape depends on the resource in the request. Both fields are appended,
  // so they come after "options".
  request.fields.push_back({"object", Type::Dyn(), false});
  request.fields.push_back({"oldObject", Type::Dyn(), false});
  return request;
}

const DeclType& NamespaceType() {
  static const DeclType type{"kubernetes.Namespace",
                             {{"metadata", Type::Dyn(), false},
                              {"spec", Type::Dyn(), false},
                              {"status", Type::Dyn(), false}}};
  return type;
}

const DeclType& RequestType() {
  static const DeclType type = BuildRequestType();
  return type;
}

const DeclType& VariablesType() {
  // Held by reference, not copied, so that callers get the same object the registry finds under
  // this name. The registry keeps the first type registered for a name.
  static const DeclType& type = DefaultTypeRegistry().Register(DeclType{"velmora.variables", {}});
  return type;
}

}  // namespace velmora::pkg::cel::compiler
