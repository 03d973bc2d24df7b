// Recording costs of the metrics SDK: a counter add with attributes (target: under 100 ns
// uncontended) and the manager's client-query recording, which builds its attribute list.
#include <benchmark/benchmark.h>

#include "pkg/metrics/manager.h"
#include "platform/otel/sdk_metrics.h"

namespace {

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
  for (auto _ : state) {
    s.counter->Add(kBg, 1, s.attrs);
  }
}
BENCHMARK(BM_CounterAddWithAttributes);

void BM_CounterAddWithoutAttributes(benchmark::State& state) {
  Setup& s = Shared();
  const otel::Attributes none;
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
  for (auto _ : state) {
    manager->RecordClientQueries(kBg, "get", "kubeclient", "Lease", "velmora");
  }
}
BENCHMARK(BM_RecordClientQueries);

}  // namespace
