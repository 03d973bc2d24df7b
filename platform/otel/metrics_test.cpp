/*
 * Drives the metrics SDK through its public calls and checks what a collection hands back. Most
 * tests build a provider around a manual reader, record measurements, then collect on demand and
 * look one metric up by name, so nothing depends on timing. Options passed to the fixture add
 * views, an aggregation selector, a cardinality limit or an exemplar filter. The last test swaps
 * in a periodic reader and an exporter that takes notes, to check how a provider ends while a
 * collection is under way.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "pkg/logging/logging.h"
#include "pkg/logging/testing.h"
#include "platform/base/context_testing.h"
#include "platform/otel/sdk_metrics.h"
#include "platform/otel/trace.h"

namespace velmora::platform::otel {
namespace {

// Holds no span, which the exemplar test counts on for its "outside" case.
const Context kBg = Context::Background();

// The default member initialisers run before the constructor's body, so the reader exists by the
// time it is added to the options. The test keeps its own reference to it and can still collect
// after the provider has been shut down.
struct Fixture {
  explicit Fixture(MeterProviderOptions options = {}) {
    options.readers.push_back(reader);
    provider = NewSdkMeterProvider(std::move(options));
    meter = provider->GetMeter("velmora", "");
  }
  // Runs a full collection on each call, callbacks included, and looks only in that result. The
  // pointer returned leads into `last`, which the next call overwrites: finish with one metric
  // before finding another. Null means that no metric of that name was collected.
  const MetricData* Find(const std::string& name) {
    auto got = reader->Collect();
    EXPECT_TRUE(got);
    last = std::move(*got);
    for (const auto& scope : last.scopes) {
      for (const auto& m : scope.metrics) {
        if (m.name == name) {
          return &m;
        }
      }
    }
    return nullptr;
  }
  std::shared_ptr<ManualReader> reader = NewManualReader();
  std::shared_ptr<SdkMeterProvider> provider;
  std::shared_ptr<Meter> meter;
  // Owns the data behind the pointers that Find returns.
  ResourceMetrics last;
};

TEST(MetricsTest, CountersSumPerAttributeSetWhateverTheOrder) {
  Fixture f;
  auto [counter, err] = f.meter->CreateInt64Counter("requests", {"all requests", ""});
  ASSERT_FALSE(err);
  // The first three adds are one set, {a=x, b=2}: the third list's a=y gives way to its later a=x.
  // The series therefore ends at 1 + 2 + 5 = 8.
  counter->Add(kBg, 1, {Attr("a", "x"), Attr("b", int64_t{2})});
  counter->Add(kBg, 2, {Attr("b", int64_t{2}), Attr("a", "x")});
  counter->Add(kBg, 5, {Attr("a", "y"), Attr("a", "x"), Attr("b", int64_t{2})});  // last wins
  // Had this been accepted, the empty set's series would read 1 instead of 4.
  counter->Add(kBg, -3, {});  // refused: counters only grow
  counter->Add(kBg, 4, {});
  const MetricData* m = f.Find("requests");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->kind, MetricDataKind::kSum);
  EXPECT_TRUE(m->monotonic);
  EXPECT_EQ(m->description, "all requests");
  std::vector<std::pair<Attributes, int64_t>> got;
  for (const auto& p : m->points) {
    got.emplace_back(p.attributes, std::get<int64_t>(p.value));
  }
  // The test assumes no order among the points. Sorting by size is enough here, since the two sets
  // have zero and two attributes.
  std::sort(got.begin(), got.end(),
            [](const auto& a, const auto& b) { return a.first.size() < b.first.size(); });
  const std::vector<std::pair<Attributes, int64_t>> want = {
      {{}, 4}, {{Attr("a", "x"), Attr("b", int64_t{2})}, 8}};
  EXPECT_EQ(got, want);
}

// Two attribute lists are one series exactly when they hold the same keys with the same values,
// whatever their order, a repeated key counting with its last value. Each list is recorded again
// after the other, so that a thread's memory of its last set is tested along with the table.
TEST(MetricsTest, AttributeListsAreOneSeriesExactlyWhenTheSetsAreEqual) {
  // Builds twenty attributes, nineteen integers and one string, so that two lists can differ in
  // their final value alone.
  auto many = [](std::string last) {
    Attributes attrs;
    for (int64_t i = 0; i < 19; ++i) {
      attrs.push_back(Attr("key" + std::to_string(i), i));
    }
    attrs.push_back(Attr("last", std::move(last)));
    return attrs;
  };
  Attributes many_shuffled = many("v");
  std::reverse(many_shuffled.begin(), many_shuffled.end());
  // The reversed list begins with last=v. The entry put in front of it comes earlier and so must
  // lose, leaving the same set as many("v") although this list is one longer.
  many_shuffled.insert(many_shuffled.begin(), Attr("last", "overwritten"));
  // These differ only in the middle character of 41, so a comparison or hash that looks just at
  // the length and the ends would merge them.
  const std::string long_a = std::string(20, 'x') + "a" + std::string(20, 'y');
  const std::string long_b = std::string(20, 'x') + "b" + std::string(20, 'y');
  // NaN is unequal to itself under ==, so plain comparison would start a new series at every add.
  const double nan = std::nan("");
  struct Case {
    const char* name;
    Attributes a;
    Attributes b;
    // Whether both lists have to land in one series.
    bool same;
  };
  // The pairs expected to differ are near misses. "ab" with "c" and "a" with "bc" read alike once
  // joined, and zero as an integer equals zero as a double unless the type counts too.
  const std::vector<Case> cases = {
      {"order",
       {Attr("a", "x"), Attr("b", int64_t{2})},
       {Attr("b", int64_t{2}), Attr("a", "x")},
       true},
      {"repeated key", {Attr("a", "y"), Attr("a", "x")}, {Attr("a", "x")}, true},
      {"repeated key of a length shared with another",
       {Attr("kind", "a"), Attr("name", "b"), Attr("kind", "c")},
       {Attr("name", "b"), Attr("kind", "c")},
       true},
      {"NaN value", {Attr("k", nan)}, {Attr("k", nan)}, true},
      {"many attributes", many("v"), many_shuffled, true},
      {"many attributes, one differs", many("v"), many("w"), false},
      {"key and value split elsewhere", {Attr("ab", "c")}, {Attr("a", "bc")}, false},
      {"int and double zero", {Attr("k", int64_t{0})}, {Attr("k", 0.0)}, false},
      {"bool and int", {Attr("k", true)}, {Attr("k", int64_t{1})}, false},
      {"long values differing inside", {Attr("k", long_a)}, {Attr("k", long_b)}, false},
      {"empty value and no attribute", {Attr("k", "")}, {}, false},
      {"same values under other keys",
       {Attr("a", "1"), Attr("b", "2")},
       {Attr("a", "2"), Attr("b", "1")},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    auto counter = f.meter->CreateInt64Counter("c", {}).first;
    // The amounts are powers of two, so a sum shows which adds reached it. Separate series give 1
    // + 4 + 8 = 13 for the first list and 2 for the second; a shared one gives 15. The last two
    // adds repeat the same list, so it is also recorded straight after itself.
    counter->Add(kBg, 1, c.a);
    counter->Add(kBg, 2, c.b);
    counter->Add(kBg, 4, c.a);
    counter->Add(kBg, 8, c.a);
    const MetricData* m = f.Find("c");
    ASSERT_NE(m, nullptr);
    std::vector<int64_t> values;
    for (const auto& p : m->points) {
      values.push_back(std::get<int64_t>(p.value));
    }
    std::sort(values.begin(), values.end());
    const std::vector<int64_t> want =
        c.same ? std::vector<int64_t>{15} : std::vector<int64_t>{2, 13};
    EXPECT_EQ(values, want);
  }
}

// A series is kept sorted by key, each key once, whatever the order it was first given in.
TEST(MetricsTest, SeriesAttributesAreSortedByKey) {
  Fixture f;
  auto counter = f.meter->CreateInt64Counter("c", {}).first;
  // Unsorted and with a repeated key, this list reduces to a=y, m=true, z=1. The next one is
  // already in that form and must find the same series, which brings the value to 2.
  counter->Add(kBg, 1, {Attr("z", "1"), Attr("a", "x"), Attr("m", true), Attr("a", "y")});
  counter->Add(kBg, 1, {Attr("a", "y"), Attr("m", true), Attr("z", "1")});
  const MetricData* m = f.Find("c");
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->points.size(), 1u);
  EXPECT_EQ(m->points[0].attributes, (Attributes{Attr("a", "y"), Attr("m", true), Attr("z", "1")}));
  EXPECT_EQ(std::get<int64_t>(m->points[0].value), 2);
}

// One instrument with two streams, one of them filtering: each stream gets its own series for
// the same measurements, whichever stream a thread recorded in last.
TEST(MetricsTest, StreamsOfOneInstrumentKeepTheirOwnSeries) {
  // Makes a view that matches whatever instrument it is given. The two streams need different
  // names because both come from one instrument and are looked up separately.
  auto view = [](bool filter) -> View {
    return [filter](const InstrumentDescriptor&) -> std::optional<Stream> {
      Stream s;
      s.name = filter ? "kept" : "all";
      if (filter) {
        // A key is kept when the filter returns true.
        s.attributeFilter = [](std::string_view key) { return key != "secret"; };
      }
      return s;
    };
  };
  Fixture f({.views = {view(false), view(true)}});
  auto counter = f.meter->CreateInt64Counter("requests", {}).first;
  // Unfiltered, the three adds form two series, secret=a with 2 and secret=c with 1. With the
  // secret removed they all fall on {kept=b}, which reaches 3.
  counter->Add(kBg, 1, {Attr("secret", "a"), Attr("kept", "b")});
  counter->Add(kBg, 1, {Attr("secret", "a"), Attr("kept", "b")});
  counter->Add(kBg, 1, {Attr("secret", "c"), Attr("kept", "b")});
  const MetricData* all = f.Find("all");
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->points.size(), 2u);
  const MetricData* kept = f.Find("kept");
  ASSERT_NE(kept, nullptr);
  ASSERT_EQ(kept->points.size(), 1u);
  EXPECT_EQ(kept->points[0].attributes, (Attributes{Attr("kept", "b")}));
  EXPECT_EQ(std::get<int64_t>(kept->points[0].value), 3);
}

// A thread's memory of the set it recorded last never outlives the provider it was recorded in.
TEST(MetricsTest, ANewProviderStartsItsOwnSeries) {
  // The same set is used in each round, so a series remembered from an earlier provider would
  // match it. An add that went there would leave this round's provider without its point.
  const Attributes attrs = {Attr("k", "v")};
  for (int i = 0; i < 3; ++i) {
    Fixture f;
    // The counter is let go right after the add, yet its series must still be there to collect.
    f.meter->CreateInt64Counter("c", {}).first->Add(kBg, 1, attrs);
    const MetricData* m = f.Find("c");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->points.size(), 1u);
    EXPECT_EQ(std::get<int64_t>(m->points[0].value), 1);
  }
}

TEST(MetricsTest, HistogramsGaugesAndObservables) {
  // The selector's boundaries are out of order and hold 1 twice; the histogram below has to show
  // them as 0.5, 1, 10. Other kinds get a default Aggregation.
  Fixture f({.aggregation_selector = [](InstrumentKind kind) {
    Aggregation a;
    if (kind == InstrumentKind::kHistogram) {
      a.type = Aggregation::Type::kExplicitBucketHistogram;
      a.boundaries = {1, 0.5, 1, 10};
    }
    return a;
  }});
  auto [hist, herr] = f.meter->CreateFloat64Histogram("latency", {});
  auto [gauge, gerr] = f.meter->CreateInt64Gauge("info", {});
  auto [obs, oerr] = f.meter->CreateFloat64ObservableGauge("rules", {});
  ASSERT_FALSE(herr || gerr || oerr);
  // A bound belongs to the bucket below it: 0.25 and 0.5 fall in the first, 1.0 in the second, 7.0
  // in the third, and 100.0 in the one past the last bound. That gives counts of 2, 1, 1, 1, one
  // more entry than there are bounds.
  for (double v : {0.25, 0.5, 1.0, 7.0, 100.0}) {
    hist->Record(kBg, v, {});
  }
  gauge->Record(kBg, 3, {Attr("version", "v1")});
  // A gauge keeps the latest value, so 1 replaces 3 where a counter would show 4.
  gauge->Record(kBg, 1, {Attr("version", "v1")});
  // Counts the collections that ran the callback. The three Find calls before Unregister each run
  // it once and the one after does not, hence 3 at the end.
  int calls = 0;
  auto [reg, rerr] = f.meter->RegisterCallback(
      [&](const Context&, Observer& o) {
        ++calls;
        o.ObserveFloat64(*obs, 1.0, {Attr("rule", "r")});
        return Error();
      },
      {obs});
  ASSERT_FALSE(rerr);

  const MetricData* h = f.Find("latency");
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->histograms.size(), 1u);
  EXPECT_EQ(h->histograms[0].bounds, (std::vector<double>{0.5, 1, 10}));
  EXPECT_EQ(h->histograms[0].bucket_counts, (std::vector<uint64_t>{2, 1, 1, 1}));
  EXPECT_EQ(h->histograms[0].count, 5u);
  EXPECT_DOUBLE_EQ(h->histograms[0].sum, 108.75);
  const MetricData* g = f.Find("info");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->kind, MetricDataKind::kGauge);
  EXPECT_EQ(std::get<int64_t>(g->points.at(0).value), 1);
  const MetricData* r = f.Find("rules");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->points.at(0).attributes, (Attributes{Attr("rule", "r")}));
  EXPECT_EQ(std::get<double>(r->points.at(0).value), 1.0);
  // Without its callback the observable gets no value, and the metric is then missing altogether
  // rather than present without points.
  ASSERT_FALSE(reg->Unregister());
  EXPECT_EQ(f.Find("rules"), nullptr);
  EXPECT_EQ(calls, 3);
}

TEST(MetricsTest, ViewsDropFilterAndRebucket) {
  // The streams built here set no name, and are found below under the names of their instruments.
  View view = [](const InstrumentDescriptor& d) -> std::optional<Stream> {
    Stream s;
    if (d.name == "dropped") {
      s.aggregation.type = Aggregation::Type::kDrop;
    } else if (d.name == "filtered") {
      s.attributeFilter = [](std::string_view key) { return key != "secret"; };
    } else if (d.name == "buckets") {
      // The bounds are given in descending order to show that a view's boundaries get sorted as
      // well.
      s.aggregation = {Aggregation::Type::kExplicitBucketHistogram, {2, 1}, false};
    } else {
      // Gives no stream for the instrument. None of the three created below gets this far.
      return std::nullopt;
    }
    return s;
  };
  Fixture f({.views = {view}});
  // Recording into a dropped stream is allowed; it just leaves nothing to collect.
  f.meter->CreateInt64Counter("dropped", {}).first->Add(kBg, 1, {});
  auto filtered_counter = f.meter->CreateInt64Counter("filtered", {}).first;
  // Once the secret is filtered out, the first two adds share {kept=b} and reach 2. The third has
  // no attribute left and counts 1 under the empty set.
  filtered_counter->Add(kBg, 1, {Attr("secret", "a"), Attr("kept", "b")});
  filtered_counter->Add(kBg, 1, {Attr("secret", "c"), Attr("kept", "b")});
  filtered_counter->Add(kBg, 1, {Attr("secret", "c")});
  f.meter->CreateFloat64Histogram("buckets", {}).first->Record(kBg, 1.5, {});
  EXPECT_EQ(f.Find("dropped"), nullptr);
  const MetricData* filtered = f.Find("filtered");
  ASSERT_NE(filtered, nullptr);
  ASSERT_EQ(filtered->points.size(), 2u);
  for (const auto& p : filtered->points) {
    EXPECT_EQ(FindAttribute(p.attributes, "secret"), nullptr);
    EXPECT_EQ(std::get<int64_t>(p.value), p.attributes.empty() ? 1 : 2);
  }
  const MetricData* buckets = f.Find("buckets");
  ASSERT_NE(buckets, nullptr);
  EXPECT_EQ(buckets->histograms.at(0).bounds, (std::vector<double>{1, 2}));
}

// A view that filters attributes but leaves the aggregation alone gets the selector's choice, as
// an instrument without a view does.
TEST(MetricsTest, AViewsDefaultAggregationIsTheSelectors) {
  // The stream's aggregation is left as constructed, which has to mean "not chosen" rather than
  // override the selector.
  View view = [](const InstrumentDescriptor&) -> std::optional<Stream> {
    Stream s;
    s.attributeFilter = [](std::string_view key) { return key != "secret"; };
    return s;
  };
  // Bounds of 1, 2, 3 serve as the selector's mark: finding them in the result proves that its
  // choice was used.
  Fixture f(
      {.views = {view}, .aggregation_selector = [](InstrumentKind kind) {
         return kind == InstrumentKind::kHistogram
                    ? Aggregation{Aggregation::Type::kExplicitBucketHistogram, {1, 2, 3}, false}
                    : Aggregation{};
       }});
  f.meter->CreateFloat64Histogram("latency", {}).first->Record(kBg, 1.5, {Attr("secret", "a")});
  const MetricData* latency = f.Find("latency");
  ASSERT_NE(latency, nullptr);
  ASSERT_EQ(latency->histograms.size(), 1u);
  EXPECT_EQ(latency->histograms[0].bounds, (std::vector<double>{1, 2, 3}));
  EXPECT_TRUE(latency->histograms[0].attributes.empty());
}

// The SDK's records are its own: its headers reach no package above the platform layer but the
// process-wide logger.
TEST(MetricsTest, TheSdkHeadersIncludeNoPackageAbove) {
  // Counts the headers read, so that a run which found few or none fails instead of passing with
  // nothing checked.
  size_t headers = 0;
  // The path is relative to the working directory, and subdirectories are not entered.
  for (const auto& entry : std::filesystem::directory_iterator("platform/otel")) {
    if (entry.path().extension() != ".h") {
      continue;
    }
    ++headers;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      // Looks at the text of direct includes only; what those headers include in turn is not
      // followed.
      if (line.starts_with("#include \"pkg/")) {
        EXPECT_TRUE(line.starts_with("#include \"pkg/logging/")) << entry.path() << ": " << line;
      }
    }
  }
  EXPECT_GT(headers, 10u) << "run from the source tree's root";
}

TEST(MetricsTest, BoundariesAreSortedDedupedAndNaNRefusedWithALogLine) {
  pkg::logging::testing::Capture capture;
  ASSERT_FALSE(pkg::logging::Setup("json", "default", 2, true));
  const double nan = std::nan("");
  // NaN and infinity are refused with one log line each, which makes the two lines expected below.
  // The second 5 is dropped without a line.
  EXPECT_EQ(SanitizeBoundaries("h", {5, nan, 1, 5, 2, HUGE_VAL}), (std::vector<double>{1, 2, 5}));
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("bucket boundary refused"), std::string::npos);
  EXPECT_NE(lines[0].find("\"instrument\":\"h\""), std::string::npos);
}

TEST(MetricsTest, InvalidNamesReportAnErrorAndShutdownEndsMeters) {
  Fixture f;
  // The name starts with a digit and contains a space. The error comes with a usable counter, so a
  // caller that ignores it can go on recording, though nothing is collected under that name.
  auto [counter, err] = f.meter->CreateInt64Counter("1bad name", {});
  EXPECT_TRUE(err);
  ASSERT_NE(counter, nullptr);
  counter->Add(kBg, 1, {});
  EXPECT_EQ(f.Find("1bad name"), nullptr);
  // This has to follow the Find above, as the reader's Collect fails once the provider is shut
  // down.
  ASSERT_FALSE(f.provider->Shutdown(kBg));
  EXPECT_EQ(f.provider->GetMeter("velmora", ""), nullptr);
  EXPECT_FALSE(f.reader->Collect());
}

TEST(MetricsTest, CardinalityIsBoundedByAnOverflowSeries) {
  // The first three sets, i = 0 to 2, get series of their own and the other seven share the
  // overflow series. That makes 4 points, one above the limit, and the total still comes to 10.
  Fixture f({.cardinality_limit = 3});
  auto counter = f.meter->CreateInt64Counter("c", {}).first;
  for (int64_t i = 0; i < 10; ++i) {
    counter->Add(kBg, 1, {Attr("i", i)});
  }
  const MetricData* m = f.Find("c");
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->points.size(), 4u);
  int64_t total = 0;
  for (const auto& p : m->points) {
    total += std::get<int64_t>(p.value);
  }
  EXPECT_EQ(total, 10);

  // A set that has its own series keeps it once others have overflowed.
  Fixture g({.cardinality_limit = 1});
  auto c = g.meter->CreateInt64Counter("c", {}).first;
  // The empty set takes the only place, so i=1 goes to the overflow series. The third add must
  // find the empty set's own series again and raise it to 2.
  c->Add(kBg, 1, {});
  c->Add(kBg, 1, {Attr("i", int64_t{1})});
  c->Add(kBg, 1, {});
  const MetricData* gm = g.Find("c");
  ASSERT_NE(gm, nullptr);
  std::vector<std::pair<Attributes, int64_t>> got;
  for (const auto& p : gm->points) {
    got.emplace_back(p.attributes, std::get<int64_t>(p.value));
  }
  std::sort(got.begin(), got.end(),
            [](const auto& a, const auto& b) { return a.first.size() < b.first.size(); });
  const std::vector<std::pair<Attributes, int64_t>> want = {
      {{}, 2}, {{Attr("otel.metric.overflow", true)}, 1}};
  EXPECT_EQ(got, want);
}

TEST(MetricsTest, ExemplarFilters) {
  // Non-zero ids and the sampled flag make this a span that the trace-based filter accepts.
  SpanContext sc;
  sc.trace_id[0] = 1;
  sc.span_id[0] = 2;
  sc.flags = kSampledFlag;
  const Context in_span = ContextWithSpan(kBg, NewNonRecordingSpan(sc));
  // Each tuple holds a filter, then whether an exemplar is expected outside a span and inside one.
  for (auto [filter, want_outside, want_inside] :
       {std::tuple{ExemplarFilter::kAlwaysOn, true, true},
        std::tuple{ExemplarFilter::kAlwaysOff, false, false},
        std::tuple{ExemplarFilter::kTraceBased, false, true}}) {
    for (bool inside : {false, true}) {
      Fixture f({.exemplar_filter = filter});
      f.meter->CreateInt64Counter("c", {}).first->Add(inside ? in_span : kBg, 1, {});
      const MetricData* m = f.Find("c");
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(!m->points.at(0).exemplars.empty(), inside ? want_inside : want_outside);
      if (inside && want_inside) {
        // Shows that the exemplar points at the span found in the context passed to Add.
        EXPECT_EQ(m->points.at(0).exemplars[0].span_id, sc.span_id);
      }
    }
  }
}

// Recording from several threads loses nothing while collections run beside it.
TEST(MetricsTest, ConcurrentRecordingLosesNoUpdate) {
  Fixture f;
  auto counter = f.meter->CreateInt64Counter("c", {}).first;
  auto hist = f.meter->CreateFloat64Histogram("h", {}).first;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 2000;
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Eight threads share three values of "t", so several of them write to one series at the
        // same time, and all of them write to the single histogram series.
        counter->Add(kBg, 1, {Attr("t", int64_t{t % 3}), Attr("k", "v")});
        hist->Record(kBg, 1.0, {});
      }
    });
  }
  // The results are thrown away; these calls are here to run against the recording. As values are
  // cumulative, an early collection takes nothing from the final totals.
  for (int i = 0; i < 20; ++i) {
    (void)f.reader->Collect();
  }
  // Destroying a jthread joins it, so every add is done before the totals are read. Both must come
  // to 8 * 2000 = 16000.
  threads.clear();
  int64_t total = 0;
  for (const auto& p : f.Find("c")->points) {
    total += std::get<int64_t>(p.value);
  }
  EXPECT_EQ(total, kThreads * kPerThread);
  EXPECT_EQ(f.Find("h")->histograms.at(0).count, uint64_t{kThreads * kPerThread});
}

// Counts exports and tells when it is shut down.
class NotingExporter final : public MetricExporter {
 public:
  Error Export(const Context&, const ResourceMetrics&) override {
    ++exports;
    return {};
  }
  Error Shutdown(const Context&) override {
    // Setting a promise twice throws, so only the first Shutdown sets it.
    if (!shut_down.exchange(true)) {
      done.set_value();
    }
    return {};
  }
  std::atomic<int> exports{0};
  std::atomic<bool> shut_down{false};
  std::promise<void> done;
};

// The last reference to a provider may go while its periodic reader collects, on the test's
// thread or on the reader's own (from code the collection calls): the provider and its reader
// end either way, and the reader's exporter is shut down.
TEST(MetricsTest, ProviderReleasedWhileItsPeriodicReaderCollects) {
  // The waits below have no time limit of their own, so the whole body runs under this helper.
  velmora::testing::RunOrAbortOnDeadlock("providers released during collections", [] {
    for (bool on_reader_thread : {false, true}) {
      SCOPED_TRACE(on_reader_thread ? "released on the reader's thread" : "released elsewhere");
      auto exporter = std::make_shared<NotingExporter>();
      // A one-millisecond interval brings the first collection on almost at once.
      std::shared_ptr<SdkMeterProvider> provider = NewSdkMeterProvider(
          {.readers = {NewPeriodicReader(exporter, {.interval = std::chrono::milliseconds(1)})}});
      // Watches the provider without keeping it alive.
      std::weak_ptr<SdkMeterProvider> weak = provider;
      auto meter = provider->GetMeter("velmora", "");
      auto gauge = meter->CreateInt64ObservableGauge("g", {}).first;
      // Only the first collection takes part in the release; later ones, if they come, just
      // observe.
      std::atomic<bool> first{true};
      std::promise<void> entered;
      auto reg = meter->RegisterCallback(
          [&](const Context&, Observer& o) {
            if (first.exchange(false)) {
              if (on_reader_thread) {
                // Drops the test's reference from inside the collection, so the provider can end
                // on the very thread that its reader runs on.
                provider.reset();
              } else {
                // Tells the test's thread that a collection is under way, then holds that
                // collection open until the other reference has gone.
                entered.set_value();
                // A collection that held the provider would now hold its last reference.
                while (weak.use_count() > 1) {
                  std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
              }
            }
            o.ObserveInt64(*gauge, 1, {});
            return Error();
          },
          {gauge});
      ASSERT_FALSE(reg.second);
      if (!on_reader_thread) {
        // Without this wait the provider could be released before a collection had begun, and the
        // case would test nothing.
        entered.get_future().wait();
        provider.reset();
      }
      // The callback refers to locals of this loop, so the round must not end while the reader
      // could still call it.
      exporter->done.get_future().wait();
      EXPECT_TRUE(weak.expired());
      // The provider went away during the first collection, and an export is still expected.
      EXPECT_GE(exporter->exports.load(), 1);
    }
  });
}

}  // namespace
}  // namespace velmora::platform::otel
