#include "tools/local-apiserver/api.h"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <random>

namespace velmora::tools::local_apiserver {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kSubdomainMessage =
    "a lowercase RFC 1123 subdomain must consist of lower case alphanumeric characters, '-' or "
    "'.', and must start and end with an alphanumeric character (e.g. 'example.com', regex used "
    "for validation is '[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*')";
constexpr std::string_view kLabelMessage =
    "a lowercase RFC 1123 label must consist of lower case alphanumeric characters or '-', and "
    "must start and end with an alphanumeric character (e.g. 'my-name',  or '123-abc', regex "
    "used for validation is '[a-z0-9]([-a-z0-9]*[a-z0-9])?')";

bool IsLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// [a-z0-9]([-a-z0-9]*[a-z0-9])?
bool IsDnsLabel(std::string_view name) {
  return !name.empty() && name.size() <= 63 && IsLowerAlnum(name.front()) &&
         IsLowerAlnum(name.back()) &&
         std::all_of(name.begin(), name.end(), [](char c) { return IsLowerAlnum(c) || c == '-'; });
}

// Labels joined by dots, 253 characters at most.
bool IsDnsSubdomain(std::string_view name) {
  if (name.empty() || name.size() > 253) {
    return false;
  }
  size_t start = 0;
  while (true) {
    size_t dot = name.find('.', start);
    if (!IsDnsLabel(name.substr(start, dot == std::string_view::npos ? dot : dot - start))) {
      return false;
    }
    if (dot == std::string_view::npos) {
      return true;
    }
    start = dot + 1;
  }
}

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    unsigned value = 0;
    if (i + 2 >= text.size()) {
      return std::nullopt;
    }
    auto [ptr, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
    if (ec != std::errc() || ptr != text.data() + i + 3) {
      return std::nullopt;
    }
    out.push_back(static_cast<char>(value));
    i += 2;
  }
  return out;
}

// The decoded, non-empty segments of a request path.
ApiResult<std::vector<std::string>> SplitPath(const std::string& path) {
  if (path.empty() || path[0] != '/') {
    return std::unexpected(UnknownResource());
  }
  std::vector<std::string> segs;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) {
      end = path.size();
    }
    auto seg = PercentDecode(std::string_view(path).substr(start, end - start));
    if (!seg) {
      return std::unexpected(BadRequest("malformed percent-encoding in the request path"));
    }
    if (!seg->empty()) {
      segs.push_back(std::move(*seg));
    }
    start = end + 1;
  }
  return segs;
}

std::string Param(const ApiRequest& req, const std::string& key) {
  auto it = req.params.find(key);
  return it == req.params.end() ? "" : it->second;
}

bool TrueParam(const ApiRequest& req, const std::string& key) {
  std::string value = Param(req, key);
  return value == "true" || value == "1";
}

ApiResponse Reply(int status, const json& body) {
  ApiResponse resp;
  resp.status = status;
  resp.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return resp;
}

ApiResponse ReplyError(const ApiError& err) { return Reply(err.code, err.status); }

// The object as a client of this group/version sees it.
json Present(const Resource& res, json object) {
  object["apiVersion"] = res.APIVersion();
  object["kind"] = res.kind;
  return object;
}

std::string EventLine(const std::string& type, const json& object) {
  return json{{"type", type}, {"object", object}}.dump(-1, ' ', false,
                                                       json::error_handler_t::replace) +
         "\n";
}

