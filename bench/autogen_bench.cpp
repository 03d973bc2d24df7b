// Rule auto-generation of a realistic five-rule pod policy: every rule gets a controller rule and
// a CronJob rule. Then the documents near the API server's size limit: a ConfigMap of 100,000
// keys read by the order-keeping reader, and a policy whose pattern has 50,000 keys read,
// auto-generated and written; each step must stay linear or n log n in the document's size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "pkg/autogen/autogen.h"
#include "pkg/autogen/v1/autogen.h"
#include "platform/base/json_reader.h"

namespace {

// The five rules cover a pattern whose message refers back into it, an anyPattern, a deny with
// conditions, a foreach and a strategic merge patch. The j delimiter is required: the text holds a
// closing parenthesis followed by a quote, as in "=(volumes)", which would end a raw string that
// has no delimiter.
constexpr const char* kPolicy =
    R"j({"metadata":{"name":"pod-security"},"spec":{"rules":[)j"
    R"j({"name":"run-as-non-root","match":{"any":[{"resources":{"kinds":["Pod"]}}]},"validate":)j"
    R"j({"message":"bad $(./../pattern/spec/containers/0/securityContext)","pattern":{"spec":)j"
    R"j({"containers":[{"securityContext":{"runAsNonRoot":true}}]}}}},)j"
    R"j({"name":"host-path","match":{"any":[{"resources":{"kinds":["Pod"]}}]},"validate":)j"
    R"j({"anyPattern":[{"spec":{"=(volumes)":[{"X(hostPath)":"null"}]}},{"spec":{"volumes":)j"
    R"j(null}}]}},)j"
    R"j({"name":"deny-tier","match":{"any":[{"resources":{"kinds":["Pod"]}}]},"validate":)j"
    R"j({"deny":{"conditions":{"any":[{"key":"{{ request.object.metadata.labels.tier }}",)j"
    R"j("operator":"Equals","value":"privileged"}]}}}},)j"
    R"j({"name":"registry","match":{"any":[{"resources":{"kinds":["Pod"]}}]},"validate":)j"
    R"j({"foreach":[{"list":"request.object.spec.containers","deny":{"conditions":{"all":[)j"
    R"j({"key":"{{ element.image }}","operator":"NotEquals","value":"registry.acme/*"}]}}}]}},)j"
    R"j({"name":"add-team","match":{"any":[{"resources":{"kinds":["Pod"]}}]},"mutate":)j"
    R"j({"patchStrategicMerge":{"metadata":{"labels":{"team":"a"}}}}}]}})j";

// The service as the process uses it.
void BM_ComputeRules(benchmark::State& state) {
  auto policy =
      velmora::platform::jsonform::Parse<velmora::api::velmora::v1::ClusterPolicy>(kPolicy);
  // SkipWithError only marks the run as failed and does not leave the function, so the return is
  // needed before the policy is dereferenced.
  if (!policy) {
    state.SkipWithError(policy.error().message().c_str());
    return;
  }
  const velmora::pkg::autogen::Autogen& autogen = velmora::pkg::autogen::Default();
  size_t rules = 0;
  for (auto _ : state) {
    // The same policy object is passed each time. The count is declared outside the loop so that
    // the last result can be reported as a counter.
    rules = autogen.ComputeRules(*policy, "").size();
    benchmark::DoNotOptimize(rules);
  }
  state.counters["rules"] = static_cast<double>(rules);
}
BENCHMARK(BM_ComputeRules)->Unit(benchmark::kMicrosecond);

// Derives the rules of the policy read from the text on every iteration.
void DeriveRules(benchmark::State& state, std::string_view text) {
  // Parsed once, before timing starts: the loop measures derivation alone, and the cost of
  // decoding is left to BM_BigPolicyDecode.
  auto policy = velmora::platform::jsonform::Parse<velmora::api::velmora::v1::ClusterPolicy>(text);
  if (!policy) {
    state.SkipWithError(policy.error().message().c_str());
    return;
  }
  size_t rules = 0;
  for (auto _ : state) {
    // Calls the rule computation directly, without the Autogen object that BM_ComputeRules goes
    // through.
    rules = velmora::pkg::autogen::v1::computeRules(*policy, "").size();
    benchmark::DoNotOptimize(rules);
  }
  state.counters["rules"] = static_cast<double>(rules);
}

// Uses the same text as BM_ComputeRules, so the two figures show what going through the service
// changes.
void BM_ComputeRulesUncached(benchmark::State& state) { DeriveRules(state, kPolicy); }
BENCHMARK(BM_ComputeRulesUncached)->Unit(benchmark::kMicrosecond);

// {"k000000":"v000000",...}: about 17 bytes a key.
std::string ManyKeys(int n) {
  std::string out = "{";
  char buf[32];
  for (int i = 0; i < n; ++i) {
    // The comma goes before every entry but the first, so n = 0 gives {} and no trailing comma can
    // appear. With six-digit numbers an entry is 19 characters plus the comma, well inside the
    // buffer, and n entries make 20n + 1 bytes: 2,000,001 for 100,000 keys. Zero-padding makes the
    // keys distinct, equally long and already in sorted order.
    std::snprintf(buf, sizeof buf, "%s\"k%06d\":\"v%06d\"", i == 0 ? "" : ",", i, i);
    out += buf;
  }
  out += '}';
  return out;
}

void BM_ReadConfigMap100kKeys(benchmark::State& state) {
  // ManyKeys closes its own object, so the one brace added at the end closes the document.
  const std::string text =
      R"j({"apiVersion":"v1","kind":"ConfigMap","metadata":{"name":"big"},"data":)j" +
      ManyKeys(100000) + "}";
  for (auto _ : state) {
    auto doc = velmora::ParseOrderedJSON(text);
    if (!doc) {
      // After an error is reported inside the loop, the function must leave the loop itself, hence
      // the return.
      state.SkipWithError(doc.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(doc->size());
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadConfigMap100kKeys)->Unit(benchmark::kMillisecond);

std::string BigPatternPolicy() {
  // The tail closes, in order, metadata, pattern, validate and the rule, then the rules list, spec
  // and the document. A change in the nesting of the head needs the same change in the tail.
  return R"j({"metadata":{"name":"big"},"spec":{"rules":[{"name":"labels","match":{"any":[)j"
         R"j({"resources":{"kinds":["Pod"]}}]},"validate":{"message":"bad","pattern":)j"
         R"j({"metadata":{"labels":)j" +
         ManyKeys(50000) + "}}}}]}}";
}

void BM_BigPolicyDecode(benchmark::State& state) {
  const std::string text = BigPatternPolicy();
  for (auto _ : state) {
    // The policy is local to the iteration, so destroying its 50,000-key pattern is timed along
    // with decoding it.
    auto policy =
        velmora::platform::jsonform::Parse<velmora::api::velmora::v1::ClusterPolicy>(text);
    if (!policy) {
      state.SkipWithError(policy.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(policy->spec.rules.size());
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_BigPolicyDecode)->Unit(benchmark::kMillisecond);

// The temporary string lives until DeriveRules returns, so the string_view parameter stays valid
// throughout.
void BM_BigPolicyAutogen(benchmark::State& state) { DeriveRules(state, BigPatternPolicy()); }
BENCHMARK(BM_BigPolicyAutogen)->Unit(benchmark::kMillisecond);

void BM_BigPolicyEncode(benchmark::State& state) {
  // Decoded once ahead of the loop, so that only writing is timed.
  auto policy = velmora::platform::jsonform::Parse<velmora::api::velmora::v1::ClusterPolicy>(
      BigPatternPolicy());
  if (!policy) {
    state.SkipWithError(policy.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    auto text = velmora::platform::jsonform::Marshal(*policy);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_BigPolicyEncode)->Unit(benchmark::kMillisecond);

}  // namespace
