#include "jmespath/value.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <utility>

#include "jmespath/ast.h"

namespace velmora::jmespath {
namespace detail {

namespace {
// Empty strings, arrays and objects are common results; they share one payload that is never freed
// (its count starts far above anything the program's copies can bring it down to).
constexpr uint32_t kImmortal = 1u << 30;

template <class R>
R* Immortal(R* rep) {
  rep->refs.store(kImmortal, std::memory_order_relaxed);
  return rep;
}
StringRep* EmptyString() {
  static StringRep* rep = Immortal(new StringRep(std::string()));
  return rep;
}
ArrayRep* EmptyArray() {
  static ArrayRep* rep = [] {
    auto* r = Immortal(new ArrayRep(Array()));
    r->depth = 1;
    return r;
  }();
  return rep;
}
ObjectRep* EmptyObject() {
  static ObjectRep* rep = [] {
    auto* r = Immortal(new ObjectRep(Object()));
    r->depth = 1;
    return r;
  }();
  return rep;
}
// Arrays released on a thread are kept, emptied but with their elements' storage, for the next
// arrays built on it: up to kKeptArrays of them per thread, each with room for at most
// kKeptCapacity elements, so that what a thread keeps stays small.
constexpr size_t kKeptArrays = 16;
constexpr size_t kKeptCapacity = 64;
struct KeptArrays {
  ArrayRep* reps[kKeptArrays];
  size_t count;
  bool closed;  // the thread is ending: arrays are freed at once
};
thread_local KeptArrays kept{};  // trivially destructible: usable until the thread is gone
// Frees the kept arrays when the thread ends; made on the thread when it first keeps one.
struct KeptArraysRelease {
  ~KeptArraysRelease() {
    kept.closed = true;
    while (kept.count > 0) {
      delete kept.reps[--kept.count];
    }
  }
};
thread_local KeptArraysRelease kept_release;

ArrayRep* TakeArrayRep() {
  if (kept.count > 0) {
    return kept.reps[--kept.count];
  }
  return new ArrayRep(Array());
}

// Keeps an array whose count reached zero, or frees it.
void ReleaseArrayRep(ArrayRep* rep) noexcept {
  if (!kept.closed && kept.count < kKeptArrays && rep->items.capacity() <= kKeptCapacity) {
    // Releasing the elements may keep arrays nested in them: there must still be room after.
    rep->items.clear();
    if (!kept.closed && kept.count < kKeptArrays) {
      static_cast<void>(&kept_release);  // registers its destructor with this thread
      rep->refs.store(1, std::memory_order_relaxed);
      rep->depth = 0;
      kept.reps[kept.count++] = rep;
      return;
    }
  }
  delete rep;
}

uint32_t DepthOf(const Array& items) {
  uint32_t depth = 0;
  for (const Value& item : items) {
    depth = std::max(depth, item.depth());
  }
  return depth + 1;
}
}  // namespace

ArrayBuilder::ArrayBuilder(size_t reserve) : rep_(TakeArrayRep()) {
  try {
    rep_->items.reserve(reserve);
  } catch (...) {
    ReleaseArrayRep(rep_);
    throw;
  }
}

ArrayBuilder::~ArrayBuilder() {
  if (rep_ != nullptr) {
    ReleaseArrayRep(rep_);
  }
}

Value ArrayBuilder::Build() {
  if (rep_->items.empty()) {
    return Value(Array());
  }
  rep_->depth = DepthOf(rep_->items);
  Value v;
  v.kind_ = Kind::kArray;
  v.rep_ = std::exchange(rep_, nullptr);
  return v;
}

}  // namespace detail

Value::Value(std::string s) : kind_(Kind::kString) {
  if (s.empty()) {
    rep_ = detail::EmptyString();
    Retain();
  } else {
    rep_ = new detail::StringRep(std::move(s));
  }
}

Value::Value(Array items) : kind_(Kind::kArray) {
  if (items.empty()) {
    rep_ = detail::EmptyArray();
    Retain();
  } else {
    detail::ArrayRep* rep = detail::TakeArrayRep();
    rep->items.swap(items);
    rep->depth = detail::DepthOf(rep->items);
    rep_ = rep;
  }
}

Value Value::Permutation(const Value& array, std::span<const uint32_t> order) {
  const Array& items = array.as_array();
  Array out;
  out.reserve(order.size());
  for (const uint32_t k : order) {
    out.push_back(items[k]);
  }
  Value v;
  auto* rep = new detail::ArrayRep(std::move(out));
  rep->depth = array.rep_->depth;
  v.kind_ = Kind::kArray;
  v.rep_ = rep;
  return v;
}

Value::Value(Object object) : kind_(Kind::kObject) {
  if (object.empty()) {
    rep_ = detail::EmptyObject();
    Retain();
  } else {
    uint32_t depth = 0;
    for (const Object::Member& member : object) {
      depth = std::max(depth, member.second.depth());
    }
    rep_ = new detail::ObjectRep(std::move(object));
    rep_->depth = depth + 1;
  }
}

Value Value::ExpRef(std::shared_ptr<const ASTNode> node) {
  Value v;
  v.kind_ = Kind::kExpRef;
  v.rep_ = new detail::ExpRefRep(std::move(node));
  return v;
}

void Value::Destroy() noexcept {
  switch (kind_) {
    case Kind::kString:
      delete static_cast<detail::StringRep*>(rep_);
      break;
    case Kind::kArray:
      detail::ReleaseArrayRep(static_cast<detail::ArrayRep*>(rep_));
      break;
    case Kind::kObject:
      delete static_cast<detail::ObjectRep*>(rep_);
      break;
    case Kind::kExpRef:
      delete static_cast<detail::ExpRefRep*>(rep_);
      break;
    default:
      break;
  }
}

namespace {
// FNV-1a: keys are short, and this needs no call.
uint32_t HashKey(std::string_view key) {
  uint64_t h = 14695981039346656037ull;
  for (const char c : key) {
    h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  return static_cast<uint32_t>(h ^ (h >> 32));
}
}  // namespace

Object::Object(std::vector<Member> members) : members_(std::move(members)) {
  if (members_.size() <= kScanLimit) {
    return;
  }
  size_t capacity = 16;
  while (capacity < members_.size() * 2) {
    capacity *= 2;
  }
  slots_.assign(capacity, 0);
  for (uint32_t i = 0; i < members_.size(); ++i) {
    detail::PlaceInSlots(slots_, HashKey(members_[i].first), i);
  }
}

namespace {

// The probe of an object's hash slots, the same for short and long keys; inlined into both
// look-ups so that the short keys' one calls nothing.
[[gnu::always_inline]] inline const Value* Probe(const std::vector<uint64_t>& slots,
                                                 const std::vector<Object::Member>& members,
                                                 std::string_view key) {
  return detail::ProbeSlots(slots, HashKey(key), [&](uint32_t position) -> const Value* {
    const Object::Member& m = members[position];
    return m.first.size() == key.size() && detail::SameText(m.first.data(), key.data(), key.size())
               ? &m.second
               : nullptr;
  });
}

}  // namespace

const Value* Object::FindHashed(std::string_view key) const {
  // Long keys, rare, are compared by a call; with them apart, the look-up of the usual short
  // ones calls nothing and keeps no registers of its caller.
  if (key.size() > kShortKey) {
    return FindHashedLong(key);
  }
  return Probe(slots_, members_, key);
}

const Value* Object::FindHashedLong(std::string_view key) const {
  return Probe(slots_, members_, key);
}

void ObjectBuilder::Set(std::string key, Value value) {
  if (members_.size() < kScanLimit) {
    for (Object::Member& m : members_) {
      if (m.first == key) {
        m.second = std::move(value);
        return;
      }
    }
    members_.emplace_back(std::move(key), std::move(value));
    return;
  }
  if (index_.empty()) {
    for (uint32_t i = 0; i < members_.size(); ++i) {
      index_.emplace(members_[i].first, i);
    }
  }
  auto [it, inserted] = index_.emplace(key, static_cast<uint32_t>(members_.size()));
  if (!inserted) {
    members_[it->second].second = std::move(value);
    return;
  }
  members_.emplace_back(std::move(key), std::move(value));
}

Value ObjectBuilder::Build() && {
  index_.clear();
  return Value(Object(std::move(members_)));
}

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return "boolean";
    case Kind::kNumber:
      return "number";
    case Kind::kString:
      return "string";
    case Kind::kArray:
      return "array";
    case Kind::kObject:
      return "object";
    case Kind::kExpRef:
      return "expref";
    case Kind::kInt:
      return "int";
  }
  return "unknown";
}

