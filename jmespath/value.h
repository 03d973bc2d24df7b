#pragma once

#include <sys/single_threaded.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora::jmespath {

struct ASTNode;
class Value;
class Object;

// The kinds a query value can have. kInt is the one host kind: a signed 64-bit integer that
// library functions return and that equals no number.
enum class Kind : uint8_t { kNull, kBool, kNumber, kString, kArray, kObject, kExpRef, kInt };

using Array = std::vector<Value>;

namespace detail {
// Shared, immutable payload of strings, arrays, objects and expression references. The count is
// atomic because values are shared between threads evaluating the same compiled query.
struct Rep {
  mutable std::atomic<uint32_t> refs{1};
  uint32_t depth = 0;  // arrays and objects: 1 + the deepest nesting of their contents
};
struct StringRep;
struct ArrayRep;
struct ObjectRep;
struct ExpRefRep;
class ArrayBuilder;
}  // namespace detail

// A query value: 16 bytes, cheap to copy. Strings, arrays and objects are immutable and shared,
// so results share structure with their inputs and copying never deep-copies.
class Value {
 public:
  Value() noexcept : kind_(Kind::kNull), number_(0) {}
  Value(std::nullptr_t) noexcept : Value() {}
  explicit Value(bool b) noexcept : kind_(Kind::kBool), bool_(b) {}
  explicit Value(double d) noexcept : kind_(Kind::kNumber), number_(d) {}
  Value(std::string s);
  Value(std::string_view s) : Value(std::string(s)) {}
  Value(const char* s) : Value(std::string(s)) {}
  Value(Array items);
  Value(Object object);

  static Value Number(double d) { return Value(d); }
  static Value Bool(bool b) { return Value(b); }
  static Value Int(int64_t i) {
    Value v;
    v.kind_ = Kind::kInt;
    v.int_ = i;
    return v;
  }
  static Value ExpRef(std::shared_ptr<const ASTNode> node);
  // The elements of `array` (a non-empty array) in the order `order` gives, which must be a
  // permutation of its positions: the result nests as deeply as `array`, so its elements are
  // not visited again to learn that.
  static Value Permutation(const Value& array, std::span<const uint32_t> order);

  Value(const Value& other) noexcept : kind_(other.kind_), bits_(other.bits_) { Retain(); }
  Value(Value&& other) noexcept : kind_(other.kind_), bits_(other.bits_) {
    other.kind_ = Kind::kNull;
  }
  Value& operator=(const Value& other) noexcept {
    if (this != &other) {
      other.Retain();
      Release();
      kind_ = other.kind_;
      bits_ = other.bits_;
    }
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      Release();
      kind_ = other.kind_;
      bits_ = other.bits_;
      other.kind_ = Kind::kNull;
    }
    return *this;
  }
  ~Value() { Release(); }

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::kNull; }
  bool is_bool() const { return kind_ == Kind::kBool; }
  bool is_number() const { return kind_ == Kind::kNumber; }
  bool is_string() const { return kind_ == Kind::kString; }
  bool is_array() const { return kind_ == Kind::kArray; }
  bool is_object() const { return kind_ == Kind::kObject; }
  bool is_expref() const { return kind_ == Kind::kExpRef; }
  bool is_int() const { return kind_ == Kind::kInt; }
  // How deeply arrays and objects nest in this value: 0 for any other kind, 1 for an array or
  // object of such values, and so on. Known without a walk.
  uint32_t depth() const {
    return kind_ == Kind::kArray || kind_ == Kind::kObject ? rep_->depth : 0;
  }

  // Accessors; each requires the matching kind.
  bool as_bool() const { return bool_; }
  double as_number() const { return number_; }
  int64_t as_int() const { return int_; }
  const std::string& as_string() const;
  const Array& as_array() const;
  const Object& as_object() const;
  const std::shared_ptr<const ASTNode>& as_expref() const;

 private:
  friend class detail::ArrayBuilder;
  bool IsShared() const { return kind_ >= Kind::kString && kind_ <= Kind::kExpRef; }
  // While the process runs a single thread no other one can see a count, so counts change by
  // plain loads and stores then; the C library clears the flag before a second thread starts.
  void Retain() const noexcept {
    if (IsShared()) {
      if (__libc_single_threaded) {
        rep_->refs.store(rep_->refs.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
      } else {
        rep_->refs.fetch_add(1, std::memory_order_relaxed);
      }
    }
  }
  void Release() noexcept {
    if (!IsShared()) {
      return;
    }
    if (__libc_single_threaded) {
      const uint32_t refs = rep_->refs.load(std::memory_order_relaxed);
      if (refs == 1) {
        Destroy();
      } else {
        rep_->refs.store(refs - 1, std::memory_order_relaxed);
      }
    } else if (rep_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      Destroy();
    }
  }
  void Destroy() noexcept;

  Kind kind_;
  union {
    bool bool_;
    double number_;
    int64_t int_;
    detail::Rep* rep_;
    uint64_t bits_;
  };
};

