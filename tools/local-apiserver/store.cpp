/*
 * Keeps the objects of the API server in memory, one ordered map per storage key (group/plural),
 * under a single mutex and a single revision counter, rv_. A stored change takes the next
 * revision, updates its map and goes through RecordLocked, which appends to a bounded history and
 * wakes the waiting watches. A watch begins with StartWatch and goes on with WaitForEvents,
 * handing the cursor of one batch to the next call. Custom resource definitions are stored like
 * other objects but also change the list of served resources. Methods whose names end in Locked
 * expect the caller to hold mu_.
 */
#include "tools/local-apiserver/store.h"

#include <fmt/core.h>

#include <algorithm>

#include "tools/local-apiserver/clock.h"

namespace velmora::tools::local_apiserver {

using nlohmann::json;

namespace {

// A missing, misplaced or non-string field gives "", so callers cannot tell an absent value from
// an empty one and treat both as unset.
std::string MetaText(const json& object, const char* field) {
  auto meta = object.find("metadata");
  if (meta == object.end() || !meta->is_object()) {
    return "";
  }
  auto it = meta->find(field);
  return it != meta->end() && it->is_string() ? it->get<std::string>() : "";
}

// Returns null when there are no labels, and the selector is matched against that null.
json Labels(const json& object) {
  if (object.contains("metadata") && object["metadata"].is_object()) {
    return object["metadata"].value("labels", json(nullptr));
  }
  return nullptr;
}

// An empty namespace in the filter means all namespaces. The namespace, the labels and the fields
// must all match.
bool Selected(const WatchFilter& filter, const json& object) {
  std::string ns = MetaText(object, "namespace");
  if (!filter.namespace_.empty() && ns != filter.namespace_) {
    return false;
  }
  return filter.labels.Matches(Labels(object)) &&
         filter.fields.Matches(MetaText(object, "name"), ns);
}

// Everything but metadata and status: what a change of must raise the generation.
json SpecPart(json object) {
  if (object.is_object()) {
    object.erase("metadata");
    object.erase("status");
  }
  return object;
}

// Makes the continue token plain lower-case text, so "{" (0x7b) becomes "7b". The loop variable is
// unsigned because a negative char would index outside the digits.
std::string Hex(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// Reverses Hex: "7b" gives 7 * 16 + 11 = 123, which is "{". An odd length or a character outside
// 0-9 and a-f gives nullopt; upper case is refused too, as Hex does not write it.
std::optional<std::string> Unhex(std::string_view text) {
  if (text.size() % 2 != 0) {
    return std::nullopt;
  }
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') {
      return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
      return c - 'a' + 10;
    }
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = digit(text[i]);
    int lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) {
      return std::nullopt;
    }
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

}  // namespace

// The history holds at least one entry even for a limit of 0, so that RecordLocked does not drop a
// change before a watch can read it. The loop creates an empty map per built-in resource, which
// Get and List need because they use at() and would throw on a missing key.
Store::Store(size_t history_limit, DocumentLimits limits)
    : history_limit_(std::max<size_t>(history_limit, 1)),
      limits_(limits),
      resources_(BuiltinResources()),
      rng_(std::random_device{}()) {
  for (const Resource& res : resources_) {
    objects_[res.StorageKey()];
  }
}

// Returns a copy, since the entry may be removed once the lock is released. The definition can
// thus vanish between this lookup and the operation, which is why the operations ask ServedLocked
// again.
std::optional<Resource> Store::Lookup(std::string_view group, std::string_view version,
                                      std::string_view plural) const {
  std::lock_guard lock(mu_);
  for (const Resource& res : resources_) {
    if (res.group == group && res.version == version && res.plural == plural) {
      return res;
    }
  }
  return std::nullopt;
}

std::optional<Resource> Store::LookupKind(std::string_view api_version,
                                          std::string_view kind) const {
  std::lock_guard lock(mu_);
  for (const Resource& res : resources_) {
    if (res.APIVersion() == api_version && res.kind == kind) {
      return res;
    }
  }
  return std::nullopt;
}

std::vector<Resource> Store::Resources() const {
  std::lock_guard lock(mu_);
  return resources_;
}

// Compares storage keys and not versions: a resource counts as served while at least one of its
// versions is.
bool Store::ServedLocked(const std::string& storage_key) const {
  return std::any_of(resources_.begin(), resources_.end(),
                     [&](const Resource& r) { return r.StorageKey() == storage_key; });
}

std::string Store::NewUIDLocked() {
  uint64_t hi = rng_();
  uint64_t lo = rng_();
  // The four version bits are the top of hi's low 16 bits, which print as the third group, so that
  // group begins with 4. The variant sits in the top two bits of lo, so the fourth group begins
  // with 8, 9, a or b.
  hi = (hi & ~0xf000ULL) | 0x4000ULL;                  // version 4
  lo = (lo & ~(0xc000ULL << 48)) | (0x8000ULL << 48);  // RFC 4122 variant
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", hi >> 32, (hi >> 16) & 0xffff,
                     hi & 0xffff, lo >> 48, lo & 0xffffffffffffULL);
}

