// Query language throughput: compile only, evaluate only (precompiled) and both, over the public
// benchmark expressions and over policy-style queries on a ~20 KB admission request. Names are
// "<measure>/<suite>/<case>" so that bench/jmespath_compare.sh can match them. With
// JMESPATH_BENCH_RESULTS=<file> in the environment it measures nothing and writes each case's
// result to the file instead, as one JSON object keyed by "<suite>/<case>" (a failure as
// {"error": message}), for the script to compare with the other engines' results.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "jmespath/jmespath.h"

namespace {

using velmora::jmespath::Compile;
using velmora::jmespath::JMESPath;
using velmora::jmespath::ParseJSON;
using velmora::jmespath::Value;

struct Case {
  std::string suite;
  std::string name;
  std::string expression;
  Value data;
  bool parse_only = false;
};

std::string Slug(std::string text) {
  for (char& c : text) {
    if (c == ' ' || c == '/') {
      c = '_';
    }
  }
  return text;
}

// The data keeps its members' order, as the other engines read it.
Value ToValue(const nlohmann::ordered_json& j) { return ParseJSON(j.dump()).value_or(Value()); }

std::vector<Case> LoadCases() {
  std::vector<Case> cases;
  if (std::ifstream in(JMESPATH_BENCHMARKS_JSON); in) {
    for (const auto& suite : nlohmann::ordered_json::parse(in)) {
      const Value given = ToValue(suite["given"]);
      for (const auto& c : suite["cases"]) {
        cases.push_back(Case{"suite", Slug(c.value("comment", c["expression"].get<std::string>())),
                             c["expression"], given, c["bench"] == "parse"});
      }
    }
  } else {
    std::fprintf(stderr, "benchmarks.json not found at %s; running the policy cases only\n",
                 JMESPATH_BENCHMARKS_JSON);
  }
  std::ifstream in(JMESPATH_POLICY_CASES_JSON);
  const nlohmann::ordered_json policy = nlohmann::ordered_json::parse(in);
  const Value given = ToValue(policy["given"]);
  for (const auto& c : policy["cases"]) {
    const Value data =
        c.contains("data") ? ToValue(policy["datasets"][c["data"].get<std::string>()]) : given;
    cases.push_back(Case{"policy", Slug(c["name"]), c["expression"], data});
  }
  return cases;
}

void BM_Compile(benchmark::State& state, const Case* c) {
  for (auto _ : state) {
    auto q = Compile(c->expression);
    benchmark::DoNotOptimize(q);
  }
}

void BM_Eval(benchmark::State& state, const Case* c) {
  const JMESPath q = *Compile(c->expression);
  for (auto _ : state) {
    auto r = q.Search(c->data);
    benchmark::DoNotOptimize(r);
  }
}

void BM_Both(benchmark::State& state, const Case* c) {
  for (auto _ : state) {
    auto q = Compile(c->expression);
    auto r = q->Search(c->data);
    benchmark::DoNotOptimize(r);
  }
}

// One compiled query shared by all threads: there are no locks, so it should scale.
void BM_EvalShared(benchmark::State& state, const JMESPath* q, const Value* data) {
  for (auto _ : state) {
    auto r = q->Search(*data);
    benchmark::DoNotOptimize(r);
  }
}

void BM_LargeFilter(benchmark::State& state) {
  static const Value data = [] {
    std::string text = "[";
    for (int i = 0; i < 100000; ++i) {
      text += (i ? ",{\"a\":" : "{\"a\":") + std::to_string(i % 10) + "}";
    }
    return ParseJSON(text + "]").value();
  }();
  const JMESPath q = *Compile("[?a > `5`]");
  for (auto _ : state) {
    auto r = q.Search(data);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}

// The fastest repetition is the figure least disturbed by other work on the machine.
double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

nlohmann::json ResultsOf(const std::vector<Case>& cases) {
  nlohmann::json out = nlohmann::json::object();
  for (const Case& c : cases) {
    auto result = velmora::jmespath::Search(c.expression, c.data);
    auto text = result ? velmora::jmespath::ToJSON(*result)
                       : velmora::Result<std::string>(std::unexpected(result.error()));
    out[c.suite + "/" + c.name] =
        text ? nlohmann::json::parse(*text) : nlohmann::json{{"error", text.error().message()}};
  }
  return out;
}

// Run as a benchmark, after every static object of the library is made.
void BM_WriteResults(benchmark::State& state, const std::vector<Case>* cases, const char* path) {
  for (auto _ : state) {
  }
  std::ofstream(path) << ResultsOf(*cases).dump() << "\n";
  std::exit(0);
}

const bool kRegistered = [] {
  static const std::vector<Case> cases = LoadCases();
  if (const char* path = std::getenv("JMESPATH_BENCH_RESULTS"); path != nullptr && *path != 0) {
    benchmark::RegisterBenchmark("results", BM_WriteResults, &cases, path)->Iterations(1);
    return true;
  }
  for (const Case& c : cases) {
    const std::string id = c.suite + "/" + c.name;
    benchmark::RegisterBenchmark(("compile/" + id).c_str(), BM_Compile, &c)
        ->ComputeStatistics("min", Min);
    // Other engines are compared on evaluating every case, the parse cases included.
    benchmark::RegisterBenchmark(("eval/" + id).c_str(), BM_Eval, &c)
        ->ComputeStatistics("min", Min);
    if (c.parse_only) {
      continue;
    }
    benchmark::RegisterBenchmark(("both/" + id).c_str(), BM_Both, &c)
        ->ComputeStatistics("min", Min);
  }
  static const JMESPath shared =
      *Compile("request.object.spec.containers[?securityContext.privileged == `true`].name");
  for (const Case& c : cases) {
    if (c.suite == "policy") {
      benchmark::RegisterBenchmark("eval_shared/policy/privileged_names", BM_EvalShared, &shared,
                                   &c.data)
          ->ThreadRange(1, 4)
          ->UseRealTime();
      break;
    }
  }
  benchmark::RegisterBenchmark("eval/large/filter_100k", BM_LargeFilter);
  return true;
}();

}  // namespace