// An object: string keys to values in insertion order. Lookups scan small objects and use a
// sorted index for larger ones. Built once, never changed afterwards.
class Object {
 public:
  using Member = std::pair<std::string, Value>;

  Object() = default;
  // Keys must be unique (ObjectBuilder guarantees it).
  explicit Object(std::vector<Member> members);

  size_t size() const { return members_.size(); }
  bool empty() const { return members_.empty(); }
  std::vector<Member>::const_iterator begin() const { return members_.begin(); }
  std::vector<Member>::const_iterator end() const { return members_.end(); }
  const std::vector<Member>& members() const { return members_; }
  // The member's value, or nullptr when the key is absent. The scan of a small object is inline:
  // it is most lookups, and a call costs as much as the scan.
  const Value* Find(std::string_view key) const;

 private:
  static constexpr size_t kScanLimit = 8;
  // The longest key SameText compares without a call.
  static constexpr size_t kShortKey = 16;
  const Value* FindHashed(std::string_view key) const;
  [[gnu::noinline]] const Value* FindHashedLong(std::string_view key) const;
  std::vector<Member> members_;
  // Open-addressing index for larger objects. A slot holds a member's key hash in its high half
  // and the member's index + 1 in its low half (0 = empty), so that a probe reads one word and
  // most probes avoid comparing texts.
  std::vector<uint64_t> slots_;
};

// Collects members; a repeated key keeps its first position and takes the later value.
class ObjectBuilder {
 public:
  void Reserve(size_t n) { members_.reserve(n); }
  void Set(std::string key, Value value);
  size_t size() const { return members_.size(); }
  Value Build() &&;

 private:
  static constexpr size_t kScanLimit = 16;
  std::vector<Object::Member> members_;
  std::unordered_map<std::string, uint32_t> index_;  // filled once members_ passes kScanLimit
};

namespace detail {
// Keys are mostly short: up to 16 bytes, two overlapping word loads per side beat a library call.
inline bool SameText(const char* a, const char* b, size_t n) {
  const auto word = [](const char* p, auto zero) {
    decltype(zero) w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  if (n >= 8) {
    if (n > 16) {
      return std::memcmp(a, b, n) == 0;
    }
    return word(a, uint64_t{}) == word(b, uint64_t{}) &&
           word(a + n - 8, uint64_t{}) == word(b + n - 8, uint64_t{});
  }
  if (n >= 4) {
    return word(a, uint32_t{}) == word(b, uint32_t{}) &&
           word(a + n - 4, uint32_t{}) == word(b + n - 4, uint32_t{});
  }
  if (n == 0) {
    return true;
  }
  // One to three bytes: the first, the middle and the last (some of them the same byte).
  return a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1];
}

// An open-addressing index over a list (an object's members, a registry's functions): a table of a
// power-of-two size, probed linearly, whose slots hold an entry's 32-bit hash in their high half
// and its position + 1 in their low half (0 = empty), so that a probe reads one word and most
// probes compare no text. The table must have an empty slot.
inline void PlaceInSlots(std::vector<uint64_t>& slots, uint32_t hash, uint32_t position) {
  const size_t mask = slots.size() - 1;
  size_t slot = hash & mask;
  while (slots[slot] != 0) {
    slot = (slot + 1) & mask;
  }
  slots[slot] = (uint64_t{hash} << 32) | (position + 1);
}
// What `match` gives for the first position under `hash` it gives something (a pointer) for, or
// nullptr.
template <class Match>
[[gnu::always_inline]] inline auto ProbeSlots(const std::vector<uint64_t>& slots, uint32_t hash,
                                              const Match& match) -> decltype(match(uint32_t{})) {
  const size_t mask = slots.size() - 1;
  for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const uint64_t entry = slots[slot];
    if (entry == 0) {
      return nullptr;
    }
    if (static_cast<uint32_t>(entry >> 32) == hash) {
      if (auto found = match(static_cast<uint32_t>(entry) - 1)) {
        return found;
      }
    }
  }
}

