#include "platform/otel/metric_storage.h"

#include <algorithm>
#include <chrono>

namespace velmora::platform::otel::internal {
namespace {

constexpr size_t kStackAttributes = 32;

uint64_t Mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

uint64_t HashValue(const AttrValue& value) {
  return std::visit(
      [&](const auto& v) -> uint64_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return std::hash<std::string_view>{}(v);
        } else {
          return std::hash<T>{}(v)*31 + value.index();
        }
      },
      value);
}

// Orders the kept attributes by key, the last value of a repeated key winning, without
// allocating for the usual handful of attributes.
template <class Fn>
decltype(auto) WithCanonical(const Attributes& attrs,
                             const std::function<bool(std::string_view)>& keep, Fn fn) {
  const KeyValue* stack[kStackAttributes];
  std::vector<const KeyValue*> heap;
  const KeyValue** items = stack;
  if (attrs.size() > kStackAttributes) {
    heap.resize(attrs.size());
    items = heap.data();
  }
  size_t n = 0;
  for (const KeyValue& kv : attrs) {
    if (keep && !keep(kv.key)) {
      continue;
    }
    size_t pos = n;
    bool replaced = false;
    for (size_t j = 0; j < n; ++j) {
      if (items[j]->key == kv.key) {
        items[j] = &kv;
        replaced = true;
        break;
      }
    }
    if (replaced) {
      continue;
    }
    while (pos > 0 && items[pos - 1]->key > kv.key) {
      items[pos] = items[pos - 1];
      --pos;
    }
    items[pos] = &kv;
    ++n;
  }
  uint64_t hash = n;
  for (size_t i = 0; i < n; ++i) {
    hash = Mix(hash, std::hash<std::string_view>{}(items[i]->key));
    hash = Mix(hash, HashValue(items[i]->value));
  }
  return fn(hash, static_cast<const KeyValue* const*>(items), n);
}

bool Equal(const Cell& cell, const KeyValue* const* items, size_t n) {
  if (cell.attributes.size() != n) {
    return false;
  }
  for (size_t i = 0; i < n; ++i) {
    if (cell.attributes[i].key != items[i]->key || cell.attributes[i].value != items[i]->value) {
      return false;
    }
  }
  return true;
}

}  // namespace

uint64_t NowUnixNano() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

StreamStorage::StreamStorage(StreamConfig config)
    : config_(std::move(config)), start_unix_nano_(NowUnixNano()) {}

Cell& StreamStorage::Find(const Attributes& attributes) {
  return WithCanonical(attributes, config_.keep,
                       [&](uint64_t hash, const KeyValue* const* items, size_t n) -> Cell& {
                         Stripe& stripe = stripes_[hash % kStripes];
                         {
                           std::shared_lock lock(stripe.mu);
                           auto [it, end] = stripe.cells.equal_range(hash);
                           for (; it != end; ++it) {
                             if (Equal(*it->second, items, n)) {
                               return *it->second;
                             }
                           }
                         }
                         return Insert(stripe, hash, items, n);
                       });
}

Cell& StreamStorage::Insert(Stripe& stripe, uint64_t hash, const KeyValue* const* items, size_t n) {
  std::unique_lock lock(stripe.mu);
  auto [it, end] = stripe.cells.equal_range(hash);
  for (; it != end; ++it) {
    if (Equal(*it->second, items, n)) {
      return *it->second;
    }
  }
  auto make = [&](Attributes attrs, uint64_t h) {
    auto cell = std::make_unique<Cell>();
    cell->attributes = std::move(attrs);
    cell->hash = h;
    if (config_.kind == StreamKind::kHistogram) {
      cell->buckets = std::make_unique<std::atomic<uint64_t>[]>(config_.bounds.size() + 1);
    }
    return cell;
  };
  if (cells_.load() >= config_.cardinality_limit) {
    lock.unlock();
    // One extra series takes what no longer fits, so totals stay right.
    std::call_once(overflow_once_, [&] {
      Stripe& home = stripes_[0];
      std::unique_lock overflow_lock(home.mu);
      auto cell = make({Attr("otel.metric.overflow", true)}, 0);
      overflow_ = cell.get();
      home.cells.emplace(~uint64_t{0}, std::move(cell));
    });
    return *overflow_;
  }
  Attributes attrs;
  attrs.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    attrs.push_back(*items[i]);
  }
  auto cell = make(std::move(attrs), hash);
  Cell& ref = *cell;
  stripe.cells.emplace(hash, std::move(cell));
  cells_.fetch_add(1);
  return ref;
}

