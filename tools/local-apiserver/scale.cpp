/*
 * Serves the scale subresource: a small Scale object computed from a stored workload, with no
 * storage of its own. A read takes the workload from the store and passes it through ScaleOf. A
 * PUT checks the Scale it was sent, copies the replica count into the workload through
 * Store::Update, and answers with a Scale made from the updated workload. HasScale tells which
 * resources have the subresource; ServeScale itself doesn't check that.
 */
#include "tools/local-apiserver/scale.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string_view>

#include "tools/local-apiserver/objects.h"

namespace velmora::tools::local_apiserver {
namespace {

using nlohmann::json;

// A string member, or empty for an absent one or one of another type.
std::string Text(const json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The selector of a workload as the text form of its matchLabels and matchExpressions.
std::string SelectorText(const json& object) {
  // Label app=web with an In expression on tier for b and a gives "app=web,tier in (a,b)". No
  // selector object gives an empty string.
  const json* selector = nullptr;
  if (auto spec = object.find("spec"); spec != object.end() && spec->is_object()) {
    if (auto found = spec->find("selector"); found != spec->end() && found->is_object()) {
      selector = &*found;
    }
  }
  if (selector == nullptr) {
    return "";
  }
  std::vector<std::string> parts;
  if (auto labels = selector->find("matchLabels");
      labels != selector->end() && labels->is_object()) {
    for (const auto& [key, value] : labels->items()) {
      parts.push_back(fmt::format("{}={}", key, value.is_string() ? value.get<std::string>() : ""));
    }
  }
  if (auto exprs = selector->find("matchExpressions");
      exprs != selector->end() && exprs->is_array()) {
    for (const json& expr : *exprs) {
      if (!expr.is_object()) {
        continue;
      }
      const std::string key = Text(expr, "key");
      const std::string op = Text(expr, "operator");
      std::vector<std::string> values;
      if (auto v = expr.find("values"); v != expr.end() && v->is_array()) {
        for (const json& value : *v) {
          values.push_back(value.is_string() ? value.get<std::string>() : "");
        }
      }
      // Values are sorted here and the parts below, so the same selector gives the same text
      // whatever order it was written in.
      std::sort(values.begin(), values.end());
      if (op == "Exists") {
        parts.push_back(key);
      } else if (op == "DoesNotExist") {
        parts.push_back("!" + key);
      } else {
        // NotIn becomes "notin"; operators other than the two handled above are written as "in".
        parts.push_back(
            fmt::format("{} {} ({})", key, op == "NotIn" ? "notin" : "in", fmt::join(values, ",")));
      }
    }
  }
  std::sort(parts.begin(), parts.end());
  return fmt::format("{}", fmt::join(parts, ","));
}

// A replica count: an integer, also when a client wrote it as a number with a zero fraction.
std::optional<int64_t> Count(const json& value) {
  if (value.is_number_integer()) {
    return value.get<int64_t>();
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // 3.0 counts as 3, while 3.5 gives no count. Infinities and NaN are ruled out first, and the
    // bound keeps the value in the range where a double holds integers exactly and the cast is
    // defined.
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 1e15) {
      return static_cast<int64_t>(d);
    }
  }
  return std::nullopt;
}

// A missing section, a missing count and one that isn't whole all read as 0.
int64_t Replicas(const json& object, const char* section) {
  auto part = object.find(section);
  if (part == object.end() || !part->is_object()) {
    return 0;
  }
  auto replicas = part->find("replicas");
  return replicas != part->end() ? Count(*replicas).value_or(0) : 0;
}

json ScaleOf(const json& object) {
  // The object must have metadata, since operator[] on a const json may not be used with an absent
  // key.
  const json& meta = object["metadata"];
  json out_meta = json::object();
  for (const char* key : {"name", "namespace", "uid", "resourceVersion", "creationTimestamp"}) {
    if (meta.contains(key)) {
      out_meta[key] = meta[key];
    }
  }
  json status = {{"replicas", Replicas(object, "status")}};
  // The selector is left out rather than sent empty.
  if (std::string selector = SelectorText(object); !selector.empty()) {
    status["selector"] = selector;
  }
  return {{"kind", "Scale"},
          {"apiVersion", "autoscaling/v1"},
          {"metadata", std::move(out_meta)},
          {"spec", {{"replicas", Replicas(object, "spec")}}},
          {"status", std::move(status)}};
}

ApiResponse PutScale(Store& store, const ApiConfig& config, const ApiRequest& req,
                     const Resource& res, const std::string& ns, const std::string& name) {
  auto body = ParseBounded(req.body, config.limits);
  if (!body) {
    return ReplyError(body.error());
  }
  if (!body->is_object() || Text(*body, "kind") != "Scale") {
    return ReplyError(BadRequest("the body of a scale request must be a Scale object"));
  }
  // Starts at 0, so a Scale without spec.replicas scales to zero. A value that is present but no
  // whole number, such as 2.5 or "3", clears it and is refused below together with negative ones.
  std::optional<int64_t> replicas = 0;
  if (auto spec = body->find("spec"); spec != body->end() && spec->is_object()) {
    if (auto value = spec->find("replicas"); value != spec->end()) {
      replicas = Count(*value);
    }
  }
  if (!replicas || *replicas < 0) {
    return ReplyError(Invalid("autoscaling", "Scale", name, "spec.replicas", "FieldValueInvalid",
                              "must be greater than or equal to 0"));
  }
  std::string rv;
  if (auto meta = body->find("metadata"); meta != body->end() && meta->is_object()) {
    // The body may omit the name. One that is present but not a string reads as empty and so fails
    // to match.
    if (meta->contains("name") && Text(*meta, "name") != name) {
      return ReplyError(BadRequest("the name of the object does not match the name on the URL"));
    }
    rv = Text(*meta, "resourceVersion");
  }
  // Starts from the stored object that Update passes in, so everything but the replica count is
  // kept. A resourceVersion sent by the client replaces the stored one, so the version it read
  // goes with the change; without one, the current version stays.
  auto change = [&](const json& current) -> ApiResult<json> {
    json next = current;
    next["spec"]["replicas"] = *replicas;
    if (!rv.empty()) {
      next["metadata"]["resourceVersion"] = rv;
    }
    return next;
  };
  // The parameter's presence is enough; its value isn't looked at.
  const bool dry_run = req.params.contains("dryRun");
  auto updated = store.Update(res, ns, name, change, dry_run);
  return updated ? Reply(200, ScaleOf(*updated)) : ReplyError(updated.error());
}

}  // namespace

bool HasScale(const Resource& res) {
  constexpr std::array<std::string_view, 3> kScaled = {"deployments", "replicasets",
                                                       "statefulsets"};
  // The group has to match too, so a custom resource called "deployments" in another group gets no
  // scale.
  return res.group == "apps" &&
         std::find(kScaled.begin(), kScaled.end(), res.plural) != kScaled.end();
}

ApiResponse ServeScale(Store& store, const ApiConfig& config, const ApiRequest& req,
                       const Resource& res, const std::string& ns, const std::string& name) {
  // HEAD gets the same response as GET, body included.
  if (req.method == "GET" || req.method == "HEAD") {
    auto got = store.Get(res, ns, name);
    return got ? Reply(200, ScaleOf(*got)) : ReplyError(got.error());
  }
  if (req.method == "PUT") {
    return PutScale(store, config, req, res, ns, name);
  }
  // Methods other than these, PATCH among them, are refused.
  return ReplyError(MethodNotAllowed());
}

}  // namespace velmora::tools::local_apiserver
