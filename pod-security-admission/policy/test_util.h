#pragma once

// Table-driven check tests: a pod given as JSON, the version function under test, and the
// expected outcome with and without field errors.

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/jsonform/jsonform.h"
#include "pod-security-admission/api/pod.h"
#include "pod-security-admission/policy/check.h"

namespace velmora::pod_security_admission::policy {

struct CheckCase {
  std::string name;
  VersionFn fn = nullptr;
  // The pod spec as JSON.
  std::string spec = "{}";
  // The pod metadata as JSON.
  std::string meta = "{}";
  bool allowed = false;
  std::string reason;
  std::string detail;
  // With field errors: "<type> <field> <bad value as JSON>" each.
  std::vector<std::string> errors;
  // Without field errors the list is present and empty instead of absent.
  bool emptyListWithoutFieldErrors = false;
};

inline std::string ErrorText(const platform::apimachinery::FieldError& err) {
  return fmt::format("{} {} {}", platform::apimachinery::FieldErrorTypeName(err.type), err.field,
                     err.bad_value ? err.bad_value->dump() : "<absent>");
}

inline void ExpectCase(const CheckCase& c) {
  SCOPED_TRACE(c.name);
  auto spec = platform::jsonform::Parse<api::PodSpec>(c.spec);
  ASSERT_TRUE(spec) << spec.error().message();
  auto meta = platform::jsonform::Parse<api::ObjectMeta>(c.meta);
  ASSERT_TRUE(meta) << meta.error().message();

  const CheckResult plain = c.fn(&*meta, *spec, options{});
  EXPECT_EQ(plain.allowed, c.allowed);
  EXPECT_EQ(plain.forbidden_reason, c.reason);
  EXPECT_EQ(plain.forbidden_detail, c.detail);
  if (c.emptyListWithoutFieldErrors) {
    ASSERT_NE(plain.err_list, nullptr);
    EXPECT_TRUE(plain.err_list->empty());
  } else {
    EXPECT_EQ(plain.err_list, nullptr);
  }

  const CheckResult detailed = c.fn(&*meta, *spec, options{.withFieldErrors = true});
  EXPECT_EQ(detailed.allowed, c.allowed);
  EXPECT_EQ(detailed.forbidden_reason, c.reason);
  EXPECT_EQ(detailed.forbidden_detail, c.detail);
  std::vector<std::string> errors;
  if (detailed.err_list) {
    for (const auto& err : *detailed.err_list) {
      errors.push_back(ErrorText(err));
    }
  }
  EXPECT_EQ(errors, c.errors);
  if (c.allowed) {
    EXPECT_EQ(detailed.err_list, nullptr);
  }
}

inline void ExpectCases(const std::vector<CheckCase>& cases) {
  for (const CheckCase& c : cases) {
    ExpectCase(c);
  }
}

}  // namespace velmora::pod_security_admission::policy