struct StringRep : Rep {
  explicit StringRep(std::string s) : text(std::move(s)) {}
  std::string text;
};
struct ArrayRep : Rep {
  explicit ArrayRep(Array a) : items(std::move(a)) {}
  Array items;
};
// Builds an array in storage kept from arrays released earlier on the same thread, when there is
// some: evaluations build and drop small arrays over and over, and this spares the allocation and
// release of both the shared representation and the elements' storage.
class ArrayBuilder {
 public:
  explicit ArrayBuilder(size_t reserve);
  ArrayBuilder(const ArrayBuilder&) = delete;
  ArrayBuilder& operator=(const ArrayBuilder&) = delete;
  ~ArrayBuilder();
  Array& items() { return rep_->items; }
  // The array built; the builder is left empty.
  Value Build();

 private:
  ArrayRep* rep_;
};

struct ObjectRep : Rep {
  explicit ObjectRep(Object o) : object(std::move(o)) {}
  Object object;
};
struct ExpRefRep : Rep {
  explicit ExpRefRep(std::shared_ptr<const ASTNode> n) : node(std::move(n)) {}
  std::shared_ptr<const ASTNode> node;
};
}  // namespace detail

inline const Value* Object::Find(std::string_view key) const {
  if (!slots_.empty()) {
    return FindHashed(key);
  }
  if (key.empty()) {
    for (const Member& m : members_) {
      if (m.first.empty()) {
        return &m.second;
      }
    }
    return nullptr;
  }
  // Most other keys differ in length or in the first byte.
  for (const Member& m : members_) {
    if (m.first.size() == key.size() && m.first[0] == key[0] &&
        detail::SameText(m.first.data(), key.data(), key.size())) {
      return &m.second;
    }
  }
  return nullptr;
}

inline const std::string& Value::as_string() const {
  return static_cast<const detail::StringRep*>(rep_)->text;
}
inline const Array& Value::as_array() const {
  return static_cast<const detail::ArrayRep*>(rep_)->items;
}
inline const Object& Value::as_object() const {
  return static_cast<const detail::ObjectRep*>(rep_)->object;
}
inline const std::shared_ptr<const ASTNode>& Value::as_expref() const {
  return static_cast<const detail::ExpRefRep*>(rep_)->node;
}

// The kind names used by `type` and in messages: "null", "boolean", "number", ...
std::string_view KindName(Kind kind);

// Deep equality of the query language: 0 equals -0, NaN equals nothing, an int host value equals
// only an int of the same value, expression references compare their trees.
bool ObjsEqual(const Value& a, const Value& b);

// Truthiness: null, false, "", [] and {} are false; everything else is true.
inline bool IsFalse(const Value& v) {
  switch (v.kind()) {
    case Kind::kNull:
      return true;
    case Kind::kBool:
      return !v.as_bool();
    case Kind::kString:
      return v.as_string().empty();
    case Kind::kArray:
      return v.as_array().empty();
    case Kind::kObject:
      return v.as_object().empty();
    default:
      return false;
  }
}

// Structural equality of two syntax trees.
bool NodesEqual(const ASTNode& a, const ASTNode& b);

}  // namespace velmora::jmespath