// Must be called after rv_ has been raised, once per revision, because the entry is filed under
// the current value and CollectLocked searches the history by rising revision.
void Store::RecordLocked(std::string type, const std::string& storage_key, json object,
                         json previous) {
  history_.push_back({rv_, storage_key, std::move(type), std::move(object), std::move(previous)});
  while (history_.size() > history_limit_) {
    // compacted_rv_ ends as the newest revision dropped. With a limit of 2 and revisions 1, 2 and
    // 3 recorded, entry 1 goes and the value is 1.
    compacted_rv_ = history_.front().rv;
    history_.pop_front();
  }
  cv_.notify_all();
}

// Swaps the served versions of one custom resource for the new set. Expects a definition that
// PrepareCRD has accepted, since the group and plural are read unchecked.
void Store::RegisterCRDLocked(const json& crd, std::vector<Resource> served) {
  const std::string storage_key = crd["spec"]["group"].get<std::string>() + "/" +
                                  crd["spec"]["names"]["plural"].get<std::string>();
  std::erase_if(resources_,
                [&](const Resource& r) { return r.custom && r.StorageKey() == storage_key; });
  for (Resource& res : served) {
    resources_.push_back(std::move(res));
  }
  // Creates the map for a new definition and leaves the existing objects alone on an update.
  objects_[storage_key];
}

// All checks come before the first change to the store, so a refused create leaves no trace. A dry
// run goes through the same checks and gets a uid and a timestamp, but uses no revision and stores
// nothing.
ApiResult<json> Store::Create(const Resource& res, json object, bool dry_run) {
  std::lock_guard lock(mu_);
  const std::string key = res.StorageKey();
  if (!ServedLocked(key)) {
    return std::unexpected(UnknownResource());
  }
  const std::string name = MetaText(object, "name");
  const std::string ns = res.namespaced ? MetaText(object, "namespace") : "";
  if (res.namespaced) {
    const Objects& namespaces = objects_["/namespaces"];
    // Namespaces are cluster-scoped and so are stored with an empty namespace in their key.
    if (!namespaces.contains({"", ns})) {
      return std::unexpected(NotFound({"", "namespaces"}, ns));
    }
  }
  Objects& objects = objects_[key];
  if (objects.contains({ns, name})) {
    return std::unexpected(AlreadyExists(res.GR(), name));
  }
  std::vector<Resource> served;
  const bool is_crd = res.group == kCRDGroup && res.plural == "customresourcedefinitions";
  if (is_crd) {
    auto prepared = PrepareCRD(object);
    if (!prepared) {
      return std::unexpected(prepared.error());
    }
    served = std::move(*prepared);
    const std::string custom_key = object["spec"]["group"].get<std::string>() + "/" +
                                   object["spec"]["names"]["plural"].get<std::string>();
    // A custom resource with the group and plural of a built-in one would share its storage key
    // and therefore its map of objects.
    if (std::any_of(resources_.begin(), resources_.end(),
                    [&](const Resource& r) { return !r.custom && r.StorageKey() == custom_key; })) {
      return std::unexpected(Invalid(
          kCRDGroup, "CustomResourceDefinition", name, "spec.names.plural", "FieldValueInvalid",
          "Invalid value: a built-in resource is served under this name"));
    }
  }
  if (auto checked = CheckDocument(object, limits_); !checked) {
    return std::unexpected(checked.error());
  }
  json& meta = object["metadata"];
  meta["uid"] = NewUIDLocked();
  meta["creationTimestamp"] = NowRFC3339();
  // Only custom objects and definitions count generations here; for other kinds a value sent by
  // the client is removed.
  if (res.custom || is_crd) {
    meta["generation"] = 1;
  } else {
    meta.erase("generation");
  }
  if (dry_run) {
    return object;
  }
  meta["resourceVersion"] = std::to_string(++rv_);
  objects[{ns, name}] = object;
  if (is_crd) {
    // Registered before the event is recorded, and under the same lock, so whoever sees the
    // definition can already use its resources.
    RegisterCRDLocked(object, std::move(served));
  }
  RecordLocked("ADDED", key, object);
  return object;
}

