#include "platform/otel/metric_storage.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace velmora::platform::otel::internal {
namespace {

constexpr size_t kStackAttributes = 32;

// A running hash over the attribute texts, eight bytes at a time: the attribute sets of one
// stream are few, so speed matters more here than the last bit of distribution.
struct Hasher {
  uint64_t h = 0x9e3779b97f4a7c15ULL;

  static uint64_t Rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
  void Word(uint64_t k) {
    k *= 0x87c37b91114253d5ULL;
    k = Rotl(k, 31);
    h ^= k * 0x4cf5ad432745937fULL;
    h = Rotl(h, 27) * 5 + 0x52dce729;
  }
  void Bytes(std::string_view s) {
    const char* p = s.data();
    size_t n = s.size();
    for (; n >= 8; n -= 8, p += 8) {
      uint64_t k;
      std::memcpy(&k, p, 8);
      Word(k);
    }
    uint64_t tail = uint64_t{s.size()} << 56;
    for (size_t i = 0; i < n; ++i) {
      tail ^= uint64_t{static_cast<uint8_t>(p[i])} << (8 * i);
    }
    Word(tail);
  }
  void Value(const AttrValue& value) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string>) {
            Bytes(v);
          } else {
            uint64_t k = 0;
            std::memcpy(&k, &v, sizeof(v));
            Word(k ^ (uint64_t{value.index()} << 60));
          }
        },
        value);
  }
  uint64_t Final() const {
    uint64_t x = h;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return x;
  }
};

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
  Hasher hasher;
  for (size_t i = 0; i < n; ++i) {
    hasher.Bytes(items[i]->key);
    hasher.Value(items[i]->value);
  }
  return fn(hasher.Final(), static_cast<const KeyValue* const*>(items), n);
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

size_t SlotsFor(size_t limit) {
  size_t n = 16;
  while (n < 2 * (limit + 1)) {
    n *= 2;
  }
  return n;
}

StreamStorage::StreamStorage(StreamConfig config)
    : config_(std::move(config)),
      start_unix_nano_(NowUnixNano()),
      mask_(SlotsFor(config_.cardinality_limit) - 1),
      slots_(std::make_unique<std::atomic<Cell*>[]>(mask_ + 1)) {}

Cell& StreamStorage::Find(const Attributes& attributes) {
  return WithCanonical(attributes, config_.keep,
                       [&](uint64_t hash, const KeyValue* const* items, size_t n) -> Cell& {
                         if (Cell* cell = Probe(hash, items, n)) {
                           return *cell;
                         }
                         return Insert(hash, items, n);
                       });
}

Cell* StreamStorage::Probe(uint64_t hash, const KeyValue* const* items, size_t n) const {
  for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
    Cell* cell = slots_[i].load(std::memory_order_acquire);
    if (cell == nullptr) {
      return nullptr;
    }
    if (cell->hash == hash && Equal(*cell, items, n)) {
      return cell;
    }
  }
}

std::unique_ptr<Cell> StreamStorage::MakeCell(Attributes attributes, uint64_t hash) const {
  auto cell = std::make_unique<Cell>();
  cell->attributes = std::move(attributes);
  cell->hash = hash;
  if (config_.kind == StreamKind::kHistogram) {
    cell->buckets = std::make_unique<std::atomic<uint64_t>[]>(config_.bounds.size() + 1);
  }
  return cell;
}

Cell& StreamStorage::Insert(uint64_t hash, const KeyValue* const* items, size_t n) {
  std::lock_guard lock(insert_mu_);
  if (Cell* cell = Probe(hash, items, n)) {
    return *cell;  // made by another thread meanwhile
  }
  if (cells_.size() >= config_.cardinality_limit) {
    // One extra series takes what no longer fits, so totals stay right.
    if (Cell* overflow = overflow_.load()) {
      return *overflow;
    }
    cells_.push_back(MakeCell({Attr("otel.metric.overflow", true)}, 0));
    overflow_.store(cells_.back().get());
    return *cells_.back();
  }
  Attributes attrs;
  attrs.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    attrs.push_back(*items[i]);
  }
  cells_.push_back(MakeCell(std::move(attrs), hash));
  Cell* cell = cells_.back().get();
  size_t i = hash & mask_;
  while (slots_[i].load(std::memory_order_relaxed) != nullptr) {
    i = (i + 1) & mask_;
  }
  slots_[i].store(cell, std::memory_order_release);
  return *cell;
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
  std::vector<Cell*> cells;
  {
    std::lock_guard lock(insert_mu_);
    for (const auto& cell : cells_) {
      cells.push_back(cell.get());
    }
  }
  {
    for (Cell* cell : cells) {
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
