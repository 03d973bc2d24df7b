/*
 * Checks how the texts of a configuration map become settings, log lines and meter provider views.
 * The tests that load a map build it with MapWith, pass it to a new configuration and then read
 * the getters, the captured log or the views. Two tests call the parsers directly, and one records
 * through a real meter provider to see which boundaries take effect. The fixture captures the log,
 * and Lines drains it, so a test calls Lines before a step to look at that step's output alone.
 */
#include "pkg/config/metrics_configuration.h"

#include <gtest/gtest.h>

#include <cmath>

#include "pkg/logging/logging.h"
#include "pkg/logging/testing.h"
#include "platform/otel/sdk_metrics.h"

namespace velmora::pkg::config {
namespace {

using Json = nlohmann::json;
using Strings = std::vector<std::string>;
using Doubles = std::vector<double>;
using platform::otel::Aggregation;
using platform::otel::InstrumentDescriptor;
using platform::otel::InstrumentKind;
using platform::otel::View;

// A null `data` leaves the "data" member out altogether, which gives a map without any keys rather
// than one with an empty table.
nlohmann::json MapWith(Json data) {
  Json map = {{"apiVersion", "v1"},
              {"kind", "ConfigMap"},
              {"metadata", {{"name", "velmora-metrics"}, {"namespace", "velmora"}}}};
  if (!data.is_null()) {
    map["data"] = std::move(data);
  }
  return map;
}

class MetricsConfigurationTest : public ::testing::Test {
 protected:
  // The JSON format is what lets Lines parse the output. The assertion ends a test at once if
  // Setup reports an error.
  void SetUp() override { ASSERT_FALSE(logging::Setup("json", "", 4, true)); }

  // Returns the lines logged since the previous call. The flush comes first so that pending lines
  // reach the capture, and the clear keeps them out of the next result. Some tests call it just to
  // discard what came before.
  std::vector<Json> Lines() {
    logging::Flush();
    std::vector<Json> lines;
    for (const std::string& line : capture_.Lines()) {
      lines.push_back(Json::parse(line));
    }
    capture_.Clear();
    return lines;
  }

