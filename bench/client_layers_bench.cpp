// What the observation layers add to a call: a Get on an in-process fake, bare and under the
// metrics and tracing layers (outside a span, as most calls are), recording into an SDK meter
// provider. Target: under 2 µs more than the bare client.
#include <benchmark/benchmark.h>

#include "pkg/clients/instrumented/layers.h"
#include "pkg/metrics/manager.h"
#include "platform/otel/sdk_metrics.h"

namespace {

namespace kube = velmora::platform::kube;
namespace instrumented = velmora::pkg::clients::instrumented;
using nlohmann::json;
using velmora::Context;
using velmora::Error;
using velmora::Result;

// Answers from memory, without network or locks: reads return a copy of one stored object, writes
// hand back their input and deletes report no error. What BM_GetBare measures is therefore little
// more than a call and a JSON copy, leaving the cost of the layers visible.
class Fake final : public kube::ResourceClient {
 public:
  const kube::ResourceDescriptor& Descriptor() const override { return descriptor_; }
  const std::string& Namespace() const override { return ns_; }
  Result<json> Get(const Context&, std::string_view, const kube::GetOptions&) override {
    return object_;
  }
  Result<json> List(const Context&, const kube::ListOptions&) override { return object_; }
  Result<json> Create(const Context&, const json& o, const kube::CreateOptions&) override {
    return o;
  }
  Result<json> Update(const Context&, const json& o, const kube::UpdateOptions&) override {
    return o;
  }
  Result<json> UpdateStatus(const Context&, const json& o, const kube::UpdateOptions&) override {
    return o;
  }
  Error Delete(const Context&, std::string_view, const kube::DeleteOptions&) override { return {}; }
  Error DeleteCollection(const Context&, const kube::DeleteOptions&,
                         const kube::ListOptions&) override {
    return {};
  }
  Result<json> Patch(const Context&, std::string_view, kube::PatchType, std::string_view,
                     const kube::PatchOptions&, std::string_view) override {
    return object_;
  }
  Result<json> Apply(const Context&, const json& o, const kube::ApplyOptions&) override {
    return o;
  }
  Result<std::shared_ptr<kube::WatchStream>> Watch(const Context&,
                                                   const kube::ListOptions&) override {
    // A successful result that holds a null stream; the benchmarks here call only Get.
    return std::shared_ptr<kube::WatchStream>();
  }

 private:
  kube::ResourceDescriptor descriptor_{"coordination.k8s.io", "v1", "leases", "Lease", true};
  std::string ns_ = "velmora";
  json object_ = {{"kind", "Lease"}, {"metadata", {{"name", "velmorapre-lock"}}}};
};

// Carries no span, and is shared by both benchmarks so that the context does not differ between
// them.
const Context kBg = Context::Background();

void BM_GetBare(benchmark::State& state) {
  auto client = std::make_shared<Fake>();
  for (auto _ : state) {
    benchmark::DoNotOptimize(client->Get(kBg, "velmorapre-lock", {}));
  }
}
BENCHMARK(BM_GetBare);

void BM_GetLayered(benchmark::State& state) {
  // The library may run this function several times while it settles on an iteration count; the
  // statics keep one provider and one manager across those runs. A manual reader collects only on
  // request, so no periodic export disturbs the timing.
  static auto provider = velmora::platform::otel::NewSdkMeterProvider(
      {.readers = {velmora::platform::otel::NewManualReader()}});
  // Made after the provider, which it is initialized with, and therefore destroyed before it at
  // exit. Metrics are initialized here, before the recorder below is created from the manager.
  static auto manager = [] {
    auto m = velmora::pkg::metrics::NewMetricsConfigManager(
        velmora::pkg::logging::WithName("metrics"),
        velmora::pkg::config::NewDefaultMetricsConfiguration());
    (void)m->InitializeMetrics(*provider);
    return m;
  }();
  // Tracing wraps the fake and metrics wrap tracing, so a Get passes through metrics, then
  // tracing, then the fake. The wrapping is done outside the timed loop.
  auto traced = instrumented::WrapResource(
      std::make_shared<Fake>(), instrumented::TracingObserver("CoordinationV1", "Lease"));
  auto client = instrumented::WrapResource(
      traced, instrumented::MetricsObserver(velmora::pkg::metrics::NamespacedClientQueryRecorder(
                  manager, "velmora", "Lease", "kubeclient")));
  for (auto _ : state) {
    // The same call with the same arguments as in BM_GetBare, so subtracting that figure leaves
    // the cost of the two layers.
    benchmark::DoNotOptimize(client->Get(kBg, "velmorapre-lock", {}));
  }
}
BENCHMARK(BM_GetLayered);

}  // namespace
