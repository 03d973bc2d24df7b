#pragma once

// The value protocol of the expression language, as far as the engine's own object types take
// part in it: every value reports its type, gives its host value, converts to a host type or to
// another expression type, and compares with another value. Besides the interface there are the
// values the protocol itself answers with (errors, unknowns, booleans) and strings. Nothing here
// evaluates expressions.

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>

#include "platform/base/result.h"

namespace velmora::pkg::cel::value {

// A type as values report it. Two types are the same when their names are.
class Type {
 public:
  explicit Type(std::string name) : name_(std::move(name)) {}
  const std::string& TypeName() const { return name_; }
  bool operator==(const Type&) const = default;

 private:
  std::string name_;
};

// The built-in types of the values below.
const Type& BoolType();
const Type& StringType();
const Type& ErrorType();
const Type& UnknownType();
// An object type of the engine's own, named like "imageverify.attestor".
Type NewObjectType(std::string name);

// A host type a value may be asked to convert to, with the name it is reported by.
class NativeType {
 public:
  template <class T>
  static NativeType Of(std::string name) {
    return NativeType(typeid(T), std::move(name));
  }
  // The type that holds any value.
  static NativeType AnyValue() { return Of<std::any>("interface {}"); }

  bool Is(const std::type_info& type) const { return id_ == std::type_index(type); }
  bool HoldsAnyValue() const { return Is(typeid(std::any)); }
  const std::string& Name() const { return name_; }

 private:
  NativeType(const std::type_info& id, std::string name) : id_(id), name_(std::move(name)) {}
  std::type_index id_;
  std::string name_;
};

class Val;
using Ref = std::shared_ptr<const Val>;

class Val {
 public:
  virtual ~Val() = default;
  // The value as the requested host type, or an error.
  virtual Result<std::any> ConvertToNative(const NativeType& type) const = 0;
  // The value as the requested expression type, or an error value.
  virtual Ref ConvertToType(const Type& type) const = 0;
  // A boolean value, or an error or unknown value.
  virtual Ref Equal(const Ref& other) const = 0;
  virtual Type GetType() const = 0;
  // The host value.
  virtual std::any Value() const = 0;
};

Ref NewError(std::string message);
Ref NewUnknown();
Ref NewBool(bool value);
Ref NewString(std::string value);

bool IsError(const Ref& v);
bool IsUnknown(const Ref& v);
// The message of an error value; empty for any other value.
std::string ErrorMessage(const Ref& v);
// The boolean of a boolean value; none for any other value.
std::optional<bool> BoolOf(const Ref& v);

// What an operation answers for an operand it has no overload for: the operand itself when it
// is an error or unknown value (so that those propagate), else the error "no such overload".
Ref MaybeNoSuchOverload(const Ref& other);

}  // namespace velmora::pkg::cel::value
