/*
 * Exercises the configuration through its public interface and checks both what the getters report
 * and what gets logged. Most tests make a fresh configuration, load a map built by a helper and
 * compare the result with the shared default check or with expected values. The fixture turns on
 * JSON logging and captures it; reading the captured lines also empties the capture, so each read
 * covers only what was logged since the one before. Separate tests cover resetting, unloading,
 * callback order, readers racing with loads, and the process ending when a callback calls back in.
 */
#include "pkg/config/configuration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pkg/logging/logging.h"
#include "pkg/logging/testing.h"

namespace velmora::pkg::config {
namespace {

using Json = nlohmann::json;
using platform::apimachinery::LabelSelector;
namespace jsonform = platform::jsonform;

// Builds a ConfigMap object with fixed metadata, which the log checks rely on. Passing null leaves
// "data" out altogether, while an empty object puts in a "data" without keys; the tests use both
// forms.
nlohmann::json MapWith(Json data) {
  Json map = {{"apiVersion", "v1"},
              {"kind", "ConfigMap"},
              {"metadata", {{"name", "velmora"}, {"namespace", "velmora-ns"}}}};
  if (!data.is_null()) {
    map["data"] = std::move(data);
  }
  return map;
}

class ConfigurationTest : public ::testing::Test {
 protected:
  // Level 4 is needed because the "filters configured" line is logged at that verbosity; at 2 it
  // would be missing and the line count below would be off. Setup returns an error, so false means
  // success.
  void SetUp() override { ASSERT_FALSE(logging::Setup("json", "", 4, true)); }

  // The logged lines, parsed.
  std::vector<Json> Lines() {
    // Flushed first so that lines still in the logger's buffer are counted.
    logging::Flush();
    std::vector<Json> lines;
    for (const std::string& line : capture_.Lines()) {
      lines.push_back(Json::parse(line));
    }
    // Emptying the capture lets a test call this just to discard earlier output, as the key table
    // does before each load.
    capture_.Clear();
    return lines;
  }
  // The one line with this message.
  Json Line(const std::vector<Json>& lines, std::string_view message) {
    // Null stands for "not found yet". A repeated message is reported and the later line wins; a
    // missing one is reported and null is returned. Both are non-fatal, so the caller carries on
    // and has to cope with null.
    Json found;
    for (const Json& line : lines) {
      if (line.value("message", "") == message) {
        EXPECT_TRUE(found.is_null()) << "twice: " << message;
        found = line;
      }
    }
    EXPECT_FALSE(found.is_null()) << "no line: " << message;
    return found;
  }

