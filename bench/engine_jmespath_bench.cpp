// Library functions called through the query service with precompiled queries. The glob runs
// show that the matcher's cost grows with the text, not with the number of stars; the standard
// length() is the yardstick for the cost of a plain call.
#include <benchmark/benchmark.h>

#include <string>

#include "jmespath/json.h"
#include "pkg/config/configuration.h"
#include "pkg/engine/jmespath/jmespath.h"
#include "pkg/tls/certs.h"
#include "pkg/tls/keys.h"

namespace jp = velmora::jmespath;
namespace ej = velmora::pkg::engine::jmespath;

namespace {

std::shared_ptr<ej::Interface> Service() {
  static const auto service = ej::New(velmora::pkg::config::NewDefaultConfiguration(true));
  return service;
}

void Run(benchmark::State& state, const std::string& expression, const jp::Value& data) {
  auto query = Service()->Query(expression);
  if (!query) {
    state.SkipWithError(query.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    auto result = (*query)->Search(data);
    benchmark::DoNotOptimize(result);
  }
}

jp::Value Data(std::string text) {
  jp::ObjectBuilder b;
  b.Set("text", jp::Value(std::move(text)));
  return std::move(b).Build();
}

void BM_Length(benchmark::State& state) { Run(state, "length(text)", Data("nginx:1.25")); }
BENCHMARK(BM_Length);

// Compiles the pattern on every call, as the function does.
void BM_RegexMatch(benchmark::State& state) {
  Run(state, "regex_match('^[a-z0-9.-]+/[a-z0-9/-]+:v[0-9]+$', text)",
      Data("registry.example.com/team/app:v12"));
}
BENCHMARK(BM_RegexMatch);

// regex_match over 10 000 strings: one query, one call per element.
void BM_RegexMatch10k(benchmark::State& state) {
  jp::Array items;
  for (int i = 0; i < 10000; ++i) {
    items.emplace_back("app-" + std::to_string(i));
  }
  jp::ObjectBuilder b;
  b.Set("items", jp::Value(std::move(items)));
  Run(state, "items[?regex_match('^app-[0-9]*7$', @)] | length(@)", std::move(b).Build());
}
BENCHMARK(BM_RegexMatch10k)->Unit(benchmark::kMillisecond);

// Five stars over a text of the given size that almost matches: the worst case of a
// backtracking matcher, linear here.
void BM_PatternMatchFiveStars(benchmark::State& state) {
  Run(state, "pattern_match('*a*a*a*a*b', text)",
      Data(std::string(static_cast<size_t>(state.range(0)), 'a')));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PatternMatchFiveStars)->Arg(1 << 10)->Arg(10 << 10)->Arg(100 << 10);

void BM_ToUpper(benchmark::State& state) {
  Run(state, "to_upper(text)", Data("h\u00e9llo w\u00f6rld, \u03c3\u03bf\u03c6\u03af\u03b1"));
}
BENCHMARK(BM_ToUpper);

// sum over 1 000 quantity texts: every step reads the running total again.
void BM_SumQuantities(benchmark::State& state) {
  jp::Array items;
  for (int i = 0; i < 1000; ++i) {
    items.emplace_back(i % 2 ? "512Mi" : "250m");
  }
  jp::ObjectBuilder b;
  b.Set("items", jp::Value(std::move(items)));
  Run(state, "sum(items)", std::move(b).Build());
}
BENCHMARK(BM_SumQuantities)->Unit(benchmark::kMicrosecond);

void BM_AddQuantities(benchmark::State& state) { Run(state, "add('1Gi', '512Mi')", jp::Value()); }
BENCHMARK(BM_AddQuantities);

void BM_DivideQuantity(benchmark::State& state) { Run(state, "divide('5M', `3`)", jp::Value()); }
BENCHMARK(BM_DivideQuantity);

void BM_AddDurations(benchmark::State& state) { Run(state, "add('1h', '30m0s')", jp::Value()); }
BENCHMARK(BM_AddDurations);

void BM_TimeParseLayout(benchmark::State& state) {
  Run(state, "time_parse('Mon Jan _2 15:04:05 MST 2006', text)",
      Data("Thu Oct  5 08:00:00 UTC 2023"));
}
BENCHMARK(BM_TimeParseLayout);

void BM_TimeAdd(benchmark::State& state) {
  Run(state, "time_add(text, '90m')", Data("2023-01-01T00:00:00+02:00"));
}
BENCHMARK(BM_TimeAdd);

void BM_SemverCompareRange(benchmark::State& state) {
  Run(state, "semver_compare(text, '<1.0.0 || >=1.2.0 <1.3.0 || 2.x')", Data("1.2.7"));
}
BENCHMARK(BM_SemverCompareRange);

// A 2 KB document of the kind policies carry in config maps.
void BM_ParseYAML2K(benchmark::State& state) {
  std::string doc = "metadata:\n  name: app\n  labels: &labels {app: web, tier: front}\nitems:\n";
  while (doc.size() < 2048) {
    doc += "  - {name: item-" + std::to_string(doc.size()) + ", enabled: yes, limit: 512Mi}\n";
  }
  Run(state, "parse_yaml(text)", Data(doc));
}
BENCHMARK(BM_ParseYAML2K);

void BM_Sha256_4K(benchmark::State& state) {
  Run(state, "sha256(text)", Data(std::string(4096, 'x')));
  state.SetBytesProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_Sha256_4K);

// A self-signed 2048-bit RSA authority.
void BM_X509Decode(benchmark::State& state) {
  auto ca =
      velmora::pkg::tls::generateCA(velmora::pkg::tls::PrivateKey(), std::chrono::hours(24), "RSA");
  if (!ca) {
    state.SkipWithError(ca.error().message().c_str());
    return;
  }
  Run(state, "x509_decode(text)", Data(velmora::pkg::tls::certificateToPem({ca->cert})));
}
BENCHMARK(BM_X509Decode);

void BM_NewService(benchmark::State& state) {
  const auto config = velmora::pkg::config::NewDefaultConfiguration(true);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ej::New(config));
  }
}
BENCHMARK(BM_NewService);

}  // namespace
