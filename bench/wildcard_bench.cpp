// Glob matching on hostile input: a pattern of many stars that never matches, against names of
// growing length. The time per byte must stay flat (linear matching).
#include <benchmark/benchmark.h>

#include <string>

#include "ext/wildcard/wildcard.h"

namespace {

void BM_MatchHostile(benchmark::State& state) {
  const std::string pattern = "*a*a*a*a*a*a*b";
  const std::string name(static_cast<size_t>(state.range(0)), 'a');
  for (auto _ : state) {
    benchmark::DoNotOptimize(velmora::ext::wildcard::Match(pattern, name));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MatchHostile)->RangeMultiplier(4)->Range(640, 40960)->Complexity();

void BM_MatchTypical(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(velmora::ext::wildcard::Match("kube-*", "kube-system"));
  }
}
BENCHMARK(BM_MatchTypical);

}  // namespace
