/*
 * Checks the fields of the request type, the names types are written with, and how the registry
 * treats a name registered twice.
 */
#include "pkg/cel/compiler/compiler.h"

#include <gtest/gtest.h>

namespace velmora::pkg::cel::compiler {
namespace {

TEST(RequestTypeTest, AddsObjectAndOldObject) {
  const DeclType request = BuildRequestType();
  EXPECT_EQ(request.name, "kubernetes.AdmissionRequest");
  for (const char* name : {"object", "oldObject"}) {
    const FieldType* field = request.Field(name);
    // Stops the test before a null field is dereferenced.
    ASSERT_NE(field, nullptr) << name;
    EXPECT_EQ(field->type, Type::Dyn());
    EXPECT_FALSE(field->required);
  }
  const FieldType* user = request.Field("userInfo");
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->type.Name(), "kubernetes.UserInfo");
  std::vector<std::string> names;
  for (const FieldType& f : RequestType().fields) {
    names.push_back(f.name);
  }
  // Comparing whole lists catches a missing, extra or reordered field, and the two added ones must
  // come last.
  EXPECT_EQ(names, (std::vector<std::string>{"kind", "resource", "subResource", "requestKind",
                                             "requestResource", "requestSubResource", "name",
                                             "namespace", "operation", "userInfo", "dryRun",
                                             "options", "object", "oldObject"}));
}

TEST(TypeTest, Names) {
  EXPECT_EQ(Type::MapOf(Type::String(), Type::ListOf(Type::String())).Name(),
            "map(string, list(string))");
  EXPECT_EQ(NamespaceType().AsType().Name(), "kubernetes.Namespace");
}

TEST(TypeRegistryTest, KeepsTheFirstTypeOfAName) {
  TypeRegistry registry;
  const DeclType& first = registry.Register({"velmora.variables", {{"a", Type::Int(), false}}});
  const DeclType& second = registry.Register({"velmora.variables", {}});
  // The addresses must match: the second call returns the stored type, which still has field "a"
  // although that call passed no fields.
  EXPECT_EQ(&first, &second);
  EXPECT_NE(second.Field("a"), nullptr);
  EXPECT_EQ(registry.Find("other"), nullptr);
  // VariablesType has to run before the lookup, since its first call makes sure the name is
  // registered.
  const DeclType* variables = &VariablesType();
  EXPECT_EQ(variables, DefaultTypeRegistry().Find("velmora.variables"));
}

}  // namespace
}  // namespace velmora::pkg::cel::compiler