  logging::testing::Capture capture_;
};

// The two numbers are parameters because they depend on how the configuration got here: 0 and 0
// before any load, 1000 and 2097152 after a map, 0 and 2097152 after an unload with no map before
// it. Everything else is the same in all three states.
void ExpectDefaults(const Configuration& c, int64_t threshold, int64_t max_context) {
  EXPECT_EQ(c.GetDefaultRegistry(), "docker.io");
  EXPECT_TRUE(c.GetEnableDefaultRegistryMutation());
  EXPECT_FALSE(c.GetGenerateSuccessEvents());
  EXPECT_EQ(c.GetMatchConditions(), std::nullopt);
  EXPECT_EQ(c.GetMaxContextSize(), max_context);
  EXPECT_TRUE(c.GetSuccessEventActions().empty());
  EXPECT_EQ(c.GetUpdateRequestThreshold(), threshold);
  EXPECT_EQ(c.GetWebhook(), WebhookConfig{});
  EXPECT_EQ(c.GetWebhookAnnotations(), std::nullopt);
  EXPECT_EQ(c.GetWebhookLabels(), std::nullopt);
}

// Without a load the thresholds are still 0, not the defaults a map brings, and with no filters or
// exclusions nothing matches.
TEST_F(ConfigurationTest, NewDefaultConfiguration) {
  auto c = NewDefaultConfiguration(false);
  ExpectDefaults(*c, 0, 0);
  EXPECT_FALSE(c->ToFilter({"", "v1", "Pod"}, "", "", ""));
  EXPECT_FALSE(c->IsExcluded("u", {"g"}, {"r"}, {"c"}));
}

TEST_F(ConfigurationTest, MapWithoutDataLogsEveryKeyAsNotSet) {
  auto c = NewDefaultConfiguration(false);
  c->Load(MapWith(nullptr));
  ExpectDefaults(*c, 1000, 2097152);
  const auto lines = Lines();
  Json filters = Line(lines, "filters configured");
  EXPECT_EQ(filters["v"], 4);
  EXPECT_EQ(filters["logger"], "config");
  EXPECT_EQ(filters["name"], "velmora");
  EXPECT_EQ(filters["namespace"], "velmora-ns");
  // An empty filter list is logged as [], not as null.
  EXPECT_EQ(filters["filters"], Json::array());
  for (const char* msg :
       {"defaultRegistry not set", "enableDefaultRegistryMutation not set", "excludeGroups not set",
        "excludeUsernames not set", "excludeRoles not set", "excludeClusterRoles not set",
        "generateSuccessEvents not set", "successEventActions not set", "webhooks not set",
        "webhookAnnotations not set", "webhookLabels not set", "matchConditions not set",
        "updateRequestThreshold not set"}) {
    // Line also checks that each message appears exactly once.
    EXPECT_EQ(Line(lines, msg)["v"], 2) << msg;
  }
  Json max = Line(lines, "maxContextSize not set, using default");
  EXPECT_EQ(max["v"], 2);
  EXPECT_EQ(max["default"], 2097152);
  // One filters line, thirteen "not set" lines and one for maxContextSize make 15, so a stray
  // extra line fails here. A new key with its own log line changes this number.
  EXPECT_EQ(lines.size(), 15u);
}

// One key's text, what the configuration then reports, and the line logged for it.
struct KeyCase {
  std::string name;
  std::string key;
  std::string raw;
  // Runs after the load; for a bad value it checks that the default is still in place.
  std::function<void(const Configuration&)> check;
  std::string message;
  // Selects the expected form of the line: error level with an "error" field, or verbosity 2.
  bool error = false;
  // Empty by default, in which case the loop over the pairs checks nothing more.
  Json pairs = Json::object();  // expected besides the key's raw text
};

// Each row loads a map with a single key into a new configuration, so no row can lean on what
// another left behind.
TEST_F(ConfigurationTest, EachKeyValidAndInvalid) {
  const std::vector<KeyCase> cases = {
      {"registry with path", "defaultRegistry", "reg.example.com/mirror",
       [](const Configuration& c) { EXPECT_EQ(c.GetDefaultRegistry(), "reg.example.com/mirror"); },
       "defaultRegistry configured"},
      {"registry IPv4",
       "defaultRegistry",
       "1.2.3.4",
       [](const Configuration& c) { EXPECT_EQ(c.GetDefaultRegistry(), "docker.io"); },
       "failed to configure defaultRegistry",
       true,
       {{"error", "defaultRegistry is not a valid DNS hostname"}}},
      {"registry with port", "defaultRegistry", "reg:5000/x",
       [](const Configuration& c) { EXPECT_EQ(c.GetDefaultRegistry(), "docker.io"); },
       "failed to configure defaultRegistry", true},
      {"registry empty", "defaultRegistry", "",
       [](const Configuration& c) { EXPECT_EQ(c.GetDefaultRegistry(), "docker.io"); },
       "failed to configure defaultRegistry", true},
      {"mutation off", "enableDefaultRegistryMutation", "False",
       [](const Configuration& c) { EXPECT_FALSE(c.GetEnableDefaultRegistryMutation()); },
       "enableDefaultRegistryMutation configured"},
      {"mutation yes",
       "enableDefaultRegistryMutation",
       "yes",
       [](const Configuration& c) { EXPECT_TRUE(c.GetEnableDefaultRegistryMutation()); },
       "enableDefaultRegistryMutation is not a boolean",
       true,
       {{"error", "strconv.ParseBool: parsing \"yes\": invalid syntax"}}},
      {"success events on", "generateSuccessEvents", "1",
       [](const Configuration& c) { EXPECT_TRUE(c.GetGenerateSuccessEvents()); },
       "generateSuccessEvents configured"},
      {"success events bad", "generateSuccessEvents", "on",
       [](const Configuration& c) { EXPECT_FALSE(c.GetGenerateSuccessEvents()); },
       "generateSuccessEvents is not a boolean", true},
      {"success actions", "successEventActions", "create,,update ,create",
       [](const Configuration& c) {
         // The input "create,,update ,create" covers an empty piece, a trailing space and a repeat
         // at once.
         EXPECT_EQ(c.GetSuccessEventActions(), (std::set<std::string>{"create", "update"}));
       },
       "successEventActions configured"},
      {"webhooks", "webhooks",
       R"({"namespaceSelector":{"matchExpressions":[{"key":"k","operator":"NotIn",)"
       R"("values":["a"]}]},"objectSelector":{"matchLabels":{"x":"y"}},"other":1})",
       [](const Configuration& c) {
         // The input also has an unknown key, "other", which must be ignored and not turned into
         // an error.
         WebhookConfig want;
         want.NamespaceSelector = LabelSelector{
             .match_expressions = {{.key = "k", .operator_ = "NotIn", .values = {"a"}}}};
         want.ObjectSelector = LabelSelector{.match_labels = {{"x", "y"}}};
         EXPECT_EQ(c.GetWebhook(), want);
       },
       "webhooks configured"},
      // Given but empty stays apart from absent, down to a requirement's values.
      {"webhooks empty selector parts", "webhooks",
       R"({"objectSelector":{"matchLabels":{},"matchExpressions":[{"key":"k","operator":"Exists"},)"
       R"({"key":"j","operator":"In","values":[]},null]}})",
       [](const Configuration& c) {
         // Three requirements, three shapes: the first has no "values" and keeps a nil slice, the
         // second has "values":[] and gets an empty one, and the null item becomes a requirement
         // with nothing set.
         WebhookConfig want;
         want.ObjectSelector = LabelSelector{
             .match_labels = jsonform::Map<std::string>::Empty(),
             .match_expressions = {
                 {.key = "k", .operator_ = "Exists"},
                 {.key = "j", .operator_ = "In", .values = jsonform::Slice<std::string>::Empty()},
                 {}}};
         EXPECT_EQ(c.GetWebhook(), want);
         // Asserted on its own so the nil state is checked directly and not only through
         // operator==.
         EXPECT_TRUE(c.GetWebhook().ObjectSelector->match_expressions[0].values.is_nil());
       },
       "webhooks configured"},
      {"webhooks null selectors", "webhooks", R"({"namespaceSelector":null})",
       [](const Configuration& c) { EXPECT_EQ(c.GetWebhook(), WebhookConfig{}); },
       "webhooks configured"},
      {"webhooks null", "webhooks", "null",
       [](const Configuration& c) { EXPECT_EQ(c.GetWebhook(), WebhookConfig{}); },
       "webhooks configured"},
      {"webhooks not JSON", "webhooks", "{",
       [](const Configuration& c) { EXPECT_EQ(c.GetWebhook(), WebhookConfig{}); },
       "failed to parse webhooks", true},
      {"webhooks nested too deeply",
       "webhooks",
       std::string(100000, '['),
       [](const Configuration& c) { EXPECT_EQ(c.GetWebhook(), WebhookConfig{}); },
       "failed to parse webhooks",
       true,
       {{"error", "json: exceeded max depth of 1000"}}},
      {"webhooks wrong type",
       "webhooks",
       R"({"namespaceSelector":{"matchLabels":{"a":"b"}},"objectSelector":{"matchLabels":{"x":1}}})",
       [](const Configuration& c) { EXPECT_EQ(c.GetWebhook(), WebhookConfig{}); },
       "failed to parse webhooks",
       true,
       {{"error", "json: field \"objectSelector.matchLabels.x\": expected a string"}}},
      {"webhooks list",
       "webhooks",
       "[]",
       [](const Configuration& c) { EXPECT_EQ(c.GetWebhook(), WebhookConfig{}); },
       "failed to parse webhooks",
       true,
       {{"error", "json: expected an object"}}},
      {"webhooks bad requirement",
       "webhooks",
       R"({"namespaceSelector":{"matchExpressions":[{"key":"k","values":"a"}]}})",
       [](const Configuration& c) { EXPECT_EQ(c.GetWebhook(), WebhookConfig{}); },
       "failed to parse webhooks",
       true,
       {{"error",
         "json: field \"namespaceSelector.matchExpressions[0].values\": expected a list"}}},
      {"annotations", "webhookAnnotations", R"({"a":"b"})",
       [](const Configuration& c) {
         // Comparing the optional with a plain map fails when the optional is empty, so this also
         // proves that the value is present.
         EXPECT_EQ(c.GetWebhookAnnotations(), (StringMap{{"a", "b"}}));
       },
       "webhookAnnotations configured"},
      {"annotations not text", "webhookAnnotations", R"({"a":1})",
       [](const Configuration& c) { EXPECT_EQ(c.GetWebhookAnnotations(), std::nullopt); },
       "failed to parse webhook annotations", true},
      {"labels empty", "webhookLabels", "{}",
       [](const Configuration& c) { EXPECT_EQ(c.GetWebhookLabels(), StringMap{}); },
       "webhookLabels configured"},
      {"labels list", "webhookLabels", "[]",
       [](const Configuration& c) { EXPECT_EQ(c.GetWebhookLabels(), std::nullopt); },
       "failed to parse webhook labels", true},
      {"match conditions", "matchConditions", R"([{"name":"n","expression":"true"}])",
       [](const Configuration& c) {
         EXPECT_EQ(c.GetMatchConditions(), (std::vector<MatchCondition>{{"n", "true"}}));
       },
       "matchConditions configured"},
      {"match conditions empty list", "matchConditions", "[]",
       [](const Configuration& c) {
         // Must be an engaged optional holding no conditions; nullopt would compare unequal. The
         // next row, an object in place of the list, is the one that gives nullopt.
         EXPECT_EQ(c.GetMatchConditions(), std::vector<MatchCondition>{});
       },
       "matchConditions configured"},
      {"match conditions object", "matchConditions", "{}",
       [](const Configuration& c) { EXPECT_EQ(c.GetMatchConditions(), std::nullopt); },
       "failed to parse match conditions", true},
      {"threshold negative", "updateRequestThreshold", "-5",
       [](const Configuration& c) { EXPECT_EQ(c.GetUpdateRequestThreshold(), -5); },
       "updateRequestThreshold configured"},
      {"threshold word", "updateRequestThreshold", "many",
       [](const Configuration& c) { EXPECT_EQ(c.GetUpdateRequestThreshold(), 1000); },
       "updateRequestThreshold is not an integer", true},
      {"context 1Ki",
       "maxContextSize",
       "1Ki",
       [](const Configuration& c) { EXPECT_EQ(c.GetMaxContextSize(), 1024); },
       "maxContextSize configured",
       false,
       {{"bytes", 1024}}},
      {"context 100Mi",
       "maxContextSize",
       "100Mi",
       [](const Configuration& c) { EXPECT_EQ(c.GetMaxContextSize(), 104857600); },
       "maxContextSize configured",
       false,
       {{"bytes", 104857600}}},
      {"context 1.5",
       "maxContextSize",
       "1.5",
       [](const Configuration& c) { EXPECT_EQ(c.GetMaxContextSize(), 2); },
       "maxContextSize configured",
       false,
       {{"bytes", 2}}},
      {"context word", "maxContextSize", "lots",
       [](const Configuration& c) { EXPECT_EQ(c.GetMaxContextSize(), 2097152); },
       "maxContextSize is not a valid quantity (use formats like 100Mi, 2Gi, or plain bytes)",
       true},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = NewDefaultConfiguration(false);
    // Throws away anything logged before the load, so that Line looks only at this row's output.
    Lines();
    config->Load(MapWith({{c.key, c.raw}}));
    c.check(*config);
    const auto lines = Lines();
    Json line = Line(lines, c.message);
    // Line has already recorded the failure; going on would only add misleading ones from fields
    // that do not exist.
    if (line.is_null()) {
      continue;
    }
    // Compares two booleans, so a valid row that logs an error fails just as a bad row that does
    // not.
    EXPECT_EQ(line["level"] == "error", c.error);
    if (c.error) {
      EXPECT_TRUE(line.contains("error"));
    } else {
      EXPECT_EQ(line["v"], 2);
    }
    // The raw text appears under the key's own name in success and error lines alike.
    EXPECT_EQ(line[c.key], c.raw);
    EXPECT_EQ(line["name"], "velmora");
    for (const auto& [k, v] : c.pairs.items()) {
      EXPECT_EQ(line[k], v) << k;
    }
  }
}

TEST_F(ConfigurationTest, BadKeysDoNotStopTheOthers) {
  auto c = NewDefaultConfiguration(false);
  // Five bad values sit among three good ones; the good ones must take effect wherever they stand
  // in the reading order.
  c->Load(MapWith({{"defaultRegistry", "::1"},
                   {"enableDefaultRegistryMutation", "no"},
                   {"generateSuccessEvents", "true"},
                   {"webhookLabels", "x"},
                   {"updateRequestThreshold", "1e3"},
                   {"maxContextSize", "2Gi"},
                   {"matchConditions", R"([{"name":1}])"},
                   {"excludeUsernames", "bob"}}));
  EXPECT_EQ(c->GetDefaultRegistry(), "docker.io");
  EXPECT_TRUE(c->GetEnableDefaultRegistryMutation());
  EXPECT_TRUE(c->GetGenerateSuccessEvents());
  EXPECT_EQ(c->GetWebhookLabels(), std::nullopt);
  EXPECT_EQ(c->GetUpdateRequestThreshold(), 1000);
  // 2Gi is 2 * 2^30 = 2147483648, one more than a 32-bit int can hold, hence the int64_t operand.
  EXPECT_EQ(c->GetMaxContextSize(), int64_t{2} << 30);
  EXPECT_EQ(c->GetMatchConditions(), std::nullopt);
  EXPECT_TRUE(c->IsExcluded("bob", {}, {}, {}));
  int errors = 0;
  for (const Json& line : Lines()) {
    // The comparison adds 1 for each error line and 0 for the others.
    errors += line["level"] == "error";
  }
  // One each for defaultRegistry, enableDefaultRegistryMutation, webhookLabels,
  // updateRequestThreshold and matchConditions.
  EXPECT_EQ(errors, 5);
}

TEST_F(ConfigurationTest, ExclusionLinesCarryBothLists) {
  auto c = NewDefaultConfiguration(false);
  // Of "a, !b, !, ,c" the lone "!" and the blank piece are dropped, which leaves a and c as
  // exclusions and b as an inclusion.
  c->Load(MapWith({{"excludeGroups", "a, !b, !, ,c"}, {"excludeClusterRoles", "x"}}));
  const auto lines = Lines();
  Json groups = Line(lines, "excludedGroups configured");
  EXPECT_EQ(groups["v"], 2);
  EXPECT_EQ(groups["excludeGroups"], Json::array({"a", "c"}));
  EXPECT_EQ(groups["includeGroups"], Json::array({"b"}));
  Json roles = Line(lines, "excludedClusterRoles configured");
  EXPECT_EQ(roles["excludeClusterRoles"], Json::array({"x"}));
  // With no "!" entry the include list is still logged, as an empty array.
  EXPECT_EQ(roles["includeClusterRoles"], Json::array());
}

TEST_F(ConfigurationTest, LoadStartsFromTheResetValues) {
  auto c = NewDefaultConfiguration(false);
  c->Load(MapWith({{"defaultRegistry", "ghcr.io"},
                   {"generateSuccessEvents", "true"},
                   {"successEventActions", "create"},
                   {"webhookAnnotations", R"({"a":"b"})"},
                   {"matchConditions", "[]"},
                   {"updateRequestThreshold", "7"},
                   {"resourceFilters", "[Pod,*,*]"},
                   {"excludeUsernames", "bob"}}));
  // Shows that the first load took effect; otherwise the default checks after the second could
  // pass without any reset.
  EXPECT_EQ(c->GetDefaultRegistry(), "ghcr.io");
  // The data object is present but has no keys, so each setting from the first map has to fall
  // back.
  c->Load(MapWith(Json::object()));
  ExpectDefaults(*c, 1000, 2097152);
  // ExpectDefaults does not look at filters or exclusions, so their removal is checked separately.
  EXPECT_FALSE(c->ToFilter({"", "v1", "Pod"}, "", "ns", "p"));
  EXPECT_FALSE(c->IsExcluded("bob", {}, {}, {}));
}

TEST_F(ConfigurationTest, UnloadKeepsMatchConditionsAndThreshold) {
  auto c = NewDefaultConfiguration(false);
  // An unload before any map: the threshold carried over is the initial 0, while the context size
  // moves to its reset value.
  c->Load(std::nullopt);
  ExpectDefaults(*c, 0, 2097152);
  auto lines = Lines();
  Json unloaded = Line(lines, "configuration unloaded");
  EXPECT_EQ(unloaded["v"], 2);
  EXPECT_EQ(unloaded["logger"], "config");
  // No map is involved in an unload, so the logger has no map name to attach.
  EXPECT_FALSE(unloaded.contains("name"));

  // Sets the two values an unload keeps together with two it resets, so both halves of the rule
  // show in one pass.
  c->Load(MapWith({{"matchConditions", R"([{"name":"a","expression":"b"}])"},
                   {"updateRequestThreshold", "50"},
                   {"defaultRegistry", "ghcr.io"},
                   {"maxContextSize", "1"}}));
  c->Load(std::nullopt);
  EXPECT_EQ(c->GetMatchConditions(), (std::vector<MatchCondition>{{"a", "b"}}));
  EXPECT_EQ(c->GetUpdateRequestThreshold(), 50);
  EXPECT_EQ(c->GetDefaultRegistry(), "docker.io");
  EXPECT_EQ(c->GetMaxContextSize(), 2097152);
  // A later map without them drops them.
  c->Load(MapWith(nullptr));
  // The values survive an unload only; a map that lacks the keys resets them like any other
  // setting.
  EXPECT_EQ(c->GetMatchConditions(), std::nullopt);
  EXPECT_EQ(c->GetUpdateRequestThreshold(), 1000);
}

TEST_F(ConfigurationTest, CallbacksRunInOrderOncePerLoadAndUnload) {
  auto c = NewDefaultConfiguration(false);
  std::vector<int> calls;
  c->OnChanged([&] { calls.push_back(1); });
  c->OnChanged([&] { calls.push_back(2); });
  c->Load(MapWith(nullptr));
  c->Load(std::nullopt);
  // Registering runs nothing by itself: the four entries come from two loads with two callbacks
  // each, and a load without a map counts like any other.
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 1, 2}));
}

