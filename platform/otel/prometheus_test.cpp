/*
 * Checks the Prometheus writer and registry with data recorded through SDK meters rather than
 * hand-built structures. Sample supplies the metrics for both the exact text comparison and the
 * round trip through the Python client's parser. The other tests build their own data to cover
 * colliding label names, the piece size of a very large scrape, a sink that stops, and exporters
 * that follow one another in a registry.
 */
#include "platform/otel/prometheus.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace velmora::platform::otel {
namespace {

const Context kBg = Context::Background();

// Covers a counter that gains "_total", one that already has it, a gauge and a histogram.
// Backslashes, quotes and newlines in the texts exercise both escaping functions, so a change here
// must be matched in the expected text and in the parser test.
ResourceMetrics Sample() {
  auto reader = NewManualReader();
  auto provider = NewSdkMeterProvider({.readers = {reader}});
  auto meter = provider->GetMeter("velmora", "");
  meter->CreateInt64Counter("velmora_client_queries", {"client \\ queries\nsent", ""})
      .first->Add(kBg, 1,
                  {Attr("resource_namespace", "velmora"), Attr("operation", "get"),
                   Attr("client_type", "kubeclient"), Attr("resource_kind", "Lease")});
  meter->CreateInt64Counter("velmora_policy_rule_info_total", {"already total", ""})
      .first->Add(kBg, 2, {Attr("http.method", "a\"b\\c\nd")});
  meter->CreateInt64Gauge("velmora_info", {"Velmora version information", ""})
      .first->Record(kBg, 1, {Attr("version", "v1"), Attr("ready", true)});
  auto hist = meter->CreateFloat64Histogram("velmora_duration_seconds", {"durations", ""}).first;
  // 0.25 lands in the bucket up to 5 and 3000 in the one up to 5000, giving a sum of 3000.25 and a
  // count of 2.
  hist->Record(kBg, 0.25, {Attr("ok", true)});
  hist->Record(kBg, 3000, {Attr("ok", true)});
  return *reader->Collect();
}

TEST(PrometheusTest, TextExposition) {
  const std::string text = EncodePrometheusText({Sample()});
  // Labels appear in name order, not in the order they were recorded, and "le" follows them all.
  // The cumulative bucket count is 1 from "5" onwards and 2 from "5000" onwards.
  const std::string want =
      "# HELP velmora_client_queries_total client \\\\ queries\\nsent\n"
      "# TYPE velmora_client_queries_total counter\n"
      "velmora_client_queries_total{client_type=\"kubeclient\",operation=\"get\","
      "resource_kind=\"Lease\",resource_namespace=\"velmora\"} 1\n"
      "# HELP velmora_duration_seconds durations\n"
      "# TYPE velmora_duration_seconds histogram\n"
      "velmora_duration_seconds_bucket{ok=\"true\",le=\"0\"} 0\n"
      "velmora_duration_seconds_bucket{ok=\"true\",le=\"5\"} 1\n"
      "velmora_duration_seconds_bucket{ok=\"true\",le=\"10\"} 1\n"
      "velmora_duration_seconds_bucket{ok=\"true\",le=\"25\"} 1\n"
      "velmora_duration_seconds_bucket{ok=\"true\",le=\"50\"} 1\n"
      "velmora_duration_seconds_bucket{ok=\"true\",le=\"75\"} 1\n"
      "velmora_duration_seconds_bucket{ok=\"true\",le=\"100\"} 1\n"
      "velmora_duration_seconds_bucket{ok=\"true\",le=\"250\"} 1\n"
      "velmora_duration_seconds_bucket{ok=\"true\",le=\"500\"} 1\n"
      "velmora_duration_seconds_bucket{ok=\"true\",le=\"750\"} 1\n"
      "velmora_duration_seconds_bucket{ok=\"true\",le=\"1000\"} 1\n"
      "velmora_duration_seconds_bucket{ok=\"true\",le=\"2500\"} 1\n"
      "velmora_duration_seconds_bucket{ok=\"true\",le=\"5000\"} 2\n"
      "velmora_duration_seconds_bucket{ok=\"true\",le=\"7500\"} 2\n"
      "velmora_duration_seconds_bucket{ok=\"true\",le=\"10000\"} 2\n"
      "velmora_duration_seconds_bucket{ok=\"true\",le=\"+Inf\"} 2\n"
      "velmora_duration_seconds_sum{ok=\"true\"} 3000.25\n"
      "velmora_duration_seconds_count{ok=\"true\"} 2\n"
      "# HELP velmora_info Velmora version information\n"
      "# TYPE velmora_info gauge\n"
      "velmora_info{ready=\"true\",version=\"v1\"} 1\n"
      "# HELP velmora_policy_rule_info_total already total\n"
      "# TYPE velmora_policy_rule_info_total counter\n"
      "velmora_policy_rule_info_total{http_method=\"a\\\"b\\\\c\\nd\"} 2\n";
  EXPECT_EQ(text, want);
}

// The text must be what Prometheus' own parser (the Python client's) reads back.
// Keys that become one label name keep every value, joined with ";" in the order of the keys.
TEST(PrometheusTest, CollidingLabelNamesKeepEveryValue) {
  auto reader = NewManualReader();
  auto provider = NewSdkMeterProvider({.readers = {reader}});
  auto meter = provider->GetMeter("velmora", "");
  // The three keys all become a_b. Their values come out by original key, "-" before "." before
  // "_", although they are recorded in another order.
  meter->CreateInt64Counter("collide", {})
      .first->Add(
          kBg, 1,
          {Attr("a_b", "underscore"), Attr("a.b", "dot"), Attr("a-b", "dash"), Attr("c", "x")});
  auto hist = meter->CreateFloat64Histogram("collide_seconds", {}).first;
  hist->Record(kBg, 1, {Attr("k.1", "one"), Attr("k_1", "two")});
  const std::string text = EncodePrometheusText({*reader->Collect()});
  EXPECT_NE(text.find("collide_total{a_b=\"dash;dot;underscore\",c=\"x\"} 1\n"), std::string::npos)
      << text;
  // Joined values must also survive in bucket lines, where the label text is cut open to append
  // "le".
  EXPECT_NE(text.find("collide_seconds_bucket{k_1=\"one;two\",le=\"+Inf\"} 1\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("collide_seconds_count{k_1=\"one;two\"} 1\n"), std::string::npos) << text;
}

// The peak resident size of the process so far, in KiB.
long PeakKiB() {
  // VmHWM is the kernel's high-water mark, which does not drop when memory is freed, so a
  // difference between two readings shows only growth beyond the earlier peak.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) {
      // Dropping the six characters of "VmHWM:" leaves padding, which stol skips, and a unit, at
      // which it stops.
      return std::stol(line.substr(6));
    }
  }
  // Without that entry the figure is 0; it is only printed and no expectation depends on it.
  return 0;
}

