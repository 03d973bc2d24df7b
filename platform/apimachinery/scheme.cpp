/*
 * Records which kinds exist and creates empty objects for those that have a factory. Registration
 * appends to an ordered list and, when a factory is given, fills a map beside it; lookups scan the
 * list, while New() goes to the map first. A builder runs registration functions against one
 * scheme in order.
 */
#include "platform/apimachinery/scheme.h"

#include <algorithm>

namespace velmora::platform::apimachinery {

void Scheme::AddKnownKind(const GroupVersionKind& gvk, ObjectFactory factory) {
  // The first registration wins, so a later call cannot add a factory to a kind that was
  // registered without one.
  if (Recognizes(gvk)) {
    return;
  }
  registered_.push_back(gvk);
  if (factory) {
    factories_.emplace(gvk, std::move(factory));
  }
}

void Scheme::AddUnversionedKind(const GroupVersionKind& gvk) {
  AddKnownKind(gvk);
  // Names are kept once without group or version, since AddToGroupVersion() registers the same
  // kinds again for each group/version it is called with.
  if (!IsUnversioned(gvk.kind)) {
    unversioned_.push_back(gvk.kind);
  }
}

bool Scheme::Recognizes(const GroupVersionKind& gvk) const {
  return Recognizes(gvk.group, gvk.version, gvk.kind);
}

bool Scheme::Recognizes(std::string_view group, std::string_view version,
                        std::string_view kind) const {
  return std::any_of(registered_.begin(), registered_.end(), [&](const GroupVersionKind& gvk) {
    return gvk.group == group && gvk.version == version && gvk.kind == kind;
  });
}

bool Scheme::IsUnversioned(std::string_view kind) const {
  return std::find(unversioned_.begin(), unversioned_.end(), kind) != unversioned_.end();
}

std::vector<std::string> Scheme::KnownKinds(std::string_view group,
                                            std::string_view version) const {
  std::vector<std::string> kinds;
  for (const GroupVersionKind& gvk : registered_) {
    if (gvk.group == group && gvk.version == version) {
      kinds.push_back(gvk.kind);
    }
  }
  return kinds;
}

Result<std::unique_ptr<Object>> Scheme::New(const GroupVersionKind& gvk) const {
  auto it = factories_.find(gvk);
  if (it == factories_.end()) {
    // Separates a kind that is registered without a factory from one that is unknown.
    if (Recognizes(gvk)) {
      return Fail(Error::Format("kind \"{}\" of version \"{}\" has no record type", gvk.kind,
                                gvk.ToGroupVersion().String()));
    }
    return Fail(Error::Format("no kind \"{}\" is registered for version \"{}\"", gvk.kind,
                              gvk.ToGroupVersion().String()));
  }
  std::unique_ptr<Object> object = it->second();
  // Factories take no arguments, so the kind they were registered under is set here.
  object->SetObjectKind(gvk);
  return object;
}

void AddToGroupVersion(Scheme& scheme, const GroupVersion& gv) {
  for (std::string_view kind : {"WatchEvent", "ListOptions", "GetOptions", "DeleteOptions",
                                "CreateOptions", "UpdateOptions", "PatchOptions"}) {
    scheme.AddKnownKind(gv.WithKind(kind));
  }
  const GroupVersion unversioned{"", "v1"};
  for (std::string_view kind :
       {"Status", "APIVersions", "APIGroupList", "APIGroup", "APIResourceList"}) {
    scheme.AddUnversionedKind(unversioned.WithKind(kind));
  }
}

Error SchemeBuilder::AddToScheme(Scheme& scheme) const {
  for (const AddToSchemeFunc& func : funcs_) {
    // An Error tests true when it carries a failure. Kinds added before the failure stay in the
    // scheme.
    if (Error err = func(scheme)) {
      return err;
    }
  }
  return {};
}

}  // namespace velmora::platform::apimachinery
