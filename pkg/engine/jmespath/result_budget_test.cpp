#include <gtest/gtest.h>

#include <string>

#include "jmespath/interpreter.h"
#include "pkg/engine/jmespath/handlers.h"
#include "pkg/engine/jmespath/test_util.h"

namespace velmora::pkg::engine::jmespath {
namespace {

namespace jp = velmora::jmespath;

const std::string kLimit = "error: query results exceed the size limit of 128 MiB";

jp::Value Texts() {
  jp::ObjectBuilder b;
  b.Set("s", jp::Value(std::string(200'000, 'a')));
  b.Set("r", jp::Value(std::string(200'000, 'b')));
  b.Set("text", jp::Value(std::string(2'000'000, 'a')));
  b.Set("repl", jp::Value(std::string(5'000, 'c')));
  b.Set("chars", jp::Value(std::string(3'000'000, 'x')));
  b.Set("lines", jp::Value(std::string(3'000'000, ',')));
  b.Set("commas", jp::Value(std::string(1'000'000, ',')));
  // A replacement that names the whole match 2,500 times.
  std::string groups;
  for (int i = 0; i < 2'500; ++i) {
    groups += "$0";
  }
  b.Set("groups", jp::Value(std::move(groups)));
  return std::move(b).Build();
}

// Functions whose results can be many times the size of their arguments stop at the result budget
// before they build more than it allows, with the budget's error; the same functions on sizes
// within it still work, and so does a function after a refused one.
TEST(ResultBudget, FunctionsThatMultiplyTheirInputsStopAtTheLimit) {
  const auto service = TestService();
  const jp::Value data = Texts();
  const struct {
    std::string expression;
    std::string want;
  } cases[] = {
      {"replace(@.s, '', @.r, `-1`)", kLimit},
      {"replace_all(@.s, 'a', @.r)", kLimit},
      {"regex_replace_all_literal('a', @.text, @.repl)", kLimit},
      {"regex_replace_all('', @.text, @.repl)", kLimit},
      {"regex_replace_all('.+', @.text, @.groups)", kLimit},
      {"length(split(@.chars, ''))", kLimit},
      {"length(split(@.lines, ','))", kLimit},
      {"items(split(@.commas, ','), 'k', 'v')", kLimit},
      // Within the budget.
      {"length(replace(@.s, 'a', 'bb', `1000`))", "201000"},
      {"length(replace_all(@.repl, 'c', @.repl))", "25000000"},
      {"length(regex_replace_all('c', @.repl, '$0$0'))", "10000"},
      {"length(split(@.repl, ''))", "5000"},
      {"length(split(@.repl, 'cc'))", "2501"},
      // What the query built before counts: two results that fit alone do not fit together.
      {"[replace_all(@.repl, 'c', @.repl), replace_all(@.repl, 'c', @.repl), "
       "replace_all(@.repl, 'c', @.repl), replace_all(@.repl, 'c', @.repl), "
       "replace_all(@.repl, 'c', @.repl), replace_all(@.repl, 'c', @.repl)] | length(@)",
       kLimit},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jp::Outcome(service->Search(c.expression, data)), c.want) << c.expression;
  }
}

}  // namespace
}  // namespace velmora::pkg::engine::jmespath