// A scrape far larger than its data (every bucket line repeats the series' labels) reaches the
// sink in pieces no larger than one series' labels, and keeps the series cap of the stream: the
// text is never held whole. The figures go to the test's output.
TEST(PrometheusTest, AHugeScrapeIsWrittenInPiecesWithinTheSeriesCap) {
  constexpr size_t kValue = 8000;
  auto reader = NewManualReader();
  auto provider = NewSdkMeterProvider({.readers = {reader}});
  auto hist = provider->GetMeter("velmora", "")->CreateFloat64Histogram("wide_seconds", {}).first;
  for (int i = 0; i < 2100; ++i) {
    // The index in front makes each value distinct, so 2100 recordings exceed the stream's cap and
    // the last 100 share the overflow series.
    hist->Record(kBg, 1, {Attr("id", std::to_string(i) + std::string(kValue, 'v'))});
  }
  std::vector<ResourceMetrics> data;
  data.push_back(*reader->Collect());
  // Read after collection, so the growth covers the writing and not the building of the data.
  const long before = PeakKiB();
  size_t total = 0;
  size_t largest = 0;
  size_t series = 0;
  ASSERT_TRUE(WritePrometheusText(data, [&](std::string_view piece) {
    total += piece.size();
    largest = std::max(largest, piece.size());
    // The writer passes the suffix as a piece of its own, and each histogram series has one
    // "_count" line, so this counts series. Joining pieces in the writer would break it.
    series += piece == "_count";
    return true;
  }));
  const long grown = PeakKiB() - before;
  std::cout << "figure: exposition of " << total / (1 << 20) << " MiB, largest piece " << largest
            << " bytes, peak resident size grew by " << grown / 1024 << " MiB\n";
  // Each series has 16 bucket lines plus sum and count, so 2000 series of 8000-byte values give at
  // least 288,000,000 bytes, about 274 MiB.
  EXPECT_GT(total, size_t{250} << 20);
  // The largest piece is one label text; the 100 spare bytes cover the index, the label name and
  // the punctuation.
  EXPECT_LT(largest, kValue + 100);
  // The stream's cap: 2000 series and the overflow series.
  EXPECT_EQ(series, 2001u);
  // A sink that stops ends the writing.
  size_t pieces = 0;
  // The sink accepts nine pieces and refuses the tenth. A total of exactly 10 proves that nothing
  // is offered after a refusal.
  EXPECT_FALSE(WritePrometheusText(data, [&](std::string_view) { return ++pieces < 10; }));
  EXPECT_EQ(pieces, 10u);
}

