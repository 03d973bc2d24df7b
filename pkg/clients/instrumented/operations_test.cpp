/*
 * Checks the operation table against two independent sources: a naming rule that derives the
 * counted name from the method name, and the verb list of the resource clients. A new table row
 * has to satisfy the rule and raise the expected size; a new resource verb needs a row with the
 * same context flag.
 */
#include "pkg/clients/instrumented/operations.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "platform/kube/resource_client.h"

namespace velmora::pkg::clients::instrumented {
namespace {

// The naming rule, applied to the method name.
std::string RuleName(std::string_view method) {
  std::string out;
  for (size_t i = 0; i < method.size(); ++i) {
    const char c = method[i];
    if (std::isupper(static_cast<unsigned char>(c)) && i > 0) {
      const char prev = method[i - 1];
      const bool next_lower =
          i + 1 < method.size() && std::islower(static_cast<unsigned char>(method[i + 1]));
      if (std::islower(static_cast<unsigned char>(prev)) ||
          (std::isupper(static_cast<unsigned char>(prev)) && next_lower)) {
        out.push_back('_');
      }
    }
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

TEST(OperationsTest, EveryNameFollowsTheRule) {
  std::set<std::string_view> names;
  for (const Operation& op : Operations()) {
    EXPECT_EQ(op.name, RuleName(op.method_name)) << op.method_name;
    // Comparing addresses proves that each row sits at the index of its own enum value.
    EXPECT_EQ(&OperationOf(op.method), &op);
    names.insert(op.name);
  }
  EXPECT_EQ(Operations().size(), 46u);
  // The set drops duplicates, so an equal size means no two operations share a counted name.
  EXPECT_EQ(names.size(), 46u);
  EXPECT_EQ(OperationOf(Method::kOpenAPIV3).name, "open_apiv3");
  EXPECT_FALSE(OperationOf(Method::kGetLogs).context);
  EXPECT_FALSE(OperationOf(Method::kServerVersion).context);
}

// Every verb of the resource clients is an operation of the table under its own method name,
// taking a context exactly where the table says so.
TEST(OperationsTest, ResourceVerbsAgreeWithTheTable) {
  struct Verb {
    std::string_view method;
    bool context;
  };
  const std::vector<Verb> verbs = {
#define VELMORA_VERB_ROW(method, http, subresource, context) {#method, context},
      VELMORA_RESOURCE_VERBS(VELMORA_VERB_ROW)
#undef VELMORA_VERB_ROW
  };
  for (const Verb& verb : verbs) {
    const Operation* found = nullptr;
    for (const Operation& op : Operations()) {
      if (op.method_name == verb.method) {
        found = &op;
      }
    }
    // Stops the test before the null pointer would be dereferenced below.
    ASSERT_NE(found, nullptr) << verb.method;
    EXPECT_EQ(found->context, verb.context) << verb.method;
  }
}

}  // namespace
}  // namespace velmora::pkg::clients::instrumented
