/*
 * Runs FindAndShiftReferences over a table of texts with the fixed shift "spec/template" and
 * checks both the returned text and the log. One capture serves the whole table, so each case
 * clears it before the call and flushes the logger before reading it.
 */
#include "pkg/engine/variables/references.h"

#include <gtest/gtest.h>

#include "pkg/logging/testing.h"

namespace velmora::pkg::engine::variables {
namespace {

TEST(FindAndShiftReferencesTest, Table) {
  logging::testing::Capture capture;
  // An empty Error converts to false, so this assertion stops the test when logging could not be
  // set up.
  ASSERT_FALSE(logging::Setup("json", "", 0, true));
  struct Case {
    const char* text;
    const char* pivot;
    const char* want;
    bool logged;
  };
  // With pivot "anyPattern" each reference keeps its own index, 0 and 1 here, and the shift goes
  // in after it. The "é" case has a multi-byte character right before "$(", which must come
  // through whole.
  for (const Case& c : {
           Case{"bad $(./../pattern/spec/x) value", "pattern",
                "bad $(./../pattern/spec/template/spec/x) value", false},
           Case{"$(./../pattern/spec/x)", "pattern", "$(./../pattern/spec/template/spec/x)", false},
           Case{"$(./../anyPattern/1/spec/x)", "anyPattern",
                "$(./../anyPattern/1/spec/template/spec/x)", false},
           Case{"a $(./../anyPattern/0/spec/x) b $(./../anyPattern/1/spec/y)", "anyPattern",
                "a $(./../anyPattern/0/spec/template/spec/x) b "
                "$(./../anyPattern/1/spec/template/spec/y)",
                false},
           Case{"no references", "pattern", "no references", false},
           Case{R"(escaped \$(./../pattern/spec/x))", "pattern",
                R"(escaped \$(./../pattern/spec/x))", false},
           Case{"é$(./../pattern/x)", "pattern", "é$(./../pattern/spec/template/x)", false},
           Case{"$(./../deny/x)", "pattern", "$(./../deny/x)", true},
       }) {
    capture.Clear();
    EXPECT_EQ(
        FindAndShiftReferences(logging::WithName("autogen-v1"), c.text, "spec/template", c.pivot),
        c.want)
        << c.text;
    logging::Flush();
    const std::string out = capture.Output();
    EXPECT_EQ(out.find("pivot search failed") != std::string::npos, c.logged) << c.text << out;
    if (c.logged) {
      // The log is JSON, so the quotes around the pivot appear with backslashes in the captured
      // text.
      EXPECT_NE(out.find(R"(failed to shift reference: pivot value \"pattern\" was not found)"),
                std::string::npos)
          << out;
    }
  }
}

}  // namespace
}  // namespace velmora::pkg::engine::variables