// Checks what a client sent as a whole object for this resource and namespace.
ApiResult<json> CheckObject(const Resource& res, const std::string& ns, json object) {
  if (!object.is_object()) {
    return std::unexpected(BadRequest("the body of the request is not a JSON object"));
  }
  if (object.contains("apiVersion") && object["apiVersion"] != res.APIVersion()) {
    return std::unexpected(BadRequest(
        fmt::format("the API version in the data ({}) does not match the expected API version ({})",
                    object["apiVersion"].is_string() ? object["apiVersion"].get<std::string>() : "",
                    res.APIVersion())));
  }
  if (object.contains("kind") && object["kind"] != res.kind) {
    return std::unexpected(
        BadRequest(fmt::format("{} in version \"{}\" cannot be handled as a {}",
                               object["kind"].is_string() ? object["kind"].get<std::string>() : "",
                               res.version, res.kind)));
  }
  if (!object.contains("metadata") || object["metadata"].is_null()) {
    object["metadata"] = json::object();
  }
  json& meta = object["metadata"];
  if (!meta.is_object()) {
    return std::unexpected(BadRequest("metadata must be an object"));
  }
  if (res.namespaced) {
    if (meta.contains("namespace") && meta["namespace"] != "" && meta["namespace"] != ns) {
      return std::unexpected(BadRequest(
          "the namespace of the provided object does not match the namespace sent on the "
          "request"));
    }
    meta["namespace"] = ns;
  } else {
    meta.erase("namespace");
  }
  object["apiVersion"] = res.APIVersion();
  object["kind"] = res.kind;
  if (res.plural == "secrets" && res.group.empty() && object.contains("stringData")) {
    // As on the real server, stringData is write-only: it lands in data, base64-encoded.
    if (!object["stringData"].is_object()) {
      return std::unexpected(BadRequest("stringData must be an object"));
    }
    if (!object.contains("data") || !object["data"].is_object()) {
      object["data"] = json::object();
    }
    for (auto& [key, value] : object["stringData"].items()) {
      if (!value.is_string()) {
        return std::unexpected(BadRequest(fmt::format("stringData[{}] must be a string", key)));
      }
      object["data"][key] = EncodeBase64(value.get<std::string>());
    }
    object.erase("stringData");
  }
  return object;
}

ApiResult<std::string> CheckName(const Resource& res, const std::string& name) {
  bool ok =
      res.plural == "namespaces" && res.group.empty() ? IsDnsLabel(name) : IsDnsSubdomain(name);
  if (name.empty()) {
    return std::unexpected(Invalid(res.group, res.kind, name, "metadata.name", "FieldValueRequired",
                                   "Required value: name or generateName is required"));
  }
  if (!ok) {
    std::string_view rule =
        res.plural == "namespaces" && res.group.empty() ? kLabelMessage : kSubdomainMessage;
    return std::unexpected(Invalid(res.group, res.kind, name, "metadata.name", "FieldValueInvalid",
                                   fmt::format("Invalid value: \"{}\": {}", name, rule)));
  }
  return name;
}

std::string RandomSuffix() {
  static constexpr char kAlphabet[] = "bcdfghjklmnpqrstvwxz2456789";
  thread_local std::mt19937 rng{std::random_device{}()};
  std::string out;
  std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
  for (int i = 0; i < 5; ++i) {
    out.push_back(kAlphabet[pick(rng)]);
  }
  return out;
}

// Drops the directives of a strategic merge patch ("$patch", "$setElementOrder/...", ...), which
// this server applies as a plain merge patch.
void StripDirectives(json& patch) {
  if (!patch.is_object()) {
    return;
  }
  for (auto it = patch.begin(); it != patch.end();) {
    if (it.key().starts_with("$")) {
      it = patch.erase(it);
    } else {
      StripDirectives(it.value());
      ++it;
    }
  }
}

class Watch final : public WatchStream {
 public:
  Watch(Store& store, Resource res, WatchFilter filter, std::optional<uint64_t> from,
        Clock::time_point deadline, std::optional<std::chrono::milliseconds> bookmarks,
        std::chrono::milliseconds poll, std::shared_ptr<std::atomic<size_t>> slots)
      : store_(store),
        res_(std::move(res)),
        filter_(std::move(filter)),
        deadline_(deadline),
        bookmarks_(bookmarks),
        poll_(poll),
        slots_(std::move(slots)),
        // The starting point is the moment of the request, not of the first read.
        pending_(store.StartWatch(filter_, from)),
        last_sent_(Clock::now()) {}
  ~Watch() override { slots_->fetch_sub(1); }

  bool Next(std::string& out) override {
    Store::WatchBatch batch;
    if (pending_) {
      batch = std::move(*pending_);
      pending_.reset();
    } else {
      Clock::time_point now = Clock::now();
      if (now >= deadline_) {
        return false;
      }
      // Waking now and then lets the caller see whether the client is still there.
      Clock::time_point wake = std::min(deadline_, now + poll_);
      if (bookmarks_) {
        wake = std::min(wake, last_sent_ + *bookmarks_);
      }
      batch = store_.WaitForEvents(filter_, cursor_, wake);
    }
    if (batch.stopped) {
      return false;
    }
    cursor_ = batch.cursor;
    if (batch.expired) {
      out += EventLine("ERROR", Expired(batch.expired_message).status);
      return false;
    }
    for (const WatchEvent& event : batch.events) {
      out += EventLine(event.type, Present(res_, event.object));
    }
    Clock::time_point now = Clock::now();
    if (!batch.events.empty()) {
      last_sent_ = now;
    } else if (bookmarks_ && now >= last_sent_ + *bookmarks_ && !batch.gone) {
      out += EventLine("BOOKMARK", {{"kind", res_.kind},
                                    {"apiVersion", res_.APIVersion()},
                                    {"metadata", {{"resourceVersion", std::to_string(cursor_)}}}});
      last_sent_ = now;
    }
    return !batch.gone;
  }

