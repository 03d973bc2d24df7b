// Recording costs of the metrics SDK: a counter add with attributes (target: under 100 ns
// uncontended, no allocation once the set is known) and the manager's client-query recording,
// which builds its attribute list. Each benchmark reports the heap allocations per iteration of
// the thread that ran it ("allocs").
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>

#include "pkg/metrics/manager.h"
#include "platform/otel/sdk_metrics.h"

namespace {
thread_local uint64_t allocations = 0;
}  // namespace

// The replacements pair operator new with free, which the compiler cannot see through.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// Counts the allocations of the benchmark loop it encloses.
class AllocationCount {
 public:
  explicit AllocationCount(benchmark::State& state) : state_(state), start_(allocations) {}
  ~AllocationCount() {
    state_.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations - start_),
                                                   benchmark::Counter::kAvgIterations);
  }

 private:
  benchmark::State& state_;
  const uint64_t start_;
};

namespace otel = velmora::platform::otel;
namespace metrics = velmora::pkg::metrics;
const velmora::Context kBg = velmora::Context::Background();

struct Setup {
  std::shared_ptr<otel::ManualReader> reader = otel::NewManualReader();
  std::shared_ptr<otel::SdkMeterProvider> provider =
      otel::NewSdkMeterProvider({.readers = {reader}});
  std::shared_ptr<otel::Int64Counter> counter =
      provider->GetMeter("velmora", "")->CreateInt64Counter("velmora_client_queries", {}).first;
  const otel::Attributes attrs = {
      otel::Attr("operation", "get"), otel::Attr("client_type", "kubeclient"),
      otel::Attr("resource_kind", "Lease"), otel::Attr("resource_namespace", "velmora")};
};

Setup& Shared() {
  static auto* setup = new Setup();
  return *setup;
}

void BM_CounterAddWithAttributes(benchmark::State& state) {
  Setup& s = Shared();
  AllocationCount count(state);
  for (auto _ : state) {
    s.counter->Add(kBg, 1, s.attrs);
  }
}
BENCHMARK(BM_CounterAddWithAttributes);

// Four sets in turn: no set is the one recorded just before, so each add hashes its set and
// probes the table.
void BM_CounterAddAlternatingSets(benchmark::State& state) {
  Setup& s = Shared();
  std::vector<otel::Attributes> sets;
  for (const char* ns : {"velmora", "default", "kube-system", "team-a"}) {
    otel::Attributes attrs = s.attrs;
    attrs.back() = otel::Attr("resource_namespace", ns);
    sets.push_back(std::move(attrs));
  }
  size_t i = 0;
  AllocationCount count(state);
  for (auto _ : state) {
    s.counter->Add(kBg, 1, sets[i++ & 3]);
  }
}
BENCHMARK(BM_CounterAddAlternatingSets);

void BM_CounterAddWithoutAttributes(benchmark::State& state) {
  Setup& s = Shared();
  const otel::Attributes none;
  AllocationCount count(state);
  for (auto _ : state) {
    s.counter->Add(kBg, 1, none);
  }
}
BENCHMARK(BM_CounterAddWithoutAttributes);
BENCHMARK(BM_CounterAddWithAttributes)->Threads(8)->UseRealTime();

void BM_RecordClientQueries(benchmark::State& state) {
  static auto manager = [] {
    auto m =
        metrics::NewMetricsConfigManager(velmora::pkg::logging::WithName("metrics"),
                                         velmora::pkg::config::NewDefaultMetricsConfiguration());
    (void)m->InitializeMetrics(*Shared().provider);
    return m;
  }();
  AllocationCount count(state);
  for (auto _ : state) {
    manager->RecordClientQueries(kBg, "get", "kubeclient", "Lease", "velmora");
  }
}
BENCHMARK(BM_RecordClientQueries);

}  // namespace
