/*
 * Keeps the engine settings in one block behind a reader/writer lock and rebuilds that block whole
 * on each load. A load with a map starts from reset values, applies the keys present, moves the
 * result into place and runs the change callbacks before it lets go of the lock. Getters and the
 * two request checks go through a shared helper that holds the read lock while the answer is
 * copied out. The parsers at the end turn JSON text into typed values or an error and touch no
 * shared state, so a bad value costs only its own setting.
 */
#include "pkg/config/configuration.h"

#include "pkg/config/environment.h"
#include "pkg/config/filter.h"
#include "pkg/config/guarded_mutex.h"
#include "pkg/config/json_decode.h"
#include "pkg/config/value_parsers.h"
#include "pkg/config/watched_map.h"
#include "platform/jsonform/jsonform.h"

namespace velmora::pkg::config {

namespace jd = json_decode;

namespace {

// The settings a load replaces; the lock and the callbacks stay outside.
struct Settings {
  std::string defaultRegistry{kDefaultRegistry};
  bool enableDefaultRegistryMutation = true;
  match exclusions;
  match inclusions;
  std::vector<filter> filters;
  bool generateSuccessEvents = false;
  std::set<std::string> successEventActions;
  WebhookConfig webhook;
  // Absent and empty stay apart in the three optionals: no key gives nullopt, while "{}" or "[]"
  // gives an engaged, empty value.
  std::optional<StringMap> webhookAnnotations;
  std::optional<StringMap> webhookLabels;
  std::optional<std::vector<MatchCondition>> matchConditions;
  // These zeros are what getters report before the first load; ResetValues replaces both.
  int64_t updateRequestThreshold = 0;
  int64_t maxContextSize = 0;
};

// The values every load starts from.
Settings ResetValues() {
  // Only the two numbers differ from the member initializers, so a new field needs a line here
  // only when its value after a load is not its initial one.
  Settings s;
  s.updateRequestThreshold = kDefaultUpdateRequestThreshold;
  s.maxContextSize = kDefaultMaxContextSize;
  return s;
}

// Reads the keys of the engine configuration map into s, logging each as the map's logger.
void ReadKeys(const logging::Logger& logger, const MapData& data, Settings& s) {
  auto configured = [&](std::string_view key, const std::string& raw) {
    return logger.WithValues(key, raw).V(2);
  };
  // Logs only; the caller leaves s alone, and so the field keeps its reset value.
  auto failed = [&](std::string_view key, const std::string& raw, const Error& err,
                    logging::Message msg) { logger.Error(err, msg, key, raw); };
  auto not_set = [&](logging::Message msg) { logger.V(2).Info(msg); };

  // An empty text still counts as a present key: "" fails the host check below and is logged as an
  // error, not as "not set".
  if (const std::string* raw = data.Find("defaultRegistry")) {
    // Only the part before the first slash is checked, but the whole text is stored:
    // "reg.example.com/mirror" is tested as "reg.example.com". With no slash, find returns npos
    // and substr takes everything. A port stays in the host, so "reg:5000/x" is rejected.
    const std::string_view host = std::string_view(*raw).substr(0, raw->find('/'));
    if (IsDNSHostname(host)) {
      s.defaultRegistry = *raw;
      configured("defaultRegistry", *raw).Info("defaultRegistry configured");
    } else {
      failed("defaultRegistry", *raw, Error("defaultRegistry is not a valid DNS hostname"),
             "failed to configure defaultRegistry");
    }
  } else {
    not_set("defaultRegistry not set");
  }

  if (const std::string* raw = data.Find("enableDefaultRegistryMutation")) {
    if (auto value = ParseBool(*raw)) {
      s.enableDefaultRegistryMutation = *value;
      configured("enableDefaultRegistryMutation", *raw)
          .Info("enableDefaultRegistryMutation configured");
    } else {
      failed("enableDefaultRegistryMutation", *raw, value.error(),
             "enableDefaultRegistryMutation is not a boolean");
    }
  } else {
    not_set("enableDefaultRegistryMutation not set");
  }

  // One row per exclusion key. The member pointer selects the same list in both match objects, so
  // a single loop serves all four keys.
  struct Exclusion {
    std::string_view key;
    std::string_view include_key;
    logging::Message configured;
    logging::Message not_set;
    std::vector<std::string> match::*field;
  };
  const Exclusion exclusions[] = {
      {"excludeGroups", "includeGroups", "excludedGroups configured", "excludeGroups not set",
       &match::groups},
      {"excludeUsernames", "includeUsernames", "excludedUsernames configured",
       "excludeUsernames not set", &match::usernames},
      {"excludeRoles", "includeRoles", "excludedRoles configured", "excludeRoles not set",
       &match::roles},
      {"excludeClusterRoles", "includeClusterRoles", "excludedClusterRoles configured",
       "excludeClusterRoles not set", &match::clusterroles},
  };
  for (const Exclusion& e : exclusions) {
    if (const std::string* raw = data.Find(e.key)) {
      // Entries starting with "!" go to the second list without the mark: "a, !b, c" gives {a, c}
      // and {b}.
      auto [plain, negated] = parseExclusions(*raw);
      // Copied here, not moved, because the log call below still needs both lists and moves from
      // them.
      s.exclusions.*e.field = plain;
      s.inclusions.*e.field = negated;
      logger.V(2).Info(e.configured, e.key, std::move(plain), e.include_key, std::move(negated));
    } else {
      not_set(e.not_set);
    }
  }

  if (const std::string* raw = data.Find("generateSuccessEvents")) {
    if (auto value = ParseBool(*raw)) {
      s.generateSuccessEvents = *value;
      configured("generateSuccessEvents", *raw).Info("generateSuccessEvents configured");
    } else {
      failed("generateSuccessEvents", *raw, value.error(),
             "generateSuccessEvents is not a boolean");
    }
  } else {
    not_set("generateSuccessEvents not set");
  }

  if (const std::string* raw = data.Find("successEventActions")) {
    std::vector<std::string> pieces = SplitTrimmed(*raw);
    // The set drops repeats: "create,,update ,create" becomes {create, update}.
    s.successEventActions = std::set<std::string>(pieces.begin(), pieces.end());
    configured("successEventActions", *raw).Info("successEventActions configured");
  } else {
    not_set("successEventActions not set");
  }

  if (const std::string* raw = data.Find("webhooks")) {
    // The parser returns a whole value or an error, so a fault in one selector also discards the
    // other.
    if (auto value = ParseWebhookConfig(*raw)) {
      s.webhook = std::move(*value);
      configured("webhooks", *raw).Info("webhooks configured");
    } else {
      failed("webhooks", *raw, value.error(), "failed to parse webhooks");
    }
  } else {
    not_set("webhooks not set");
  }

  if (const std::string* raw = data.Find("webhookAnnotations")) {
    // This tests only for a parse error. The result holds an optional of its own, so the text
    // "null" succeeds, stores nullopt and is logged as configured.
    if (auto value = ParseStringMap(*raw)) {
      s.webhookAnnotations = std::move(*value);
      configured("webhookAnnotations", *raw).Info("webhookAnnotations configured");
    } else {
      failed("webhookAnnotations", *raw, value.error(), "failed to parse webhook annotations");
    }
  } else {
    not_set("webhookAnnotations not set");
  }

  if (const std::string* raw = data.Find("webhookLabels")) {
    if (auto value = ParseStringMap(*raw)) {
      s.webhookLabels = std::move(*value);
      configured("webhookLabels", *raw).Info("webhookLabels configured");
    } else {
      failed("webhookLabels", *raw, value.error(), "failed to parse webhook labels");
    }
  } else {
    not_set("webhookLabels not set");
  }

  if (const std::string* raw = data.Find("matchConditions")) {
    if (auto value = ParseMatchConditions(*raw)) {
      s.matchConditions = std::move(*value);
      configured("matchConditions", *raw).Info("matchConditions configured");
    } else {
      failed("matchConditions", *raw, value.error(), "failed to parse match conditions");
    }
  } else {
    not_set("matchConditions not set");
  }

  if (const std::string* raw = data.Find("updateRequestThreshold")) {
    // Negative numbers are stored as given, "-5" as -5; "1e3" is not an integer here and leaves
    // the default.
    if (auto value = ParseInt64(*raw)) {
      s.updateRequestThreshold = *value;
      configured("updateRequestThreshold", *raw).Info("updateRequestThreshold configured");
    } else {
      failed("updateRequestThreshold", *raw, value.error(),
             "updateRequestThreshold is not an integer");
    }
  } else {
    not_set("updateRequestThreshold not set");
  }

  if (const std::string* raw = data.Find("maxContextSize")) {
    // The result is whole bytes: "1Ki" gives 1024 and "1.5" gives 2. The log line carries this
    // number beside the raw text, since the two can differ.
    if (auto value = ParseQuantityValue(*raw)) {
      s.maxContextSize = *value;
      configured("maxContextSize", *raw).Info("maxContextSize configured", "bytes", *value);
    } else {
      failed("maxContextSize", *raw, value.error(),
             "maxContextSize is not a valid quantity (use formats like 100Mi, 2Gi, or plain "
             "bytes)");
    }
  } else {
    logger.V(2).Info("maxContextSize not set, using default", "default", kDefaultMaxContextSize);
  }
}

class configuration final : public Configuration {
 public:
  explicit configuration(bool skipResourceFilters) : skipResourceFilters_(skipResourceFilters) {}

