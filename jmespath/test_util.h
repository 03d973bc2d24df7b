#pragma once

#include <gtest/gtest.h>

#include <string>

#include "jmespath/jmespath.h"

namespace velmora::jmespath {

// One evaluation case: an expression, its data as JSON, and what it gives: the result as JSON, or
// "error: " and the error text.
struct EvalCase {
  std::string expression;
  std::string data;
  std::string want;
};

inline Value JSONValue(std::string_view text) {
  Result<Value> v = ParseJSON(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Value();
}

inline std::string Outcome(const Result<Value>& result) {
  if (!result) {
    return "error: " + result.error().message();
  }
  Result<std::string> json = ToJSON(*result);
  return json ? *json : "unwritable: " + json.error().message();
}

inline void RunCases(std::span<const EvalCase> cases, const FunctionCaller* caller = nullptr) {
  for (const EvalCase& c : cases) {
    Result<Value> result =
        Search(c.expression, JSONValue(c.data), {caller ? WithFunctionCaller(caller) : nullptr});
    EXPECT_EQ(Outcome(result), c.want) << c.expression << " on " << c.data;
  }
}

}  // namespace velmora::jmespath
