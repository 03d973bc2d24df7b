/*
 * Tracks which manager owns which fields of an object, inside the object's own
 * metadata.managedFields. Ownership is a set of leaf paths per entry: Entries reads it from the
 * JSON, the two public functions change it and SetEntries writes it back. RecordUpdate gives
 * changed fields to the writer of a plain update and takes them from the other entries.
 * ApplyIntent merges a declared set of fields, refuses conflicts unless forced, and removes what
 * the same manager applied before but no longer declares.
 */
#include "tools/local-apiserver/managed.h"

#include <fmt/core.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <set>

#include "tools/local-apiserver/clock.h"

namespace velmora::tools::local_apiserver {

using nlohmann::json;

namespace {

using Path = std::vector<std::string>;
using Paths = std::set<Path>;

// Manager, operation and subresource identify an entry, so one manager can hold an Update and an
// Apply entry side by side. EntryFor refreshes the version and time.
struct Entry {
  std::string manager;
  std::string operation;
  std::string api_version;
  std::string time;
  std::string subresource;
  Paths fields;

  bool Is(const Manager& m, std::string_view op) const {
    return manager == m.name && operation == op && subresource == m.subresource;
  }
};

void Collect(const json& value, Path& path, Paths& out) {
  if (value.is_object() && !value.empty()) {
    for (const auto& [key, item] : value.items()) {
      path.push_back(key);
      Collect(item, path, out);
      path.pop_back();
    }
    return;
  }
  out.insert(path);
}

// The fields a manager can own: everything but the identity and what the server keeps.
Paths Leaves(const json& object) {
  Paths out;
  if (!object.is_object()) {
    return out;
  }
  for (const auto& [key, value] : object.items()) {
    if (key == "apiVersion" || key == "kind") {
      continue;
    }
    if (key != "metadata") {
      Path path{key};
      Collect(value, path, out);
      continue;
    }
    if (!value.is_object()) {
      continue;
    }
    for (const char* field : {"labels", "annotations", "finalizers", "ownerReferences"}) {
      if (value.contains(field)) {
        Path path{"metadata", field};
        Collect(value[field], path, out);
      }
    }
  }
  return out;
}

// Null means the path is absent; a JSON null stored there gives a non-null pointer. The result
// points into the object, so it must not be used after that part is changed.
const json* At(const json& object, const Path& path) {
  const json* at = &object;
  for (const std::string& seg : path) {
    if (!at->is_object()) {
      return nullptr;
    }
    auto it = at->find(seg);
    if (it == at->end()) {
      return nullptr;
    }
    at = &*it;
  }
  return at;
}

// Creates missing levels and replaces a value that stands in the way: setting a.b in {"a":1} gives
// {"a":{"b":value}}.
void Set(json& object, const Path& path, const json& value) {
  json* at = &object;
  for (const std::string& seg : path) {
    if (!at->is_object()) {
      *at = json::object();
    }
    at = &(*at)[seg];
  }
  *at = value;
}

void Erase(json& object, const Path& path) {
  json* at = &object;
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    if (!at->is_object() || !at->contains(path[i])) {
      return;
    }
    at = &(*at)[path[i]];
  }
  // Only the last key goes; a parent left empty stays.
  if (at->is_object() && !path.empty()) {
    at->erase(path.back());
  }
}

// One field holds the other (a map and a key in it), or they are the same.
bool Related(const Path& a, const Path& b) {
  // Compares the shorter path with the start of the longer: spec and spec.replicas are related,
  // spec.replicas and spec.paused are not.
  size_t n = std::min(a.size(), b.size());
  return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
}

bool RelatedToAny(const Path& p, const Paths& set) {
  return std::any_of(set.begin(), set.end(), [&](const Path& q) { return Related(p, q); });
}

std::string Dotted(const Path& path) {
  std::string out;
  for (const std::string& seg : path) {
    out += "." + seg;
  }
  return out;
}

json ToFieldsV1(const Paths& paths) {
  json tree = json::object();
  for (const Path& path : paths) {
    json* at = &tree;
    for (const std::string& seg : path) {
      // A new key starts as null and is made an object below, so the leaf spec.replicas ends as
      // {"f:spec":{"f:replicas":{}}}.
      at = &(*at)["f:" + seg];
      if (!at->is_object()) {
        *at = json::object();
      }
    }
  }
  return tree;
}

void FromFieldsV1(const json& tree, Path& path, Paths& out) {
  if (!tree.is_object()) {
    return;
  }
  for (const auto& [key, child] : tree.items()) {
    // Reverses ToFieldsV1: keys without the prefix are skipped, and an empty child marks a leaf.
    if (!key.starts_with("f:")) {
      continue;
    }
    path.push_back(key.substr(2));
    if (child.is_object() && !child.empty()) {
      FromFieldsV1(child, path, out);
    } else {
      out.insert(path);
    }
    path.pop_back();
  }
}

std::vector<Entry> Entries(const json& object) {
  std::vector<Entry> entries;
  const json* list = At(object, {"metadata", "managedFields"});
  if (list == nullptr || !list->is_array()) {
    return entries;
  }
  for (const json& item : *list) {
    if (!item.is_object()) {
      continue;
    }
    Entry entry{item.value("manager", ""),     item.value("operation", ""),
                item.value("apiVersion", ""),  item.value("time", ""),
                item.value("subresource", ""), {}};
    Path path;
    FromFieldsV1(item.value("fieldsV1", json::object()), path, entry.fields);
    entries.push_back(std::move(entry));
  }
  return entries;
}

void SetEntries(json& object, std::vector<Entry> entries) {
  // An entry that owns nothing is dropped, and with no entries left the key itself is removed.
  std::erase_if(entries, [](const Entry& e) { return e.fields.empty(); });
  if (!object["metadata"].is_object()) {
    object["metadata"] = json::object();
  }
  if (entries.empty()) {
    object["metadata"].erase("managedFields");
    return;
  }
  json list = json::array();
  for (const Entry& e : entries) {
    json item = {{"manager", e.manager},        {"operation", e.operation},
                 {"apiVersion", e.api_version}, {"time", e.time},
                 {"fieldsType", "FieldsV1"},    {"fieldsV1", ToFieldsV1(e.fields)}};
    if (!e.subresource.empty()) {
      item["subresource"] = e.subresource;
    }
    list.push_back(std::move(item));
  }
  object["metadata"]["managedFields"] = std::move(list);
}

Entry& EntryFor(std::vector<Entry>& entries, const Manager& manager, std::string_view op) {
  auto it = std::find_if(entries.begin(), entries.end(),
                         [&](const Entry& e) { return e.Is(manager, op); });
  if (it == entries.end()) {
    // Appending can move the vector's storage, so references and iterators taken before this call
    // may dangle.
    entries.push_back({manager.name, std::string(op), "", "", manager.subresource, {}});
    it = std::prev(entries.end());
  }
  it->api_version = manager.api_version;
  it->time = NowRFC3339();
  return *it;
}

}  // namespace