  // A member, so it is constructed before SetUp runs.
  logging::testing::Capture capture_;
};

// Describes the state shared by a new configuration, one loaded from a map without data and one
// that was unloaded.
void ExpectDefaults(const MetricsConfiguration& c) {
  EXPECT_EQ(c.GetIncludeNamespaces(), Strings{});
  EXPECT_EQ(c.GetExcludeNamespaces(), Strings{});
  EXPECT_EQ(c.GetMetricsRefreshInterval(), Duration::zero());
  EXPECT_EQ(c.GetBucketBoundaries(), DefaultBucketBoundaries());
  EXPECT_TRUE(c.BuildMeterProviderViews().empty());
}

TEST_F(MetricsConfigurationTest, DefaultsAndMapWithoutData) {
  EXPECT_EQ(DefaultBucketBoundaries(),
            (Doubles{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 15, 20, 25, 30}));
  auto c = NewDefaultMetricsConfiguration();
  ExpectDefaults(*c);
  // Loading a map that has no data is not an unload: the settings come out the same, but each
  // missing key is logged.
  c->Load(MapWith(nullptr));
  ExpectDefaults(*c);
  std::vector<std::string> messages;
  for (const Json& line : Lines()) {
    EXPECT_EQ(line["v"], 4);
    EXPECT_EQ(line["logger"], "config");
    EXPECT_EQ(line["name"], "velmora-metrics");
    messages.push_back(line["message"]);
  }
  // The comparison is of the full list, so it fixes the order in which the keys are read and shows
  // that nothing else was logged, not even by the construction.
  EXPECT_EQ(messages, (Strings{"metricsRefreshInterval not set", "namespaces not set",
                               "bucketBoundaries not set", "metricsExposure not set"}));
}

// `message` must equal the logged message, while `error` only has to occur somewhere in the logged
// error text.
struct KeyCase {
  std::string name;
  std::string key;
  std::string raw;
  std::function<void(const MetricsConfiguration&)> check;
  std::string message;
  std::string error;  // empty: no error expected
};

// A failing case checks two things: the setting stays at its default, and the error is logged
// together with the raw text.
TEST_F(MetricsConfigurationTest, EachKeyValidAndInvalid) {
  const std::vector<KeyCase> cases = {
      {"interval 1h", "metricsRefreshInterval", "1h",
       [](const MetricsConfiguration& c) {
         EXPECT_EQ(c.GetMetricsRefreshInterval(), std::chrono::hours(1));
       },
       "metricsRefreshInterval configured"},
      {"interval without unit", "metricsRefreshInterval", "10",
       [](const MetricsConfiguration& c) {
         EXPECT_EQ(c.GetMetricsRefreshInterval(), Duration::zero());
       },
       "failed to parse metricsRefreshInterval", "time: missing unit in duration"},
      {"namespaces include only", "namespaces", R"({"include":["a"],"unknown":1})",
       [](const MetricsConfiguration& c) {
         // The member "unknown" in the text is ignored rather than refused.
         EXPECT_EQ(c.GetIncludeNamespaces(), Strings{"a"});
         EXPECT_EQ(c.GetExcludeNamespaces(), Strings{});
       },
       "namespaces configured"},
      {"namespaces not JSON", "namespaces", "include=a",
       [](const MetricsConfiguration& c) { EXPECT_EQ(c.GetIncludeNamespaces(), Strings{}); },
       "failed to parse namespaces", "parse error"},
      {"namespaces wrong type", "namespaces", R"({"include":"a"})",
       [](const MetricsConfiguration& c) { EXPECT_EQ(c.GetIncludeNamespaces(), Strings{}); },
       "failed to parse namespaces", "cannot unmarshal string"},
      {"boundaries in text order", "bucketBoundaries", " 5, 1 ,1,0x1p-2 ",
       [](const MetricsConfiguration& c) {
         // The hexadecimal piece 0x1p-2 is 1 times 2 to the power -2, hence 0.25. The values are
         // neither sorted nor made unique.
         EXPECT_EQ(c.GetBucketBoundaries(), (Doubles{5, 1, 1, 0.25}));
       },
       "bucketBoundaries configured"},
      {"boundaries blank", "bucketBoundaries", "   ",
       [](const MetricsConfiguration& c) { EXPECT_EQ(c.GetBucketBoundaries(), Doubles{}); },
       "bucketBoundaries configured"},
      {"boundaries with a word", "bucketBoundaries", "1, abc ,2",
       [](const MetricsConfiguration& c) {
         // The good pieces 1 and 2 are thrown away with the bad one. The error quotes the piece
         // after trimming, as 'abc'.
         EXPECT_EQ(c.GetBucketBoundaries(), DefaultBucketBoundaries());
       },
       "failed to parse bucketBoundariesString", "invalid boundary value 'abc'"},
      {"boundaries with an empty piece", "bucketBoundaries", "1,,2",
       [](const MetricsConfiguration& c) {
         // Two commas in a row are an error here; the empty piece is not skipped.
         EXPECT_EQ(c.GetBucketBoundaries(), DefaultBucketBoundaries());
       },
       "failed to parse bucketBoundariesString", "invalid boundary value ''"},
      {"exposure not JSON", "metricsExposure", "{",
       [](const MetricsConfiguration& c) { EXPECT_TRUE(c.BuildMeterProviderViews().empty()); },
       "failed to parse metricsExposure", "parse error"},
      {"exposure wrong type", "metricsExposure", R"({"m":{"enabled":"no"}})",
       [](const MetricsConfiguration& c) { EXPECT_TRUE(c.BuildMeterProviderViews().empty()); },
       "failed to parse metricsExposure", "cannot unmarshal string into a boolean"},
      {"exposure", "metricsExposure", R"({"m":{}})",
       [](const MetricsConfiguration& c) { EXPECT_EQ(c.BuildMeterProviderViews().size(), 1u); },
       "metricsExposure configured"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new configuration for each case, so no setting carries over from the case before.
    auto config = NewDefaultMetricsConfiguration();
    Lines();
    config->Load(MapWith({{c.key, c.raw}}));
    c.check(*config);
    // Stays null until a line with the wanted message turns up, which the assertion after the loop
    // relies on.
    Json found;
    for (const Json& line : Lines()) {
      if (line["message"] == c.message) {
        found = line;
      }
    }
    ASSERT_FALSE(found.is_null()) << c.message;
    // The raw text is logged under the name of the key itself.
    EXPECT_EQ(found[c.key], c.raw);
    if (c.error.empty()) {
      EXPECT_EQ(found["v"], 4);
    } else {
      EXPECT_EQ(found["level"], "error");
      EXPECT_NE(found.value("error", "").find(c.error), std::string::npos) << found.dump();
    }
  }
}

TEST_F(MetricsConfigurationTest, CheckNamespace) {
  auto c = NewDefaultMetricsConfiguration();
  EXPECT_TRUE(c->CheckNamespace("any"));
  c->Load(MapWith({{"namespaces", R"({"include":["a","both"],"exclude":["both","-","x"]})"}}));
  struct Case {
    std::string ns;
    bool want;
  };
  // "-" passes although it is excluded, "both" fails because exclusion wins, and "other" fails
  // because a non-empty include list admits its own names only.
  for (const Case& k : {Case{"", true}, Case{"-", true}, Case{"a", true}, Case{"both", false},
                        Case{"x", false}, Case{"other", false}}) {
    EXPECT_EQ(c->CheckNamespace(k.ns), k.want) << k.ns;
  }
  // This load replaces the earlier lists, so the include list is gone and "other" now passes.
  c->Load(MapWith({{"namespaces", R"({"exclude":["x"]})"}}));
  EXPECT_TRUE(c->CheckNamespace("other"));
  EXPECT_FALSE(c->CheckNamespace("x"));
  // No wildcards.
  c->Load(MapWith({{"namespaces", R"({"exclude":["*"]})"}}));
  // The excluded "*" is compared as plain text and equals no name used here.
  EXPECT_TRUE(c->CheckNamespace("other"));
}

TEST_F(MetricsConfigurationTest, ExposureEntriesAreCompleted) {
  auto exposure =
      ParseMetricsExposure(R"({"a":{},"b":{"enabled":false,"bucketBoundaries":[]},"c":null,)"
                           R"("d":{"disabledLabelDimensions":["k"],"bucketBoundaries":[1,2]}})",
                           {9});
  // An assertion, because the lines below read the value and would be invalid on an error.
  ASSERT_TRUE(exposure.has_value()) << exposure.error().message();
  EXPECT_EQ(exposure->at("a"), (metricExposureConfig{true, {}, {9}}));
  // The empty list given by "b" is kept and not replaced by the fallback {9}.
  EXPECT_EQ(exposure->at("b"), (metricExposureConfig{false, {}, {}}));
  EXPECT_EQ(exposure->at("c"), (metricExposureConfig{true, {}, {9}}));
  EXPECT_EQ(exposure->at("d"), (metricExposureConfig{true, {"k"}, {1, 2}}));
}

TEST_F(MetricsConfigurationTest, ViewsFollowTheExposureTable) {
  auto c = NewDefaultMetricsConfiguration();
  c->Load(MapWith({{"bucketBoundaries", "1,2"},
                   {"metricsExposure", R"({"off":{"enabled":false,"bucketBoundaries":[7]},)"
                                       R"("dims":{"disabledLabelDimensions":["a","b"]},)"
                                       R"("own":{"bucketBoundaries":[3,4]},)"
                                       R"("none":{"bucketBoundaries":[]}})"}}));
  // Taken before the unload at the end of the test, which this view has to outlast.
  auto views = c->BuildMeterProviderViews();
  ASSERT_EQ(views.size(), 1u);
  const View& view = views[0];
  using K = InstrumentKind;
  auto stream = [&](std::string name, K kind) {
    return view(InstrumentDescriptor{std::move(name), "desc", "s", kind});
  };

  // No stream means that the view does not apply to the instrument, which is different from
  // dropping it.
  EXPECT_FALSE(stream("unlisted", K::kHistogram).has_value());

  auto off = stream("off", K::kHistogram);
  ASSERT_TRUE(off.has_value());
  // The entry has boundaries of its own, [7], but being disabled is decided first and they are
  // never used.
  EXPECT_EQ(off->aggregation.type, Aggregation::Type::kDrop);
  EXPECT_EQ(off->name, "off");
  EXPECT_EQ(off->description, "desc");
  EXPECT_EQ(off->unit, "s");

  // Only dimensions: the attribute filter, and the configuration's boundaries for histograms.
  auto dims = stream("dims", K::kHistogram);
  ASSERT_TRUE(dims.has_value());
  ASSERT_TRUE(dims->attributeFilter);
  EXPECT_FALSE(dims->attributeFilter("a"));
  EXPECT_FALSE(dims->attributeFilter("b"));
  EXPECT_TRUE(dims->attributeFilter("c"));
  EXPECT_EQ(dims->aggregation,
            (Aggregation{Aggregation::Type::kExplicitBucketHistogram, {1, 2}, false}));

  // Boundaries apply to histograms only.
  for (K kind : {K::kCounter, K::kUpDownCounter, K::kGauge, K::kObservableCounter,
                 K::kObservableUpDownCounter, K::kObservableGauge}) {
    // The kinds other than histogram keep the default aggregation even though the entry lists [3,
    // 4].
    auto own = stream("own", kind);
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->aggregation.type, Aggregation::Type::kDefault);
    EXPECT_FALSE(own->attributeFilter);
  }
  EXPECT_EQ(stream("own", K::kHistogram)->aggregation.boundaries, (Doubles{3, 4}));
  // An empty list counts as no choice, so the aggregation is left to the meter provider.
  EXPECT_EQ(stream("none", K::kHistogram)->aggregation.type, Aggregation::Type::kDefault);

  // The view keeps its copy of the table.
  c->Load(std::nullopt);
  // New views follow the unload, while the one taken earlier still answers from its own table in
  // the next check.
  EXPECT_TRUE(c->BuildMeterProviderViews().empty());
  EXPECT_EQ(stream("off", K::kHistogram)->aggregation.type, Aggregation::Type::kDrop);
}

// What a histogram records into once the views and the configuration's boundaries reach a meter
// provider: an entry whose own list is empty gets the configuration's boundaries, as an entry
// without a list does; only a list with boundaries replaces them.
TEST_F(MetricsConfigurationTest, AnEmptyOwnListKeepsTheConfigurationsBoundaries) {
  auto c = NewDefaultMetricsConfiguration();
  c->Load(MapWith({{"bucketBoundaries", "1,2"},
                   {"metricsExposure", R"({"empty":{"bucketBoundaries":[]},)"
                                       R"("absent":{"disabledLabelDimensions":["a"]},)"
                                       R"("own":{"bucketBoundaries":[3,4]}})"}}));
  auto reader = platform::otel::NewManualReader();
  auto provider = platform::otel::NewSdkMeterProvider(
      {.readers = {reader},
       .views = c->BuildMeterProviderViews(),
       .aggregation_selector = [c](InstrumentKind kind) {
         // Only histograms need the configured boundaries; other kinds get the default
         // aggregation. The closure holds the shared pointer by value and so keeps the
         // configuration alive for the provider.
         if (kind != InstrumentKind::kHistogram) {
           return Aggregation{};
         }
         return Aggregation{Aggregation::Type::kExplicitBucketHistogram, c->GetBucketBoundaries(),
                            false};
       }});
  auto meter = provider->GetMeter("test", "");
  const Context ctx = Context::Background();
  for (const char* name : {"empty", "absent", "own", "unlisted"}) {
    // Each histogram needs one recorded value, or there would be no data point for at(0) to read
    // below.
    meter->CreateFloat64Histogram(name, {}).first->Record(ctx, 1.5, {});
  }
  std::map<std::string, Doubles> bounds;
  const auto collected = reader->Collect().value();
  for (const auto& scope : collected.scopes) {
    for (const auto& m : scope.metrics) {
      bounds[m.name] = m.histograms.at(0).bounds;
    }
  }
  // "absent" was given {1, 2} when the map was loaded. "empty" and "unlisted" arrive at the same
  // boundaries through the provider's selector, and "own" keeps its list.
  EXPECT_EQ(bounds,
            (std::map<std::string, Doubles>{
                {"empty", {1, 2}}, {"absent", {1, 2}}, {"own", {3, 4}}, {"unlisted", {1, 2}}}));
}

TEST_F(MetricsConfigurationTest, UnloadResetsSilentlyAndRunsCallbacks) {
  auto c = NewDefaultMetricsConfiguration();
  int calls = 0;
  c->OnChanged([&] { ++calls; });
  c->Load(MapWith({{"metricsRefreshInterval", "5s"},
                   {"namespaces", R"({"include":["a"]})"},
                   {"bucketBoundaries", "1"},
                   {"metricsExposure", R"({"m":{}})"}}));
  EXPECT_EQ(c->GetMetricsRefreshInterval(), std::chrono::seconds(5));
  // Discards the lines of the first load, so that the check after the unload sees only what the
  // unload logs.
  Lines();
  c->Load(std::nullopt);
  EXPECT_TRUE(Lines().empty());
  ExpectDefaults(*c);
  // One call for the load and one for the unload.
  EXPECT_EQ(calls, 2);
}

TEST_F(MetricsConfigurationTest, BoundaryWordsForInfinityAndNotANumber) {
  auto b = ParseBucketBoundaries("1, +Inf, nan");
  ASSERT_TRUE(b.has_value());
  ASSERT_EQ(b->size(), 3u);
  EXPECT_TRUE(std::isinf((*b)[1]));
  // Not-a-number is unequal to itself, so comparing the whole list with an expected one would
  // fail; the elements are tested singly.
  EXPECT_TRUE(std::isnan((*b)[2]));
}

}  // namespace
}  // namespace velmora::pkg::config
