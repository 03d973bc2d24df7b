/*
 * Exercises the error tree from outside: empty errors, wrapping, joining, API facts and the Result
 * type that carries errors. Most checks build a small tree and then ask two things of it, the
 * exact text and whether a fact at the bottom is still found. Text and tree are tested together
 * because wrapping and joining build them separately.
 */
#include "platform/base/error.h"

#include <gtest/gtest.h>

#include "platform/base/result.h"

namespace velmora {
namespace {

Error NotFound(const std::string& name) {
  return Error(fmt::format("leases \"{}\" not found", name),
               APIStatus{.code = 404, .reason = "NotFound"});
}

TEST(ErrorTest, EmptyMeansNoError) {
  Error none;
  EXPECT_FALSE(none);
  EXPECT_TRUE(none.ok());
  EXPECT_EQ(none.message(), "");
  EXPECT_FALSE(Wrap(none, "context"));
  EXPECT_FALSE(WrapText(none, "text"));
  EXPECT_FALSE(IsNotFound(none));
}

TEST(ErrorTest, WrapKeepsCauseAndText) {
  Error base = NotFound("a");
  Error wrapped = Wrap(base, "failed to get lease");
  EXPECT_EQ(wrapped.message(), "failed to get lease: leases \"a\" not found");
  EXPECT_TRUE(IsNotFound(wrapped));
  // The new text already contains the old one, formatted through the fmt formatter for Error;
  // WrapText must use it unchanged and not add the cause's text again.
  Error text = WrapText(wrapped, fmt::format("failed to read CA ({})", wrapped));
  EXPECT_EQ(text.message(), "failed to read CA (failed to get lease: leases \"a\" not found)");
  EXPECT_TRUE(IsNotFound(text));
  EXPECT_EQ(text.cause().message(), wrapped.message());
}

TEST(ErrorTest, JoinTable) {
  struct Case {
    std::vector<Error> parts;
    std::string text;
    bool not_found;
  };
  // Empty parts must leave no stray separator, and a single part must come back with its own text.
  const std::vector<Case> cases = {
      {{}, "", false},
      {{Error(), Error()}, "", false},
      {{Error("one")}, "one", false},
      {{Error("one"), Error(), Error("two")}, "one; two", false},
      {{Error("one"), Wrap(NotFound("b"), "lookup")}, "one; lookup: leases \"b\" not found", true},
  };
  for (const Case& c : cases) {
    Error joined = Join(c.parts);
    EXPECT_EQ(joined.message(), c.text);
    EXPECT_EQ(IsNotFound(joined), c.not_found) << c.text;
    // One more wrap makes the search go through a cause, then the joined parts, then a cause
    // again.
    EXPECT_EQ(IsNotFound(Wrap(joined, "outer")), c.not_found) << c.text;
  }
}

TEST(ErrorTest, APIFactsThroughWraps) {
  Error conflict("conflict", APIStatus{.code = 409, .reason = "Conflict"});
  Error err = Join({Error("x"), Wrap(conflict, "update")});
  EXPECT_TRUE(HasReason(err, "Conflict"));
  EXPECT_FALSE(HasReason(err, "AlreadyExists"));
  auto status = FindAPIStatus(err);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 409);
  // A bare 404 without a reason counts as NotFound; another reason at 404 does not.
  EXPECT_TRUE(IsNotFound(Error("gone", APIStatus{.code = 404})));
  EXPECT_FALSE(IsNotFound(Error("x", APIStatus{.code = 404, .reason = "Other"})));
}

// Covers both conversions into Result, from a plain value and from Fail, and then the formatter.
TEST(ErrorTest, ResultCarriesError) {
  auto f = [](bool ok) -> Result<int> {
    if (!ok) {
      return Fail(Error("bad"));
    }
    return 42;
  };
  EXPECT_EQ(*f(true), 42);
  ASSERT_FALSE(f(false).has_value());
  EXPECT_EQ(f(false).error().message(), "bad");
  EXPECT_EQ(fmt::format("[{}]", Error("shown")), "[shown]");
}

}  // namespace
}  // namespace velmora