json RecordUpdate(const json& before, json after, const Manager& manager) {
  std::vector<Entry> entries = Entries(before);
  Paths changed;
  for (const Path& path : Leaves(after)) {
    // On a create, before is null and every leaf counts as changed.
    const json* old = before.is_null() ? nullptr : At(before, path);
    if (old == nullptr || *old != *At(after, path)) {
      changed.insert(path);
    }
  }
  bool dropped = false;
  for (Entry& e : entries) {
    // Each entry loses the fields gone from after; all but the writer's own Update entry also lose
    // those related to a change. If B updates spec.replicas from 3 to 5, A's Apply entry loses it
    // and B's Update entry gains it.
    dropped |=
        std::erase_if(e.fields, [&](const Path& p) {
          return At(after, p) == nullptr || (!e.Is(manager, "Update") && RelatedToAny(p, changed));
        }) > 0;
  }
  if (!changed.empty()) {
    EntryFor(entries, manager, "Update").fields.insert(changed.begin(), changed.end());
  } else if (!dropped) {
    // Nothing changed hands: the entries stay as they were, times included.
    if (const json* kept = At(before, {"metadata", "managedFields"})) {
      after["metadata"]["managedFields"] = *kept;
    } else {
      after["metadata"].erase("managedFields");
    }
    return after;
  }
  // If fields were only removed, the writer gets no new entry and the remaining ones keep their
  // times.
  SetEntries(after, std::move(entries));
  return after;
}

