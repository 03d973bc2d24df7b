/*
 * Answers Kubernetes-style REST requests from a Store. Handle builds a Handler for one request; it
 * splits and decodes the path, then either builds a discovery or OpenAPI document or resolves a
 * resource and goes on to list, watch, read or Writer code. A null document or a failed lookup
 * becomes an error reply, and so does an exception caught in Handle. A watch leaves Handle as a
 * stream that the caller drives through Next, so it owns copies of its resource and filter and
 * shares only the store and the counter of open watches.
 */
#include "tools/local-apiserver/api.h"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>

#include "tools/local-apiserver/objects.h"
#include "tools/local-apiserver/openapi.h"
#include "tools/local-apiserver/openapi_proto.h"
#include "tools/local-apiserver/partial.h"
#include "tools/local-apiserver/scale.h"
#include "tools/local-apiserver/writes.h"

namespace velmora::tools::local_apiserver {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Turns each %XX into its byte and copies other characters, so "a%2Fb" gives "a/b" and "+" stays
// "+". An escape cut short ("%4") or with a non-hex digit ("%4g") gives nullopt, which SplitPath
// reports as a bad request.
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
  // Splitting comes before decoding, so an encoded slash stays inside its segment. With <= the
  // last round may start at the very end of the path: "/api/" yields "api" and then an empty
  // piece, which is dropped like the gap in "/a//b".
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

// One line of a watch body. The compact dump escapes newlines inside strings, so the final one
// alone marks the end of the event. Invalid UTF-8 is replaced, since the strict handler would
// throw in the middle of a stream, outside the catch in Handle.
std::string EventLine(const std::string& type, const json& object) {
  return json{{"type", type}, {"object", object}}.dump(-1, ' ', false,
                                                       json::error_handler_t::replace) +
         "\n";
}

// Checks what a client sent as a whole object for this resource and namespace.

class Watch final : public WatchStream {
 public:
  // Takes over a slot that WatchObjects has already counted; the destructor gives it back. Members
  // are initialised in declaration order, so filter_ has to stay declared before pending_, whose
  // initialiser reads it.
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
    // The batch prepared by the constructor is delivered first, with no waiting and no look at the
    // deadline; it also supplies the cursor from which later waits go on.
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
      // The wait ends at the earliest of deadline, poll and bookmark time. With the last event
      // sent at 0 s, a 5 s bookmark interval and a 1 s poll, a wait begun at 4.5 s wakes at 5 s,
      // not at 5.5 s.
      if (bookmarks_) {
        wake = std::min(wake, last_sent_ + *bookmarks_);
      }
      batch = store_.WaitForEvents(filter_, cursor_, wake);
    }
    if (batch.stopped) {
      return false;
    }
    // Taken over even from a batch without events, since the next wait starts from it and a
    // bookmark sends it to the client as the resourceVersion to resume from.
    cursor_ = batch.cursor;
    // Expiry is told inside the stream as an ERROR event carrying a Status, because the response
    // was already settled as a 200. The false that follows ends the stream, but the line in out is
    // still sent.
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

// Serves a single request and refers to the arguments of Handle, so it must not outlive them. res_
// is unset until Resources has looked the resource up; Serve, List and WatchObjects rely on it and
// may run only after that.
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
      // Sizes 1 and 2 are dealt with above, so at least one segment is left after the version and
      // Resources can read rest[0] unchecked. The sizes handled before the call under "apis"
      // ensure the same there.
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
    if (!segs.empty() && segs[0] == "openapi") {
      return OpenAPI(segs);
    }
    return ReplyError(UnknownResource());
  }

 private:
  // Common path of the discovery documents. build runs only for GET and HEAD, and a null result
  // means that the group or version is not served, which becomes a 404. It is called before
  // returning, so the lambdas may capture by reference.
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
    // Cuts the leading digits off rest and returns them, so each call goes on where the last one
    // stopped: for "1.16.0" it gives "1" and, once the dot is removed, "16". Without a leading
    // digit it gives an empty string.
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

  ApiResponse OpenAPI(const std::vector<std::string>& segs) {
    if (segs.size() == 2 && segs[1] == "v2") {
      return OpenAPIV2Document();
    }
    if (segs.size() == 2 && segs[1] == "v3") {
      return Discovery([&] { return OpenAPIV3Index(store_.Resources()); });
    }
    if (segs.size() == 4 && segs[1] == "v3" && segs[2] == "api") {
      return Discovery(
          [&] { return OpenAPIV3(store_.Resources(), "", segs[3], config_.git_version()); });
    }
    if (segs.size() == 5 && segs[1] == "v3" && segs[2] == "apis") {
      return Discovery(
          [&] { return OpenAPIV3(store_.Resources(), segs[3], segs[4], config_.git_version()); });
    }
    return ReplyError(UnknownResource());
  }

  // The v2 document in the form the client asks for. Clients keep it in a cache and ask again
  // with If-None-Match, so each form carries an ETag of its bytes.
  ApiResponse OpenAPIV2Document() {
    if (req_.method != "GET" && req_.method != "HEAD") {
      return ReplyError(MethodNotAllowed());
    }
    std::optional<bool> protobuf = OpenAPIV2WantsProtobuf(req_.accept);
    if (!protobuf) {
      return ReplyError(
          MakeError(406, "NotAcceptable",
                    fmt::format("only application/json and {} are served for /openapi/v2",
                                kOpenAPIV2ProtobufType)));
    }
    json doc = OpenAPIV2(store_.Resources(), config_.git_version());
    ApiResponse resp;
    if (*protobuf) {
      resp.body = OpenAPIV2Protobuf(doc);
      resp.content_type = kOpenAPIV2ProtobufContentType;
    } else {
      resp = Reply(200, doc);
    }
    // The tag is taken from the finished bytes, so it must be computed before a 304 clears the
    // body. The headers are set after the branches because Reply replaces resp as a whole. Vary
    // tells caches that one URL has two forms.
    const std::string etag = EntityTag(resp.body);
    resp.headers = {{"ETag", etag}, {"Vary", "Accept"}};
    if (NoneMatch(req_.if_none_match, etag)) {
      resp.status = 304;
      resp.body.clear();
    }
    return resp;
  }

  // Lists the resources of one group version, with a second entry such as "namespaces/status" for
  // those with a status. Nothing found gives null, so a version exists only as long as some
  // resource is served in it.
  json ResourceList(const std::string& group, const std::string& version) {
    json resources = json::array();
    for (const Resource& res : store_.Resources()) {
      if (res.group != group || res.version != version) {
        continue;
      }
      json entry = {
          {"name", res.plural},
          {"singularName", res.singular},
          {"namespaced", res.namespaced},
          {"kind", res.kind},
          {"verbs",
           {"create", "delete", "deletecollection", "get", "list", "patch", "update", "watch"}}};
      if (!res.short_names.empty()) {
        entry["shortNames"] = res.short_names;
      }
      resources.push_back(std::move(entry));
      if (res.has_status) {
        resources.push_back({{"name", res.plural + "/status"},
                             {"singularName", ""},
                             {"namespaced", res.namespaced},
                             {"kind", res.kind},
                             {"verbs", {"get", "patch", "update"}}});
      }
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
        // push_back may have moved the vector's storage and left the old iterator invalid, so it
        // is set anew to the added group.
        it = std::prev(groups.end());
      }
      if (std::find(it->second.begin(), it->second.end(), res.version) == it->second.end()) {
        it->second.push_back(res.version);
      }
    }
    return groups;
  }

  // versions must not be empty, since front() of an empty array is undefined. Groups() keeps to
  // this by adding a version in the same round in which it adds a group. The version served first
  // becomes the preferred one.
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
    // "/api/v1/namespaces/{name}/status" is the status of a namespace, not a resource in it.
    const bool namespace_status =
        group.empty() && rest.size() == 3 && rest[0] == "namespaces" && rest[2] == "status";
    // Removes the namespace prefix: "namespaces/demo/configmaps/x" becomes "configmaps/x" with ns
    // "demo". Two segments, "namespaces/demo", are left alone and address the namespace object
    // itself.
    if (rest.size() >= 3 && rest[0] == "namespaces" && !namespace_status) {
      ns = rest[1];
      rest.erase(rest.begin(), rest.begin() + 2);
      namespaced_path = true;
    }
    auto res = store_.Lookup(group, version, rest[0]);
    if (!res || (namespaced_path && !res->namespaced)) {
      return ReplyError(UnknownResource());
    }
    res_ = *res;
    // A list is answered in list form, everything else (watch events included) in object form.
    const bool list = rest.size() == 1 && (req_.method == "GET" || req_.method == "HEAD") &&
                      !TrueParam(req_, "watch");
    const AcceptedForms forms = ParseAccept(req_.accept);
    const bool metadata = list ? forms.metadata_list : forms.metadata_object;
    // Refused before Serve runs, so a write whose answer could not be delivered changes nothing in
    // the store.
    if (!metadata && !forms.whole) {
      return ReplyError(
          MakeError(406, "NotAcceptable",
                    fmt::format("the {} cannot be served in the media type asked for: {}",
                                list ? "list" : "object", req_.accept)));
    }
    ApiResponse response = Serve(rest, ns, namespaced_path);
    if (metadata) {
      return ReducedToMetadata(std::move(response), list);
    }
    return response;
  }

  ApiResponse Serve(const std::vector<std::string>& rest, const std::string& ns,
                    bool namespaced_path) {
    if (rest.size() == 1) {
      Writer writer(store_, config_, req_, res_, ns, "");
      if (req_.method == "GET" || req_.method == "HEAD") {
        return TrueParam(req_, "watch") ? WatchObjects(ns) : List(ns);
      }
      if (req_.method == "POST") {
        return writer.Create();
      }
      if (req_.method == "DELETE") {
        return writer.DeleteCollection();
      }
      return ReplyError(MethodNotAllowed());
    }
    if (rest.size() == 3 && rest[2] == "scale" && HasScale(res_) &&
        (!res_.namespaced || namespaced_path)) {
      return ServeScale(store_, config_, req_, res_, ns, rest[1]);
    }
    const bool status = rest.size() == 3 && rest[2] == "status" && res_.has_status;
    // What remains must be an object or its status, and a namespaced one needs its namespace in
    // the path: "/api/v1/configmaps/x" is a 404, even if some namespace holds an x.
    if ((rest.size() != 2 && !status) || (res_.namespaced && !namespaced_path)) {
      return ReplyError(UnknownResource());
    }
    const std::string& name = rest[1];
    Writer writer(store_, config_, req_, res_, ns, status ? "status" : "");
    if (req_.method == "GET" || req_.method == "HEAD") {
      auto got = store_.Get(res_, ns, name);
      return got ? Reply(200, Present(res_, *got)) : ReplyError(got.error());
    }
    if (req_.method == "PUT") {
      return writer.Update(name);
    }
    if (req_.method == "PATCH") {
      return writer.Patch(name);
    }
    if (req_.method == "DELETE" && !status) {
      return writer.Delete(name);
    }
    return ReplyError(MethodNotAllowed());
  }

  ApiResponse List(const std::string& ns) {
    auto selectors = Selectors(req_);
    if (!selectors) {
      return ReplyError(selectors.error());
    }
    size_t limit = 0;
    std::string limit_text = Param(req_, "limit");
    if (!limit_text.empty()) {
      auto [ptr, ec] =
          std::from_chars(limit_text.data(), limit_text.data() + limit_text.size(), limit);
      // The end pointer is checked so that "4x" is refused instead of read as 4. An absent limit
      // goes to the store as 0.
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
    auto selectors = Selectors(req_);
    if (!selectors) {
      return ReplyError(selectors.error());
    }
    std::optional<uint64_t> from;
    std::string rv = Param(req_, "resourceVersion");
    // Absent and "0" both leave from unset, so the watch starts with the objects that exist now as
    // ADDED events; another number resumes after that version.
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
        // The client can shorten the watch but not lengthen it: 60 gives one minute, 7200 is held
        // to the default maximum of 1800 s, and 0 counts as not given.
        timeout = std::min(timeout, std::chrono::seconds(seconds));
      }
    }
    // fetch_add returns the count before this request: with a maximum of 2, the values 0 and 1 get
    // in and 2 is refused, and the refused request takes its own count back. The parameters are
    // checked first, so their errors cannot leave a slot taken.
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
    resp.watch = std::make_unique<Watch>(
        store_, res_,
        WatchFilter{res_.StorageKey(), ns, std::move(selectors->first),
                    std::move(selectors->second)},
        from, Clock::now() + timeout, bookmarks, config_.watch_poll_interval, watches_);
    return resp;
  }

  Store& store_;
  const ApiConfig& config_;
  const std::shared_ptr<std::atomic<size_t>>& watches_;
  const ApiRequest& req_;
  Resource res_;
};

}  // namespace

// Packs three bytes into 24 bits and reads them out as four 6-bit indexes; one or two leftover
// bytes are padded with = to four characters. "a" is 0x61, so its indexes are 24 and 16 and the
// result is "YQ==".
std::string EncodeBase64(std::string_view bytes) {
  static constexpr char kTable[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Writing i + 2 < size avoids the wrap that size - 2 would have for short input. The uint8_t
  // casts keep bytes from 0x80 up from being sign-extended into the neighbouring bits where char
  // is signed.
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
  // Skips the namespace prefix when a resource follows it. "/api/v1/namespaces/demo/configmaps"
  // has 5 segments, so 5 - 2 = 3 and rest moves to 4, "configmaps"; "/api/v1/namespaces/demo"
  // leaves 2 and yields "namespaces". The size checks above keep the subtraction from wrapping and
  // the index in range.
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

// The try block covers the request itself; work done later by a returned watch stream is outside
// it.
ApiResponse Api::Handle(const ApiRequest& req) {
  try {
    return Handler(store_, config_, watches_, req).Run();
  } catch (const std::exception& e) {
    return ReplyError(InternalError(e.what()));
  }
}

}  // namespace velmora::tools::local_apiserver
