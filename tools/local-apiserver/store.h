#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tools/local-apiserver/bounds.h"
#include "tools/local-apiserver/resource.h"
#include "tools/local-apiserver/selector.h"
#include "tools/local-apiserver/status.h"

namespace velmora::tools::local_apiserver {

// What a watch selects.
struct WatchFilter {
  std::string storage_key;
  std::string namespace_;  // empty: every namespace
  LabelSelector labels;
  FieldSelector fields;
};

struct WatchEvent {
  std::string type;  // ADDED, MODIFIED, DELETED
  nlohmann::json object;
};

// The objects of every served resource, the resource table itself (custom resources come and go
// with their definitions), the resourceVersion counter and a bounded history of changes that
// watches read from. One mutex guards all of it, so a change and its event are one step.
class Store {
 public:
  // Every stored object is within `limits`.
  explicit Store(size_t history_limit, DocumentLimits limits = {});

  std::optional<Resource> Lookup(std::string_view group, std::string_view version,
                                 std::string_view plural) const;
  std::optional<Resource> LookupKind(std::string_view api_version, std::string_view kind) const;
  std::vector<Resource> Resources() const;

  // `object` carries its final name and namespace; the store fills uid, creationTimestamp,
  // resourceVersion and, for custom resources and definitions, generation.
  // A dry run checks and answers as a real write would, and changes nothing.
  ApiResult<nlohmann::json> Create(const Resource& res, nlohmann::json object,
                                   bool dry_run = false);
  ApiResult<nlohmann::json> Get(const Resource& res, const std::string& ns,
                                const std::string& name) const;
  // Reads the stored object, asks `change` for its successor and stores that, all under the lock.
  // A non-empty metadata.resourceVersion in the successor must match the stored one.
  using Change = std::function<ApiResult<nlohmann::json>(const nlohmann::json& current)>;
  ApiResult<nlohmann::json> Update(const Resource& res, const std::string& ns,
                                   const std::string& name, const Change& change,
                                   bool dry_run = false);
  // Returns the deleted object. Deleting a namespace marks it Terminating, then deletes its
  // objects and itself; deleting a definition deletes its custom resources and stops serving
  // them.
  ApiResult<nlohmann::json> Delete(const Resource& res, const std::string& ns,
                                   const std::string& name, bool dry_run = false);
  // Deletes the selected objects (one by one, as Delete); returns them.
  ApiResult<std::vector<nlohmann::json>> DeleteCollection(const Resource& res,
                                                          const std::string& ns,
                                                          const LabelSelector& labels,
                                                          const FieldSelector& fields,
                                                          bool dry_run = false);

  struct ListPage {
    std::vector<nlohmann::json> items;
    uint64_t resource_version = 0;
    std::string continue_token;  // empty on the last page
    int64_t remaining = 0;
  };
  ApiResult<ListPage> List(const Resource& res, const std::string& ns, const LabelSelector& labels,
                           const FieldSelector& fields, size_t limit,
                           const std::string& continue_token) const;

  // The outcome of one step of a watch: events after the cursor that pass the filter.
  struct WatchBatch {
    std::vector<WatchEvent> events;
    uint64_t cursor = 0;
    bool expired = false;  // the cursor is older than the kept history
    bool gone = false;     // the resource is no longer served
    bool stopped = false;
    std::string expired_message;
  };
  // from == nullopt: the current objects as ADDED events, then the changes after them.
  WatchBatch StartWatch(const WatchFilter& filter, std::optional<uint64_t> from) const;
  // Waits until an event passes the filter, `until` comes or the store shuts down.
  WatchBatch WaitForEvents(const WatchFilter& filter, uint64_t cursor,
                           std::chrono::steady_clock::time_point until) const;

  // Sleeps until `until`; returns false at once when the store shuts down.
  bool SleepUntil(std::chrono::steady_clock::time_point until) const;
  // Ends every wait; later waits return at once.
  void Shutdown();

 private:
  struct HistoryEntry {
    uint64_t rv;
    std::string storage_key;
    std::string type;
    nlohmann::json object;
    nlohmann::json previous;  // MODIFIED only
  };
  using Key = std::pair<std::string, std::string>;  // namespace, name
  using Objects = std::map<Key, nlohmann::json>;

  bool ServedLocked(const std::string& storage_key) const;
  // The stored object of a served resource, or the error a request for it gets.
  ApiResult<Objects::iterator> FindLocked(const Resource& res, const std::string& ns,
                                          const std::string& name);
  void RecordLocked(std::string type, const std::string& storage_key, nlohmann::json object,
                    nlohmann::json previous = nullptr);
  void EraseLocked(const std::string& storage_key, Objects::iterator it);
  nlohmann::json DeleteLocked(const Resource& res, Objects::iterator it, bool dry_run);
  void RegisterCRDLocked(const nlohmann::json& crd, std::vector<Resource> served);
  std::string NewUIDLocked();
  void CollectLocked(const WatchFilter& filter, WatchBatch& batch) const;

  const size_t history_limit_;
  const DocumentLimits limits_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;      // signalled on every change and on Shutdown
  std::vector<Resource> resources_;         // guarded by mu_
  std::map<std::string, Objects> objects_;  // storage key -> objects; guarded by mu_
  std::deque<HistoryEntry> history_;        // guarded by mu_
  uint64_t rv_ = 0;                         // guarded by mu_
  uint64_t compacted_rv_ = 0;               // newest change dropped from history_; mu_
  bool stopped_ = false;                    // guarded by mu_
  std::mt19937_64 rng_;                     // guarded by mu_
};

}  // namespace velmora::tools::local_apiserver