ApiResult<json> ApplyIntent(const json& current, const json& applied, const Manager& manager,
                            bool force, const GroupResource& gr, const std::string& name) {
  const Paths intent = Leaves(applied);
  std::vector<Entry> entries = current.is_null() ? std::vector<Entry>() : Entries(current);
  std::vector<std::pair<std::string, Path>> conflicts;
  for (const Entry& e : entries) {
    if (e.Is(manager, "Apply")) {
      continue;
    }
    for (const Path& wanted : intent) {
      if (!RelatedToAny(wanted, e.fields)) {
        continue;
      }
      const json* have = At(current, wanted);
      // Applying the value already there is no conflict: with spec.replicas at 3 under another
      // owner, applying 3 passes and applying 5 conflicts. The manager's own Update entry counts
      // as another owner.
      if (have == nullptr || *have != *At(applied, wanted)) {
        conflicts.emplace_back(e.manager, wanted);
      }
    }
  }
  if (!conflicts.empty() && !force) {
    json causes = json::array();
    std::vector<std::string> lines;
    for (const auto& [owner, path] : conflicts) {
      causes.push_back({{"reason", "FieldManagerConflict"},
                        {"message", fmt::format("conflict with \"{}\"", owner)},
                        {"field", Dotted(path)}});
      lines.push_back(fmt::format("conflict with \"{}\": {}", owner, Dotted(path)));
    }
    json details = {{"name", name}, {"kind", gr.resource}, {"causes", std::move(causes)}};
    if (!gr.group.empty()) {
      details["group"] = gr.group;
    }
    std::string message = lines.size() == 1
                              ? fmt::format("Apply failed with 1 conflict: {}", lines.front())
                              : fmt::format("Apply failed with {} conflicts:\n- {}", lines.size(),
                                            fmt::join(lines, "\n- "));
    return std::unexpected(MakeError(409, "Conflict", message, std::move(details)));
  }

  json result = current.is_null() ? applied : current;
  auto self = std::find_if(entries.begin(), entries.end(),
                           [&](const Entry& e) { return e.Is(manager, "Apply"); });
  if (!current.is_null()) {
    if (self != entries.end()) {
      // Fields applied earlier but absent from the new intent are removed, unless another entry
      // owns a related one. This must come before EntryFor, which may move the entry and whose
      // result has its old fields replaced.
      for (const Path& path : self->fields) {
        bool others = std::any_of(entries.begin(), entries.end(), [&](const Entry& e) {
          return &e != &*self && RelatedToAny(path, e.fields);
        });
        if (!RelatedToAny(path, intent) && !others) {
          Erase(result, path);
        }
      }
    }
    for (const Path& path : intent) {
      Set(result, path, *At(applied, path));
    }
  }
  for (Entry& e : entries) {
    // Force takes the fields from other owners even where the values were equal; without it, equal
    // fields stay shared.
    if (force && !e.Is(manager, "Apply")) {
      std::erase_if(e.fields, [&](const Path& p) { return RelatedToAny(p, intent); });
    }
  }
  // Replaces the old set instead of adding to it, so the next apply can tell what was dropped. An
  // empty intent leaves no entry.
  EntryFor(entries, manager, "Apply").fields = intent;
  SetEntries(result, std::move(entries));
  return result;
}

}  // namespace velmora::tools::local_apiserver
