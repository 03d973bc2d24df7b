/*
 * Checks derivation from several sides: whole rules against stored files, controller lists reduced
 * to names and kinds, policies that must come back as they are, and repeated, edited and
 * concurrent calls. PodPolicy assembles small policies from JSON fragments, while the golden and
 * repeat tests read theirs through a relative path and so depend on the working directory.
 * RulesText compares the full JSON of the rules; Summary keeps just names and match kinds.
 */
#include "pkg/autogen/v1/autogen.h"

#include <gtest/gtest.h>

#include "pkg/logging/logging.h"
#include "pkg/logging/testing.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velmora::pkg::autogen::v1 {
namespace {

namespace jsonform = platform::jsonform;
using api::velmora::v1::ClusterPolicy;
using api::velmora::v1::Policy;

const Autogen& Instance() {
  static const V1 instance;
  return instance;
}

// An unreadable file gives an empty string, so a caller has to treat empty as missing. A missing
// expected file still fails its comparison, since RulesText writes at least the two brackets.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One rule per line, so that a reviewer reads the expected files rule by rule.
std::string RulesText(const std::vector<Rule>& rules) {
  std::string out = "[\n";
  for (size_t i = 0; i < rules.size(); ++i) {
    // A rule that cannot be marshalled shows up as "?" in the text instead of ending the run.
    out += jsonform::Marshal(rules[i]).value_or("?");
    out += i + 1 < rules.size() ? ",\n" : "\n";
  }
  return out + "]\n";
}

// The derived rules of realistic pod policies against reviewed expected files. Set
// VELMORA_UPDATE_GOLDEN=1 to rewrite the files after a deliberate change, then review the diff.
TEST(AutogenGoldenTest, DerivedRulesMatchTheExpectedFiles) {
  const std::string dir = "pkg/autogen/v1/testdata/";
  for (const char* name :
       {"validate-pattern", "any-pattern", "deny", "foreach", "mutate", "verify-images"}) {
    const std::string policy_text = ReadFile(dir + name + ".policy.json");
    ASSERT_FALSE(policy_text.empty()) << name;
    std::vector<Rule> rules;
    // The search is for this exact text, without a space after the colon; a policy file written
    // otherwise is parsed as a ClusterPolicy.
    if (policy_text.find(R"("kind":"Policy")") != std::string::npos) {
      auto p = jsonform::Parse<Policy>(policy_text);
      ASSERT_TRUE(p) << name << ": " << p.error().message();
      rules = Instance().ComputeRules(*p, "");
    } else {
      auto p = jsonform::Parse<ClusterPolicy>(policy_text);
      ASSERT_TRUE(p) << name << ": " << p.error().message();
      rules = Instance().ComputeRules(*p, "");
    }
    const std::string got = RulesText(rules);
    const std::string expected_path = dir + name + ".rules.json";
    // The variable counts as set whatever its value, 0 included. The temporary stream is closed at
    // the end of its statement, and the comparison is skipped for that file.
    if (std::getenv("VELMORA_UPDATE_GOLDEN") != nullptr) {
      std::ofstream(expected_path) << got;
      continue;
    }
    EXPECT_EQ(got, ReadFile(expected_path)) << name;
  }
}

// The fragments are pasted in as they are: annotation_json follows the name inside metadata and
// rule_extra follows the kinds inside resources, so each must be empty or begin with a comma.
ClusterPolicy PodPolicy(const std::string& annotation_json, const std::string& rule_extra = "",
                        const std::string& kinds = R"(["Pod"])") {
  const std::string doc = R"({"metadata":{"name":"p")" + annotation_json +
                          R"(},"spec":{"rules":[{"name":"check","match":{"resources":{"kinds":)" +
                          kinds + rule_extra +
                          R"(}},"validate":{"pattern":{"spec":{"containers":[{"name":"*"}]}}}}]}})";
  auto p = jsonform::Parse<ClusterPolicy>(doc);
  // EXPECT and not ASSERT, because a function that returns a value cannot use ASSERT. After a
  // failed parse the caller goes on with an empty policy.
  EXPECT_TRUE(p) << doc << ": " << p.error().message();
  return p.value_or(ClusterPolicy{});
}

// One line per rule, such as "autogen-check: apps/v1/Deployment", so that a table row can state
// names, kinds and order together.
std::vector<std::string> Summary(const std::vector<Rule>& rules) {
  std::vector<std::string> out;
  for (const Rule& r : rules) {
    std::string line = r.name + ":";
    for (const std::string& k : r.match_resources.GetKinds()) {
      line += " " + k;
    }
    out.push_back(line);
  }
  return out;
}

TEST(AutogenTest, ControllersTable) {
  // The order is that of the bare kind names, sorted before group and version are put in front:
  // Job stands between Deployment and ReplicaSet although its entry begins with "batch".
  const std::string six =
      "autogen-check: apps/v1/DaemonSet apps/v1/Deployment batch/v1/Job apps/v1/ReplicaSet "
      "v1/ReplicationController apps/v1/StatefulSet";
  const std::string cron = "autogen-cronjob-check: batch/v1/CronJob";
  // The value enters the JSON unescaped, so it must hold no quote or backslash.
  const auto annotated = [](const char* value) {
    return std::string(R"(,"annotations":{"pod-policies.velmora.io/autogen-controllers":")") +
           value + R"("})";
  };
  struct Case {
    std::string annotation;
    std::string kind;
    std::vector<std::string> want;
  };
  // No annotation and "all" give the same three rules. In "Deployment, StatefulSet" the second
  // entry keeps its leading space, matches no known controller and drops out. The last two rows
  // leave the list alone and ask for one kind: Deployment is in the default set, Service is not.
  for (const Case& c : {
           Case{"", "", {"check: Pod", six, cron}},
           Case{annotated("all"), "", {"check: Pod", six, cron}},
           Case{annotated("none"), "", {"check: Pod"}},
           Case{annotated("Deployment,StatefulSet"),
                "",
                {"check: Pod", "autogen-check: apps/v1/Deployment apps/v1/StatefulSet"}},
           Case{annotated("Deployment, StatefulSet"),
                "",
                {"check: Pod", "autogen-check: apps/v1/Deployment"}},
           Case{annotated("CronJob"), "", {"check: Pod", cron}},
           Case{annotated(""), "", {"check: Pod"}},
           Case{"", "Deployment", {"check: Pod", "autogen-check: apps/v1/Deployment"}},
           Case{"", "Service", {"check: Pod"}},
       }) {
    const ClusterPolicy p = PodPolicy(c.annotation);
    EXPECT_EQ(Summary(Instance().ComputeRules(p, c.kind)), c.want) << c.annotation << c.kind;
  }
  const ClusterPolicy plain = PodPolicy("");
  EXPECT_EQ(Instance().GetAutogenRuleNames(plain),
            (std::vector<std::string>{"check", "autogen-check", "autogen-cronjob-check"}));
  // The original rule's Pod leads, followed by the six controllers and CronJob: eight kinds from
  // three rules.
  EXPECT_EQ(
      Instance().GetAutogenKinds(plain),
      (std::vector<std::string>{"Pod", "apps/v1/DaemonSet", "apps/v1/Deployment", "batch/v1/Job",
                                "apps/v1/ReplicaSet", "v1/ReplicationController",
                                "apps/v1/StatefulSet", "batch/v1/CronJob"}));
}