 private:
  // The plain auto return type drops references, so f's result is a copy finished before the lock
  // is released. Calling this while the same thread holds the writer lock ends the process.
  template <class F>
  auto Read(F&& f) const {
    auto lock = mu_.Read();
    return f(settings_);
  }

 public:
  std::string GetDefaultRegistry() const override {
    return Read([](const Settings& s) { return s.defaultRegistry; });
  }
  bool GetEnableDefaultRegistryMutation() const override {
    return Read([](const Settings& s) { return s.enableDefaultRegistryMutation; });
  }
  bool GetGenerateSuccessEvents() const override {
    return Read([](const Settings& s) { return s.generateSuccessEvents; });
  }
  std::optional<std::vector<MatchCondition>> GetMatchConditions() const override {
    return Read([](const Settings& s) { return s.matchConditions; });
  }
  int64_t GetMaxContextSize() const override {
    return Read([](const Settings& s) { return s.maxContextSize; });
  }
  std::set<std::string> GetSuccessEventActions() const override {
    return Read([](const Settings& s) { return s.successEventActions; });
  }
  int64_t GetUpdateRequestThreshold() const override {
    return Read([](const Settings& s) { return s.updateRequestThreshold; });
  }
  WebhookConfig GetWebhook() const override {
    return Read([](const Settings& s) { return s.webhook; });
  }
  std::optional<StringMap> GetWebhookAnnotations() const override {
    return Read([](const Settings& s) { return s.webhookAnnotations; });
  }
  std::optional<StringMap> GetWebhookLabels() const override {
    return Read([](const Settings& s) { return s.webhookLabels; });
  }

