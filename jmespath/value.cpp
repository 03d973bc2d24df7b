#include "jmespath/value.h"

#include <algorithm>
#include <cassert>

#include "jmespath/ast.h"

namespace velmora::jmespath {
namespace detail {

struct StringRep : Rep {
  explicit StringRep(std::string s) : text(std::move(s)) {}
  std::string text;
};
struct ArrayRep : Rep {
  explicit ArrayRep(Array a) : items(std::move(a)) {}
  Array items;
};
struct ObjectRep : Rep {
  explicit ObjectRep(Object o) : object(std::move(o)) {}
  Object object;
};
struct ExpRefRep : Rep {
  explicit ExpRefRep(std::shared_ptr<const ASTNode> n) : node(std::move(n)) {}
  std::shared_ptr<const ASTNode> node;
};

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
  static ArrayRep* rep = Immortal(new ArrayRep(Array()));
  return rep;
}
ObjectRep* EmptyObject() {
  static ObjectRep* rep = Immortal(new ObjectRep(Object()));
  return rep;
}
}  // namespace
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
    rep_ = new detail::ArrayRep(std::move(items));
  }
}

Value::Value(Object object) : kind_(Kind::kObject) {
  if (object.empty()) {
    rep_ = detail::EmptyObject();
    Retain();
  } else {
    rep_ = new detail::ObjectRep(std::move(object));
  }
}

Value Value::ExpRef(std::shared_ptr<const ASTNode> node) {
  Value v;
  v.kind_ = Kind::kExpRef;
  v.rep_ = new detail::ExpRefRep(std::move(node));
  return v;
}

const std::string& Value::as_string() const {
  assert(kind_ == Kind::kString);
  return static_cast<const detail::StringRep*>(rep_)->text;
}
const Array& Value::as_array() const {
  assert(kind_ == Kind::kArray);
  return static_cast<const detail::ArrayRep*>(rep_)->items;
}
const Object& Value::as_object() const {
  assert(kind_ == Kind::kObject);
  return static_cast<const detail::ObjectRep*>(rep_)->object;
}
const std::shared_ptr<const ASTNode>& Value::as_expref() const {
  assert(kind_ == Kind::kExpRef);
  return static_cast<const detail::ExpRefRep*>(rep_)->node;
}

void Value::Destroy() noexcept {
  switch (kind_) {
    case Kind::kString:
      delete static_cast<detail::StringRep*>(rep_);
      break;
    case Kind::kArray:
      delete static_cast<detail::ArrayRep*>(rep_);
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

Object::Object(std::vector<Member> members) : members_(std::move(members)) {
  if (members_.size() > kScanLimit) {
    sorted_.resize(members_.size());
    for (uint32_t i = 0; i < sorted_.size(); ++i) {
      sorted_[i] = i;
    }
    std::sort(sorted_.begin(), sorted_.end(),
              [&](uint32_t a, uint32_t b) { return members_[a].first < members_[b].first; });
  }
}

const Value* Object::Find(std::string_view key) const {
  if (sorted_.empty()) {
    for (const Member& m : members_) {
      if (m.first == key) {
        return &m.second;
      }
    }
    return nullptr;
  }
  auto it = std::lower_bound(
      sorted_.begin(), sorted_.end(), key,
      [&](uint32_t i, std::string_view k) { return std::string_view(members_[i].first) < k; });
  if (it != sorted_.end() && members_[*it].first == key) {
    return &members_[*it].second;
  }
  return nullptr;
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
    case Kind::kString:
      return a.as_string() == b.as_string();
    case Kind::kArray: {
      const Array& x = a.as_array();
      const Array& y = b.as_array();
      if (&x == &y) {
        return true;
      }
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

bool IsFalse(const Value& v) {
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

}  // namespace velmora::jmespath
