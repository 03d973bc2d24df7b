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
// set seen before takes no lock and allocates nothing: a probe of the table and atomic adds; only
// a new set takes the insertion lock.
namespace velmora::platform::otel::internal {

// The attributes of one measurement, hashed once for every stream it is recorded in: each
// attribute with the hash of its key and value, in the order given, a key given twice keeping
// only its last value. The set's hash adds the attributes' hashes up, so it does not depend on
// their order and needs no sort. Allocates only for more attributes than a measurement usually
// has.
class HashedAttributes {
 public:
  struct Item {
    const KeyValue* kv;
    uint64_t hash;  // of key and value
  };

  explicit HashedAttributes(const Attributes& attributes);
  // The attributes whose keys `keep` accepts, in the same order.
  HashedAttributes(const HashedAttributes& all, const std::function<bool(std::string_view)>& keep);
  HashedAttributes(const HashedAttributes&) = delete;
  HashedAttributes& operator=(const HashedAttributes&) = delete;

  const Item* begin() const { return items_; }
  const Item* end() const { return items_ + size_; }
  size_t size() const { return size_; }
  uint64_t hash() const { return hash_; }

 private:
  static constexpr size_t kInline = 16;
  Item* Reserve(size_t n);
  void DropRepeatedKeys();
  void Seal();

  Item inline_[kInline];
  std::vector<Item> heap_;
  Item* items_ = inline_;
  size_t size_ = 0;
  uint64_t hash_ = 0;
};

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
  // The same attributes in the order they were first given, in which callers usually give them
  // again: a measurement is compared with these first.
  std::vector<const KeyValue*> lookup;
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
  Cell& Find(const HashedAttributes& attributes);
  Cell& Find(const Attributes& attributes) { return Find(HashedAttributes(attributes)); }

  // The cell this thread last recorded in through Remember, when the attributes are given as they
  // were then (the same keys with the same values in the same order): a caller recording one set
  // again and again then neither hashes nor probes. Null otherwise, and for a stream that filters
  // attributes.
  Cell* Recent(const Attributes& attributes) const;
  void Remember(Cell& cell) const;

  void Add(Cell& cell, int64_t value) const;
  void Add(Cell& cell, double value) const;
  void Set(Cell& cell, int64_t value) const;
  void Record(Cell& cell, double value) const;  // histograms

  // Nothing when no cell exists yet.
  std::optional<MetricData> Collect(uint64_t now_unix_nano) const;

  const StreamConfig& config() const { return config_; }

 private:
  Cell& FindKept(const HashedAttributes& attributes);
  Cell* Probe(const HashedAttributes& attributes) const;
  Cell& Insert(const HashedAttributes& attributes);
  std::unique_ptr<Cell> MakeCell(Attributes attributes, uint64_t hash) const;

  const StreamConfig config_;
  const uint64_t id_;  // never reused, so a thread's memory of a dead stream never matches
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