ApiResult<json> Store::Get(const Resource& res, const std::string& ns,
                           const std::string& name) const {
  std::lock_guard lock(mu_);
  const std::string key = res.StorageKey();
  if (!ServedLocked(key)) {
    return std::unexpected(UnknownResource());
  }
  const Objects& objects = objects_.at(key);
  auto it = objects.find({ns, name});
  if (it == objects.end()) {
    return std::unexpected(NotFound(res.GR(), name));
  }
  return it->second;
}

// Reads, changes and writes under one hold of the lock, so no other write can slip in between. The
// change callback therefore must not call back into the Store, which would lock mu_ again.
ApiResult<json> Store::Update(const Resource& res, const std::string& ns, const std::string& name,
                              const Change& change, bool dry_run) {
  std::lock_guard lock(mu_);
  auto found = FindLocked(res, ns, name);
  if (!found) {
    return std::unexpected(found.error());
  }
  const std::string key = res.StorageKey();
  auto it = *found;
  const json& current = it->second;
  auto next = change(current);
  if (!next) {
    return std::unexpected(next.error());
  }
  json desired = std::move(*next);
  if (!desired.is_object() || !desired.contains("metadata") || !desired["metadata"].is_object()) {
    return std::unexpected(BadRequest("the object has no metadata"));
  }
  if (auto checked = CheckDocument(desired, limits_); !checked) {
    return std::unexpected(checked.error());
  }
  json& meta = desired["metadata"];
  const std::string wanted_rv = MetaText(desired, "resourceVersion");
  const std::string current_rv = MetaText(current, "resourceVersion");
  // An update without a resourceVersion is unconditional. With "7" stored, sending "5" is a
  // conflict, while "7" or nothing goes ahead.
  if (!wanted_rv.empty() && wanted_rv != current_rv) {
    return std::unexpected(Conflict(res.GR(), name));
  }
  if (MetaText(desired, "name") != name) {
    return std::unexpected(
        BadRequest(fmt::format("the name of the object ({}) does not match the name on the URL "
                               "({})",
                               MetaText(desired, "name"), name)));
  }
  if (res.namespaced) {
    meta["namespace"] = ns;
  } else {
    meta.erase("namespace");
  }
  // These fields belong to the server, so whatever the client sent is replaced. Restoring the
  // current resourceVersion also lets the comparison below recognise an update that changes
  // nothing.
  meta["uid"] = current["metadata"]["uid"];
  meta["creationTimestamp"] = current["metadata"]["creationTimestamp"];
  meta["resourceVersion"] = current_rv;
  desired["apiVersion"] = current["apiVersion"];
  desired["kind"] = current["kind"];

  const bool is_crd = res.group == kCRDGroup && res.plural == "customresourcedefinitions";
  std::vector<Resource> served;
  if (is_crd) {
    // Scope decides whether an object's key carries a namespace, so a change would leave objects
    // already stored under keys of the wrong shape.
    if (desired.value("spec", json::object()).value("scope", "") !=
        current["spec"].value("scope", "")) {
      return std::unexpected(Invalid(kCRDGroup, "CustomResourceDefinition", name, "spec.scope",
                                     "FieldValueInvalid", "Invalid value: field is immutable"));
    }
    auto prepared = PrepareCRD(desired);
    if (!prepared) {
      return std::unexpected(prepared.error());
    }
    served = std::move(*prepared);
    // Conditions keep their transition times while the accepted names stay the same.
    if (current["status"].value("acceptedNames", json()) == desired["status"]["acceptedNames"]) {
      desired["status"]["conditions"] = current["status"]["conditions"];
    }
  }
  if (res.custom || is_crd) {
    int64_t generation = current["metadata"].value("generation", int64_t{1});
    // From generation 3, a new label leaves 3 and a changed spec gives 4, because SpecPart ignores
    // metadata and status.
    meta["generation"] = SpecPart(desired) == SpecPart(current) ? generation : generation + 1;
  } else {
    meta.erase("generation");
  }
  // A dry run returns the object it would have stored, still with the current resourceVersion.
  if (desired == current || dry_run) {
    // The real server answers an update that changes nothing without a new resourceVersion.
    return desired;
  }
  meta["resourceVersion"] = std::to_string(++rv_);
  // The old object moves into the history, where CollectLocked needs it to see whether a change
  // crossed a filter. From here on, current refers to the new content.
  json previous = std::exchange(it->second, desired);
  if (is_crd) {
    RegisterCRDLocked(desired, std::move(served));
  }
  RecordLocked("MODIFIED", key, desired, std::move(previous));
  return desired;
}

