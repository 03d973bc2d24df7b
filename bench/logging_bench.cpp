/*
 * Times a single log call in four situations: dropped by verbosity with the level chosen per call,
 * dropped with the level bound beforehand, written as JSON and written as text. Each benchmark
 * discards the captured output first, then runs Setup, and only then takes its named logger, so
 * the loop holds just the logging work. The Capture object stays alive until the benchmark
 * function returns.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "pkg/logging/logging.h"
#include "pkg/logging/testing.h"

namespace logging = velmora::pkg::logging;

namespace {

// The common case in hot paths: a per-key worker line below the configured verbosity.
void BM_FilteredOutV4(benchmark::State& state) {
  logging::testing::Capture capture;
  capture.Discard();
  // Setup returns an error that tests true on failure. The verbosity is 2, so the V(4) line below
  // is over the threshold (4 > 2) and gets dropped.
  if (logging::Setup("json", "", 2, true)) {
    state.SkipWithError("setup failed");
    return;
  }
  logging::Logger logger = logging::WithName("controller");
  // Built outside the loop so that constructing the string is not timed.
  std::string key = "default/policy";
  for (auto _ : state) {
    // V(4) is called inside the loop on purpose: the cost of deriving the logger is part of this
    // figure.
    logger.V(4).Info("processing", "key", key, "attempt", 3, "queue", "policies");
  }
}
BENCHMARK(BM_FilteredOutV4);

// The same with the V(4) logger taken once: only the threshold load and compare remain.
void BM_FilteredOutBoundV4(benchmark::State& state) {
  logging::testing::Capture capture;
  capture.Discard();
  if (logging::Setup("json", "", 2, true)) {
    state.SkipWithError("setup failed");
    return;
  }
  logging::Logger logger = logging::WithName("controller").V(4);
  std::string key = "default/policy";
  for (auto _ : state) {
    logger.Info("processing", "key", key, "attempt", 3, "queue", "policies");
  }
}
BENCHMARK(BM_FilteredOutBoundV4);

void BM_JSONInfoThreePairs(benchmark::State& state) {
  logging::testing::Capture capture;
  capture.Discard();
  if (logging::Setup("json", "", 2, true)) {
    state.SkipWithError("setup failed");
    return;
  }
  logging::Logger logger = logging::WithName("metrics").WithName("circuit-breaker");
  std::string name = "velmora-admission";
  for (auto _ : state) {
    // Info on a logger without a V level passes the verbosity of 2, so the line is really
    // formatted.
    logger.Info("state changed", "name", name, "open", true, "failures", 12);
  }
}
BENCHMARK(BM_JSONInfoThreePairs);

void BM_TextInfoThreePairs(benchmark::State& state) {
  logging::testing::Capture capture;
  capture.Discard();
  // Besides the format, the second and last arguments differ from the JSON benchmark, so the gap
  // between the two results is not down to the encoder alone.
  if (logging::Setup("text", "default", 2, false)) {
    state.SkipWithError("setup failed");
    return;
  }
  logging::Logger logger = logging::WithName("metrics").WithName("circuit-breaker");
  std::string name = "velmora-admission";
  for (auto _ : state) {
    logger.Info("state changed", "name", name, "open", true, "failures", 12);
  }
}
BENCHMARK(BM_TextInfoThreePairs);

}  // namespace
