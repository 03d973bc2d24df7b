/*
 * Builds JSON answers and vets what a client sends: query parameters, whole objects, names and
 * selectors. The checks return either the accepted value or an ApiError, which ReplyError turns
 * into a response, so a caller can stop at the first failure. CheckObject works on its own copy
 * and returns it normalized; it leaves metadata.name alone, so a name has to pass CheckName
 * separately, after any generated suffix is added. The only state kept between calls is the random
 * generator of each thread.
 */
#include "tools/local-apiserver/objects.h"

#include <fmt/core.h>

#include <algorithm>
#include <random>

namespace velmora::tools::local_apiserver {

using nlohmann::json;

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
  // The emptiness test has to come first, because front() and back() are undefined on an empty
  // view. Testing both ends separately is what rejects "-a" and "a-", whose characters would all
  // pass the loop.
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
    // When no dot is left, npos as the length takes the rest of the name. An empty label fails, so
    // "a..b" and "a." are both refused; for "a." start equals the size, which substr still
    // accepts.
    if (!IsDnsLabel(name.substr(start, dot == std::string_view::npos ? dot : dot - start))) {
      return false;
    }
    if (dot == std::string_view::npos) {
      return true;
    }
    start = dot + 1;
  }
}

}  // namespace

std::string Param(const ApiRequest& req, const std::string& key) {
  auto it = req.params.find(key);
  // An absent parameter and one given without a value look the same to callers.
  return it == req.params.end() ? "" : it->second;
}

bool TrueParam(const ApiRequest& req, const std::string& key) {
  std::string value = Param(req, key);
  return value == "true" || value == "1";
}

ApiResponse Reply(int status, const json& body) {
  ApiResponse resp;
  resp.status = status;
  // Compact output. With the replace handler, invalid UTF-8 in a stored string becomes U+FFFD; the
  // default handler would throw while the answer is being built.
  resp.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return resp;
}

ApiResponse ReplyError(const ApiError& err) { return Reply(err.code, err.status); }

// The object as a client of this group/version sees it.
json Present(const Resource& res, json object) {
  // The object is taken by value, so the caller's copy keeps its own apiVersion and kind.
  object["apiVersion"] = res.APIVersion();
  object["kind"] = res.kind;
  return object;
}

ApiResult<json> CheckObject(const Resource& res, const std::string& ns, json object) {
  if (!object.is_object()) {
    return std::unexpected(BadRequest("the body of the request is not a JSON object"));
  }
  // A missing apiVersion or kind is accepted and filled in below; one that is present must match
  // exactly. A value that is not a string also mismatches and is shown as empty in the message.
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
  // This reference stays in use below, so metadata must exist as an object before the namespace is
  // read or written.
  json& meta = object["metadata"];
  if (!meta.is_object()) {
    return std::unexpected(BadRequest("metadata must be an object"));
  }
  if (res.namespaced) {
    // An empty namespace in the body counts as unset and takes the one from the request.
    if (meta.contains("namespace") && meta["namespace"] != "" && meta["namespace"] != ns) {
      return std::unexpected(BadRequest(
          "the namespace of the provided object does not match the namespace sent on the "
          "request"));
    }
    meta["namespace"] = ns;
  } else {
    // A cluster-scoped object drops whatever namespace the client sent, without an error.
    meta.erase("namespace");
  }
  object["apiVersion"] = res.APIVersion();
  object["kind"] = res.kind;
  if (res.plural == "secrets" && res.group.empty() && object.contains("stringData")) {
    // As on the real server, stringData is write-only: it lands in data, base64-encoded.
    if (!object["stringData"].is_object()) {
      return std::unexpected(BadRequest("stringData must be an object"));
    }
    // A missing, null or otherwise non-object data is replaced, so that the loop can insert by
    // key.
    if (!object.contains("data") || !object["data"].is_object()) {
      object["data"] = json::object();
    }
    for (auto& [key, value] : object["stringData"].items()) {
      if (!value.is_string()) {
        return std::unexpected(BadRequest(fmt::format("stringData[{}] must be a string", key)));
      }
      // On a duplicate key stringData wins: data {"a": "eA=="} with stringData {"a": "y"} ends up
      // with "eQ==".
      object["data"][key] = EncodeBase64(value.get<std::string>());
    }
    object.erase("stringData");
  }
  return object;
}

ApiResult<std::string> CheckName(const Resource& res, const std::string& name) {
  bool ok =
      res.plural == "namespaces" && res.group.empty() ? IsDnsLabel(name) : IsDnsSubdomain(name);
  // An empty name also fails the syntax check, so it is handled first to be reported as required
  // rather than invalid.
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

ApiResult<std::pair<LabelSelector, FieldSelector>> Selectors(const ApiRequest& req) {
  auto labels = ParseLabelSelector(Param(req, "labelSelector"));
  if (!labels) {
    return std::unexpected(BadRequest(labels.error()));
  }
  auto fields = ParseFieldSelector(Param(req, "fieldSelector"));
  if (!fields) {
    return std::unexpected(BadRequest(fields.error()));
  }
  return std::pair{std::move(*labels), std::move(*fields)};
}

std::string RandomSuffix() {
  static constexpr char kAlphabet[] = "bcdfghjklmnpqrstvwxz2456789";
  thread_local std::mt19937 rng{std::random_device{}()};
  std::string out;
  // sizeof counts the terminating NUL, so the last valid index is sizeof - 2: 28 bytes give picks
  // from 0 to 26. Five picks allow 27^5, about 14.3 million suffixes, so repeats are possible and
  // uniqueness is up to the caller.
  std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
  for (int i = 0; i < 5; ++i) {
    out.push_back(kAlphabet[pick(rng)]);
  }
  return out;
}

}  // namespace velmora::tools::local_apiserver