TEST_F(ConfigurationTest, ValuesHandedOutSurviveLaterLoads) {
  auto c = NewDefaultConfiguration(false);
  c->Load(MapWith({{"successEventActions", "a,b"}, {"webhookLabels", R"({"x":"y"})"}}));
  // These copies are taken before the racing loads start and are compared again at the end.
  auto actions = c->GetSuccessEventActions();
  auto labels = c->GetWebhookLabels();
  std::atomic<bool> stop = false;
  // Readers race with loads; the sanitizers catch any read of a replaced value.
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        auto set = c->GetSuccessEventActions();
        // Each load publishes either no actions or exactly two, so a size of 1 would mean a reader
        // saw a half-replaced block.
        EXPECT_TRUE(set.empty() || set.size() == 2);
        auto l = c->GetWebhookLabels();
        c->ToFilter({"", "v1", "Pod"}, "", "ns", "x");
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    // Alternating maps make every load both clear what the previous one set and set something
    // else, filters in one round and actions in the next.
    c->Load(i % 2 == 0 ? MapWith({{"resourceFilters", "[Pod,*,*]"}})
                       : MapWith({{"successEventActions", "c,d"}}));
  }
  // Must come before the joins, since the readers loop until they see it.
  stop = true;
  for (auto& t : readers) {
    t.join();
  }
  // Two hundred loads later the copies still hold the first map's values.
  EXPECT_EQ(actions, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(labels, (StringMap{{"x", "y"}}));
}

