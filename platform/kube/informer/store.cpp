/*
 * Keeps JSON objects in memory under "namespace/name" keys and finds them by key or by the values
 * that index functions file them under. A write works out the key and an Entry with the object's
 * index values before it takes mu_, then changes items_ and indices_ under that one lock, so
 * readers see both in step. Reads return copies, which stay valid once the lock is released.
 * Lister and NamespaceLister share an Indexer and turn a missing key into a 404 error.
 */
#include "platform/kube/informer/store.h"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>

#include "platform/apimachinery/meta.h"

namespace velmora::platform::kube::informer {

namespace meta = platform::apimachinery;

std::string ResourceVersionOf(const Object& obj) {
  if (!obj.is_object()) {
    return {};
  }
  auto md = obj.find("metadata");
  if (md == obj.end() || !md->is_object()) {
    return {};
  }
  auto rv = md->find("resourceVersion");
  // The type check comes first because get<std::string>() throws on a non-string; a numeric 5
  // therefore reads as no version.
  return rv != md->end() && rv->is_string() ? rv->get<std::string>() : std::string();
}

Result<std::string> MetaNamespaceKeyFunc(const Object& obj) {
  // Order matters: operator[] on a const object requires the key to exist, so contains() has to
  // run before it.
  if (!obj.is_object() || !obj.contains("metadata") || !obj["metadata"].is_object()) {
    return std::unexpected(
        Error("object has no meta: object does not implement the Object interfaces"));
  }
  const std::string_view name = meta::NameOf(obj);
  if (name.empty()) {
    return std::unexpected(Error("object has no name"));
  }
  const std::string_view ns = meta::NamespaceOf(obj);
  if (ns.empty()) {
    return std::string(name);
  }
  return fmt::format("{}/{}", ns, name);
}

Result<std::string> DeletionHandlingMetaNamespaceKeyFunc(const DeletedObject& obj) {
  if (const auto* tombstone = std::get_if<DeletedFinalStateUnknown>(&obj)) {
    return tombstone->key;
  }
  return MetaNamespaceKeyFunc(std::get<Object>(obj));
}

Result<std::pair<std::string, std::string>> SplitMetaNamespaceKey(std::string_view key) {
  const size_t first = key.find('/');
  if (first == std::string_view::npos) {
    return std::pair<std::string, std::string>{"", std::string(key)};
  }
  // A second slash is refused, so "a/b/c" fails, while "/name" passes with an empty namespace.
  if (key.find('/', first + 1) != std::string_view::npos) {
    return std::unexpected(Error::Format("unexpected key format: \"{}\"", key));
  }
  return std::pair<std::string, std::string>{std::string(key.substr(0, first)),
                                             std::string(key.substr(first + 1))};
}

Result<std::vector<std::string>> MetaNamespaceIndexFunc(const Object& obj) {
  if (!obj.is_object() || !obj.contains("metadata")) {
    return std::unexpected(Error("object has no meta"));
  }
  return std::vector<std::string>{std::string(meta::NamespaceOf(obj))};
}

Indexer::Indexer(Indexers indexers) : indexers_(std::move(indexers)) {}

// Needs no lock, since it reads only the const indexers_, so slow index functions don't hold up
// readers. One failing function fails the whole entry, and the error names its index.
Result<Indexer::Entry> Indexer::MakeEntry(const Object& obj) const {
  Entry entry{obj, {}};
  for (const auto& [name, fn] : indexers_) {
    auto values = fn(obj);
    if (!values) {
      return std::unexpected(Wrap(values.error(), fmt::format("index \"{}\"", name)));
    }
    entry.filed[name] = std::move(*values);
  }
  return entry;
}

// Unfiles the key by the values recorded at insertion, because a newer object may yield different
// ones: one moving from "x" to "y" has to leave "x". The caller holds mu_; an absent key is a
// no-op.
void Indexer::EraseLocked(const std::string& key) {
  auto it = items_.find(key);
  if (it == items_.end()) {
    return;
  }
  for (const auto& [index, values] : it->second.filed) {
    auto& by_value = indices_[index];
    for (const std::string& value : values) {
      // With values {"x", "x"} and no other key under "x", the first pass drops the slot and the
      // second finds nothing.
      auto slot = by_value.find(value);
      if (slot != by_value.end()) {
        slot->second.erase(key);
        if (slot->second.empty()) {
          by_value.erase(slot);
        }
      }
    }
  }
  items_.erase(it);
}

// emplace keeps an existing item, so callers run EraseLocked first; otherwise the indexes would
// gain new values beside the old object. The indexes are filled before entry is moved away.
void Indexer::InsertLocked(const std::string& key, Entry entry) {
  for (const auto& [index, values] : entry.filed) {
    for (const std::string& value : values) {
      indices_[index][value].insert(key);
    }
  }
  items_.emplace(key, std::move(entry));
}

Error Indexer::Add(const Object& obj) {
  auto key = MetaNamespaceKeyFunc(obj);
  if (!key) {
    return key.error();
  }
  auto entry = MakeEntry(obj);
  if (!entry) {
    return entry.error();
  }
  std::lock_guard lock(mu_);
  EraseLocked(*key);
  InsertLocked(*key, std::move(*entry));
  return {};
}

// Only the key counts: no index function runs, the stored object may differ from obj, and deleting
// an absent key succeeds.
Error Indexer::Delete(const Object& obj) {
  auto key = MetaNamespaceKeyFunc(obj);
  if (!key) {
    return key.error();
  }
  std::lock_guard lock(mu_);
  EraseLocked(*key);
  return {};
}

// Every entry is built before the lock is taken, so a bad object returns its error with the store
// unchanged, and readers never see a half-filled store.
Error Indexer::Replace(const std::vector<Object>& items) {
  std::vector<std::pair<std::string, Entry>> entries;
  entries.reserve(items.size());
  for (const Object& obj : items) {
    auto key = MetaNamespaceKeyFunc(obj);
    if (!key) {
      return key.error();
    }
    auto entry = MakeEntry(obj);
    if (!entry) {
      return entry.error();
    }
    entries.emplace_back(std::move(*key), std::move(*entry));
  }
  std::lock_guard lock(mu_);
  items_.clear();
  indices_.clear();
  for (auto& [key, entry] : entries) {
    EraseLocked(key);  // a list naming one object twice keeps the last
    InsertLocked(key, std::move(entry));
  }
  return {};
}

std::vector<Object> Indexer::List() const {
  std::lock_guard lock(mu_);
  std::vector<Object> out;
  out.reserve(items_.size());
  for (const auto& [key, entry] : items_) {
    out.push_back(entry.obj);
  }
  return out;
}

std::vector<std::string> Indexer::ListKeys() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  out.reserve(items_.size());
  for (const auto& [key, entry] : items_) {
    out.push_back(key);
  }
  return out;
}