// Invalidates the iterator. A deletion takes a revision of its own, and its event carries the last
// content of the object with that revision.
void Store::EraseLocked(const std::string& storage_key, Objects::iterator it) {
  json object = std::move(it->second);
  objects_[storage_key].erase(it);
  object["metadata"]["resourceVersion"] = std::to_string(++rv_);
  RecordLocked("DELETED", storage_key, std::move(object));
}

// The iterator is good only while the caller keeps holding mu_ and does not erase the entry.
ApiResult<Store::Objects::iterator> Store::FindLocked(const Resource& res, const std::string& ns,
                                                      const std::string& name) {
  const std::string key = res.StorageKey();
  if (!ServedLocked(key)) {
    return std::unexpected(UnknownResource());
  }
  Objects& objects = objects_[key];
  auto it = objects.find({ns, name});
  if (it == objects.end()) {
    return std::unexpected(NotFound(res.GR(), name));
  }
  return it;
}

ApiResult<json> Store::Delete(const Resource& res, const std::string& ns, const std::string& name,
                              bool dry_run) {
  std::lock_guard lock(mu_);
  auto found = FindLocked(res, ns, name);
  if (!found) {
    return std::unexpected(found.error());
  }
  return DeleteLocked(res, *found, dry_run);
}

// Deleting a namespace or a definition also removes what depends on it, with a DELETED event and a
// revision per object, all under one hold of the lock. The steps become visible through the
// history and not through reads in between.
json Store::DeleteLocked(const Resource& res, Objects::iterator it, bool dry_run) {
  const std::string key = res.StorageKey();
  if (dry_run) {
    return it->second;
  }
  const std::string name = it->first.second;
  if (key == "/namespaces") {
    // The namespace is seen terminating while its objects go, as on a real cluster, where that
    // takes a while.
    json& ns = it->second;
    ns["metadata"]["deletionTimestamp"] = NowRFC3339();
    ns["status"]["phase"] = "Terminating";
    ns["metadata"]["resourceVersion"] = std::to_string(++rv_);
    RecordLocked("MODIFIED", key, ns);
    for (auto& [other_key, others] : objects_) {
      // Keys sort by namespace and then name, so a namespace's objects are adjacent and {name, ""}
      // is the lowest key they can have.
      for (auto obj = others.lower_bound({name, ""});
           obj != others.end() && obj->first.first == name;) {
        // The iterator moves on before the call, because EraseLocked invalidates the one it is
        // given.
        EraseLocked(other_key, obj++);
      }
    }
    it = objects_[key].find({"", name});
  }
  const bool is_crd = res.group == kCRDGroup && res.plural == "customresourcedefinitions";
  std::string custom_key;
  // The key is built now because the definition is erased before its custom objects are.
  if (is_crd) {
    const json& spec = it->second["spec"];
    custom_key =
        spec["group"].get<std::string>() + "/" + spec["names"]["plural"].get<std::string>();
  }
  json deleted = it->second;
  EraseLocked(key, it);
  // Has to come before the custom objects go: their deletions raise rv_ further, and the answer
  // must carry the revision of the definition's own deletion.
  deleted["metadata"]["resourceVersion"] = std::to_string(rv_);
  if (is_crd) {
    Objects& customs = objects_[custom_key];
    while (!customs.empty()) {
      // Starts from the front each time, as the erased iterator cannot be advanced.
      EraseLocked(custom_key, customs.begin());
    }
    // The map and the served versions go together, so lookups fail and a watch on this resource
    // gets its last DELETED events together with gone set.
    objects_.erase(custom_key);
    std::erase_if(resources_,
                  [&](const Resource& r) { return r.custom && r.StorageKey() == custom_key; });
    cv_.notify_all();
  }
  return deleted;
}