void StreamStorage::Add(Cell& cell, int64_t value) const {
  cell.int_value.fetch_add(value, std::memory_order_relaxed);
}

void StreamStorage::Add(Cell& cell, double value) const {
  cell.double_value.fetch_add(value, std::memory_order_relaxed);
}

void StreamStorage::Set(Cell& cell, int64_t value) const {
  cell.int_value.store(value, std::memory_order_relaxed);
  cell.count.fetch_add(1, std::memory_order_relaxed);
}

void StreamStorage::Record(Cell& cell, double value) const {
  const auto& bounds = config_.bounds;
  // A value equal to a boundary belongs to the bucket that boundary closes.
  size_t bucket =
      static_cast<size_t>(std::lower_bound(bounds.begin(), bounds.end(), value) - bounds.begin());
  cell.buckets[bucket].fetch_add(1, std::memory_order_relaxed);
  cell.double_value.fetch_add(value, std::memory_order_relaxed);
  cell.count.fetch_add(1, std::memory_order_relaxed);
}

std::optional<MetricData> StreamStorage::Collect(uint64_t now) const {
  MetricData data;
  data.name = config_.name;
  data.description = config_.description;
  data.unit = config_.unit;
  switch (config_.kind) {
    case StreamKind::kSum:
      data.kind = MetricDataKind::kSum;
      data.monotonic = true;
      break;
    case StreamKind::kUpDownSum:
      data.kind = MetricDataKind::kSum;
      break;
    case StreamKind::kGauge:
      data.kind = MetricDataKind::kGauge;
      break;
    case StreamKind::kHistogram:
      data.kind = MetricDataKind::kHistogram;
      break;
  }
  for (const Stripe& stripe : stripes_) {
    std::shared_lock lock(stripe.mu);
    for (const auto& [hash, cell] : stripe.cells) {
      std::vector<Exemplar> exemplars;
      {
        std::lock_guard ex(cell->exemplar_mu);
        if (cell->exemplar) {
          exemplars.push_back(*cell->exemplar);
        }
      }
      if (config_.kind == StreamKind::kHistogram) {
        HistogramPoint p{cell->attributes, start_unix_nano_, now};
        p.bounds = config_.bounds;
        p.bucket_counts.resize(config_.bounds.size() + 1);
        // Buckets are read first: a measurement landing meanwhile shows in count and sum only.
        for (size_t i = 0; i < p.bucket_counts.size(); ++i) {
          p.bucket_counts[i] = cell->buckets[i].load(std::memory_order_relaxed);
        }
        p.count = 0;
        for (uint64_t c : p.bucket_counts) {
          p.count += c;
        }
        p.sum = cell->double_value.load(std::memory_order_relaxed);
        p.exemplars = std::move(exemplars);
        data.histograms.push_back(std::move(p));
        continue;
      }
      if (config_.kind == StreamKind::kGauge && cell->count.load() == 0) {
        continue;
      }
      NumberPoint p{cell->attributes, start_unix_nano_, now};
      if (config_.is_double) {
        p.value = cell->double_value.load(std::memory_order_relaxed);
      } else {
        p.value = cell->int_value.load(std::memory_order_relaxed);
      }
      p.exemplars = std::move(exemplars);
      data.points.push_back(std::move(p));
    }
  }
  if (data.points.empty() && data.histograms.empty()) {
    return std::nullopt;
  }
  return data;
}

}  // namespace velmora::platform::otel::internal
