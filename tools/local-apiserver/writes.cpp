/*
 * Carries out one write request against the store and builds its HTTP reply. Each public operation
 * first calls ReadParams, which sets the dry-run flag, validation mode and field manager that
 * later steps use; bodies are then parsed, validated and checked before the store is called.
 * Changes to existing objects are passed as callbacks that compute the successor from the object
 * the store holds at that moment, so no other write slips in between. Warnings gathered by
 * Validate leave with the reply built by Finish.
 */
#include "tools/local-apiserver/writes.h"

#include <fmt/core.h>
#include <fmt/ranges.h>

#include "tools/local-apiserver/bounds.h"
#include "tools/local-apiserver/objects.h"
#include "tools/local-apiserver/schema.h"
#include "tools/local-apiserver/seed.h"
#include "tools/local-apiserver/strategic.h"

namespace velmora::tools::local_apiserver {

using nlohmann::json;

namespace {

constexpr std::string_view kApplyType = "application/apply-patch+yaml";

ApiError Unsupported(std::string_view param, std::string_view value, std::string_view supported) {
  return BadRequest(
      fmt::format("{}: Unsupported value: \"{}\": supported values: {}", param, value, supported));
}

// One object, in YAML or JSON.
ApiResult<json> ParseYAMLOrJSON(const std::string& body, const DocumentLimits& limits) {
  // A body whose first non-blank character is an opening brace is taken as JSON, so it goes
  // through the bounded parser; anything else, an empty body included, goes to the YAML parser.
  auto first = body.find_first_not_of(" \t\r\n");
  if (first != std::string::npos && body[first] == '{') {
    return ParseBounded(body, limits);
  }
  auto objects = ParseObjects(body);
  if (!objects) {
    return std::unexpected(BadRequest(objects.error().message()));
  }
  if (objects->size() != 1) {
    return std::unexpected(BadRequest("the body must hold exactly one object"));
  }
  return std::move(objects->front());
}

// The body of a create or update, by its media type.
ApiResult<json> ParseObjectBody(const ApiRequest& req, const DocumentLimits& limits) {
  // Parameters after the semicolon are cut off: "application/json; charset=utf-8" becomes
  // "application/json". Without a semicolon find returns npos and the whole string is kept. A
  // missing type counts as JSON.
  std::string type = req.content_type.substr(0, req.content_type.find(';'));
  if (type.empty() || type == "application/json" || type == "*/*") {
    return ParseBounded(req.body, limits);
  }
  if (type == "application/yaml") {
    return ParseYAMLOrJSON(req.body, limits);
  }
  return std::unexpected(
      MakeError(415, "UnsupportedMediaType",
                "the body of the request was in an unknown format - accepted media types "
                "include: application/json, application/yaml"));
}

}  // namespace

Writer::Writer(Store& store, const ApiConfig& config, const ApiRequest& req, Resource res,
               std::string ns, std::string subresource)
    : store_(store),
      config_(config),
      req_(req),
      res_(std::move(res)),
      ns_(std::move(ns)),
      subresource_(std::move(subresource)) {}

// Must run before the other steps, since they read the members set here. An unsupported value is
// refused before anything is written.
ApiResult<void> Writer::ReadParams() {
  std::string dry_run = Param(req_, "dryRun");
  // The query parameter wins; the body is consulted only when the query has none.
  if (req_.method == "DELETE" && dry_run.empty() && !req_.body.empty()) {
    // Delete options may come in the body, as kubectl sends them.
    auto options = ParseBounded(req_.body, config_.limits);
    if (options && options->is_object() && options->contains("dryRun") &&
        (*options)["dryRun"].is_array() && !(*options)["dryRun"].empty()) {
      const json& first = (*options)["dryRun"][0];
      // A value that is not a string is turned into its JSON text, so [5] becomes "5" and is
      // refused below with that text in the message.
      dry_run = first.is_string() ? first.get<std::string>() : first.dump();
    }
  }
  if (!dry_run.empty() && dry_run != "All") {
    return std::unexpected(Unsupported("dryRun", dry_run, "\"All\""));
  }
  // Only "All" or an empty value gets this far, so non-empty means a dry run.
  dry_run_ = !dry_run.empty();
  validation_ = Param(req_, "fieldValidation");
  if (validation_.empty()) {
    validation_ = "Warn";
  }
  if (validation_ != "Ignore" && validation_ != "Warn" && validation_ != "Strict") {
    return std::unexpected(
        Unsupported("fieldValidation", validation_, "\"Ignore\", \"Strict\", \"Warn\""));
  }
  std::string name = Param(req_, "fieldManager");
  if (name.empty()) {
    // Falls back to the part of the user agent before the slash: "tool/1.0 (linux)" gives "tool".
    name = req_.user_agent.substr(0, req_.user_agent.find('/'));
  }
  manager_ = {name.empty() ? "unknown" : name, res_.APIVersion(), subresource_};
  return {};
}

// The given status applies only to success; an error brings its own. The collected warnings are
// moved out, so this is called once per request.
ApiResponse Writer::Finish(int status, const ApiResult<json>& result) {
  ApiResponse resp = result ? Reply(status, Present(res_, *result)) : ReplyError(result.error());
  resp.warnings = std::move(warnings_);
  return resp;
}

// Unknown fields fail the request in Strict mode, listed together in one message, and become
// warnings in Warn mode.
ApiResult<void> Writer::Validate(const json& object) {
  if (validation_ == "Ignore") {
    return {};
  }
  std::vector<std::string> unknown;
  for (const std::string& field : UnknownFields(res_, object)) {
    unknown.push_back(fmt::format("unknown field \"{}\"", field));
  }
  if (unknown.empty()) {
    return {};
  }
  if (validation_ == "Strict") {
    return std::unexpected(BadRequest(
        fmt::format("{} in version \"{}\" cannot be handled as a {}: strict decoding error: {}",
                    res_.kind, res_.version, res_.kind, fmt::join(unknown, ", "))));
  }
  warnings_.insert(warnings_.end(), unknown.begin(), unknown.end());
  return {};
}

// Splits a write between the main endpoint and the status endpoint: the main one keeps the stored
// status, and the status one keeps everything but the status. Kinds without a status endpoint are
// stored as sent. For example, a main write with phase B over a stored phase A leaves A in place.
json Writer::Scope(const json& current, json next) const {
  if (!res_.has_status) {
    return next;
  }
  // next is moved from only for a main write, and in that case the code below reads current
  // instead, so the moved-from value is not used.
  json out = subresource_ == "status" ? current : std::move(next);
  const json& from = subresource_ == "status" ? next : current;
  if (from.contains("status")) {
    out["status"] = from["status"];
  } else {
    // A missing status is carried over as missing; otherwise a main write could introduce one.
    out.erase("status");
  }
  if (subresource_ == "status") {
    // The precondition of the write still holds.
    std::string rv = next["metadata"].value("resourceVersion", "");
    // out started as a copy of the stored object, whose own version would match every time. With
    // version 7 stored and 5 sent, putting 5 back lets the store detect the conflict.
    out["metadata"]["resourceVersion"] = rv;
  }
  return out;
}

// Expects metadata to be an object, since value() throws on other types. An explicit name wins
// over generateName, and the final name is checked after the suffix is added.
ApiResult<json> Writer::PrepareNew(json object) {
  json& meta = object["metadata"];
  std::string name = meta.value("name", std::string());
  std::string generate = meta.value("generateName", std::string());
  if (name.empty() && !generate.empty()) {
    name = generate + RandomSuffix();
  }
  auto checked = CheckName(res_, name);
  if (!checked) {
    return std::unexpected(checked.error());
  }
  meta["name"] = name;
  // These fields are the server's to set, so values sent by the client are dropped. That includes
  // managedFields, so ownership has to be recorded after this step or put back, as Apply does.
  for (const char* field : {"resourceVersion", "uid", "creationTimestamp", "generation",
                            "deletionTimestamp", "managedFields"}) {
    meta.erase(field);
  }
  // With a separate status endpoint, a custom resource starts without a status even if the body
  // has one.
  if (res_.custom && res_.has_status) {
    object.erase("status");
  }
  // The empty group singles out the core namespaces from a custom resource with the same plural.
  if (res_.plural == "namespaces" && res_.group.empty()) {
    meta["labels"]["kubernetes.io/metadata.name"] = name;
    object["spec"]["finalizers"] = json::array({"kubernetes"});
    object["status"]["phase"] = "Active";
  }
  return object;
}

ApiResponse Writer::Create() {
  if (auto params = ReadParams(); !params) {
    return ReplyError(params.error());
  }
  auto body = ParseObjectBody(req_, config_.limits);
  if (!body) {
    return ReplyError(body.error());
  }
  if (auto valid = Validate(*body); !valid) {
    return ReplyError(valid.error());
  }
  auto object = CheckObject(res_, ns_, std::move(*body));
  if (!object) {
    return ReplyError(object.error());
  }
  auto prepared = PrepareNew(std::move(*object));
  if (!prepared) {
    return ReplyError(prepared.error());
  }
  // RecordUpdate gets nullptr because there is no earlier object, and runs after PrepareNew, which
  // would erase the managedFields it records.
  return Finish(
      201, store_.Create(res_, RecordUpdate(nullptr, std::move(*prepared), manager_), dry_run_));
}

ApiResponse Writer::Update(const std::string& name) {
  if (auto params = ReadParams(); !params) {
    return ReplyError(params.error());
  }
  auto body = ParseObjectBody(req_, config_.limits);
  if (!body) {
    return ReplyError(body.error());
  }
  if (auto valid = Validate(*body); !valid) {
    return ReplyError(valid.error());
  }
  auto object = CheckObject(res_, ns_, std::move(*body));
  if (!object) {
    return ReplyError(object.error());
  }
  // Runs inside the store's locked update, so it must not call back into the store: the mutex is
  // not recursive. The body is parsed beforehand to keep that section short, and is copied here,
  // not moved.
  auto change = [&](const json& current) -> ApiResult<json> {
    return RecordUpdate(current, Scope(current, *object), manager_);
  };
  return Finish(200, store_.Update(res_, ns_, name, change, dry_run_));
}

ApiResponse Writer::Patch(const std::string& name) {
  if (auto params = ReadParams(); !params) {
    return ReplyError(params.error());
  }
  std::string type = req_.content_type.substr(0, req_.content_type.find(';'));
  // Apply has its own body format and rules, but relies on the ReadParams call above.
  if (type == kApplyType) {
    return Apply(name);
  }
  bool strategic = type == "application/strategic-merge-patch+json";
  bool json_patch = type == "application/json-patch+json";
  // Strategic patches depend on schema hints and are accepted for built-in kinds only; for custom
  // resources the error text leaves that type out as well.
  if (!json_patch && type != "application/merge-patch+json" && !(strategic && !res_.custom)) {
    return ReplyError(MakeError(
        415, "UnsupportedMediaType",
        fmt::format("the body of the request was in an unknown format - accepted media types "
                    "include: application/json-patch+json, application/merge-patch+json, {}{}",
                    res_.custom ? "" : "application/strategic-merge-patch+json, ", kApplyType)));
  }
  auto patch = ParseBounded(req_.body, config_.limits);
  if (!patch) {
    return ReplyError(patch.error());
  }
  // The shape is checked before the store is touched: a JSON patch is an array of operations, the
  // other two kinds are objects.
  if (json_patch ? !patch->is_array() : !patch->is_object()) {
    return ReplyError(BadRequest(json_patch ? "a JSON patch must be an array of operations"
                                            : "a merge patch must be a JSON object"));
  }
  // A merge patch has the shape of the object, so its own fields can be validated now. A JSON
  // patch is a list of operations, so only its result can be validated, inside the callback.
  if (!json_patch) {
    if (auto valid = Validate(*patch); !valid) {
      return ReplyError(valid.error());
    }
  }
  // Declared outside the callback, which passes its address on, so it outlives the store call.
  const json schema = KindSchema(res_);
  auto change = [&](const json& current) -> ApiResult<json> {
    // Patches are applied to the object as clients see it, so paths and values match what a read
    // returned.
    json patched = Present(res_, current);
    if (json_patch) {
      auto applied = ApplyJSONPatch(std::move(patched), *patch, config_.limits);
      if (!applied) {
        return applied;
      }
      if (auto valid = Validate(*applied); !valid) {
        return std::unexpected(valid.error());
      }
      patched = std::move(*applied);
    } else if (strategic) {
      auto merged = StrategicMerge(std::move(patched), *patch, &schema);
      if (!merged) {
        return merged;
      }
      patched = std::move(*merged);
    } else {
      // Here null removes a field and arrays are replaced whole: [1, 2] patched with [3] gives
      // [3].
      patched.merge_patch(*patch);
    }
    // A patch can touch any field, so the result passes the same check as a full body.
    auto checked = CheckObject(res_, ns_, std::move(patched));
    if (!checked) {
      return checked;
    }
    return RecordUpdate(current, Scope(current, std::move(*checked)), manager_);
  };
  return Finish(200, store_.Update(res_, ns_, name, change, dry_run_));
}

ApiResponse Writer::Apply(const std::string& name) {
  // Tests the parameter itself, because manager_ already holds a fallback name from ReadParams,
  // and ownership under apply needs a name the caller chose.
  if (Param(req_, "fieldManager").empty()) {
    return ReplyError(BadRequest("fieldManager is required for apply requests"));
  }
  auto body = ParseYAMLOrJSON(req_.body, config_.limits);
  if (!body) {
    return ReplyError(body.error());
  }
  if (!body->is_object() || !body->contains("apiVersion") || !body->contains("kind")) {
    return ReplyError(BadRequest("an applied object must set apiVersion and kind"));
  }
  if (auto valid = Validate(*body); !valid) {
    return ReplyError(valid.error());
  }
  auto applied = CheckObject(res_, ns_, std::move(*body));
  if (!applied) {
    return ReplyError(applied.error());
  }
  json& meta = (*applied)["metadata"];
  // The name from the request path fills in for a body that has none.
  if (meta.value("name", std::string()).empty()) {
    meta["name"] = name;
  }
  for (const char* field :
       {"uid", "creationTimestamp", "generation", "deletionTimestamp", "managedFields"}) {
    meta.erase(field);
  }
  // Limits the intent to what this endpoint may write: no status on the main endpoint, and only
  // identity, metadata and status on the status one. The new value is built completely before it
  // is assigned, so reading from the old one is fine, but meta refers into the replaced object and
  // must not be used afterwards.
  if (res_.has_status && subresource_.empty()) {
    applied->erase("status");
  } else if (subresource_ == "status") {
    *applied = {{"apiVersion", (*applied)["apiVersion"]},
                {"kind", (*applied)["kind"]},
                {"metadata", meta},
                {"status", applied->value("status", json::object())}};
  }
  const bool force = TrueParam(req_, "force");
  auto existing = store_.Get(res_, ns_, name);
  // Only the main endpoint creates a missing object. Other outcomes, including a status apply to a
  // missing object, go on to the update below, where the store answers.
  if (!existing && existing.error().code == 404 && subresource_.empty()) {
    auto intent = ApplyIntent(nullptr, *applied, manager_, force, res_.GR(), name);
    if (!intent) {
      return ReplyError(intent.error());
    }
    // Saved before PrepareNew erases it, then put back, so the new object records which manager
    // set its fields.
    json managed = (*intent)["metadata"]["managedFields"];
    auto prepared = PrepareNew(std::move(*intent));
    if (!prepared) {
      return ReplyError(prepared.error());
    }
    (*prepared)["metadata"]["managedFields"] = std::move(managed);
    auto created = store_.Create(res_, std::move(*prepared), dry_run_);
    // Created meanwhile by another writer: apply over it.
    if (created || created.error().code != 409 ||
        created.error().status.value("reason", "") != "AlreadyExists") {
      return Finish(201, created);
    }
  }
  // The object fetched earlier only decided between creating and updating. The merge starts from
  // current, read under the lock, so a change made since then is not lost.
  auto change = [&](const json& current) -> ApiResult<json> {
    auto merged = ApplyIntent(Present(res_, current), *applied, manager_, force, res_.GR(), name);
    if (!merged) {
      return merged;
    }
    auto checked = CheckObject(res_, ns_, std::move(*merged));
    if (!checked) {
      return checked;
    }
    return Scope(current, std::move(*checked));
  };
  return Finish(200, store_.Update(res_, ns_, name, change, dry_run_));
}

ApiResponse Writer::Delete(const std::string& name) {
  if (auto params = ReadParams(); !params) {
    return ReplyError(params.error());
  }
  auto deleted = store_.Delete(res_, ns_, name, dry_run_);
  if (!deleted) {
    return ReplyError(deleted.error());
  }
  // Built-in kinds answer with a Success Status, as most do on a real server; namespaces,
  // definitions and custom resources with the object itself.
  if (res_.custom || res_.plural == "namespaces" || res_.plural == "customresourcedefinitions") {
    return Reply(200, Present(res_, *deleted));
  }
  // The deleted object's uid goes into the answer, or an empty string if it has none.
  return Reply(200, DeleteSuccessStatus(res_.GR(), name,
                                        (*deleted)["metadata"].value("uid", std::string())));
}

ApiResponse Writer::DeleteCollection() {
  if (auto params = ReadParams(); !params) {
    return ReplyError(params.error());
  }
  // Selectors are parsed before anything is deleted, so a malformed one removes nothing.
  auto selectors = Selectors(req_);
  if (!selectors) {
    return ReplyError(selectors.error());
  }
  // The pair holds the label selector first and the field selector second.
  auto deleted = store_.DeleteCollection(res_, ns_, selectors->first, selectors->second, dry_run_);
  if (!deleted) {
    return ReplyError(deleted.error());
  }
  json items = json::array();
  for (json& item : *deleted) {
    items.push_back(Present(res_, std::move(item)));
  }
  // The reply is a list of the deleted objects in the same form as single ones, with an empty
  // items array when nothing matched.
  return Reply(200, {{"kind", res_.list_kind},
                     {"apiVersion", res_.APIVersion()},
                     {"metadata", json::object()},
                     {"items", std::move(items)}});
}

}  // namespace velmora::tools::local_apiserver