TEST(PrometheusTest, PythonClientParserAcceptsTheText) {
  // Needs both the interpreter and the module; the trial import exits non-zero when the module is
  // missing, and the test is then skipped, not failed.
  if (!std::filesystem::exists("/usr/bin/python3") ||
      std::system("/usr/bin/python3 -c 'import prometheus_client.parser' 2>/dev/null") != 0) {
    GTEST_SKIP() << "python3-prometheus-client is not installed (scripts/install-deps)";
  }
  const auto dir = std::filesystem::temp_directory_path();
  // The process id keeps test processes that run at the same time from sharing files.
  const auto text_path = dir / ("velmora-prom-" + std::to_string(::getpid()) + ".txt");
  const auto out_path = dir / ("velmora-prom-" + std::to_string(::getpid()) + ".out");
  // The temporary stream closes at the end of this statement, so the text is on disk before Python
  // opens it.
  std::ofstream(text_path) << EncodePrometheusText({Sample()});
  // Prints one line per parsed sample with its labels sorted, and sends errors to the same file so
  // that a failed parse shows up in the assertion message.
  const std::string cmd =
      "/usr/bin/python3 -c 'import sys\n"
      "from prometheus_client.parser import text_string_to_metric_families as parse\n"
      "for f in parse(open(sys.argv[1]).read()):\n"
      "  for s in f.samples:\n"
      "    print(f.type, s.name, sorted(s.labels.items()), s.value)\n' " +
      text_path.string() + " > " + out_path.string() + " 2>&1";
  const int status = std::system(cmd.c_str());
  std::stringstream out;
  out << std::ifstream(out_path).rdbuf();
  // The output is already in memory, so both files are removed before any assertion can leave the
  // test.
  std::filesystem::remove(text_path);
  std::filesystem::remove(out_path);
  ASSERT_EQ(status, 0) << out.str();
  EXPECT_NE(out.str().find("counter velmora_client_queries_total [('client_type', 'kubeclient'), "
                           "('operation', 'get'), ('resource_kind', 'Lease'), "
                           "('resource_namespace', 'velmora')] 1.0"),
            std::string::npos)
      << out.str();
  // Sorting puts "le" before "ok" here, although the exposition writes it last.
  EXPECT_NE(out.str().find("histogram velmora_duration_seconds_bucket [('le', '+Inf'), "
                           "('ok', 'true')] 2.0"),
            std::string::npos)
      << out.str();
}

TEST(PrometheusTest, RegistryReplacesTheOldReaderInsteadOfAddingOne) {
  auto registry = NewPrometheusRegistry();
  std::vector<std::shared_ptr<SdkMeterProvider>> providers;
  for (int i = 0; i < 3; ++i) {
    if (!providers.empty()) {
      // An Error that tests true means failure, so ASSERT_FALSE demands a successful shutdown.
      ASSERT_FALSE(providers.back()->Shutdown(kBg));
    }
    // Each round registers a new exporter under the same name, after the previous provider has
    // withdrawn its own.
    providers.push_back(NewSdkMeterProvider({.readers = {NewPrometheusExporter(*registry)}}));
    providers.back()->GetMeter("velmora", "")->CreateInt64Counter("c", {}).first->Add(kBg, 1, {});
  }
  // A single sample of 1 shows that only the newest provider is scraped: three readers would give
  // three samples. The empty description leaves a space after the name, and no attributes means no
  // braces.
  EXPECT_EQ(registry->Gather(), "# HELP c_total \n# TYPE c_total counter\nc_total 1\n");
  ASSERT_FALSE(providers.back()->Shutdown(kBg));
  // With the last reader withdrawn there are no families, so not even header lines remain.
  EXPECT_EQ(registry->Gather(), "");
}

}  // namespace
}  // namespace velmora::platform::otel
