#include "platform/otel/metric_storage.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace velmora::platform::otel::internal {
namespace {

// The hash of an attribute: its value hashed under the hash of its key. The attribute sets of one
// stream are few and equality is always checked, so a fast hash suffices.
constexpr uint64_t kKeySeed = 0xa0761d6478bd642fULL;
constexpr uint64_t kEmptySet = 0x8ebc6af09c88c6e3ULL;

uint64_t Load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

uint64_t Load32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The bits of a number under a seed that also tells its type, so that equal bits of another type
// hash apart.
template <class T>
uint64_t NumberHash(const AttrValue& value, uint64_t seed) {
  uint64_t bits = 0;
  std::memcpy(&bits, std::get_if<T>(&value), sizeof(T));
  return XXH3_64bits_withSeed(&bits, sizeof bits, seed + value.index());
}

[[gnu::always_inline]] inline uint64_t ItemHash(const KeyValue& kv) {
  const uint64_t seed = XXH3_64bits_withSeed(kv.key.data(), kv.key.size(), kKeySeed);
  if (const std::string* text = std::get_if<std::string>(&kv.value)) {
    return XXH3_64bits_withSeed(text->data(), text->size(), seed);
  }
  switch (kv.value.index()) {
    case 1:
      return NumberHash<bool>(kv.value, seed);
    case 2:
      return NumberHash<int64_t>(kv.value, seed);
    case 3:
      return NumberHash<double>(kv.value, seed);
    default:
      return ~seed;  // valueless
  }
}

// Whether two texts are equal, comparing texts as short as attribute keys and values usually are
// in a few loads rather than a library call.
[[gnu::always_inline]] inline bool SameText(const std::string& a, const std::string& b) {
  const size_t n = a.size();
  if (n != b.size()) {
    return false;
  }
  const char* p = a.data();
  const char* q = b.data();
  if (n > 32) {
    return std::memcmp(p, q, n) == 0;
  }
  if (n > 16) {
    return ((Load64(p) ^ Load64(q)) | (Load64(p + 8) ^ Load64(q + 8)) |
            (Load64(p + n - 16) ^ Load64(q + n - 16)) | (Load64(p + n - 8) ^ Load64(q + n - 8))) ==
           0;
  }
  if (n >= 8) {
    return ((Load64(p) ^ Load64(q)) | (Load64(p + n - 8) ^ Load64(q + n - 8))) == 0;
  }
  if (n >= 4) {
    return ((Load32(p) ^ Load32(q)) | (Load32(p + n - 4) ^ Load32(q + n - 4))) == 0;
  }
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != q[i]) {
      return false;
    }
  }
  return true;
}

// The same value as the hash sees it: numbers bit for bit, so that a NaN finds its own series
// again and equal values always hash alike.
[[gnu::always_inline]] inline bool SameValue(const AttrValue& a, const AttrValue& b) {
  if (a.index() != b.index()) {
    return false;
  }
  if (const std::string* text = std::get_if<std::string>(&a)) {
    return SameText(*text, *std::get_if<std::string>(&b));
  }
  switch (a.index()) {
    case 1:
      return *std::get_if<bool>(&a) == *std::get_if<bool>(&b);
    case 2:
      return *std::get_if<int64_t>(&a) == *std::get_if<int64_t>(&b);
    case 3:
      return std::bit_cast<uint64_t>(*std::get_if<double>(&a)) ==
             std::bit_cast<uint64_t>(*std::get_if<double>(&b));
    default:
      return true;  // both valueless
  }
}

// Whether the cell holds the same set in any order, its attributes being sorted by key.
bool EqualInAnyOrder(const Cell& cell, const HashedAttributes& attributes) {
  for (const HashedAttributes::Item& item : attributes) {
    auto it =
        std::lower_bound(cell.attributes.begin(), cell.attributes.end(), item.kv->key,
                         [](const KeyValue& kv, const std::string& key) { return kv.key < key; });
    if (it == cell.attributes.end() || it->key != item.kv->key ||
        !SameValue(it->value, item.kv->value)) {
      return false;
    }
  }
  return true;
}

bool Equal(const Cell& cell, const HashedAttributes& attributes) {
  if (cell.lookup.size() != attributes.size()) {
    return false;
  }
  const KeyValue* const* mine = cell.lookup.data();
  for (const HashedAttributes::Item& item : attributes) {
    const KeyValue& kv = **mine++;
    if (!SameText(kv.key, item.kv->key)) {
      return EqualInAnyOrder(cell, attributes);
    }
    if (!SameValue(kv.value, item.kv->value)) {
      return false;
    }
  }
  return true;
}

}  // namespace

HashedAttributes::HashedAttributes(const Attributes& attributes) {
  const size_t n = attributes.size();
  if (n == 0) {
    hash_ = kEmptySet;
    return;
  }
  Item* items = Reserve(n);
  // Keys of different lengths differ: only keys of one length need comparing for repeats.
  bool maybe_repeated = n > kInline;
  for (size_t i = 0; i < n; ++i) {
    const KeyValue& kv = attributes[i];
    items[i] = {&kv, ItemHash(kv)};
    for (size_t j = 0; j < i && !maybe_repeated; ++j) {
      maybe_repeated = items[j].kv->key.size() == kv.key.size();
    }
  }
  size_ = n;
  if (maybe_repeated) {
    DropRepeatedKeys();
  }
  Seal();
}