 private:
  Store& store_;
  const Resource res_;
  const WatchFilter filter_;
  const Clock::time_point deadline_;
  const std::optional<std::chrono::milliseconds> bookmarks_;
  const std::chrono::milliseconds poll_;
  std::shared_ptr<std::atomic<size_t>> slots_;
  std::optional<Store::WatchBatch> pending_;
  uint64_t cursor_ = 0;
  Clock::time_point last_sent_;
};

class Handler {
 public:
  Handler(Store& store, const ApiConfig& config,
          const std::shared_ptr<std::atomic<size_t>>& watches, const ApiRequest& req)
      : store_(store), config_(config), watches_(watches), req_(req) {}

  ApiResponse Run() {
    auto split = SplitPath(req_.path);
    if (!split) {
      return ReplyError(split.error());
    }
    const std::vector<std::string>& segs = *split;
    if (segs.size() == 1 && segs[0] == "version") {
      return Discovery([&] { return Version(); });
    }
    if (!segs.empty() && segs[0] == "api") {
      if (segs.size() == 1) {
        return Discovery([] {
          return json{{"kind", "APIVersions"}, {"versions", json::array({"v1"})}};
        });
      }
      if (segs[1] != "v1") {
        return ReplyError(UnknownResource());
      }
      if (segs.size() == 2) {
        return Discovery([&] { return ResourceList("", "v1"); });
      }
      return Resources("", "v1", {segs.begin() + 2, segs.end()});
    }
    if (!segs.empty() && segs[0] == "apis") {
      if (segs.size() == 1) {
        return Discovery([&] { return GroupList(); });
      }
      if (segs.size() == 2) {
        return Discovery([&] { return Group(segs[1]); });
      }
      if (segs.size() == 3) {
        return Discovery([&] { return ResourceList(segs[1], segs[2]); });
      }
      return Resources(segs[1], segs[2], {segs.begin() + 3, segs.end()});
    }
    return ReplyError(UnknownResource());
  }

 private:
  ApiResponse Discovery(const std::function<json()>& build) {
    if (req_.method != "GET" && req_.method != "HEAD") {
      return ReplyError(MethodNotAllowed());
    }
    json doc = build();
    if (doc.is_null()) {
      return ReplyError(UnknownResource());
    }
    return Reply(200, doc);
  }

