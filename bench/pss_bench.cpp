// Pods judged per second by every registered pod security check at its latest version, with and
// without field errors, on a typical pod, on a large one and on a pod that sets no security
// context (so fails the restricted checks that require one). "allocs/pod" counts the heap
// allocations of one pass over all checks (the global allocation functions below count them).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "pod-security-admission/api/pod.h"
#include "pod-security-admission/policy/check.h"
#include "pod-security-admission/policy/testdata.h"

namespace {
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

namespace api = velmora::pod_security_admission::api;
namespace policy = velmora::pod_security_admission::policy;

std::vector<policy::CheckPodFn> latestChecks() {
  std::vector<policy::CheckPodFn> fns;
  for (policy::CheckConstructor constructor : policy::versionedChecks()) {
    fns.push_back(constructor().versions.back().check_pod);
  }
  return fns;
}

api::Pod mustParse(const std::string& text) {
  auto pod = api::ParsePod(text);
  if (!pod) {
    std::abort();
  }
  return *pod;
}

void runChecks(benchmark::State& state, const api::Pod& pod, bool withFieldErrors) {
  const std::vector<policy::CheckPodFn> fns = latestChecks();
  const std::initializer_list<policy::Option> none = {};
  const std::initializer_list<policy::Option> errors = {policy::WithFieldErrors};
  const long before = allocations.load();
  for (auto _ : state) {
    for (policy::CheckPodFn fn : fns) {
      benchmark::DoNotOptimize(fn(&pod.metadata, pod.spec, withFieldErrors ? errors : none));
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["checks"] = static_cast<double>(fns.size());
  state.counters["allocs/pod"] =
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
}

void BM_TypicalPod(benchmark::State& state) {
  static const api::Pod pod = mustParse(policy::testdata::kTypicalPod);
  runChecks(state, pod, state.range(0) != 0);
}
BENCHMARK(BM_TypicalPod)->ArgName("fieldErrors")->Arg(0)->Arg(1);

void BM_LargePod(benchmark::State& state) {
  static const api::Pod pod = mustParse(policy::testdata::LargePod(100, 50, 50));
  runChecks(state, pod, state.range(0) != 0);
}
BENCHMARK(BM_LargePod)->ArgName("fieldErrors")->Arg(0)->Arg(1);

// The typical pod with every security context left out, as pods written without one are: it
// fails allowPrivilegeEscalation, capabilities_restricted, runAsNonRoot and
// seccompProfile_restricted, so this measures the cost of building denials.
api::Pod withoutSecurityContexts(api::Pod pod) {
  pod.spec.security_context.reset();
  for (auto& c : pod.spec.init_containers) {
    c.security_context.reset();
  }
  for (auto& c : pod.spec.containers) {
    c.security_context.reset();
  }
  return pod;
}

void BM_UnrestrictedPod(benchmark::State& state) {
  static const api::Pod pod = withoutSecurityContexts(mustParse(policy::testdata::kTypicalPod));
  runChecks(state, pod, state.range(0) != 0);
}
BENCHMARK(BM_UnrestrictedPod)->ArgName("fieldErrors")->Arg(0)->Arg(1);

}  // namespace