std::optional<Object> Indexer::GetByKey(std::string_view key) const {
  std::lock_guard lock(mu_);
  auto it = items_.find(key);
  if (it == items_.end()) {
    return std::nullopt;
  }
  return it->second.obj;
}

Result<std::vector<Object>> Indexer::ByIndex(std::string_view index, std::string_view value) const {
  // indexers_ is const, so this check needs no lock. It separates an unknown index, which is an
  // error, from a known one with nothing filed, which gives an empty result.
  if (!indexers_.contains(index)) {
    return std::unexpected(Error::Format("Index with name {} does not exist", index));
  }
  std::lock_guard lock(mu_);
  std::vector<Object> out;
  auto by_value = indices_.find(index);
  if (by_value == indices_.end()) {
    return out;
  }
  auto keys = by_value->second.find(value);
  if (keys == by_value->second.end()) {
    return out;
  }
  for (const std::string& key : keys->second) {
    // The lookup can't miss, because both maps change together under mu_ and each indexed key has
    // its item.
    out.push_back(items_.find(key)->second.obj);
  }
  return out;
}

Lister::Lister(std::shared_ptr<const Indexer> indexer, ResourceDescriptor descriptor)
    : indexer_(std::move(indexer)), descriptor_(std::move(descriptor)) {}

std::vector<Object> Lister::List() const { return indexer_->List(); }

NamespaceLister Lister::ByNamespace(std::string ns) const { return NamespaceLister(*this, ns); }

// The name serves as the whole key, so a plain name finds only objects stored without a namespace.
Result<Object> Lister::Get(std::string_view name) const {
  if (auto obj = indexer_->GetByKey(name)) {
    return *obj;
  }
  return std::unexpected(NotFound(name));
}

// Lowercases the kind and appends the group if there is one: "Deployment" in group "apps" becomes
// "deployment.apps" in the message.
Error Lister::NotFound(std::string_view name) const {
  std::string resource = descriptor_.kind;
  std::transform(resource.begin(), resource.end(), resource.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  const std::string qualified =
      descriptor_.group.empty() ? resource : fmt::format("{}.{}", resource, descriptor_.group);
  std::string message = fmt::format("{} \"{}\" not found", qualified, name);
  APIStatus status{.code = 404,
                   .reason = "NotFound",
                   .message = message,
                   .group = descriptor_.group,
                   .kind = resource,
                   .name = std::string(name)};
  return Error(std::move(message), std::move(status));
}

std::vector<Object> NamespaceLister::List() const {
  auto objects = lister_.indexer_->ByIndex(kNamespaceIndex, ns_);
  // ByIndex fails only when the index isn't registered; a namespace without objects gives an empty
  // list and skips the slower filter below.
  if (objects) {
    return std::move(*objects);
  }
  // Without the namespace index, filter the whole store.
  std::vector<Object> out;
  for (Object& obj : lister_.indexer_->List()) {
    if (meta::NamespaceOf(obj) == ns_) {
      out.push_back(std::move(obj));
    }
  }
  return out;
}

Result<Object> NamespaceLister::Get(std::string_view name) const {
  if (auto obj = lister_.indexer_->GetByKey(fmt::format("{}/{}", ns_, name))) {
    return *obj;
  }
  return std::unexpected(lister_.NotFound(name));
}

}  // namespace velmora::platform::kube::informer