  json Version() {
    std::string git = config_.git_version();
    // "v1.28.3" -> "1" and "28"; texts of another shape leave both empty.
    std::string_view rest = git;
    if (rest.starts_with("v")) {
      rest.remove_prefix(1);
    }
    auto digits = [&rest] {
      size_t n = 0;
      while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') {
        ++n;
      }
      std::string out(rest.substr(0, n));
      rest.remove_prefix(n);
      return out;
    };
    std::string major = digits();
    std::string minor;
    if (!major.empty() && rest.starts_with(".")) {
      rest.remove_prefix(1);
      minor = digits();
    }
    if (minor.empty()) {
      major.clear();
    }
    return {{"major", major},           {"minor", minor},
            {"gitVersion", git},        {"gitCommit", ""},
            {"gitTreeState", "clean"},  {"buildDate", "1970-01-01T00:00:00Z"},
            {"platform", "linux/amd64"}};
  }

  json ResourceList(const std::string& group, const std::string& version) {
    json resources = json::array();
    for (const Resource& res : store_.Resources()) {
      if (res.group != group || res.version != version) {
        continue;
      }
      json entry = {{"name", res.plural},
                    {"singularName", res.singular},
                    {"namespaced", res.namespaced},
                    {"kind", res.kind},
                    {"verbs", {"create", "delete", "get", "list", "patch", "update", "watch"}}};
      if (!res.short_names.empty()) {
        entry["shortNames"] = res.short_names;
      }
      resources.push_back(std::move(entry));
    }
    if (resources.empty()) {
      return nullptr;
    }
    json doc = {{"kind", "APIResourceList"},
                {"groupVersion", group.empty() ? version : group + "/" + version},
                {"resources", std::move(resources)}};
    if (!group.empty()) {
      doc["apiVersion"] = "v1";
    }
    return doc;
  }

  // Groups in the order they were first served, each with its versions in the same order.
  std::vector<std::pair<std::string, std::vector<std::string>>> Groups() {
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    for (const Resource& res : store_.Resources()) {
      if (res.group.empty()) {
        continue;
      }
      auto it = std::find_if(groups.begin(), groups.end(),
                             [&](const auto& g) { return g.first == res.group; });
      if (it == groups.end()) {
        groups.push_back({res.group, {}});
        it = std::prev(groups.end());
      }
      if (std::find(it->second.begin(), it->second.end(), res.version) == it->second.end()) {
        it->second.push_back(res.version);
      }
    }
    return groups;
  }

  static json GroupJSON(const std::string& name, const std::vector<std::string>& versions) {
    json list = json::array();
    for (const std::string& v : versions) {
      list.push_back({{"groupVersion", name + "/" + v}, {"version", v}});
    }
    return {{"name", name}, {"versions", list}, {"preferredVersion", list.front()}};
  }

  json GroupList() {
    json groups = json::array();
    for (const auto& [name, versions] : Groups()) {
      groups.push_back(GroupJSON(name, versions));
    }
    return {{"kind", "APIGroupList"}, {"apiVersion", "v1"}, {"groups", std::move(groups)}};
  }

  json Group(const std::string& group) {
    for (const auto& [name, versions] : Groups()) {
      if (name == group) {
        json doc = GroupJSON(name, versions);
        doc["kind"] = "APIGroup";
        doc["apiVersion"] = "v1";
        return doc;
      }
    }
    return nullptr;
  }

  ApiResponse Resources(const std::string& group, const std::string& version,
                        std::vector<std::string> rest) {
    std::string ns;
    bool namespaced_path = false;
    if (rest.size() >= 3 && rest[0] == "namespaces") {
      ns = rest[1];
      rest.erase(rest.begin(), rest.begin() + 2);
      namespaced_path = true;
    }
    auto res = store_.Lookup(group, version, rest[0]);
    if (!res || (namespaced_path && !res->namespaced)) {
      return ReplyError(UnknownResource());
    }
    res_ = *res;
    if (req_.params.contains("dryRun")) {
      return ReplyError(BadRequest("dry run is not supported by this server"));
    }
    if (rest.size() == 1) {
      if (req_.method == "GET" || req_.method == "HEAD") {
        return TrueParam(req_, "watch") ? WatchObjects(ns) : List(ns);
      }
      if (req_.method == "POST") {
        return Create(ns);
      }
      return ReplyError(MethodNotAllowed());
    }
    if (rest.size() != 2 || (res_.namespaced && !namespaced_path)) {
      return ReplyError(UnknownResource());
    }
    const std::string& name = rest[1];
    if (req_.method == "GET" || req_.method == "HEAD") {
      return Answer(200, store_.Get(res_, ns, name));
    }
    if (req_.method == "PUT") {
      return Update(ns, name);
    }
    if (req_.method == "PATCH") {
      return Patch(ns, name);
    }
    if (req_.method == "DELETE") {
      auto deleted = store_.Delete(res_, ns, name);
      if (!deleted) {
        return ReplyError(deleted.error());
      }
      // Built-in kinds answer with a Success Status, as most do on a real server; namespaces,
      // definitions and custom resources with the object itself.
      bool object_reply =
          res_.custom || res_.plural == "namespaces" || res_.plural == "customresourcedefinitions";
      if (object_reply) {
        return Reply(200, Present(res_, *deleted));
      }
      return Reply(200, DeleteSuccessStatus(res_.GR(), name,
                                            (*deleted)["metadata"].value("uid", std::string())));
    }
    return ReplyError(MethodNotAllowed());
  }

  ApiResponse Answer(int status, const ApiResult<json>& result) {
    if (!result) {
      return ReplyError(result.error());
    }
    return Reply(status, Present(res_, *result));
  }

  ApiResponse Create(const std::string& ns) {
    auto body = ParseBounded(req_.body, config_.limits);
    if (!body) {
      return ReplyError(body.error());
    }
    auto object = CheckObject(res_, ns, std::move(*body));
    if (!object) {
      return ReplyError(object.error());
    }
    json& meta = (*object)["metadata"];
    std::string name = meta.value("name", std::string());
    std::string generate = meta.value("generateName", std::string());
    if (name.empty() && !generate.empty()) {
      name = generate + RandomSuffix();
    }
    auto checked = CheckName(res_, name);
    if (!checked) {
      return ReplyError(checked.error());
    }
    meta["name"] = name;
    for (const char* field : {"resourceVersion", "uid", "creationTimestamp", "generation",
                              "deletionTimestamp", "managedFields"}) {
      meta.erase(field);
    }
    if (res_.plural == "namespaces" && res_.group.empty()) {
      meta["labels"]["kubernetes.io/metadata.name"] = name;
      (*object)["spec"]["finalizers"] = json::array({"kubernetes"});
      (*object)["status"]["phase"] = "Active";
    }
    return Answer(201, store_.Create(res_, std::move(*object)));
  }

  ApiResponse Update(const std::string& ns, const std::string& name) {
    auto body = ParseBounded(req_.body, config_.limits);
    if (!body) {
      return ReplyError(body.error());
    }
    auto object = CheckObject(res_, ns, std::move(*body));
    if (!object) {
      return ReplyError(object.error());
    }
    return Answer(200, store_.Update(res_, ns, name,
                                     [&](const json&) -> ApiResult<json> { return *object; }));
  }

  ApiResponse Patch(const std::string& ns, const std::string& name) {
    std::string type = req_.content_type.substr(0, req_.content_type.find(';'));
    bool strategic = type == "application/strategic-merge-patch+json";
    if (type != "application/json-patch+json" && type != "application/merge-patch+json" &&
        !(strategic && !res_.custom)) {
      return ReplyError(
          MakeError(415, "UnsupportedMediaType",
                    fmt::format("the body of the request was in an unknown format - accepted "
                                "media types include: application/json-patch+json, "
                                "application/merge-patch+json{}",
                                res_.custom ? "" : ", application/strategic-merge-patch+json")));
    }
    auto patch = ParseBounded(req_.body, config_.limits);
    if (!patch) {
      return ReplyError(patch.error());
    }
    bool json_patch = type == "application/json-patch+json";
    if (json_patch ? !patch->is_array() : !patch->is_object()) {
      return ReplyError(BadRequest(json_patch ? "a JSON patch must be an array of operations"
                                              : "a merge patch must be a JSON object"));
    }
    if (strategic) {
      StripDirectives(*patch);
    }
    auto change = [&](const json& current) -> ApiResult<json> {
      json patched = Present(res_, current);
      if (json_patch) {
        auto applied = ApplyJSONPatch(std::move(patched), *patch, config_.limits);
        if (!applied) {
          return std::unexpected(applied.error());
        }
        patched = std::move(*applied);
      } else {
        patched.merge_patch(*patch);
      }
      return CheckObject(res_, ns, std::move(patched));
    };
    return Answer(200, store_.Update(res_, ns, name, change));
  }

  ApiResult<std::pair<LabelSelector, FieldSelector>> Selectors() {
    auto labels = ParseLabelSelector(Param(req_, "labelSelector"));
    if (!labels) {
      return std::unexpected(BadRequest(labels.error()));
    }
    auto fields = ParseFieldSelector(Param(req_, "fieldSelector"));
    if (!fields) {
      return std::unexpected(BadRequest(fields.error()));
    }
    return std::pair{std::move(*labels), std::move(*fields)};
  }

  ApiResponse List(const std::string& ns) {
    auto selectors = Selectors();
    if (!selectors) {
      return ReplyError(selectors.error());
    }
    size_t limit = 0;
    std::string limit_text = Param(req_, "limit");
    if (!limit_text.empty()) {
      auto [ptr, ec] =
          std::from_chars(limit_text.data(), limit_text.data() + limit_text.size(), limit);
      if (ec != std::errc() || ptr != limit_text.data() + limit_text.size()) {
        return ReplyError(BadRequest(fmt::format("invalid limit \"{}\"", limit_text)));
      }
    }
    auto page =
        store_.List(res_, ns, selectors->first, selectors->second, limit, Param(req_, "continue"));
    if (!page) {
      return ReplyError(page.error());
    }
    json items = json::array();
    for (json& item : page->items) {
      if (res_.custom) {
        items.push_back(Present(res_, std::move(item)));
      } else {
        // Items of built-in lists carry no apiVersion and kind on the real server.
        item.erase("apiVersion");
        item.erase("kind");
        items.push_back(std::move(item));
      }
    }
    json meta = {{"resourceVersion", std::to_string(page->resource_version)}};
    if (!page->continue_token.empty()) {
      meta["continue"] = page->continue_token;
      if (selectors->first.requirements.empty() && selectors->second.requirements.empty()) {
        meta["remainingItemCount"] = page->remaining;
      }
    }
    return Reply(200, {{"kind", res_.list_kind},
                       {"apiVersion", res_.APIVersion()},
                       {"metadata", std::move(meta)},
                       {"items", std::move(items)}});
  }

  ApiResponse WatchObjects(const std::string& ns) {
    auto selectors = Selectors();
    if (!selectors) {
      return ReplyError(selectors.error());
    }
    std::optional<uint64_t> from;
    std::string rv = Param(req_, "resourceVersion");
    if (!rv.empty() && rv != "0") {
      uint64_t value = 0;
      auto [ptr, ec] = std::from_chars(rv.data(), rv.data() + rv.size(), value);
      if (ec != std::errc() || ptr != rv.data() + rv.size()) {
        return ReplyError(BadRequest(fmt::format("invalid resource version \"{}\"", rv)));
      }
      from = value;
    }
    auto timeout = config_.max_watch_timeout;
    std::string timeout_text = Param(req_, "timeoutSeconds");
    if (!timeout_text.empty()) {
      long long seconds = 0;
      auto [ptr, ec] =
          std::from_chars(timeout_text.data(), timeout_text.data() + timeout_text.size(), seconds);
      if (ec != std::errc() || ptr != timeout_text.data() + timeout_text.size() || seconds < 0) {
        return ReplyError(BadRequest(fmt::format("invalid timeoutSeconds \"{}\"", timeout_text)));
      }
      if (seconds > 0) {
        timeout = std::min(timeout, std::chrono::seconds(seconds));
      }
    }
    if (watches_->fetch_add(1) >= config_.max_watches) {
      watches_->fetch_sub(1);
      return ReplyError(MakeError(429, "TooManyRequests",
                                  "too many concurrent watch requests, please try again later"));
    }
    std::optional<std::chrono::milliseconds> bookmarks;
    if (TrueParam(req_, "allowWatchBookmarks")) {
      bookmarks = config_.bookmark_interval;
    }
    ApiResponse resp;
    resp.watch =
        std::make_unique<Watch>(store_, res_,
                                WatchFilter{res_.StorageKey(), ns, std::move(selectors->first),
                                            std::move(selectors->second)},
                                from, Clock::now() + timeout, bookmarks,
                                config_.watch_poll_interval, watches_);
    return resp;
  }

  Store& store_;
  const ApiConfig& config_;
  const std::shared_ptr<std::atomic<size_t>>& watches_;
  const ApiRequest& req_;
  Resource res_;
};

}  // namespace

