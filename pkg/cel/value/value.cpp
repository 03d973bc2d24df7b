/*
 * Implements the values behind Ref: errors, unknowns, booleans and strings. The factories build
 * each one in a shared_ptr, and an operation returns that same object, a new result or an error
 * value. Errors and unknowns answer comparison and conversion to another expression type with
 * themselves, so a failure early in a chain of such calls reaches its end unchanged. Only
 * conversion to a host type reports failure through Result.
 */
#include "pkg/cel/value/value.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

namespace velmora::pkg::cel::value {
namespace {

// Must be owned by a shared_ptr, as NewError ensures: shared_from_this throws std::bad_weak_ptr
// otherwise.
class ErrorVal final : public Val, public std::enable_shared_from_this<ErrorVal> {
 public:
  explicit ErrorVal(std::string message) : message_(std::move(message)) {}
  Result<std::any> ConvertToNative(const NativeType&) const override {
    return Fail(Error(message_));
  }
  Ref ConvertToType(const Type&) const override { return shared_from_this(); }
  Ref Equal(const Ref&) const override { return shared_from_this(); }
  Type GetType() const override { return ErrorType(); }
  std::any Value() const override { return Error(message_); }
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

class UnknownVal final : public Val, public std::enable_shared_from_this<UnknownVal> {
 public:
  // Unlike the other operations this cannot answer with the value itself, so an unknown becomes an
  // ordinary failure here, even for a target that holds any value.
  Result<std::any> ConvertToNative(const NativeType& type) const override {
    return Fail(Error::Format("type conversion error from 'unknown' to '{}'", type.Name()));
  }
  Ref ConvertToType(const Type&) const override { return shared_from_this(); }
  Ref Equal(const Ref&) const override { return shared_from_this(); }
  Type GetType() const override { return UnknownType(); }
  std::any Value() const override { return {}; }
};

// A boolean or a string: both convert to their own host type and to their own type.
template <class T>
class ScalarVal final : public Val, public std::enable_shared_from_this<ScalarVal<T>> {
 public:
  ScalarVal(T value, const Type& type, std::string_view host)
      : value_(std::move(value)), type_(type), host_(host) {}
  Result<std::any> ConvertToNative(const NativeType& type) const override {
    // Either way the std::any holds a T, so a caller that asked for any value still casts to T,
    // not to std::any.
    if (type.Is(typeid(T)) || type.HoldsAnyValue()) {
      return std::any(value_);
    }
    return Fail(Error::Format("type conversion error from {} to '{}'", host_, type.Name()));
  }
  Ref ConvertToType(const Type& type) const override {
    if (type == type_) {
      return this->shared_from_this();
    }
    return NewError(fmt::format("type conversion error from '{}' to '{}'", type_.TypeName(),
                                type.TypeName()));
  }
  Ref Equal(const Ref& other) const override {
    // Matches only the same T: true against "true" yields an error value, not false, while an
    // error or unknown operand comes back unchanged.
    if (const auto* same = dynamic_cast<const ScalarVal<T>*>(other.get())) {
      return NewBool(value_ == same->value_);
    }
    return MaybeNoSuchOverload(other);
  }
  Type GetType() const override { return type_; }
  std::any Value() const override { return value_; }
  const T& value() const { return value_; }

 private:
  T value_;
  Type type_;
  // Not owned; the factories pass string literals, which outlive the value.
  std::string_view host_;
};

}  // namespace

const Type& BoolType() {
  static const Type type("bool");
  return type;
}
const Type& StringType() {
  static const Type type("string");
  return type;
}
const Type& ErrorType() {
  static const Type type("error");
  return type;
}
const Type& UnknownType() {
  static const Type type("unknown");
  return type;
}
Type NewObjectType(std::string name) { return Type(std::move(name)); }

Ref NewError(std::string message) { return std::make_shared<ErrorVal>(std::move(message)); }
Ref NewUnknown() { return std::make_shared<UnknownVal>(); }
Ref NewBool(bool value) { return std::make_shared<ScalarVal<bool>>(value, BoolType(), "bool"); }
Ref NewString(std::string value) {
  return std::make_shared<ScalarVal<std::string>>(std::move(value), StringType(), "string");
}

bool IsError(const Ref& v) { return dynamic_cast<const ErrorVal*>(v.get()) != nullptr; }
bool IsUnknown(const Ref& v) { return dynamic_cast<const UnknownVal*>(v.get()) != nullptr; }

std::string ErrorMessage(const Ref& v) {
  const auto* err = dynamic_cast<const ErrorVal*>(v.get());
  // An error with an empty message looks the same here as no error; IsError tells them apart.
  return err != nullptr ? err->message() : std::string();
}

std::optional<bool> BoolOf(const Ref& v) {
  const auto* b = dynamic_cast<const ScalarVal<bool>*>(v.get());
  if (b == nullptr) {
    // Kept apart from false, so that an error or unknown isn't read as a negative answer.
    return std::nullopt;
  }
  return b->value();
}

Ref MaybeNoSuchOverload(const Ref& other) {
  if (IsError(other) || IsUnknown(other)) {
    return other;
  }
  return NewError("no such overload");
}

}  // namespace velmora::pkg::cel::value