ApiResult<std::vector<json>> Store::DeleteCollection(const Resource& res, const std::string& ns,
                                                     const LabelSelector& labels,
                                                     const FieldSelector& fields, bool dry_run) {
  std::lock_guard lock(mu_);
  const std::string key = res.StorageKey();
  if (!ServedLocked(key)) {
    return std::unexpected(UnknownResource());
  }
  WatchFilter filter{key, ns, labels, fields};
  // Keys are collected first because deleting while iterating would invalidate the loop's
  // iterator.
  std::vector<Key> selected;
  for (const auto& [at, object] : objects_[key]) {
    if (Selected(filter, object)) {
      selected.push_back(at);
    }
  }
  std::vector<json> deleted;
  for (const Key& at : selected) {
    // A namespace or a definition deleted before may have taken this one with it.
    auto it = objects_[key].find(at);
    if (it != objects_[key].end()) {
      deleted.push_back(DeleteLocked(res, it, dry_run));
    }
  }
  return deleted;
}

// Pages are read from the live data and not from a snapshot: the token holds only the position
// reached, so changes made between two pages show up in the later one.
ApiResult<Store::ListPage> Store::List(const Resource& res, const std::string& ns,
                                       const LabelSelector& labels, const FieldSelector& fields,
                                       size_t limit, const std::string& continue_token) const {
  std::lock_guard lock(mu_);
  const std::string key = res.StorageKey();
  if (!ServedLocked(key)) {
    return std::unexpected(UnknownResource());
  }
  const Objects& objects = objects_.at(key);
  auto it = objects.begin();
  if (!continue_token.empty()) {
    auto text = Unhex(continue_token);
    // Parsing without exceptions gives a discarded value on bad text, which is not an object and
    // so ends in the same 400 as a token that is not hex.
    json token = text ? json::parse(*text, nullptr, false) : json();
    if (!token.is_object() || !token.contains("ns") || !token["ns"].is_string() ||
        !token.contains("name") || !token["name"].is_string()) {
      return std::unexpected(
          BadRequest("continue key is not valid: incorrect encoded start "
                     "resourceVersion (version meta.k8s.io/v1)"));
    }
    // Starts strictly after the remembered key, so paging goes on even if that object has since
    // been deleted.
    it = objects.upper_bound({token["ns"].get<std::string>(), token["name"].get<std::string>()});
  }
  WatchFilter filter{key, ns, labels, fields};
  ListPage page;
  page.resource_version = rv_;
  for (; it != objects.end(); ++it) {
    if (!Selected(filter, it->second)) {
      continue;
    }
    // A limit of 0 means no limit. With a limit of 2 over a, b, c and d, the page holds a and b,
    // the token points at b, and the loop runs on to count c and d as remaining. The step back is
    // valid because a full page means at least one object lies before this one.
    if (limit > 0 && page.items.size() == limit) {
      if (page.continue_token.empty()) {
        const Key& last = std::prev(it)->first;
        page.continue_token = Hex(json{{"ns", last.first}, {"name", last.second}}.dump());
      }
      ++page.remaining;
      continue;
    }
    page.items.push_back(it->second);
  }
  return page;
}

