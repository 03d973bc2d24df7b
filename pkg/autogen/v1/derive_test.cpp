/*
 * Checks how controller and CronJob rules are derived from a pod rule, comparing whole JSON texts
 * or single fields. Parse and Write turn JSON into a Rule and back. Derive runs both derivations
 * and then convertRule on each result, so tests that use it see expression paths already moved to
 * the pod template. Tests that call generateRuleForControllers or generateCronJobRule without
 * convertRule see the rule between those two steps.
 */
#include "pkg/autogen/v1/derive.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pkg/autogen/v1/autogen.h"

namespace velmora::pkg::autogen::v1 {
namespace {

namespace jsonform = platform::jsonform;
using nlohmann::json;

Rule Parse(const std::string& doc) {
  auto r = jsonform::Parse<Rule>(doc);
  // The message is built only when the check fails, so r.error() is not reached for a parsed rule.
  // A failure is recorded and the test goes on with an empty Rule.
  EXPECT_TRUE(r) << doc << ": " << r.error().message();
  return r.value_or(Rule{});
}

std::string Write(const Rule& r) { return jsonform::Marshal(r).value_or(""); }

// The controller rule and the CronJob rule as generateRules converts them.
std::pair<Rule, Rule> Derive(const Rule& rule, std::string_view controllers) {
  auto controller = generateRuleForControllers(rule, controllers);
  auto cron = generateCronJobRule(rule, controllers);
  // The list must name a controller besides CronJob as well as CronJob itself, or be "all", and
  // the rule must match Pod. If a derivation gives none, this records the failure and the empty
  // rules below let the helper finish.
  EXPECT_TRUE(controller && cron);
  // The conversion kind "Pod" stands for every controller with spec.template. The other one is
  // spelled "Cronjob", unlike the kind "CronJob" in controller lists.
  auto a = convertRule(controller.value_or(Rule{}), "Pod");
  auto b = convertRule(cron.value_or(Rule{}), "Cronjob");
  EXPECT_TRUE(a && b);
  return {a.value_or(Rule{}), b.value_or(Rule{})};
}

TEST(DeriveTest, NamesAreCutTo63BytesAtACharacterBoundary) {
  const std::string sixty(60, 'n');
  // The prefix, a hyphen and the name make 8 + 60 = 68 bytes here and 16 + 60 = 76 bytes below, so
  // both are cut to 63. The first keeps 55 bytes of the name.
  EXPECT_EQ(DerivedRuleName("autogen", sixty).size(), 63u);
  EXPECT_EQ(DerivedRuleName("autogen-cronjob", sixty).size(), 63u);
  EXPECT_EQ(DerivedRuleName("autogen", sixty), "autogen-" + sixty.substr(0, 55));
  // "autogen-" is 8 bytes; 54 ASCII bytes then a two-byte character would end at byte 64.
  const std::string multi = std::string(54, 'a') + "\xC3\xA9";
  // The result has 62 bytes, one below the limit, because byte 63 would hold just the first half
  // of the character and leave broken UTF-8.
  EXPECT_EQ(DerivedRuleName("autogen", multi), "autogen-" + std::string(54, 'a'));
  EXPECT_EQ(DerivedRuleName("autogen", "short"), "autogen-short");
}

TEST(DeriveTest, SplitKinds) {
  // Parts are not trimmed: " Job" keeps its space and sorts first, since a space is a lower byte
  // than any letter.
  EXPECT_EQ(splitKinds("StatefulSet,Deployment, Job", ','),
            (std::vector<std::string>{" Job", "Deployment", "StatefulSet"}));
  // Empty text gives one empty part, not an empty list.
  EXPECT_EQ(splitKinds("", ','), (std::vector<std::string>{""}));
}

TEST(DeriveTest, PatternsMessagesAndExpressions) {
  // The key "specimen" merely begins with "spec". It is moved all the same, because the
  // replacement works on text and not on whole path segments. The last reference in the message
  // has a backslash before it and stays as written in both derived rules.
  const Rule rule = Parse(
      R"j({"name":"r","match":{"resources":{"kinds":["Pod"]}},"preconditions":[{"key":)j"
      R"j("{{ request.object.specimen }}","operator":"Equals","value":1}],"validate":{"message":)j"
      R"j("bad $(./../pattern/spec/x) é$(./../pattern/spec/y) \\$(./../pattern/z)","pattern":)j"
      R"j({"spec":{"containers":[{"name":"*"}]}}}})j");
  auto [controller, cron] = Derive(rule, "all");
  // The kinds follow the byte order of their short names, which is why batch/v1/Job sits between
  // apps/v1 kinds. "all" does not put CronJob into the controller rule.
  EXPECT_EQ(Write(controller),
            R"j({"name":"autogen-r","match":{"resources":{"kinds":["apps/v1/DaemonSet",)j"
            R"j("apps/v1/Deployment","batch/v1/Job","apps/v1/ReplicaSet",)j"
            R"j("v1/ReplicationController","apps/v1/StatefulSet"]}},"preconditions":[{"key":)j"
            R"j("{{ request.object.spec.template.specimen }}","operator":"Equals","value":1}],)j"
            R"j("validate":{"message":"bad $(./../pattern/spec/template/spec/x) )j"
            R"j(é$(./../pattern/spec/template/spec/y) \\$(./../pattern/z)","pattern":{"spec":)j"
            R"j({"template":{"spec":{"containers":[{"name":"*"}]}}}}}})j");
  // The CronJob rule's references are shifted once: spec/jobTemplate above spec/template.
  EXPECT_EQ(cron.validation->message,
            R"j(bad $(./../pattern/spec/jobTemplate/spec/template/spec/x) )j"
            R"j(é$(./../pattern/spec/jobTemplate/spec/template/spec/y) \$(./../pattern/z))j");
  EXPECT_EQ(cron.validation->GetPattern(),
            json::parse(R"j({"spec":{"jobTemplate":{"spec":{"template":{"spec":{"containers":)j"
                        R"j([{"name":"*"}]}}}}}})j"));
  // The CronJob prefix goes on the pod rule's name: the result is not "autogen-cronjob-autogen-r",
  // although this rule is built from the controller rule.
  EXPECT_EQ(cron.name, "autogen-cronjob-r");
}

TEST(DeriveTest, CELAssertAndPodSecurity) {
  const Rule cel = Parse(
      R"j({"name":"c","match":{"any":[{"resources":{"kinds":["Pod"]}}]},"validate":{"cel":)j"
      R"j({"expressions":[{"expression":"object.spec.containers.all(c, has(c.image))"}]}}})j");
  auto [controller, cron] = Derive(cel, "Deployment,CronJob");
  // The expression starts at a bare "object", without "request." before it. Such paths are moved
  // because the rule has a cel block.
  EXPECT_EQ(controller.validation->cel->expressions[0].expression,
            "object.spec.template.spec.containers.all(c, has(c.image))");
  EXPECT_EQ(cron.validation->cel->expressions[0].expression,
            "object.spec.jobTemplate.spec.template.spec.containers.all(c, has(c.image))");

  // The value under "object" is wrapped in spec.template as a whole, while the sibling "other"
  // keeps its place. A scalar or an absent assertion has no object to wrap and comes back as it
  // was.
  auto assertion = createAutogenAssertion(
      platform::jsonform::Any{json::parse(R"j({"object":{"spec":{"x":1}},"other":2})j")},
      "template");
  ASSERT_TRUE(assertion);
  EXPECT_EQ(assertion->value,
            json::parse(R"j({"object":{"spec":{"template":{"spec":{"x":1}}}},"other":2})j"));
  const platform::jsonform::Any scalar{json(5)};
  EXPECT_EQ(createAutogenAssertion(scalar, "template"), scalar);
  EXPECT_FALSE(createAutogenAssertion(std::nullopt, "template"));

  const Rule pss = Parse(
      R"j({"name":"p","match":{"resources":{"kinds":["Pod"]}},"validate":{"failureAction":)j"
      R"j("Audit","cel":{"generate":true},"podSecurity":{"level":"baseline","version":"latest",)j"
      R"j("exclude":[{"controlName":"Host Ports","images":["*"]}]}}})j");
  // The pod rule has both cel and podSecurity. The derived validate block keeps failureAction and
  // podSecurity and leaves cel out, already before convertRule runs.
  auto derived = generateRuleForControllers(pss, "Job");
  ASSERT_TRUE(derived);
  EXPECT_EQ(jsonform::Marshal(*derived->validation).value_or(""),
            R"j({"failureAction":"Audit","podSecurity":{"level":"baseline","version":"latest",)j"
            R"j("exclude":[{"controlName":"Host Ports","images":["*"]}]}})j");
}

TEST(DeriveTest, KindsAndFilters) {
  const Rule rule = Parse(
      R"j({"name":"r","match":{"any":[{"resources":{"kinds":["Pod"]}},{"resources":{"kinds":)j"
      R"j(["Service"]}}]},"imageExtractors":{"Pod":[{"path":"/x"}]},"verifyImages":[{)j"
      R"j("imageReferences":["*"]}]})j");
  auto controller = convertRule(generateRuleForControllers(rule, "Foo").value_or(Rule{}), "Pod");
  ASSERT_TRUE(controller);
  // "Foo" is not in the kind table and is used as given. The filter for Service does not name Pod,
  // so the controller rule keeps it.
  EXPECT_EQ(controller->match_resources.GetKinds(), (std::vector<std::string>{"Foo", "Service"}));
  EXPECT_TRUE(controller->image_extractors.is_nil());
  EXPECT_FALSE(generateCronJobRule(rule, "Foo"));
  const Rule cron = Derive(rule, "all").second;
  // GetKinds reports the kinds filter by filter without removing duplicates, and in the CronJob
  // rule both filters of the "any" list hold CronJob.
  EXPECT_EQ(cron.match_resources.GetKinds(),
            (std::vector<std::string>{"batch/v1/CronJob", "batch/v1/CronJob"}));
  EXPECT_TRUE(cron.image_extractors.is_nil());

  // A name that begins with "autogen-" marks a rule as derived, so nothing is derived from it
  // again.
  EXPECT_FALSE(generateRuleForControllers(Parse(R"j({"name":"autogen-x","match":{"resources":)j"
                                                R"j({"kinds":["Pod"]}},"verifyImages":[]})j"),
                                          "all"));
  EXPECT_FALSE(generateRuleForControllers(
      Parse(R"j({"name":"x","match":{"resources":{"kinds":["Service"]}},"verifyImages":[]})j"),
      "all"));
  // An exclude block that names kinds without Pod also stops the derivation. One that gives just
  // namespaces does not, as the last rule of CronJobRuleFromTheControllerRule shows.
  EXPECT_FALSE(generateRuleForControllers(
      Parse(R"j({"name":"x","match":{"resources":{"kinds":["Pod"]}},"exclude":{"resources":)j"
            R"j({"kinds":["Service"]}},"verifyImages":[]})j"),
      "all"));
  // The rule itself qualifies here, but the list holds neither "CronJob" nor "all".
  EXPECT_FALSE(generateCronJobRule(
      Parse(R"j({"name":"x","match":{"resources":{"kinds":["Pod"]}},"verifyImages":[]})j"),
      "Deployment"));
  // Only targets or a JSON patch: nothing to derive.
  EXPECT_FALSE(generateRuleForControllers(
      Parse(R"j({"name":"x","match":{"resources":{"kinds":["Pod"]}},"mutate":{"targets":[]}})j"),
      "all"));
}

// The CronJob rule built from the controller rule of the list without CronJob equals the one
// built from the full list, whichever block the kinds sit in.
TEST(DeriveTest, CronJobRuleFromTheControllerRule) {
  // The rules place Pod directly under match, in "any" and in "all", with exclude blocks that name
  // Pod or no kinds, so that the replacement of kinds is tried in each of these places.
  const std::vector<std::string> rules = {
      R"j({"name":"r","match":{"resources":{"kinds":["Pod"]}},"validate":{"message":)j"
      R"j("$(./../pattern/spec)","pattern":{"spec":{"x":"?*"}}}})j",
      R"j({"name":"r","match":{"any":[{"resources":{"kinds":["Pod"]}},{"resources":{"kinds":)j"
      R"j(["Service"]}}]},"exclude":{"any":[{"resources":{"kinds":["Pod"],"namespaces":)j"
      R"j(["kube-system"]}}]},"validate":{"deny":{}}})j",
      R"j({"name":"r","match":{"all":[{"resources":{"kinds":["Pod"]}}]},"exclude":{"resources":)j"
      R"j({"kinds":["Pod"],"namespaces":["a"]}},"mutate":{"patchStrategicMerge":{"metadata":)j"
      R"j({"labels":{"a":"b"}}}}})j",
      R"j({"name":"r","match":{"resources":{"kinds":["Pod"]}},"exclude":{"resources":)j"
      R"j({"namespaces":["a"]}},"verifyImages":[{"imageReferences":["*"]}]})j",
  };
  for (const std::string& doc : rules) {
    const Rule rule = Parse(doc);
    // The lists include kinds outside the kind table, such as "Foo" and "none". Whatever kinds the
    // controller rule received, CronJob must take their place.
    for (const char* controllers :
         {"all", "CronJob,Deployment", "Job,CronJob", "CronJob,Foo", "none,CronJob",
          "DaemonSet,Deployment,Job,StatefulSet,ReplicaSet,ReplicationController,CronJob"}) {
      const std::optional<Rule> whole = generateCronJobRule(rule, controllers);
      const std::optional<Rule> reused = generateCronJobRule(
          rule, controllers, generateRuleForControllers(rule, stripCronJob(controllers)));
      // ASSERT leaves the test here, before an empty optional would be dereferenced below.
      ASSERT_TRUE(whole) << doc << " " << controllers;
      ASSERT_TRUE(reused) << doc << " " << controllers;
      // Comparing the written JSON covers every field that is written, not just the kinds. Neither
      // rule has gone through convertRule.
      EXPECT_EQ(Write(*reused), Write(*whole)) << doc << " " << controllers;
    }
  }
}

// Preconditions whose "any" or "all" is given, also as an empty list, are carried into both
// derived rules (as {} once the empty lists are left out of the text); absent, empty-list and
// empty-record preconditions are not.
TEST(DeriveTest, PreconditionsWithEmptyListsAreKept) {
  struct Case {
    std::string preconditions;
    std::string want;  // the derived rules' "preconditions"; empty: none
  };
  // Each text carries its own trailing comma, because it is spliced in before "validate". The
  // empty string therefore still leaves valid JSON.
  const Case cases[] = {
      {R"("preconditions":{"any":[]},)", R"("preconditions":{},)"},
      {R"("preconditions":{"all":[]},)", R"("preconditions":{},)"},
      {R"("preconditions":{"any":[],"all":[]},)", R"("preconditions":{},)"},
      {R"("preconditions":{"all":[{"key":1,"operator":"Equals","value":1}]},)",
       R"("preconditions":{"all":[{"key":1,"operator":"Equals","value":1}]},)"},
      {R"("preconditions":{},)", ""},
      {R"("preconditions":[],)", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    // Names the case in failures raised inside Parse and Derive as well, where the case is not
    // visible.
    SCOPED_TRACE(c.preconditions);
    const Rule rule =
        Parse(R"j({"name":"r","match":{"resources":{"kinds":["Pod"]}},)j" + c.preconditions +
              R"j("validate":{"pattern":{"spec":{"x":1}}}})j");
    auto [controller, cron] = Derive(rule, "Job,CronJob");
    // CronJob is taken out of the list for the controller rule, which leaves batch/v1/Job alone.
    EXPECT_EQ(Write(controller),
              R"j({"name":"autogen-r","match":{"resources":{"kinds":["batch/v1/Job"]}},)j" +
                  c.want +
                  R"j("validate":{"pattern":{"spec":{"template":{"spec":{"x":1}}}}}})j");
    // An empty record is dropped during derivation, before the rule is written. The {} that
    // convertRule writes for {"any":[]} is read back as a present value, so has_value() is still
    // true here.
    EXPECT_EQ(cron.raw_any_all_conditions.has_value(), !c.want.empty());
  }
}

TEST(DeriveTest, AnyPatternThatIsNotAListBecomesEmpty) {
  const Rule rule = Parse(R"j({"name":"x","match":{"resources":{"kinds":["Pod"]}},"validate":)j"
                          R"j({"anyPattern":{"a":1}}})j");
  auto derived = generateRuleForControllers(rule, "Job");
  ASSERT_TRUE(derived);
  // The object {"a":1} is not a list of patterns to move, so the derived rule gets an empty array
  // and not the object itself.
  EXPECT_EQ(derived->validation->GetAnyPattern(), json::array());
}

TEST(DeriveTest, UpdateFieldsTables) {
  // Without cel, paths under "request.object" move but a bare "oldObject" stays. With cel the bare
  // one moves too.
  EXPECT_EQ(updateFields("request.object.metadata oldObject.spec", "Pod", false),
            "request.object.spec.template.metadata oldObject.spec");
  EXPECT_EQ(updateFields("oldObject.spec", "Pod", true), "oldObject.spec.template.spec");
  // A kind other than "Pod" and "Cronjob" leaves the text unchanged.
  EXPECT_EQ(updateFields("request.object.spec", "Other", false), "request.object.spec");
}

}  // namespace
}  // namespace velmora::pkg::autogen::v1
