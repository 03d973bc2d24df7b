#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace velmora::pkg::clients {

struct GroupVersionKind {
  std::string group;
  std::string version;
  std::string kind;

  bool operator==(const GroupVersionKind&) const = default;
  auto operator<=>(const GroupVersionKind&) const = default;
};

// A registry of the kinds a client decodes, by group, version and kind, in registration order.
// Filled once at start-up and only read afterwards.
class Scheme {
 public:
  // Registering the same kind twice is harmless; the first registration keeps its place.
  void AddKnownType(std::string_view group, std::string_view version, std::string_view kind);
  bool Recognizes(std::string_view group, std::string_view version, std::string_view kind) const;
  // The kinds registered under one group/version, in registration order.
  std::vector<std::string> KnownKinds(std::string_view group, std::string_view version) const;
  const std::vector<GroupVersionKind>& Registered() const { return registered_; }

 private:
  std::vector<GroupVersionKind> registered_;
};

// Registers the kinds of one group/version.
using AddToSchemeFunc = std::function<Error(Scheme&)>;

// The common metadata kinds of every group/version (option records, status, watch events).
void AddMetaKinds(Scheme& scheme, std::string_view group, std::string_view version);

// The registration of one of the engine's group/versions: every kind of its rows and the kind's
// list kind, then the common metadata kinds for that group/version.
AddToSchemeFunc EngineAddToScheme(std::string_view group_accessor);

// The engine's group/versions in the order their kinds are registered (and their clients made).
const std::vector<std::string_view>& EngineRegistrationOrder();

// Runs the registrations in order and stops at the first error.
Error AddAllToScheme(Scheme& scheme, const std::vector<AddToSchemeFunc>& registrations);

// The clientset scheme: the metadata kinds under the core group's v1, then the engine's seven
// group/versions in registration order. Built on first use; a failed registration ends the
// process, since only conflicting registrations (never input) can cause it.
const Scheme& ClientsetScheme();

}  // namespace velmora::pkg::clients