TEST(AutogenTest, PoliciesThatAreLeftAlone) {
  // In order: a resource name, Pod beside another kind, Pod written with its version, an
  // annotations map that is given but empty, and a selector. The third is no refusal by a filter;
  // "v1/Pod" just never raises the flag that derivation is needed.
  for (const ClusterPolicy& p : {
           PodPolicy("", R"(,"name":"x")"),
           PodPolicy("", "", R"(["Pod","Service"])"),
           PodPolicy("", "", R"(["v1/Pod"])"),
           PodPolicy("", R"(,"annotations":{})"),
           PodPolicy("", R"(,"selector":{"matchLabels":{"a":"b"}})"),
       }) {
    EXPECT_EQ(Instance().GetAutogenRuleNames(p), std::vector<std::string>{"check"})
        << jsonform::Marshal(p).value_or("");
  }
  ClusterPolicy generating = PodPolicy("");
  Rule gen;
  gen.name = "gen";
  gen.generation = api::velmora::v1::Generation{};
  gen.generation->synchronize = true;
  generating.spec.rules.push_back(gen);
  // The two rules are the policy's own. The check rule would derive if it stood alone, but the
  // generating rule rules out the whole policy.
  EXPECT_EQ(Instance().ComputeRules(generating, "").size(), 2u);
  ClusterPolicy patching = PodPolicy("");
  Rule patch;
  patch.name = "json-patch";
  patch.mutation = api::velmora::v1::Mutation{};
  // The patch sits in a foreach entry and not at the top level, which must have the same effect.
  patch.mutation->for_each_mutation.push_back({.patches_json6902 = "- op: add"});
  patching.spec.rules.push_back(patch);
  EXPECT_EQ(Instance().ComputeRules(patching, "").size(), 2u);
}

TEST(AutogenTest, StoredDerivedRulesAreReplaced) {
  ClusterPolicy p = PodPolicy("");
  Rule stale;
  // The stale rule has a name and nothing else, so it passes the policy-wide check. Had it been
  // kept, the list of names would have a fourth entry.
  stale.name = "autogen-check";
  p.spec.rules.push_back(stale);
  const ClusterPolicy before = p;
  EXPECT_EQ(Instance().GetAutogenRuleNames(p),
            (std::vector<std::string>{"check", "autogen-check", "autogen-cronjob-check"}));
  // The policy still holds the stale rule; the replacement takes place in the returned list.
  EXPECT_EQ(p, before);
}

