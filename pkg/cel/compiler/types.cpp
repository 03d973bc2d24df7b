/*
 * Prints types as text, recursing through list and map parameters, and keeps object types in a map
 * from name to heap-allocated declaration, guarded by one mutex.
 */
#include "pkg/cel/compiler/types.h"

#include <fmt/core.h>

namespace velmora::pkg::cel::compiler {

std::string Type::Name() const {
  switch (kind) {
    case Kind::kDyn:
      return "dyn";
    case Kind::kBool:
      return "bool";
    case Kind::kInt:
      return "int";
    case Kind::kString:
      return "string";
    case Kind::kList:
      return fmt::format("list({})", params.at(0).Name());
    case Kind::kMap:
      return fmt::format("map({}, {})", params.at(0).Name(), params.at(1).Name());
    case Kind::kObject:
      return object_name;
  }
  return "dyn";
}

const FieldType* DeclType::Field(std::string_view field) const {
  for (const FieldType& f : fields) {
    if (f.name == field) {
      return &f;
    }
  }
  return nullptr;
}

const DeclType* TypeRegistry::Find(std::string_view name) const {
  std::lock_guard lock(mu_);
  // The map's std::less<> compares the string_view directly, without building a std::string.
  auto it = types_.find(name);
  return it == types_.end() ? nullptr : it->second.get();
}

const DeclType& TypeRegistry::Register(DeclType decl) {
  std::lock_guard lock(mu_);
  auto it = types_.find(decl.name);
  if (it == types_.end()) {
    // The key is copied out first: moving decl can empty decl.name before emplace reads it.
    std::string name = decl.name;
    it = types_.emplace(std::move(name), std::make_unique<DeclType>(std::move(decl))).first;
  }
  return *it->second;
}

TypeRegistry& DefaultTypeRegistry() {
  // Built on the first call; the language makes that initialisation thread-safe.
  static TypeRegistry registry;
  return registry;
}

}  // namespace velmora::pkg::cel::compiler