bool ObjsEqual(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) {
    return false;
  }
  switch (a.kind()) {
    case Kind::kNull:
      return true;
    case Kind::kBool:
      return a.as_bool() == b.as_bool();
    case Kind::kNumber:
      return a.as_number() == b.as_number();
    case Kind::kInt:
      return a.as_int() == b.as_int();
    case Kind::kString: {
      // Compared texts are mostly short (names, operations, labels): no library call for them.
      const std::string& x = a.as_string();
      const std::string& y = b.as_string();
      return x.size() == y.size() && detail::SameText(x.data(), y.data(), x.size());
    }
    case Kind::kArray: {
      const Array& x = a.as_array();
      const Array& y = b.as_array();
      // No short-cut for the very same array: a NaN inside must still make it unequal to itself.
      if (x.size() != y.size()) {
        return false;
      }
      for (size_t i = 0; i < x.size(); ++i) {
        if (!ObjsEqual(x[i], y[i])) {
          return false;
        }
      }
      return true;
    }
    case Kind::kObject: {
      const Object& x = a.as_object();
      const Object& y = b.as_object();
      if (x.size() != y.size()) {
        return false;
      }
      for (const auto& [key, value] : x) {
        const Value* other = y.Find(key);
        if (other == nullptr || !ObjsEqual(value, *other)) {
          return false;
        }
      }
      return true;
    }
    case Kind::kExpRef:
      return NodesEqual(*a.as_expref(), *b.as_expref());
  }
  return false;
}

}  // namespace velmora::jmespath
