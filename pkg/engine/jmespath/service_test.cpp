/*
 * Drives the function table and the query service through public calls and compares results and
 * error texts with fixed strings. The expected table rows serve twice: as the exact listing
 * GetFunctions must give, and as the source of names sent to the service. Further tests cover the
 * two ways to evaluate, Search on the service and Query followed by Search on the compiled query,
 * including use from several threads at once. The last ones check that image_normalize follows
 * configuration reloads and what its handler says when called without the registry in front of it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "pkg/engine/jmespath/function_table.h"
#include "pkg/engine/jmespath/jmespath.h"
#include "pkg/engine/jmespath/test_util.h"

namespace velmora::pkg::engine::jmespath {
namespace {

namespace jp = velmora::jmespath;

// Specs are joined with ", " and the types inside one spec with "|", so a string spec followed by
// a string-or-number spec gives "string, string|number". An empty list gives an empty string,
// which is how a row such as "time_now() -> string" comes about.
std::string Describe(const std::vector<jp::ArgSpec>& args) {
  std::string out;
  for (const jp::ArgSpec& spec : args) {
    // The separator depends on text already written, not on an index, so the first spec gets none
    // as long as it names at least one type.
    out += out.empty() ? "" : ", ";
    for (size_t i = 0; i < spec.Types.size(); ++i) {
      out += (i ? "|" : "") + spec.Types[i];
    }
    out += spec.variadic ? "..." : "";
  }
  return out;
}

// name(argument types) -> result type, in table order.
constexpr std::string_view kTable[] = {
    "compare(string, string) -> number",
    "equal_fold(string, string) -> bool",
    "replace(string, string, string, number) -> string",
    "replace_all(string, string, string) -> string",
    "to_upper(string) -> string",
    "to_lower(string) -> string",
    "trim(string, string) -> string",
    "trim_prefix(string, string) -> string",
    "split(string, string) -> array[string]",
    "regex_replace_all(string, string|number, string|number) -> string",
    "regex_replace_all_literal(string, string|number, string|number) -> string",
    "regex_match(string, string|number) -> bool",
    "pattern_match(string, string|number) -> bool",
    "label_match(object, object) -> bool",
    "to_boolean(string) -> bool",
    "add(any, any) -> any",
    "sum(array) -> any",
    "subtract(any, any) -> any",
    "multiply(any, any) -> any",
    "divide(any, any) -> any",
    "modulo(any, any) -> any",
    "round(number, number) -> number",
    "base64_decode(string) -> string",
    "base64_encode(string) -> string",
    "time_since(string, string, string) -> string",
    "time_now() -> string",
    "time_now_utc() -> string",
    "path_canonicalize(string) -> string",
    "truncate(string, number) -> string",
    "semver_compare(string, string) -> bool",
    "parse_json(string) -> any",
    "parse_yaml(string) -> any",
    "lookup(object|array, string|number) -> any",
    "items(object|array, string, string) -> array",
    "object_from_lists(array, array) -> object",
    "random(string) -> string",
    "x509_decode(string) -> object",
    "time_to_cron(string) -> string",
    "time_add(string, string) -> string",
    "time_parse(string, string) -> string",
    "time_utc(string) -> string",
    "time_diff(string, string) -> string",
    "time_before(string, string) -> bool",
    "time_after(string, string) -> bool",
    "time_between(string, string, string) -> bool",
    "time_truncate(string, string) -> string",
    "image_normalize(string) -> string",
    "is_external_url(string) -> bool",
    "sha256(string) -> string",
    "sha1(string) -> string",
    "md5(string) -> string",
};

// These names come on top of the ones in kTable and must not repeat them. The standard sum is left
// out here because kTable already lists it.
constexpr std::string_view kStandard[] = {
    "abs",       "avg",       "ceil",    "contains", "ends_with", "floor",       "join",
    "keys",      "length",    "map",     "max",      "max_by",    "merge",       "min",
    "min_by",    "not_null",  "reverse", "sort",     "sort_by",   "starts_with", "to_array",
    "to_number", "to_string", "type",    "values"};

TEST(FunctionTable, NamesArgumentsAndResultsInOrder) {
  const auto table = GetFunctions(config::NewDefaultConfiguration(true));
  // An ASSERT, because the loop indexes kTable by the table's size and a longer table would read
  // past the end of the array.
  ASSERT_EQ(table.size(), std::size(kTable));
  for (size_t i = 0; i < table.size(); ++i) {
    const FunctionEntry& e = table[i];
    ASSERT_EQ(e.ReturnType.size(), 1u);
    // One comparison covers the name, the argument types, the result type and the position. A
    // function inserted in the middle of the table therefore needs its row at the same place in
    // kTable, or every later entry fails too.
    EXPECT_EQ(e.Name + "(" + Describe(e.Arguments) + ") -> " + e.ReturnType[0], kTable[i]);
    EXPECT_FALSE(e.HasExpRef) << e.Name;
    EXPECT_TRUE(e.Handler) << e.Name;
    EXPECT_FALSE(e.Note.empty()) << e.Name;
  }
}

// The notes are compared byte for byte, trailing blank included for replace and split, so a change
// to a note's wording has to be made here as well.
TEST(FunctionTable, NotesKeepTheirSpellingAndBlanks) {
  const auto table = GetFunctions(config::NewDefaultConfiguration(true));
  // An unknown name gives an empty string. Since no expected note is empty, a renamed or dropped
  // function shows up as a failed comparison.
  const auto note = [&](std::string_view name) {
    for (const auto& e : table) {
      if (e.Name == name) {
        return e.Note;
      }
    }
    return std::string();
  };
  EXPECT_EQ(note("regex_match"),
            "first string is the regular exression which is compared with second input which "
            "can be a number or string");
  EXPECT_EQ(note("time_utc"), "calcutes time in UTC from a given time in RFC 3339 format");
  EXPECT_EQ(note("replace"),
            "replaces a specified number of instances of the source string with the replacement "
            "string in a parent ");
  EXPECT_EQ(note("split"),
            "splits the first string when the second string is found and converts it into an "
            "array ");
  EXPECT_EQ(note("sha256"), "generate unique resources name if length exceeds the limit");
}

// The registry holds the 51 library functions and the 25 other standard ones: each answers with
// its arity error, never with "unknown function".
TEST(QueryService, RegistryAnswersForEveryName) {
  auto service = TestService();
  std::vector<std::string> names;
  for (std::string_view row : kTable) {
    // The name is whatever stands before the first parenthesis: "compare(string, string) ->
    // number" becomes "compare".
    names.emplace_back(row.substr(0, row.find('(')));
  }
  names.insert(names.end(), std::begin(kStandard), std::end(kStandard));
  ASSERT_EQ(names.size(), 76u);
  for (const std::string& name : names) {
    // Six arguments are more than any fixed-arity function here takes; the longest row, replace,
    // has four. The arity has to be checked before the types, because a number in first place
    // would otherwise earn compare or to_upper a type error.
    auto result = service->Search(name + "(`1`, `2`, `3`, `4`, `5`, `6`)", jp::Value());
    // The search still runs for these four names, but its outcome is not judged, since six
    // arguments are no arity error for them.
    if (name == "time_now" || name == "time_now_utc" || name == "not_null" || name == "merge") {
      continue;  // no arity limit
    }
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_EQ(result.error().message(), "incorrect number of args") << name;
  }
  // The counterpart of the loop: a name without an entry gives a different text, so the arity
  // message above does prove that an entry was found.
  auto unknown = service->Search("no_such_function(@)", jp::Value());
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), "unknown function: no_such_function");
}

// The registry is built by whichever evaluation comes first; threads that race to it, through the
// service and through a query compiled before it, all see every function of the listing.
TEST(QueryService, RegistryIsWholeUnderConcurrentFirstUse) {
  // Each round makes a fresh service, because a registry that has been built offers no first use
  // to race for.
  for (int round = 0; round < 5; ++round) {
    auto service = TestService();
    // Compiled before the threads start and without searching, so the first evaluation is still
    // left to them. The expression mixes library functions with the standard abs, which shows that
    // both groups are present.
    auto query = service->Query("[to_upper(name), image_normalize(name), abs(`-2`)]");
    ASSERT_TRUE(query.has_value());
    const auto listing = GetFunctions(config::NewDefaultConfiguration(true));
    const jp::Value data = jp::JSONValue(R"({"name": "app"})");
    // Threads count mismatches here and the main thread judges the total once. The counter is
    // atomic so that increments made at the same moment are not lost.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      // The thread number is captured by value because the loop changes it while the threads run.
      // The rest is captured by reference, which holds only because every thread is joined inside
      // the same round.
      threads.emplace_back([&, t] {
        // Threads 0 and 2 begin with the compiled query, while 1 and 3 go straight to the service,
        // so both paths compete to build the registry. For the name "app" the expected array is
        // its upper case, its full image name and the absolute value of -2.
        if (t % 2 == 0 &&
            jp::Outcome((*query)->Search(data)) != R"(["APP","docker.io/app:latest",2])") {
          ++wrong;
        }
        for (const FunctionEntry& e : listing) {
          // Seven arguments exceed every fixed arity, so an entry that exists gives the arity
          // error, and one missing from a half-built registry would give "unknown function" and be
          // counted.
          auto result = service->Search(e.Name + "(`1`, `2`, `3`, `4`, `5`, `6`, `7`)", data);
          if (e.Name == "time_now" || e.Name == "time_now_utc") {
            continue;  // no arity limit
          }
          if (result.has_value() || result.error().message() != "incorrect number of args") {
            ++wrong;
          }
        }
      });
    }
    // Joining comes before the counter is read and before the data, query and listing the threads
    // refer to go out of scope.
    for (auto& t : threads) {
      t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    // The listing does not depend on the service's registry having been built.
    const auto after = GetFunctions(config::NewDefaultConfiguration(true));
    // Sizes are asserted first because the loop indexes both listings with one counter.
    ASSERT_EQ(after.size(), listing.size());
    for (size_t i = 0; i < after.size(); ++i) {
      EXPECT_EQ(after[i].Name, listing[i].Name);
    }
  }
}

// The wording shows who refused: these texts start with "Invalid type for" or name the arity,
// whereas a handler's own check starts with "JMESPath function". The boolean given to regex_match
// fits neither allowed type, so the message lists both, and null is printed as <nil>.
TEST(QueryService, RegistryRefusesBeforeTheHandler) {
  const jp::EvalCase cases[] = {
      {"compare('a')", "{}", "error: incorrect number of args"},
      {"compare(`1`, 'a')", "{}",
       R"(error: Invalid type for: 1, expected: []jmespath.JpType{"string"})"},
      {"regex_match('a', `true`)", "{}",
       R"(error: Invalid type for: true, expected: []jmespath.JpType{"string", "number"})"},
      {"to_upper(`null`)", "{}",
       R"(error: Invalid type for: <nil>, expected: []jmespath.JpType{"string"})"},
  };
  RunServiceCases(*TestService(), cases);
}

// Search takes the raw expression and so meets the syntax error during the call, while Query meets
// it up front. Callers can rely on one text for both.
TEST(QueryService, QueryAndSearchReportTheSameCompileError) {
  auto service = TestService();
  auto query = service->Query("a ==");
  auto search = service->Search("a ==", jp::Value());
  ASSERT_FALSE(query.has_value());
  ASSERT_FALSE(search.has_value());
  EXPECT_EQ(query.error().message(), "SyntaxError: Incomplete expression");
  EXPECT_EQ(search.error().message(), query.error().message());
}

// Function names are looked up during evaluation, so a successful Query proves the syntax but not
// that the functions exist.
TEST(QueryService, UnknownFunctionShowsOnlyWhenSearched) {
  auto service = TestService();
  auto query = service->Query("nosuch(@)");
  ASSERT_TRUE(query.has_value());
  auto result = (*query)->Search(jp::Value());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "unknown function: nosuch");
}

TEST(QueryService, CompiledQueryIsReusableAcrossDataAndThreads) {
  auto service = TestService();
  auto query = service->Query("to_upper(name)");
  ASSERT_TRUE(query.has_value());
  const jp::Value a = jp::JSONValue(R"({"name": "web"})");
  const jp::Value b = jp::JSONValue(R"({"name": "db"})");
  // The same data twice and then other data: a result kept inside the compiled query from an
  // earlier search would show in the second or third line.
  EXPECT_EQ(jp::Outcome((*query)->Search(a)), R"("WEB")");
  EXPECT_EQ(jp::Outcome((*query)->Search(a)), R"("WEB")");
  EXPECT_EQ(jp::Outcome((*query)->Search(b)), R"("DB")");

  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  // Four threads make 200 searches each on one query. Odd steps read a and expect "WEB", even
  // steps read b and expect "DB", so evaluation state shared between threads would surface as the
  // other thread's answer.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (jp::Outcome((*query)->Search(i % 2 ? a : b)) != (i % 2 ? R"("WEB")" : R"("DB")")) {
          ++wrong;
        }
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(wrong.load(), 0);
  // The query keeps the registry it shares with the service.
  service.reset();
  EXPECT_EQ(jp::Outcome((*query)->Search(b)), R"("DB")");
}

// The pairs are wrapped in a ConfigMap object, the shape handed to Load, on top of a default
// configuration. The data is taken by value so that it can be moved into that object.
std::shared_ptr<config::Configuration> ConfigurationWith(nlohmann::json data) {
  auto configuration = config::NewDefaultConfiguration(true);
  configuration->Load(nlohmann::json{{"apiVersion", "v1"},
                                     {"kind", "ConfigMap"},
                                     {"metadata", {{"name", "velmora"}}},
                                     {"data", std::move(data)}});
  return configuration;
}

TEST(ImageNormalize, ReadsTheConfigurationAtEachCall) {
  const std::string digest =
      "sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  // Expected results under the default configuration. A port, as in "localhost:5000/app:v1", is
  // not mistaken for a tag, and a digest displaces the tag: ":v1@sha256:..." becomes
  // "@sha256:...". For "App" the default registry is put in front before the name is refused, so
  // the error speaks of "docker.io/App".
  const jp::EvalCase with_mutation[] = {
      {"image_normalize('app')", "{}", R"("docker.io/app:latest")"},
      {"image_normalize('app:1.25')", "{}", R"("docker.io/app:1.25")"},
      {"image_normalize('ghcr.io/org/app:v1')", "{}", R"("ghcr.io/org/app:v1")"},
      {"image_normalize('localhost:5000/app:v1')", "{}", R"("localhost:5000/app:v1")"},
      {"image_normalize('ghcr.io/app:v1@" + digest + "')", "{}", "\"ghcr.io/app@" + digest + "\""},
      {"image_normalize('App')", "{}",
       "error: JMESPath function 'image_normalize': bad image: docker.io/App, defaultRegistry: "
       "docker.io, enableDefaultRegistryMutation: true: repository "
       "name must be lowercase"},
  };
  // The order matters: the service is made with the custom registry and searched once, so the
  // later cases can only pass if the handler reads the configuration again instead of keeping the
  // first value.
  auto configuration = ConfigurationWith({{"defaultRegistry", "registry.example.com"}});
  auto service = TestService(configuration);
  EXPECT_EQ(jp::Outcome(service->Search("image_normalize('app')", jp::Value())),
            R"("registry.example.com/app:latest")");
  // A reload applies to the service made before it.
  configuration->Load(std::nullopt);
  RunServiceCases(*service, with_mutation);

  // The switch is given as the string "false", as ConfigMap data holds text. With it off, "app"
  // still gets the tag "latest" but no registry.
  auto off = TestService(ConfigurationWith({{"enableDefaultRegistryMutation", "false"}}));
  EXPECT_EQ(jp::Outcome(off->Search("image_normalize('app')", jp::Value())), R"("app:latest")");
  EXPECT_EQ(jp::Outcome(off->Search("image_normalize('ghcr.io/org/app:v1')", jp::Value())),
            R"("ghcr.io/org/app:v1")");
}

TEST(ImageNormalize, HandlerChecksItsArgument) {
  // Calling the handler directly skips the registry's checks, which would otherwise refuse both
  // calls first.
  auto handler = jpImageNormalize(config::NewDefaultConfiguration(true));
  const jp::Value number(1.0);
  auto none = handler({}, nullptr);
  // The braces form a view of one element over the local number, which therefore has to outlive
  // the call. The messages count arguments from one, and the figure in parentheses is how many
  // were passed.
  auto wrong = handler({&number, 1}, nullptr);
  ASSERT_FALSE(none.has_value());
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(none.error().message(),
            "JMESPath function 'image_normalize': 1 argument is out of bounds (0)");
  EXPECT_EQ(wrong.error().message(),
            "JMESPath function 'image_normalize': argument #1 is not of type string");
}

}  // namespace
}  // namespace velmora::pkg::engine::jmespath