HashedAttributes::HashedAttributes(const HashedAttributes& all,
                                   const std::function<bool(std::string_view)>& keep) {
  Item* items = Reserve(all.size());
  for (const Item& item : all) {
    if (keep(item.kv->key)) {
      items[size_++] = item;
    }
  }
  Seal();
}

HashedAttributes::Item* HashedAttributes::Reserve(size_t n) {
  if (n > kInline) {
    heap_.resize(n);
    items_ = heap_.data();
  }
  return items_;
}

// Keeps the last of the attributes sharing a key, in the order given; without allocating for as
// many attributes as fit inline.
void HashedAttributes::DropRepeatedKeys() {
  size_t kept = 0;
  if (size_ <= kInline) {
    for (size_t i = 0; i < size_; ++i) {
      bool later = false;
      for (size_t j = i + 1; j < size_ && !later; ++j) {
        later = SameText(items_[i].kv->key, items_[j].kv->key);
      }
      if (!later) {
        items_[kept++] = items_[i];
      }
    }
    size_ = kept;
    return;
  }
  std::vector<size_t> by_key(size_);
  for (size_t i = 0; i < size_; ++i) {
    by_key[i] = i;
  }
  std::stable_sort(by_key.begin(), by_key.end(),
                   [&](size_t a, size_t b) { return items_[a].kv->key < items_[b].kv->key; });
  std::vector<bool> dropped(size_);
  for (size_t i = 0; i + 1 < by_key.size(); ++i) {
    if (items_[by_key[i]].kv->key == items_[by_key[i + 1]].kv->key) {
      dropped[by_key[i]] = true;
    }
  }
  for (size_t i = 0; i < size_; ++i) {
    if (!dropped[i]) {
      items_[kept++] = items_[i];
    }
  }
  size_ = kept;
}

void HashedAttributes::Seal() {
  uint64_t sum = kEmptySet;
  for (const Item& item : *this) {
    sum += item.hash;
  }
  hash_ = sum;
}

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

// What each thread recorded in last, per stream (streams share the few entries by their id).
struct RecentCell {
  uint64_t stream = 0;
  Cell* cell = nullptr;
};
constexpr size_t kRecentCells = 8;
thread_local RecentCell recent_cells[kRecentCells];
std::atomic<uint64_t> next_stream_id{1};

StreamStorage::StreamStorage(StreamConfig config)
    : config_(std::move(config)),
      id_(next_stream_id.fetch_add(1, std::memory_order_relaxed)),
      start_unix_nano_(NowUnixNano()),
      mask_(SlotsFor(config_.cardinality_limit) - 1),
      slots_(std::make_unique<std::atomic<Cell*>[]>(mask_ + 1)) {}

Cell* StreamStorage::Recent(const Attributes& attributes) const {
  const RecentCell& recent = recent_cells[id_ % kRecentCells];
  if (recent.stream != id_ || config_.keep) {
    return nullptr;
  }
  Cell* cell = recent.cell;
  // The cell's keys are unique, so the same count of pairs equal in order is the same set.
  if (cell->lookup.size() != attributes.size()) {
    return nullptr;
  }
  // Values first: where a thread's sets differ, they differ in values under the same keys.
  const KeyValue* const* mine = cell->lookup.data();
  for (size_t i = 0; i < attributes.size(); ++i) {
    if (!SameValue(mine[i]->value, attributes[i].value)) {
      return nullptr;
    }
  }
  for (size_t i = 0; i < attributes.size(); ++i) {
    if (!SameText(mine[i]->key, attributes[i].key)) {
      return nullptr;
    }
  }
  return cell;
}

void StreamStorage::Remember(Cell& cell) const {
  // The overflow series stands for many sets, none of which it may be found for.
  if (!config_.keep && &cell != overflow_.load(std::memory_order_relaxed)) {
    recent_cells[id_ % kRecentCells] = {id_, &cell};
  }
}

Cell& StreamStorage::Find(const HashedAttributes& attributes) {
  if (config_.keep) {
    return FindKept(HashedAttributes(attributes, config_.keep));
  }
  return FindKept(attributes);
}

Cell& StreamStorage::FindKept(const HashedAttributes& attributes) {
  if (Cell* cell = Probe(attributes)) {
    return *cell;
  }
  return Insert(attributes);
}

Cell* StreamStorage::Probe(const HashedAttributes& attributes) const {
  const uint64_t hash = attributes.hash();
  for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
    Cell* cell = slots_[i].load(std::memory_order_acquire);
    if (cell == nullptr) {
      return nullptr;
    }
    if (cell->hash == hash && Equal(*cell, attributes)) {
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

Cell& StreamStorage::Insert(const HashedAttributes& attributes) {
  std::lock_guard lock(insert_mu_);
  if (Cell* cell = Probe(attributes)) {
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
  const HashedAttributes::Item* items = attributes.begin();
  std::vector<size_t> by_key(attributes.size());
  for (size_t i = 0; i < by_key.size(); ++i) {
    by_key[i] = i;
  }
  std::sort(by_key.begin(), by_key.end(),
            [&](size_t a, size_t b) { return items[a].kv->key < items[b].kv->key; });
  Attributes sorted;
  sorted.reserve(by_key.size());
  for (size_t i : by_key) {
    sorted.push_back(*items[i].kv);
  }
  cells_.push_back(MakeCell(std::move(sorted), attributes.hash()));
  Cell* cell = cells_.back().get();
  cell->lookup.resize(by_key.size());
  for (size_t j = 0; j < by_key.size(); ++j) {
    cell->lookup[by_key[j]] = &cell->attributes[j];
  }
  size_t i = attributes.hash() & mask_;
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