TEST_F(ConfigurationTest, NonTextDataValueIsLoggedAndIgnored) {
  auto c = NewDefaultConfiguration(false);
  // The threshold is a JSON number here, not text, so it is skipped, while the text key beside it
  // still applies.
  c->Load(MapWith({{"updateRequestThreshold", 5}, {"defaultRegistry", "ghcr.io"}}));
  // The number 5 must not be used; the reset value stays.
  EXPECT_EQ(c->GetUpdateRequestThreshold(), 1000);
  EXPECT_EQ(c->GetDefaultRegistry(), "ghcr.io");
  Json line = Line(Lines(), "ignoring configuration key");
  EXPECT_EQ(line["key"], "updateRequestThreshold");
}

TEST(ConfigurationDeathTest, CallbackCallingBackEndsTheProcess) {
  // The threadsafe style runs the death test in a freshly started process, not just a fork, which
  // suits code that may have threads and locks in play.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The callback runs while the load holds the writer lock, so its getter asks for the same lock
  // again on the same thread. Logging is set up inside the statement because this test does not
  // use the fixture. The text is matched against the dying process's stderr.
  EXPECT_DEATH(
      {
        (void)logging::Setup("json", "", 0, true);
        auto c = NewDefaultConfiguration(false);
        c->OnChanged([&] { c->GetDefaultRegistry(); });
        c->Load(std::nullopt);
      },
      "re-entrant");
}

}  // namespace
}  // namespace velmora::pkg::config
