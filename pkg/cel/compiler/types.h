#pragma once

// The part of the expression-language environment the engine declares at start-up: type
// descriptions for object types and a registry of them by name. Nothing here evaluates
// expressions.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::pkg::cel::compiler {

// A type of the expression language as a declaration names it.
struct Type {
  enum class Kind { kDyn, kBool, kInt, kString, kList, kMap, kObject };

  Kind kind = Kind::kDyn;
  // The object type's name, for kObject.
  std::string object_name;
  // The element type of a list; the key and value types of a map.
  std::vector<Type> params;

  static Type Dyn() { return {}; }
  static Type Bool() { return {Kind::kBool, {}, {}}; }
  static Type Int() { return {Kind::kInt, {}, {}}; }
  static Type String() { return {Kind::kString, {}, {}}; }
  static Type ListOf(Type element) { return {Kind::kList, {}, {std::move(element)}}; }
  static Type MapOf(Type key, Type value) {
    return {Kind::kMap, {}, {std::move(key), std::move(value)}};
  }
  static Type Object(std::string name) { return {Kind::kObject, std::move(name), {}}; }

  // "dyn", "bool", "int", "string", "list(string)", "map(string, dyn)" or the object's name.
  std::string Name() const;

  bool operator==(const Type&) const = default;
};

struct FieldType {
  std::string name;
  Type type;
  bool required = false;

  bool operator==(const FieldType&) const = default;
};

// An object type with its fields in declaration order.
struct DeclType {
  std::string name;
  std::vector<FieldType> fields;

  // The field of that name, or nullptr.
  const FieldType* Field(std::string_view field) const;
  Type AsType() const { return Type::Object(name); }

  bool operator==(const DeclType&) const = default;
};

// Object types by name. Registering a name that is already known keeps the first type.
class TypeRegistry {
 public:
  const DeclType* Find(std::string_view name) const;
  // The registered type of decl's name: decl itself when the name was new.
  const DeclType& Register(DeclType decl);

 private:
  mutable std::mutex mu_;
  // Guarded by mu_; entries are never removed, so references stay valid.
  std::map<std::string, std::unique_ptr<DeclType>, std::less<>> types_;
};

// The expression-language library's process-wide registry.
TypeRegistry& DefaultTypeRegistry();

}  // namespace velmora::pkg::cel::compiler
