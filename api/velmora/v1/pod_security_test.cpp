/*
 * Reads exclusions from JSON, runs PodSecurityStandard::Validate on them and compares the findings
 * as rendered text, so both wording and order are pinned. A second test looks at the error record
 * itself for the path and value that the text cannot prove. The last one parses a whole check and
 * expects marshalling to give back the same bytes.
 */
#include "api/velmora/v1/pod_security.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::api::velmora::v1 {
namespace {

namespace jsonform = platform::jsonform;

// Keeps the order of the findings, so comparing the result with a list also checks which finding
// comes first.
std::vector<std::string> Texts(const platform::apimachinery::FieldErrorList& errs) {
  std::vector<std::string> out;
  for (const auto& e : errs) {
    out.push_back(e.Error());
  }
  return out;
}

TEST(PodSecurityStandardTest, ValidateTable) {
  const std::string container =
      R"(p.controlName: Invalid value: "{}": exclude.images must be specified for the container )"
      R"(level control)";
  const auto Container = [&](const char* name) {
    std::string s = container;
    // Works on a copy, so the template keeps its "{}" for the next row; 2 is the length of that
    // placeholder.
    return s.replace(s.find("{}"), 2, name);
  };
  const auto Pod = [](const char* name) {
    return std::string(R"(p.controlName: Invalid value: ")") + name +
           R"(": exclude.images must not be specified for the pod level control)";
  };
  const std::string values = "p.values: Forbidden: values is required";
  const std::string restricted = "p.restrictedField: Forbidden: restrictedField is required";
  struct Case {
    const char* doc;
    std::vector<std::string> want;
  };
  // Absent and empty images count alike. "Seccomp" is in neither the container nor the pod list,
  // so images are free there, and names match by exact case, so "capabilities" gives no finding.
  // The last row fixes the order: image scope first, then the missing values.
  for (const Case& c : {
           Case{R"({"controlName":"Capabilities"})", {Container("Capabilities")}},
           Case{R"({"controlName":"Capabilities","images":[]})", {Container("Capabilities")}},
           Case{R"({"controlName":"Capabilities","images":["*"]})", {}},
           Case{R"({"controlName":"Host Namespaces","images":["a"]})", {Pod("Host Namespaces")}},
           Case{R"({"controlName":"Host Namespaces"})", {}},
           Case{R"({"controlName":"Volume Types","images":["a"]})", {Pod("Volume Types")}},
           Case{R"({"controlName":"Seccomp"})", {}},
           Case{R"({"controlName":"Seccomp","images":["a"]})", {}},
           Case{R"({"controlName":"capabilities"})", {}},
           Case{R"({"controlName":"Unknown","images":["a"]})", {}},
           Case{R"({"controlName":"Sysctls","restrictedField":"x"})", {values}},
           Case{R"({"controlName":"Sysctls","values":["y"]})", {restricted}},
           Case{R"({"controlName":"Privileged Containers","restrictedField":"x"})",
                {Container("Privileged Containers"), values}},
       }) {
    auto pss = jsonform::Parse<PodSecurityStandard>(c.doc);
    ASSERT_TRUE(pss) << pss.error().message();
    EXPECT_EQ(Texts(pss->Validate(platform::apimachinery::FieldPath("p"))), c.want) << c.doc;
  }
}

TEST(PodSecurityStandardTest, ForbiddenErrorsCarryTheEmptyText) {
  auto errs = PodSecurityStandard{.control_name = "Sysctls", .restricted_field = "x"}.Validate(
      platform::apimachinery::FieldPath("spec").Child("podSecurity").Index(0));
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].field, "spec.podSecurity[0].values");
  // The text of a forbidden finding shows no value, so the empty string has to be checked on the
  // record.
  EXPECT_EQ(errs[0].bad_value, nlohmann::json(""));
}

TEST(PodSecurityTest, RoundTrips) {
  // An empty controlName is still written, while the empty images, restrictedField and values of
  // that entry are left out.
  for (const char* doc : {R"({})", R"({"level":"baseline","version":"latest","exclude":[)"
                                   R"({"controlName":""},{"controlName":"Sysctls","images":)"
                                   R"(["a"],"restrictedField":"f","values":["v"]}]})"}) {
    auto ps = jsonform::Parse<PodSecurity>(doc);
    ASSERT_TRUE(ps) << ps.error().message();
    EXPECT_EQ(jsonform::Marshal(*ps).value_or(""), doc);
  }
}

}  // namespace
}  // namespace velmora::api::velmora::v1
