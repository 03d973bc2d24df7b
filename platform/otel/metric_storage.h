#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/otel/metric_data.h"

// The cumulative aggregation of one stream: one cell per attribute set, found in an
// open-addressing table whose slots only ever go from empty to a cell. Recording an attribute
// set seen before takes no lock: a probe of the table and atomic adds; only a new set takes the
// insertion lock.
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
  Cell* Probe(uint64_t hash, const KeyValue* const* items, size_t n) const;
  Cell& Insert(uint64_t hash, const KeyValue* const* items, size_t n);
  std::unique_ptr<Cell> MakeCell(Attributes attributes, uint64_t hash) const;

  const StreamConfig config_;
  const uint64_t start_unix_nano_;
  // At most half full (the cardinality limit is at most half the slots), so probes end.
  const size_t mask_;
  const std::unique_ptr<std::atomic<Cell*>[]> slots_;
  mutable std::mutex insert_mu_;
  std::vector<std::unique_ptr<Cell>> cells_;  // guarded by insert_mu_; owns what slots_ points to
  std::atomic<Cell*> overflow_{nullptr};      // set once under insert_mu_
};

uint64_t NowUnixNano();

}  // namespace velmora::platform::otel::internal
