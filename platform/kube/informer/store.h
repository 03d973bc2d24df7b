#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/result.h"
#include "platform/kube/resource_client.h"

namespace velmora::platform::kube::informer {

// Objects travel as the server's JSON.
using Object = nlohmann::json;

// What a delete handler gets for an object that disappeared while the watch was down: its key
// and the last state this informer knew, which may be stale.
struct DeletedFinalStateUnknown {
  std::string key;
  Object obj;
};
using DeletedObject = std::variant<Object, DeletedFinalStateUnknown>;

// "namespace/name", or "name" for an object without a namespace. Fails for an object without
// metadata or without a name.
Result<std::string> MetaNamespaceKeyFunc(const Object& obj);
// As MetaNamespaceKeyFunc; a tombstone yields the key it carries.
Result<std::string> DeletionHandlingMetaNamespaceKeyFunc(const DeletedObject& obj);
// "name" gives an empty namespace, "namespace/name" both; anything else is an error.
Result<std::pair<std::string, std::string>> SplitMetaNamespaceKey(std::string_view key);

// The object's metadata.resourceVersion; empty when it has none.
std::string ResourceVersionOf(const Object& obj);

// The values an object is filed under in one index.
using IndexFunc = std::function<Result<std::vector<std::string>>(const Object&)>;
using Indexers = std::map<std::string, IndexFunc, std::less<>>;

inline constexpr std::string_view kNamespaceIndex = "namespace";
// Files an object under its namespace.
Result<std::vector<std::string>> MetaNamespaceIndexFunc(const Object& obj);

// A thread-safe store of objects by "namespace/name" key, with secondary indexes. Writers are
// the informer; readers are any thread.
class Indexer {
 public:
  explicit Indexer(Indexers indexers = {});

  // Adds or replaces the object under its key.
  Error Add(const Object& obj);
  Error Update(const Object& obj) { return Add(obj); }
  Error Delete(const Object& obj);
  // The store's whole content becomes `items`.
  Error Replace(const std::vector<Object>& items);

  std::vector<Object> List() const;
  std::vector<std::string> ListKeys() const;
  std::optional<Object> GetByKey(std::string_view key) const;
  // The objects filed under `value` in the index named `index`.
  Result<std::vector<Object>> ByIndex(std::string_view index, std::string_view value) const;

 private:
  struct Entry {
    Object obj;
    std::map<std::string, std::vector<std::string>, std::less<>> filed;  // index -> values
  };
  Result<Entry> MakeEntry(const Object& obj) const;
  void EraseLocked(const std::string& key);
  void InsertLocked(const std::string& key, Entry entry);

  const Indexers indexers_;
  mutable std::mutex mu_;
  std::map<std::string, Entry, std::less<>> items_;  // guarded by mu_
  // Guarded by mu_: index name -> value -> keys.
  std::map<std::string, std::map<std::string, std::set<std::string>, std::less<>>, std::less<>>
      indices_;
};

class NamespaceLister;

// Read access to an informer's store for one kind, with API-style not-found errors.
class Lister {
 public:
  Lister(std::shared_ptr<const Indexer> indexer, ResourceDescriptor descriptor);

  std::vector<Object> List() const;
  NamespaceLister ByNamespace(std::string ns) const;
  // For cluster-wide kinds.
  Result<Object> Get(std::string_view name) const;

 private:
  friend class NamespaceLister;
  Error NotFound(std::string_view name) const;

  std::shared_ptr<const Indexer> indexer_;
  ResourceDescriptor descriptor_;
};

class NamespaceLister {
 public:
  std::vector<Object> List() const;
  Result<Object> Get(std::string_view name) const;

 private:
  friend class Lister;
  NamespaceLister(Lister lister, std::string ns) : lister_(std::move(lister)), ns_(std::move(ns)) {}
  Lister lister_;
  std::string ns_;
};

}  // namespace velmora::platform::kube::informer