  bool IsExcluded(std::string_view username, const std::vector<std::string>& groups,
                  const std::vector<std::string>& roles,
                  const std::vector<std::string>& clusterroles) const override {
    // Both lists are consulted under one lock, so they come from the same load. Inclusions go
    // first: a request that matches both lists is not excluded.
    return Read([&](const Settings& s) {
      if (s.inclusions.matches(username, groups, roles, clusterroles)) {
        return false;
      }
      return s.exclusions.matches(username, groups, roles, clusterroles);
    });
  }

  bool ToFilter(const clients::GroupVersionKind& gvk, std::string_view subresource,
                std::string_view ns, std::string_view name) const override {
    return Read([&](const Settings& s) {
      // The flag acts here alone; Load still parses and logs the filters when it is set.
      if (skipResourceFilters_) {
        return false;
      }
      for (const filter& f : s.filters) {
        if (FilterMatches(f, gvk.group, gvk.version, gvk.kind, subresource, ns, name)) {
          return true;
        }
      }
      return false;
    });
  }

  void Load(const std::optional<nlohmann::json>& configMap) override {
    // Unload takes the lock itself, so this branch must come before the writer lock below.
    if (!configMap) {
      Unload();
      return;
    }
    // Decoded before locking, so readers are not held up by it. ReadKeys works on pointers into
    // this map, which therefore has to outlive that call.
    const WatchedMap map = ReadWatchedMap(*configMap);
    const logging::Logger logger = Logger().WithValues("name", map.name, "namespace", map.ns);
    GuardedMutex::Writer lock(mu_);
    Settings next = ResetValues();
    next.filters = parseKinds(map.data.FindOr("resourceFilters"));
    logger.V(4).Info("filters configured", "filters", FiltersForLog(next.filters));
    // Entries whose value is not text are reported here and then count as not set: a JSON number 5
    // for updateRequestThreshold leaves 1000.
    map.data.LogNonText(logger);
    ReadKeys(logger, map.data, next);
    // Readers see the old block or the new one, never a mix, because next is filled apart and
    // moved in under the writer lock.
    settings_ = std::move(next);
    callbacks_.Run();
  }

