// Runs the public compliance suite of the query language against the default registry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "jmespath/jmespath.h"

namespace velmora::jmespath {
namespace {

namespace fs = std::filesystem;

// Where the dialect deliberately differs from standard JMESPath: (file, expression) -> what the
// dialect gives instead ("error: <text>" or "result: <JSON>") and why.
struct Difference {
  // Compared verbatim with the outcome text built in the test, so it must carry the "error: " or
  // "result: " prefix and match the library's message or JSON exactly.
  std::string outcome;
  std::string reason;
};

// The map is built on the first call and never deleted, so no destructor runs for it at exit. The
// key is file name plus expression text, so cases in one file that share an expression also share
// one entry.
const std::map<std::pair<std::string, std::string>, Difference>& Differences() {
  static const auto* list = [] {
    const std::string kMissingKey = "a missing key is an error, not null, in a plain path";
    auto missing = [&](const std::string& key) {
      return Difference{"error: Unknown key \"" + key + "\" in path", kMissingKey};
    };
    return new std::map<std::pair<std::string, std::string>, Difference>{
        {{"basic.json", "foo.bar.bad"}, missing("bad")},
        {{"basic.json", "foo.bad"}, missing("bad")},
        {{"basic.json", "bad"}, missing("bad")},
        {{"basic.json", "bad.morebad.morebad"}, missing("bad")},
        {{"indices.json", "foo[3].bar"}, missing("bar")},
        {{"multiselect.json", "foo.badkey.{nokey: nokey, alsonokey: alsonokey}"},
         missing("badkey")},
        {{"syntax.json", "foo.bar"}, missing("foo")},
        {{"syntax.json", "foo"}, missing("foo")},  // two cases
        {{"syntax.json", "foo[0]"}, missing("foo")},
        {{"syntax.json", "foo.[*]"}, missing("foo")},
        {{"syntax.json", "foo.[abc]"}, missing("foo")},
        {{"syntax.json", "foo.[abc, def]"}, missing("foo")},
        {{"syntax.json", "a.{foo: bar}"}, missing("a")},
        {{"syntax.json", "a.{foo: bar, baz: bam}"}, missing("a")},
        {{"syntax.json", "foo.[a || b]"}, missing("foo")},
        {{"syntax.json", "\"foo\""}, missing("foo")},
        {{"syntax.json", "\"\\\\\""}, missing("\\")},
        {{"syntax.json", "[:::]"},
         {"result: null", "a slice may have a third colon when \"]\" follows it"}},
        {{"syntax.json", "@(foo)"},
         {"error: invalid node value type",
          "any node may stand before \"(\"; a call on a nameless node fails when evaluated"}},
        {{"literal.json", "'\\\\'"},
         {"error: SyntaxError: Unclosed delimiter: '",
          "in raw strings only \\' is an escape, so a raw string cannot end in a backslash"}},
    };
  }();
  return *list;
}

// Translates a library message into the suite's error category. A failed compile counts as
// "syntax" whatever its text; evaluation errors are told apart by how the message begins, so
// rewording a message in the library means changing the prefix here too.
std::string ErrorCategory(const std::string& message, bool compile_error) {
  if (compile_error) {
    return "syntax";
  }
  const auto starts = [&](std::string_view prefix) { return message.starts_with(prefix); };
  // FunctionEntry::resolveArgs words the two arity failures differently: the first is for variadic
  // functions, the second for a fixed argument count.
  if (starts("Invalid arity.") || starts("incorrect number of args")) {
    return "invalid-arity";
  }
  if (starts("Invalid type for: ") || starts("invalid type, must be") ||
      starts("error in sort_by comparison")) {
    return "invalid-type";
  }
  if (starts("unknown function: ")) {
    return "unknown-function";
  }
  if (starts("Invalid slice, step cannot be 0")) {
    return "invalid-value";
  }
  // Returning the message itself makes an unknown error fail the category comparison instead of
  // passing as some other category.
  return "unmapped: " + message;
}

// Goes through text so that the expected data is built by the library's own parser and can be
// compared with its results. A text that parser rejects becomes a default-constructed Value.
Value ToValue(const nlohmann::json& j) {
  Result<Value> v = ParseJSON(j.dump());
  return v ? *v : Value();
}

TEST(JmespathCompliance, PublicSuite) {
  const fs::path dir = JMESPATH_COMPLIANCE_DIR;
  if (!fs::is_directory(dir)) {
    GTEST_SKIP() << "compliance suite not found at " << dir.string()
                 << " (it lives beside the project as ../shared/conformance/jmespath)";
  }
  int passed = 0, failed = 0, listed = 0;
  std::map<std::pair<std::string, std::string>, bool> differences_seen;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".json") {
      files.push_back(entry.path());
    }
  }
  // Directory iteration has no specified order; sorting keeps the order of reported failures the
  // same from run to run.
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    const std::string name = file.filename().string();
    std::ifstream in(file);
    const nlohmann::json suites = nlohmann::json::parse(in);
    for (const auto& suite : suites) {
      const Value given = ToValue(suite["given"]);
      for (const auto& c : suite["cases"]) {
        const std::string expression = c["expression"];
        Result<JMESPath> compiled = Compile(expression);
        // Benchmark cases are checked for compiling only. They skip the counters and the
        // difference list, so they do not affect the totals compared at the end.
        if (c.contains("bench")) {
          EXPECT_TRUE(compiled.has_value()) << name << ": " << expression;
          continue;
        }
        std::string outcome;
        std::string category;
        // A compile error is carried on as the result, so compile and evaluation failures share
        // the code below; ErrorCategory is told which of the two it was.
        Result<Value> result = compiled ? compiled->Search(given) : Fail(compiled.error());
        if (result) {
          outcome = "result: " + ToJSON(*result).value_or("<unwritable>");
        } else {
          outcome = "error: " + result.error().message();
          category = ErrorCategory(result.error().message(), !compiled.has_value());
        }
        bool ok;
        // An expected error needs both a failure and the right category; the message text plays no
        // part here.
        if (c.contains("error")) {
          ok = !result && category == c["error"].get<std::string>();
        } else {
          ok = result && ObjsEqual(*result, ToValue(c["result"]));
        }
        const auto key = std::make_pair(name, expression);
        auto diff = Differences().find(key);
        // A listed case must fail the standard's expectation and also give exactly the listed
        // outcome. An entry that has become outdated is therefore reported, and so is a deviation
        // that has changed.
        if (diff != Differences().end()) {
          differences_seen[key] = true;
          // Counts cases, not entries: "foo" in syntax.json stands for two cases and adds two,
          // which keeps this number comparable with the failed count.
          ++listed;
          EXPECT_FALSE(ok) << name << ": " << expression << " now follows the standard";
          EXPECT_EQ(outcome, diff->second.outcome) << name << ": " << expression;
        } else {
          EXPECT_TRUE(ok) << name << ": " << expression << " gave " << outcome << ", want "
                          << (c.contains("error") ? "error " + c["error"].dump()
                                                  : c["result"].dump());
        }
        ok ? ++passed : ++failed;
      }
    }
  }
  // Catches entries that no case reached, for example after a suite update or a typing mistake in
  // the expression.
  for (const auto& [key, _] : Differences()) {
    EXPECT_TRUE(differences_seen.count(key))
        << "listed difference not in the suite: " << key.first << ": " << key.second;
  }
  std::printf("compliance suite: %d cases as expected, %d known differences\n", passed, failed);
  // An unlisted failure raises only the failed count, and a listed case that passes raises only
  // the listed count. One of each would balance out here, but the checks inside the loop have
  // reported both by then.
  EXPECT_EQ(failed, listed);
}

}  // namespace
}  // namespace velmora::jmespath