TEST(AutogenTest, OtherRulesStayAndGetNothing) {
  ClusterPolicy p = PodPolicy("");
  auto service = jsonform::Parse<Rule>(
      R"({"name":"svc","match":{"resources":{"kinds":["Service"]}},"validate":{"pattern":{}}})");
  ASSERT_TRUE(service);
  p.spec.rules.push_back(*service);
  // Both originals keep their order ahead of the derived rules. The svc rule does not stop the
  // policy from qualifying, but without Pod among its kinds it derives nothing.
  EXPECT_EQ(Instance().GetAutogenRuleNames(p),
            (std::vector<std::string>{"check", "svc", "autogen-check", "autogen-cronjob-check"}));
}

// A second answer of the service equals the first and a fresh derivation, and an edited rule or
// another controller list is never answered from an older derivation.
TEST(AutogenServiceTest, AnswersAsFreshDerivations) {
  const V1 service;
  const std::string dir = "pkg/autogen/v1/testdata/";
  for (const char* name : {"validate-pattern", "any-pattern", "deny", "foreach", "mutate"}) {
    auto p = jsonform::Parse<ClusterPolicy>(ReadFile(dir + name + ".policy.json"));
    ASSERT_TRUE(p) << name;
    const std::string fresh = RulesText(computeRules(*p, ""));
    EXPECT_EQ(RulesText(service.ComputeRules(*p, "")), fresh) << name;
    EXPECT_EQ(RulesText(service.ComputeRules(*p, "")), fresh) << name;
  }

  ClusterPolicy p = PodPolicy("");
  const std::string before = RulesText(service.ComputeRules(p, ""));
  // Makes sure the old pattern is in the text at first; otherwise its absence after the edit would
  // prove nothing.
  ASSERT_NE(before.find(R"("name":"*")"), std::string::npos);
  // The edit keeps the name "check" and changes the pattern alone. The original and both derived
  // rules carry that pattern, so the old one must be gone from the whole text.
  p.spec.rules.items()[0].validation->SetPattern(
      nlohmann::json::parse(R"({"spec":{"containers":[{"name":"edited"}]}})"));
  const std::string edited = RulesText(service.ComputeRules(p, ""));
  EXPECT_EQ(edited, RulesText(computeRules(p, "")));
  EXPECT_EQ(edited.find(R"("name":"*")"), std::string::npos) << edited;

  EXPECT_EQ(Summary(service.ComputeRules(p, "Deployment")),
            (std::vector<std::string>{"check: Pod", "autogen-check: apps/v1/Deployment"}));
  EXPECT_EQ(Summary(service.ComputeRules(p, "CronJob")),
            (std::vector<std::string>{"check: Pod", "autogen-cronjob-check: batch/v1/CronJob"}));
}

// Nothing is kept between calls: every call derives, and writes the derivation's progress lines,
// afresh.
TEST(AutogenServiceTest, EveryCallDerivesAndLogs) {
  logging::testing::Capture capture;
  // The derivation logs with V(5), so the verbosity has to reach 5 for the counts below to find
  // lines.
  ASSERT_FALSE(logging::Setup("json", "", 5, true));
  const V1 service;
  const ClusterPolicy p = PodPolicy("");
  // Counts occurrences, including overlapping ones, since each search resumes one character after
  // the last hit.
  const auto count = [](const std::string& text, const std::string& line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
      ++n;
    }
    return n;
  };
  for (int i = 0; i < 2; ++i) {
    (void)service.ComputeRules(p, "");
  }
  const std::string out = capture.Output();
  // Per call: the controller rule's derivation, then the CronJob rule's, which derives the
  // controller rule again.
  EXPECT_EQ(count(out, R"("processing rule")"), 4u) << out;
  // Two calls with one pod rule each make one CronJob rule per call.
  EXPECT_EQ(count(out, R"("generating rule for cronJob")"), 2u) << out;
}

TEST(AutogenServiceTest, ConcurrentCallersGetTheSameRules) {
  const V1 service;
  const ClusterPolicy p = PodPolicy("");
  // Derived on this thread before the callers start, as the value they are measured against.
  const std::string want = RulesText(computeRules(p, ""));
  // Sized before the threads start and not resized afterwards, so the references to its slots stay
  // valid. Each thread writes its own slot, which makes a lock unnecessary.
  std::vector<std::string> got(4);
  {
    // std::jthread joins in its destructor, so the end of this block waits for all callers before
    // their slots are read. Each slot then holds the last of its 20 results.
    std::vector<std::jthread> callers;
    for (std::string& slot : got) {
      callers.emplace_back([&service, &p, &slot] {
        for (int i = 0; i < 20; ++i) {
          slot = RulesText(service.ComputeRules(p, ""));
        }
      });
    }
  }
  for (const std::string& text : got) {
    EXPECT_EQ(text, want);
  }
}

}  // namespace
}  // namespace velmora::pkg::autogen::v1