  void OnChanged(std::function<void()> callback) override {
    // The list shares the settings' lock because a load walks it. A callback added now first runs
    // at the next load.
    GuardedMutex::Writer lock(mu_);
    callbacks_.Add(std::move(callback));
  }

 private:
  void Unload() {
    GuardedMutex::Writer lock(mu_);
    Settings next = ResetValues();
    // Carried over before settings_ is overwritten below. Unloading a configuration that never had
    // a map thus leaves the threshold at 0 while the context size becomes 2097152.
    next.matchConditions = std::move(settings_.matchConditions);
    next.updateRequestThreshold = settings_.updateRequestThreshold;
    settings_ = std::move(next);
    Logger().V(2).Info("configuration unloaded");
    callbacks_.Run();
  }

  const bool skipResourceFilters_;  // written once at construction
  // Mutable so that the const getters can lock it.
  mutable GuardedMutex mu_{"engine"};
  Settings settings_;          // guarded by mu_
  ChangeCallbacks callbacks_;  // guarded by mu_
};

}  // namespace

std::shared_ptr<Configuration> NewDefaultConfiguration(bool skipResourceFilters) {
  return std::make_shared<configuration>(skipResourceFilters);
}

Result<WebhookConfig> ParseWebhookConfig(std::string_view text) {
  auto value = jd::Parse(text);
  if (!value) {
    return Fail(value.error());
  }
  WebhookConfig webhook;
  // A JSON null is a success with neither selector set, the same value as a missing key.
  if (value->is_null()) {
    return webhook;
  }
  // An Error converts to true on failure; whatever Decode had already filled in is dropped with
  // the local.
  if (Error err = platform::jsonform::Decode(*value, webhook)) {
    return Fail(err);
  }
  return webhook;
}

Result<std::optional<StringMap>> ParseStringMap(std::string_view text) {
  auto value = jd::Parse(text);
  if (!value) {
    return Fail(value.error());
  }
  // Type checks are left to the helper: "{}" yields an empty map, while a list or a value that is
  // not a string yields an error.
  return jd::StringMap(*value);
}

// The first bad item fails the whole list, so callers never get a partial one.
Result<std::optional<std::vector<MatchCondition>>> ParseMatchConditions(std::string_view text) {
  auto value = jd::Parse(text);
  if (!value) {
    return Fail(value.error());
  }
  if (value->is_null()) {
    return std::optional<std::vector<MatchCondition>>();
  }
  if (!value->is_array()) {
    return Fail(jd::Mismatch(*value, "a list of match conditions"));
  }
  std::vector<MatchCondition> conditions;
  for (const auto& item : *value) {
    // A null item becomes a condition with two empty strings, not a gap, so the list keeps its
    // length and order.
    if (item.is_null()) {
      conditions.emplace_back();
      continue;
    }
    if (!item.is_object()) {
      return Fail(jd::Mismatch(item, "a match condition"));
    }
    auto name = jd::String(jd::Member(item, "name"));
    if (!name) {
      return Fail(name.error());
    }
    auto expression = jd::String(jd::Member(item, "expression"));
    if (!expression) {
      return Fail(expression.error());
    }
    conditions.push_back({std::move(*name), std::move(*expression)});
  }
  // Wrapped even when empty, which keeps "[]" apart from the nullopt returned for null.
  return std::optional(std::move(conditions));
}

}  // namespace velmora::pkg::config
