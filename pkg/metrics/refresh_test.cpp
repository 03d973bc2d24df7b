// Recording from many threads while the refresh replaces provider and instruments.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "pkg/metrics/init.h"

namespace velmora::pkg::metrics {
namespace {

namespace otel = platform::otel;
const Context kBg = Context::Background();

// Keeps reading its provider after shutdown, so a test can count what each provider got.
class KeepingReader : public otel::MetricReader {
 public:
  void SetProducer(otel::Producer producer) override {
    std::lock_guard lock(mu_);
    producer_ = std::move(producer);
  }
  Error ForceFlush(const Context&) override { return {}; }
  Error Shutdown(const Context&) override { return {}; }
  // Runs the producer under the same lock that SetProducer takes, so the reader must have been
  // handed to a provider first.
  otel::ResourceMetrics Collect() {
    std::lock_guard lock(mu_);
    return producer_();
  }

 private:
  std::mutex mu_;
  otel::Producer producer_;
};

// Adds up the integer points of the query counter across scopes. Each label set has its own point,
// so one point alone would miss queries.
int64_t CountQueries(const otel::ResourceMetrics& data) {
  int64_t total = 0;
  for (const auto& scope : data.scopes) {
    for (const auto& m : scope.metrics) {
      if (m.name == "velmora_client_queries") {
        for (const auto& p : m.points) {
          total += std::get<int64_t>(p.value);
        }
      }
    }
  }
  return total;
}

// Threads record while this one swaps providers. Each count must land in exactly one provider, so
// the sum over their readers has to match what was recorded.
TEST(RefreshTest, RecordingDuringProviderSwapsLosesNoUpdate) {
  auto manager = NewMetricsConfigManager(logging::WithName("metrics"),
                                         config::NewDefaultMetricsConfiguration());
  std::vector<std::shared_ptr<otel::SdkMeterProvider>> providers;
  std::vector<std::shared_ptr<KeepingReader>> readers;
  // The vectors keep replaced providers and readers alive, so that their counts can still be
  // collected at the end.
  auto make = [&]() -> Result<std::shared_ptr<otel::SdkMeterProvider>> {
    readers.push_back(std::make_shared<KeepingReader>());
    providers.push_back(otel::NewSdkMeterProvider({.readers = {readers.back()}}));
    return providers.back();
  };
  otel::SetMeterProvider(*make());
  ASSERT_FALSE(manager->InitializeMetrics(*providers.back()));

  constexpr int kThreads = 8;
  constexpr int kPerThread = 3000;
  std::atomic<int> running{kThreads};
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Odd threads record namespace "a" and even ones "b", which gives two series.
        manager->RecordClientQueries(kBg, "get", "kubeclient", "Lease", t % 2 ? "a" : "b");
        manager->ControllerMetrics()->RecordReconcileIncrease(kBg, "c");
      }
      running.fetch_sub(1);
    });
  }
  const auto log = logging::WithName("refresh");
  int swaps = 0;
  // Goes on until the recorders are done, but for at least five swaps even if they finish early.
  while (running.load() > 0 || swaps < 5) {
    refreshMetrics(kBg, *manager, log, make);
    ++swaps;
  }
  // Destroying a jthread joins it, so no recording is under way when the readers are collected.
  threads.clear();
  int64_t total = 0;
  for (const auto& r : readers) {
    total += CountQueries(r->Collect());
  }
  // 8 threads times 3000 calls is 24000; a lost update gives less, one seen by two readers gives
  // more.
  EXPECT_EQ(total, int64_t{kThreads} * kPerThread);
  EXPECT_GE(swaps, 5);
  otel::SetMeterProvider(nullptr);
}

}  // namespace
}  // namespace velmora::pkg::metrics