std::string EncodeBase64(std::string_view bytes) {
  static constexpr char kTable[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += {kTable[n >> 18], kTable[(n >> 12) & 63], kTable[(n >> 6) & 63], kTable[n & 63]};
  }
  if (i + 1 == bytes.size()) {
    uint32_t n = uint8_t(bytes[i]) << 16;
    out += {kTable[n >> 18], kTable[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += {kTable[n >> 18], kTable[(n >> 12) & 63], kTable[(n >> 6) & 63], '='};
  }
  return out;
}

std::optional<GroupResource> TargetResource(std::string_view path) {
  auto segs = SplitPath(std::string(path));
  if (!segs) {
    return std::nullopt;
  }
  size_t rest = 0;
  std::string group;
  if (segs->size() >= 3 && (*segs)[0] == "api") {
    rest = 2;
  } else if (segs->size() >= 4 && (*segs)[0] == "apis") {
    group = (*segs)[1];
    rest = 3;
  } else {
    return std::nullopt;
  }
  if (segs->size() - rest >= 3 && (*segs)[rest] == "namespaces") {
    rest += 2;
  }
  return GroupResource{group, (*segs)[rest]};
}

Api::Api(Store& store, ApiConfig config)
    : store_(store),
      config_(std::move(config)),
      watches_(std::make_shared<std::atomic<size_t>>(0)) {}

Api::~Api() = default;

ApiResponse Api::Handle(const ApiRequest& req) {
  try {
    return Handler(store_, config_, watches_, req).Run();
  } catch (const std::exception& e) {
    return ReplyError(InternalError(e.what()));
  }
}

}  // namespace velmora::tools::local_apiserver