// Appends the changes after batch.cursor that the filter selects and moves the cursor forward.
void Store::CollectLocked(const WatchFilter& filter, WatchBatch& batch) const {
  // A cursor equal to compacted_rv_ is still good, as that change was already seen. With
  // compacted_rv_ at 1, cursor 1 goes on from 2, while cursor 0 expires with "too old resource
  // version: 0 (2)".
  if (batch.cursor < compacted_rv_) {
    batch.expired = true;
    batch.expired_message =
        fmt::format("too old resource version: {} ({})", batch.cursor, compacted_rv_ + 1);
    return;
  }
  // The history is sorted by revision, so a binary search finds the first entry newer than the
  // cursor.
  auto first = std::upper_bound(history_.begin(), history_.end(), batch.cursor,
                                [](uint64_t rv, const HistoryEntry& e) { return rv < e.rv; });
  for (auto it = first; it != history_.end(); ++it) {
    if (it->storage_key != filter.storage_key) {
      continue;
    }
    bool now = Selected(filter, it->object);
    bool before = it->type == "MODIFIED" && Selected(filter, it->previous);
    if (it->type == "MODIFIED" && now != before) {
      // A change that moves an object into or out of the selection looks like its creation or
      // deletion to this watcher.
      batch.events.push_back({now ? "ADDED" : "DELETED", it->object});
    } else if (now) {
      batch.events.push_back({it->type, it->object});
    }
  }
  // Moves past changes that the filter rejected too, so a quiet watch does not expire on events it
  // would never be sent. A cursor ahead of rv_ stays where it is.
  batch.cursor = std::max(batch.cursor, rv_);
  batch.gone = !ServedLocked(filter.storage_key);
}

// With a revision, replays the history after it. Without one, reports the present objects as ADDED
// and sets the cursor to rv_ under the same lock, so no change falls between the listing and the
// first wait.
Store::WatchBatch Store::StartWatch(const WatchFilter& filter, std::optional<uint64_t> from) const {
  std::lock_guard lock(mu_);
  WatchBatch batch;
  batch.stopped = stopped_;
  if (from) {
    batch.cursor = *from;
    CollectLocked(filter, batch);
    return batch;
  }
  auto objects = objects_.find(filter.storage_key);
  if (objects != objects_.end()) {
    for (const auto& [key, object] : objects->second) {
      if (Selected(filter, object)) {
        batch.events.push_back({"ADDED", object});
      }
    }
  }
  batch.cursor = rv_;
  batch.gone = !ServedLocked(filter.storage_key);
  return batch;
}

// Returns as soon as there is an event, an expiry, a vanished resource or a shutdown, and
// otherwise at the deadline, possibly with no events. The cursor in the batch may have advanced
// even then and should be used for the next call.
Store::WatchBatch Store::WaitForEvents(const WatchFilter& filter, uint64_t cursor,
                                       std::chrono::steady_clock::time_point until) const {
  std::unique_lock lock(mu_);
  WatchBatch batch;
  batch.cursor = cursor;
  while (true) {
    if (stopped_) {
      batch.stopped = true;
      return batch;
    }
    CollectLocked(filter, batch);
    if (batch.expired || batch.gone || !batch.events.empty()) {
      return batch;
    }
    // Waiting releases mu_, and a wake-up may be for another resource or for no reason, so the
    // loop collects again before deciding.
    if (cv_.wait_until(lock, until) == std::cv_status::timeout) {
      // One last look, since a change may have been recorded between the deadline and getting the
      // lock back.
      CollectLocked(filter, batch);
      batch.stopped = stopped_;
      return batch;
    }
  }
}

// Changes to objects signal the same condition variable; the predicate sends the thread back to
// sleep unless the store has stopped. Returns false on shutdown, true when the time has passed.
bool Store::SleepUntil(std::chrono::steady_clock::time_point until) const {
  std::unique_lock lock(mu_);
  cv_.wait_until(lock, until, [&] { return stopped_; });
  return !stopped_;
}

// stopped_ is set under the lock, so a waiter cannot miss it between its check and its wait.
void Store::Shutdown() {
  std::lock_guard lock(mu_);
  stopped_ = true;
  cv_.notify_all();
}

}  // namespace velmora::tools::local_apiserver
