// Rule auto-generation of a realistic five-rule pod policy: every rule gets a controller rule and
// a CronJob rule. The service keeps what it derived, so asking again for the same policy is the
// common case; the uncached run is the cost of a policy seen for the first time.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "pkg/autogen/autogen.h"
#include "pkg/autogen/v1/autogen.h"

namespace {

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

void BM_ComputeRules(benchmark::State& state) {
  auto policy =
      velmora::platform::jsonform::Parse<velmora::api::velmora::v1::ClusterPolicy>(kPolicy);
  if (!policy) {
    state.SkipWithError(policy.error().message().c_str());
    return;
  }
  const velmora::pkg::autogen::Autogen& autogen = velmora::pkg::autogen::Default();
  size_t rules = 0;
  for (auto _ : state) {
    rules = autogen.ComputeRules(*policy, "").size();
    benchmark::DoNotOptimize(rules);
  }
  state.counters["rules"] = static_cast<double>(rules);
}
BENCHMARK(BM_ComputeRules)->Unit(benchmark::kMicrosecond);

void BM_ComputeRulesUncached(benchmark::State& state) {
  auto policy =
      velmora::platform::jsonform::Parse<velmora::api::velmora::v1::ClusterPolicy>(kPolicy);
  if (!policy) {
    state.SkipWithError(policy.error().message().c_str());
    return;
  }
  size_t rules = 0;
  for (auto _ : state) {
    rules = velmora::pkg::autogen::v1::computeRules(*policy, "").size();
    benchmark::DoNotOptimize(rules);
  }
  state.counters["rules"] = static_cast<double>(rules);
}
BENCHMARK(BM_ComputeRulesUncached)->Unit(benchmark::kMicrosecond);

}  // namespace
