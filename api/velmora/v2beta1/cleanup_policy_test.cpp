/*
 * Covers the JSON form, the validation and the run times of clean-up policies. Small helpers turn
 * errors and times into strings, so that tables of cases can state their results as text and a
 * failure shows both sides. Validation cases are read from JSON, which lets them tell an absent
 * block from an empty one. The run-time tests then cover the search itself, the zone it works in
 * and the time it starts from.
 */
#include "api/velmora/v2beta1/cleanup_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::api::velmora::v2beta1 {
namespace {

namespace jsonform = platform::jsonform;

// Type, path and detail of each error; offending values are checked separately where they matter.
std::vector<std::string> Brief(const FieldErrorList& errs) {
  // The order of the errors is kept, so comparing two lists also checks the order in which the
  // validators ran.
  std::vector<std::string> out;
  for (const auto& e : errs) {
    out.push_back(std::string(platform::apimachinery::FieldErrorTypeName(e.type)) + " " + e.field +
                  " " + e.detail);
  }
  return out;
}

template <class T>
T Read(const std::string& doc) {
  Result<T> v = jsonform::Parse<T>(doc);
  // The streamed message is evaluated only when the expectation fails, so error() is not called on
  // a good result. ASSERT_TRUE cannot be used in a function that returns a value; a failed read is
  // recorded and the test goes on with a default record.
  EXPECT_TRUE(v) << doc << ": " << v.error().message();
  return v.value_or(T{});
}

Time At(const char* text) {
  Result<Time> t = Time::Parse(text);
  EXPECT_TRUE(t) << text;
  return t.value_or(Time{});
}

// The zero time is caught before formatting, and "?" stands for a time that cannot be formatted,
// which matches none of the expected texts.
std::string Text(const Time& t) { return t.IsZero() ? "zero" : t.Format().value_or("?"); }

TEST(CleanupPolicyTest, JSONForm) {
  // With nothing set, match, schedule and lastExecutionTime are still written, the zero time as
  // null, while context, exclude and conditions are absent.
  EXPECT_EQ(jsonform::Marshal(ClusterCleanupPolicy{}).value_or(""),
            R"({"metadata":{"creationTimestamp":null},"spec":{"match":{},"schedule":""},)"
            R"("status":{"lastExecutionTime":null}})");
  // Each spec and status field is filled in, with keys in writing order, so that one string serves
  // as both input and expected output.
  const std::string full =
      R"({"apiVersion":"velmora.io/v2beta1","kind":"CleanupPolicy","metadata":{"name":"c",)"
      R"("namespace":"ns","creationTimestamp":null},"spec":{"context":[{"name":"v","variable":)"
      R"({"value":1}}],"match":{"any":[{"resources":{"kinds":["Pod"]}}]},"exclude":{"all":)"
      R"([{"resources":{"names":["keep"]}}]},"schedule":"*/5 * * * *","conditions":{"any":)"
      R"([{"key":"{{ v }}","operator":"Equals","value":1}]},"deletionPropagationPolicy":)"
      R"("Orphan"},"status":{"conditions":[{"type":"Ready","status":"True",)"
      R"("lastTransitionTime":"2024-01-01T00:00:00Z","reason":"r","message":""}],)"
      R"("lastExecutionTime":"2024-01-01T00:05:00Z"}})";
  const CleanupPolicy policy = Read<CleanupPolicy>(full);
  EXPECT_EQ(jsonform::Marshal(policy).value_or(""), full);
  EXPECT_EQ(policy.GetKind(), "CleanupPolicy");
  EXPECT_EQ(policy.GetAPIVersion(), "velmora.io/v2beta1");
  EXPECT_TRUE(policy.IsNamespaced());
  EXPECT_FALSE(ClusterCleanupPolicy{}.IsNamespaced());
  EXPECT_EQ(ClusterCleanupPolicy{}.GetKind(), "ClusterCleanupPolicy");
  // GetKind answers from the type's tag even on an empty record, whereas GetAPIVersion returns the
  // stored text, here empty.
  EXPECT_EQ(ClusterCleanupPolicy{}.GetAPIVersion(), "");
}

TEST(CleanupPolicyTest, Validation) {
  const std::string any_pod = R"({"any":[{"resources":{"kinds":["Pod"]}}]})";
  // The conflict is reported on "spec" itself, because it concerns match and exclude together and
  // not one field.
  const std::string empty_set = "FieldValueInvalid spec CleanupPolicy is matching an empty set";
  struct Case {
    const char* name;
    bool namespaced;
    std::string policy_name;
    std::string spec;
    std::vector<std::string> want;
  };
  // Several cases come in pairs around a limit. A name of 63 bytes passes and one of 64 fails. An
  // exclude of {} equals a default block and passes, but {"any":[]} holds a list that is present
  // and empty, so it counts as given and conflicts. The case "user info stops the match checks"
  // also filters on namespaces, which a namespaced policy forbids, yet only the two user info
  // errors appear because the further checks on that block are skipped.
  const std::vector<Case> cases = {
      {"valid", true, "c", R"({"match":)" + any_pod + R"(,"schedule":"0 * * * *"})", {}},
      {"name of 63 bytes",
       false,
       std::string(63, 'n'),
       R"({"match":)" + any_pod + R"(,"schedule":"@daily"})",
       {}},
      {"name of 64 bytes",
       false,
       std::string(64, 'n'),
       R"({"match":)" + any_pod + R"(,"schedule":"@daily"})",
       {"FieldValueTooLong metadata.name may not be more than 63 bytes"}},
      {"two config maps",
       false,
       "c",
       R"({"context":[{"name":"a","configMap":{"name":"x"}},{"name":"b","apiCall":{"urlPath":)"
       R"("/x"}},{"name":"c","configMap":{"name":"y"}}],"match":)" +
           any_pod + R"(,"schedule":"@hourly"})",
       {"FieldValueInvalid spec.context ConfigMap is not allowed in CleanUp Policy",
        "FieldValueInvalid spec.context ConfigMap is not allowed in CleanUp Policy"}},
      {"registry and config map in one entry",
       false,
       "c",
       R"({"context":[{"name":"a","configMap":{"name":"x"},"imageRegistry":{"reference":"r"}},)"
       R"({"name":"g","globalReference":{"name":"e"}},{"name":"v","variable":{"value":1}}],)"
       R"("match":)" +
           any_pod + R"(,"schedule":"@hourly"})",
       {"FieldValueInvalid spec.context ImageRegistry is not allowed in CleanUp Policy"}},
      {"six fields",
       false,
       "c",
       R"({"match":)" + any_pod + R"(,"schedule":"0 0 1 1 * 2030"})",
       {"FieldValueInvalid spec.schedule schedule spec in the cleanupPolicy is not in proper cron "
        "format"}},
      {"empty schedule",
       false,
       "c",
       R"({"match":)" + any_pod + R"(})",
       {"FieldValueInvalid spec.schedule schedule spec in the cleanupPolicy is not in proper cron "
        "format"}},
      {"descriptors", false, "c", R"({"match":)" + any_pod + R"(,"schedule":"@midnight"})", {}},
      {"interval", false, "c", R"({"match":)" + any_pod + R"(,"schedule":"@every 1h30m"})", {}},
      {"names of months and days",
       false,
       "c",
       R"({"match":)" + any_pod + R"(,"schedule":"0 0 * jan-mar mon,FRI"})",
       {}},
      {"user info stops the match checks",
       true,
       "c",
       R"({"match":{"any":[{"roles":["bad"],"clusterRoles":["x"],"resources":{"namespaces":)"
       R"(["a"]}}]},"schedule":"@daily"})",
       {"FieldValueForbidden spec.match.any[0].roles Usage of user info is forbidden",
        "FieldValueForbidden spec.match.any[0].clusterRoles Usage of user info is forbidden"}},
      {"namespaced match checks",
       true,
       "c",
       R"({"match":{"any":[{"resources":{"namespaces":["a"]}}]},"exclude":{"any":[{"subjects":)"
       R"([{"kind":"User","name":"u"}]}]},"schedule":"@daily"})",
       {"FieldValueForbidden spec.match.any[0].namespaces Filtering namespaces not allowed in "
        "namespaced policies",
        "FieldValueForbidden spec.exclude.any[0].subjects Usage of user info is forbidden"}},
      {"same filter in match and exclude",
       false,
       "c",
       R"({"match":{"any":[{"resources":{"kinds":["Secret"]}},{"resources":{"kinds":["Pod"]}}]},)"
       R"("exclude":)" +
           any_pod + R"(,"schedule":"@daily"})",
       {empty_set}},
      {"different filters",
       false,
       "c",
       R"({"match":)" + any_pod +
           R"(,"exclude":{"any":[{"resources":{"kinds":["Pod"],"names":["x"]}}]},)"
           R"("schedule":"@daily"})",
       {}},
      {"match with all",
       false,
       "c",
       R"({"match":{"all":[{"resources":{"kinds":["Pod"]}}]},"exclude":)" + any_pod +
           R"(,"schedule":"@daily"})",
       {}},
      {"empty match, exclude with filters",
       false,
       "c",
       R"({"match":{},"exclude":)" + any_pod + R"(,"schedule":"@daily"})",
       {empty_set}},
      {"empty exclude",
       false,
       "c",
       R"({"match":)" + any_pod + R"(,"exclude":{},"schedule":"@daily"})",
       {}},
      {"exclude with an empty any list",
       false,
       "c",
       R"({"match":)" + any_pod + R"(,"exclude":{"any":[]},"schedule":"@daily"})",
       {empty_set}},
  };
  for (const Case& c : cases) {
    const CleanupPolicySpec spec = Read<CleanupPolicySpec>(c.spec);
    platform::apimachinery::ObjectMeta meta;
    meta.name = c.policy_name;
    // Calling the free function lets the table set the namespaced flag for each case without
    // choosing between the two policy types.
    EXPECT_EQ(Brief(ValidateCleanupPolicy(meta, spec, c.namespaced, {})), c.want) << c.name;
  }
}

// Breaks three rules at once to show that errors add up in a fixed order: context, schedule,
// conflict. The empty match block adds no error of its own.
TEST(CleanupPolicyTest, ErrorValuesAreTheOffendingRecords) {
  CleanupPolicy policy = Read<CleanupPolicy>(
      R"({"metadata":{"name":"c"},"spec":{"context":[{"name":"a","configMap":{"name":"x"}}],)"
      R"("match":{},"exclude":{"any":[]},"schedule":"bad"}})");
  const FieldErrorList errs = policy.Validate({});
  ASSERT_EQ(errs.size(), 3u);
  // The value shown is the whole context list, with keys in sorted order: configMap comes before
  // name, though the document has them the other way round.
  EXPECT_EQ(errs[0].Error(),
            R"(spec.context: Invalid value: [{"configMap":{"name":"x"},"name":"a"}]: ConfigMap )"
            R"(is not allowed in CleanUp Policy)");
  EXPECT_EQ(errs[1].Error(),
            R"(spec.schedule: Invalid value: "bad": schedule spec in the cleanupPolicy is not in )"
            R"(proper cron format)");
  // The conflict error carries the full spec as its value, since neither block alone is at fault.
  EXPECT_EQ(errs[2].bad_value, jsonform::ToValue(policy.spec).value());
}

TEST(CleanupPolicyTest, NextExecutionTime) {
  struct Case {
    const char* schedule;
    const char* after;
    const char* want;  // "zero" for the zero time
  };
  // The second case starts exactly on a match and must move on to 11:00, because the next run lies
  // strictly after the given time. A sixth field is the year, and with seven fields the first is
  // the seconds, hence 00:00:30. For @weekly the answer is Sunday, 12 May. The zero results come
  // from a date that does not exist, a year already past and a zero starting time.
  for (const Case& c : std::vector<Case>{
           {"0 * * * *", "2024-05-06T10:20:30Z", "2024-05-06T11:00:00Z"},
           {"0 * * * *", "2024-05-06T10:00:00Z", "2024-05-06T11:00:00Z"},
           {"*/15 2 * * *", "2024-05-06T23:59:59Z", "2024-05-07T02:00:00Z"},
           {"0 0 1 1 * 2030", "2024-05-06T10:00:00Z", "2030-01-01T00:00:00Z"},
           {"30 0 0 1 1 * 2031", "2024-05-06T10:00:00Z", "2031-01-01T00:00:30Z"},
           {"@weekly", "2024-05-06T10:00:00Z", "2024-05-12T00:00:00Z"},
           {"@yearly", "2024-05-06T10:00:00Z", "2025-01-01T00:00:00Z"},
           {"0 0 30 2 *", "2024-05-06T10:00:00Z", "zero"},
           {"0 0 1 1 * 2020", "2024-05-06T10:00:00Z", "zero"},
           {"0 * * * *", "0001-01-01T00:00:00Z", "zero"},
       }) {
    Result<Time> next = NextExecutionTime(c.schedule, At(c.after));
    ASSERT_TRUE(next) << c.schedule << ": " << next.error().message();
    EXPECT_EQ(Text(*next), c.want) << c.schedule << " after " << c.after;
  }
  // These fail in the parser and give an error, not the zero time. "@midnight" and "@every 1h"
  // belong to the forms that ValidateSchedule accepts and this parser does not.
  for (const char* bad : {"@midnight", "@every 1h", "* * *", "61 * * * *", ""}) {
    EXPECT_FALSE(NextExecutionTime(bad, At("2024-05-06T10:00:00Z"))) << bad;
  }
  // The schedule is good and the time parses, but the year 9999 lies outside the range of the
  // search, which is an error and not "never again".
  EXPECT_FALSE(NextExecutionTime("0 * * * *", At("9999-01-01T00:00:00Z")));
}

// The schedule is read in the zone of the time it starts from, and the next run keeps that zone.
TEST(CleanupPolicyTest, NextExecutionTimeInTheZoneOfTheTime) {
  struct Case {
    const char* schedule;
    const char* after;
    const char* want;  // in UTC
  };
  // Each offset case would differ if read in UTC. 10:20+02:00 is 08:20 UTC, so noon in that zone
  // is 10:00 UTC and not 12:00. 23:30-05:00 on Sunday is already Monday 04:30 in UTC; the Monday
  // schedule still fires half an hour later, at 05:00 UTC, where a UTC reading would wait a week.
  for (const Case& c : std::vector<Case>{
           {"0 12 * * *", "2024-03-10T10:20:00+02:00", "2024-03-10T10:00:00Z"},
           {"0 0 * * *", "2024-03-10T23:30:00-05:00", "2024-03-11T05:00:00Z"},
           {"0 0 * * 1", "2024-03-10T23:30:00-05:00", "2024-03-11T05:00:00Z"},
           {"0 12 * * *", "2024-03-10T10:20:00Z", "2024-03-10T12:00:00Z"},
       }) {
    const Time after = *Time::Parse(c.after);
    Result<Time> next = NextExecutionTime(c.schedule, after);
    ASSERT_TRUE(next) << c.schedule << ": " << next.error().message();
    EXPECT_EQ(Text(*next), c.want) << c.schedule << " after " << c.after;
    // Text compares the instant in UTC, so the zone kept by the result needs its own check.
    EXPECT_EQ(next->Offset(), after.Offset());
  }
}

TEST(CleanupPolicyTest, ExecutionTimeStartsFromTheLastRunOrTheCreation) {
  ClusterCleanupPolicy policy;
  policy.spec.schedule = "0 * * * *";
  // With neither a last run nor a creation time there is nothing to start from, and the result is
  // zero without an error.
  EXPECT_EQ(Text(policy.GetExecutionTime().value()), "zero");
  policy.metadata.creation_timestamp = "2024-05-06T10:00:00Z";
  EXPECT_EQ(Text(policy.GetExecutionTime().value()), "2024-05-06T11:00:00Z");
  // The last run now takes over from the creation time: the next hour after 08:00 on 7 May is
  // 09:00 that day.
  policy.status.last_execution_time = At("2024-05-07T08:00:00Z");
  EXPECT_EQ(Text(policy.GetExecutionTime().value()), "2024-05-07T09:00:00Z");
  EXPECT_EQ(Text(policy.GetNextExecutionTime(At("2024-05-07T08:30:00Z")).value()),
            "2024-05-07T09:00:00Z");
  // The last run must be cleared first; otherwise the malformed creation time would not be read
  // and the call would succeed.
  policy.status.last_execution_time = Time{};
  policy.metadata.creation_timestamp = "not a time";
  EXPECT_FALSE(policy.GetExecutionTime());
}

}  // namespace
}  // namespace velmora::api::velmora::v2beta1
