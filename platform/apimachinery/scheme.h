#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/apimachinery/group_version.h"
#include "platform/apimachinery/object.h"
#include "platform/base/result.h"

namespace velmora::platform::apimachinery {

using ObjectFactory = std::function<std::unique_ptr<Object>()>;

// The registry from group, version and kind to record type, in registration order. Filled once
// while the process starts and only read afterwards, from any thread, without locks.
class Scheme {
 public:
  // Registers T (an Object) under gv with the given kind name.
  template <class T>
  requires std::derived_from<T, Object>
  void AddKnownType(const GroupVersion& gv, std::string_view kind) {
    AddKnownKind(gv.WithKind(kind), [] { return std::make_unique<T>(); });
  }
  // Registers a kind; without a factory New() cannot create it. Registering a kind again is
  // harmless: the first registration keeps its place and its factory.
  void AddKnownKind(const GroupVersionKind& gvk, ObjectFactory factory = nullptr);
  void AddKnownType(std::string_view group, std::string_view version, std::string_view kind) {
    AddKnownKind({std::string(group), std::string(version), std::string(kind)});
  }
  // Kinds that are the same in every group/version (status and discovery documents); they are
  // registered under the given group/version and remembered as unversioned.
  void AddUnversionedKind(const GroupVersionKind& gvk);

  bool Recognizes(const GroupVersionKind& gvk) const;
  bool Recognizes(std::string_view group, std::string_view version, std::string_view kind) const;
  bool IsUnversioned(std::string_view kind) const;
  // The kinds registered under one group/version, in registration order.
  std::vector<std::string> KnownKinds(std::string_view group, std::string_view version) const;
  const std::vector<GroupVersionKind>& Registered() const { return registered_; }

  // A new, empty object of the kind, with its kind set; fails for an unknown kind or one
  // registered without a record type.
  Result<std::unique_ptr<Object>> New(const GroupVersionKind& gvk) const;

 private:
  std::vector<GroupVersionKind> registered_;
  std::map<GroupVersionKind, ObjectFactory> factories_;
  std::vector<std::string> unversioned_;
};

// The kinds every registered group/version gets: "WatchEvent" and the request options
// ("ListOptions", "GetOptions", "DeleteOptions", "CreateOptions", "UpdateOptions",
// "PatchOptions") under gv, and the unversioned "Status", "APIVersions", "APIGroupList",
// "APIGroup" and "APIResourceList" under the core group's v1.
void AddToGroupVersion(Scheme& scheme, const GroupVersion& gv);

using AddToSchemeFunc = std::function<Error(Scheme&)>;

// An ordered list of registration functions for one group/version.
class SchemeBuilder {
 public:
  SchemeBuilder() = default;
  explicit SchemeBuilder(std::vector<AddToSchemeFunc> funcs) : funcs_(std::move(funcs)) {}
  void Register(AddToSchemeFunc func) { funcs_.push_back(std::move(func)); }
  // Applies the functions in order and returns the first error.
  Error AddToScheme(Scheme& scheme) const;

 private:
  std::vector<AddToSchemeFunc> funcs_;
};

}  // namespace velmora::platform::apimachinery
