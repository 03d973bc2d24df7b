#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/otel/metric_data.h"

// The cumulative aggregation of one stream: one cell per attribute set, found through a striped
// hash map so that recording takes only a shared lock of one stripe and atomic adds.
namespace velmora::platform::otel::internal {

enum class StreamKind { kSum, kUpDownSum, kGauge, kHistogram };

struct StreamConfig {
  std::string name;
  std::string description;
  std::string unit;
  StreamKind kind = StreamKind::kSum;
  bool is_double = false;                          // gauges and sums: the value type
  std::vector<double> bounds;                      // histograms
  std::function<bool(std::string_view key)> keep;  // empty keeps every attribute
  size_t cardinality_limit = 2000;
};

struct Cell {
  Attributes attributes;  // sorted by key, each key once
  uint64_t hash = 0;
  std::atomic<int64_t> int_value{0};
  std::atomic<double> double_value{0};
  std::atomic<uint64_t> count{0};
  std::unique_ptr<std::atomic<uint64_t>[]> buckets;  // bounds.size() + 1
  std::mutex exemplar_mu;
  std::optional<Exemplar> exemplar;  // guarded by exemplar_mu
};

class StreamStorage {
 public:
  explicit StreamStorage(StreamConfig config);

  // The cell of these attributes (after the stream's filter), made on first use.
  Cell& Find(const Attributes& attributes);

  void Add(Cell& cell, int64_t value) const;
  void Add(Cell& cell, double value) const;
  void Set(Cell& cell, int64_t value) const;
  void Record(Cell& cell, double value) const;  // histograms

  // Nothing when no cell exists yet.
  std::optional<MetricData> Collect(uint64_t now_unix_nano) const;

  const StreamConfig& config() const { return config_; }

 private:
  static constexpr size_t kStripes = 16;
  struct Stripe {
    mutable std::shared_mutex mu;
    std::unordered_multimap<uint64_t, std::unique_ptr<Cell>> cells;  // guarded by mu
  };

  Cell& Insert(Stripe& stripe, uint64_t hash, const KeyValue* const* items, size_t n);

  const StreamConfig config_;
  const uint64_t start_unix_nano_;
  std::array<Stripe, kStripes> stripes_;
  std::atomic<size_t> cells_{0};
  Cell* overflow_ = nullptr;  // written once under the lock of its stripe
  std::once_flag overflow_once_;
};

uint64_t NowUnixNano();

}  // namespace velmora::platform::otel::internal
