/*
 * Drives loggers through the public calls and compares what a test capture received with the
 * expected JSON or text. The usual course is to create a testing::Capture, set its zone or time if
 * needed, call Setup and then log. That order matters because Setup hands the environment of that
 * moment to the new sink. Table tests create a capture for each case. The last test turns to the
 * real standard error and writes to it from several threads.
 */
#include "pkg/logging/logging.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <thread>

#include "pkg/logging/package_loggers.h"
#include "pkg/logging/sink.h"
#include "pkg/logging/testing.h"

namespace velmora::pkg::logging {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Text output is expected to show this path before the line number, so the constant has to follow
// the file if it moves.
constexpr const char* kThisFile = "pkg/logging/logging_test.cpp";

// Works on JSON output only: parse throws on a text line, and at() throws when a record has no
// message.
std::vector<std::string> Messages(const testing::Capture& capture) {
  std::vector<std::string> out;
  for (const std::string& line : capture.Lines()) {
    out.push_back(nlohmann::json::parse(line).at("message").get<std::string>());
  }
  return out;
}

// Compares whole output strings instead of parsed objects, because parsing would hide the field
// order and the escaping.
TEST(JSONOutput, FieldsInOrder) {
  struct Case {
    const char* name;
    std::function<void()> log;
    std::string want;
  };
  std::vector<Case> cases = {
      {"unnamed info", [] { Log().Info("hello"); },
       R"({"level":"info","time":"2006-01-02T15:04:05Z","v":0,"message":"hello"})"},
      {"named debug with logger and call pairs",
       [] {
         WithName("metrics")
             .WithName("circuit-breaker")
             .V(1)
             .WithValues("family", "breaker")
             .Info("opened", "count", 3);
       },
       R"({"level":"debug","time":"2006-01-02T15:04:05Z","logger":"metrics/circuit-breaker","v":1,)"
       R"("message":"opened","family":"breaker","count":3})"},
      {"trace", [] { V(2).Info("t"); },
       R"({"level":"trace","time":"2006-01-02T15:04:05Z","v":2,"message":"t"})"},
      {"deeper levels are numbers",
       [] {
         // The named levels end at "trace", which is V(2). Deeper ones show 1 - verbosity, so V(3)
         // gives -2 and V(5) gives -4.
         V(3).Info("d3");
         V(5).Info("d5");
       },
       R"({"level":"-2","time":"2006-01-02T15:04:05Z","v":3,"message":"d3"})"
       "\n"
       R"({"level":"-4","time":"2006-01-02T15:04:05Z","v":5,"message":"d5"})"},
      {"error", [] { WithName("setup").Error(velmora::Error("boom"), "failed", "name", "x"); },
       R"({"level":"error","time":"2006-01-02T15:04:05Z","logger":"setup","error":"boom",)"
       R"("message":"failed","name":"x"})"},
      {"error of a deep logger has no v", [] { V(4).Error(velmora::Error("e"), "m"); },
       R"({"level":"error","time":"2006-01-02T15:04:05Z","error":"e","message":"m"})"},
      {"error without an error value", [] { Error(velmora::Error(), "m"); },
       R"({"level":"error","time":"2006-01-02T15:04:05Z","message":"m"})"},
      {"value kinds",
       [] {
         Log().Info("types", "s", "a<b \"q\"", "i", -3, "u", 7u, "d", 1.5, "b", true, "n", nullptr,
                    "list", std::vector<std::string>{"a", "b"}, "raw", RawJSON{R"({"x":[1]})"},
                    "dur", std::chrono::seconds(90), "err", velmora::Error("e"), 5, "five", "nan",
                    NAN, "inf", -INFINITY, "odd");
       },
       R"({"level":"info","time":"2006-01-02T15:04:05Z","v":0,"message":"types",)"
       R"("s":"a\u003cb \"q\"","i":-3,"u":7,"d":1.5,"b":true,"n":null,"list":["a","b"],)"
       R"("raw":{"x":[1]},"dur":"1m30s","err":"e","5":"five","nan":"NaN","inf":"-Inf","odd":null})"},
      {"pairs named like the record's own fields do not shadow them",
       [] {
         // A pair gets the prefix "fields." only if the record writes a field of that name itself.
         // An info record has no error, so "error" stays as it is; in the error record below, "v"
         // stays and "error" is prefixed.
         WithName("version").Info("version", "time", "2024-05-06", "level", 1, "message", "m",
                                  "logger", "l", "v", 9, "error", "e");
         Error(velmora::Error("boom"), "failed", "error", "x", "v", 1);
       },
       R"({"level":"info","time":"2006-01-02T15:04:05Z","logger":"version","v":0,)"
       R"("message":"version","fields.time":"2024-05-06","fields.level":1,"fields.message":"m",)"
       R"("fields.logger":"l","fields.v":9,"error":"e"})"
       "\n"
       R"({"level":"error","time":"2006-01-02T15:04:05Z","error":"boom","message":"failed",)"
       R"("fields.error":"x","v":1})"},
      {"message escaped", [] { Log().Info("line\n\"two\""); },
       R"({"level":"info","time":"2006-01-02T15:04:05Z","v":0,"message":"line\n\"two\""})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Capture capture;
    ASSERT_FALSE(logging::Setup("json", "default", 10, false));
    c.log();
    EXPECT_EQ(capture.Output(), c.want + "\n");
  }
}

TEST(Names, PackageLoggersTakenBeforeSetupWriteThroughTheLoggerSetUpLater) {
  testing::Capture capture;
  // The package loggers hold no sink of their own, so they write through the one this call
  // installs. Verbosity 2 sets the threshold to -1, which a logger deeper than V(2) would not
  // reach.
  ASSERT_FALSE(logging::Setup("json", "default", 2, false));
  kExceptionsControllerLogger.Info("a");
  kAuthLogger.Info("b");
  kKubectlLogger.Info("c");
  std::vector<std::string> names;
  for (const std::string& line : capture.Lines()) {
    names.push_back(nlohmann::json::parse(line).at("logger").get<std::string>());
  }
  EXPECT_THAT(names, ElementsAre("exceptions-controller", "auth", "kubectl-velmora"));
}

// JSON output ignores the keyword but still uses the zone: an offset of 5 h 30 min west moves
// 15:04:05 to 09:34:05.
TEST(JSONOutput, TimeIsRFC3339WhateverTheKeyword) {
  struct Case {
    const char* keyword;
    int offset;
    const char* abbreviation;
    const char* want;
  };
  const Case cases[] = {
      {"millis", 0, "UTC", "2006-01-02T15:04:05Z"},
      {"epoch", 0, "UTC", "2006-01-02T15:04:05Z"},
      {"nanos", 3600, "CET", "2006-01-02T16:04:05+01:00"},
      {"rfc3339nano", -(5 * 3600 + 30 * 60), "X", "2006-01-02T09:34:05-05:30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    testing::Capture capture;
    capture.SetZone(FixedZone(c.offset, c.abbreviation));
    capture.SetTime(testing::kFixedTime + std::chrono::milliseconds(987));
    ASSERT_FALSE(logging::Setup("json", c.keyword, 0, false));
    Log().Info("m");
    EXPECT_EQ(nlohmann::json::parse(capture.Output()).at("time"), c.want);
  }
}

// A message passes when 1 - its verbosity reaches the threshold, max(1 - max(verbosity, 0), -128).
// Verbosity 200 would give -199 and is held at -128, so V(129) at level -128 is written and V(130)
// at -129 is not.
TEST(Verbosity, ThresholdFiltersInformationalMessagesOnly) {
  struct Case {
    int verbosity;
    int threshold;
    std::vector<std::string> written;
  };
  const Case cases[] = {
      {2, -1, {"v0", "v1", "v2", "c1", "err"}},
      {0, 1, {"v0", "err"}},
      {-5, 1, {"v0", "err"}},
      {3, -2, {"v0", "v1", "v2", "v3", "c1", "c2", "err"}},
      {200, -128, {"v0", "v1", "v2", "v3", "v129", "c1", "c2", "err"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verbosity);
    testing::Capture capture;
    // Its own level of 1 is added to each V below, so c1 is a V(2) message and c2 a V(3) one; at
    // verbosity 2 only c1 appears.
    Logger controller = ControllerLogger("ctrl");
    ASSERT_FALSE(logging::Setup("json", "", c.verbosity, true));
    EXPECT_EQ(testing::Threshold(), c.threshold);
    V(0).Info("v0");
    V(1).Info("v1");
    V(2).Info("v2");
    V(3).Info("v3");
    V(129).Info("v129");
    V(130).Info("v130");
    controller.V(1).Info("c1");
    controller.V(2).Info("c2");
    Error(velmora::Error("e"), "err");
    EXPECT_THAT(Messages(capture), ElementsAreArray(c.written));
  }
}

TEST(Verbosity, EnabledIsFalseBeforeSetupAndFollowsTheThreshold) {
  testing::Capture capture;
  EXPECT_FALSE(Log().Enabled());
  ASSERT_FALSE(logging::Setup("json", "", 2, false));
  EXPECT_TRUE(V(2).Enabled());
  EXPECT_FALSE(V(3).Enabled());
  EXPECT_FALSE(ControllerLogger("c").V(2).Enabled());
  EXPECT_TRUE(V(1).V(-4).Enabled()) << "a negative V adds nothing";
  EXPECT_EQ(V(1).V(-4).verbosity(), 1);
}

TEST(Names, JoinedWithSlash) {
  testing::Capture capture;
  Logger early = WithName("config");
  // There is no sink yet and nothing is kept for later, so this message is gone for good, while
  // the same logger works after Setup.
  early.Info("lost before setup");
  ASSERT_FALSE(logging::Setup("json", "", 2, false));
  early.Info("after");
  WithName("metrics").WithName("circuit-breaker").Info("fam");
  ControllerLogger("certmanager").WithName("worker").Info("ctl");
  Logger base = WithName("a");
  base.WithName("b").Info("child");
  base.Info("parent unchanged");
  EXPECT_EQ(ControllerLogger("x").name(), "x");
  EXPECT_EQ(ControllerLogger("x").verbosity(), 1);

  std::vector<std::pair<std::string, std::string>> got;
  for (const std::string& line : capture.Lines()) {
    auto j = nlohmann::json::parse(line);
    got.emplace_back(j.at("logger"), j.at("message"));
  }
  EXPECT_THAT(got,
              ElementsAre(std::pair<std::string, std::string>{"config", "after"},
                          std::pair<std::string, std::string>{"metrics/circuit-breaker", "fam"},
                          std::pair<std::string, std::string>{"certmanager/worker", "ctl"},
                          std::pair<std::string, std::string>{"a/b", "child"},
                          std::pair<std::string, std::string>{"a", "parent unchanged"}));
}

TEST(Setup, UnknownFormatInstallsNothing) {
  for (const char* format : {"JSON", "Text", "", "yaml"}) {
    SCOPED_TRACE(format);
    testing::Capture capture;
    velmora::Error err = logging::Setup(format, "default", 3, false);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(),
              "log format not recognized, pass `text` for text mode or `json` to enable JSON "
              "logging");
    EXPECT_EQ(testing::Threshold(), -2) << "the threshold is set before the format is checked";
    Log().Info("dropped");
    // Errors skip the threshold, so their absence shows that no sink was installed.
    Error(velmora::Error("e"), "dropped too");
    EXPECT_THAT(capture.Output(), IsEmpty());
  }
}

TEST(TextOutput, TimestampKeywords) {
  using std::chrono::hours;
  using std::chrono::milliseconds;
  struct Case {
    const char* keyword;
    int offset;
    const char* abbreviation;
    std::chrono::system_clock::time_point time;
    const char* want;
  };
  const auto t = testing::kFixedTime + milliseconds(987);
  // Keywords match in lower case only; other text, the empty one included, falls back to the RFC
  // 3339 form. millis and nanos print the fraction as zeros although the clock carries 987 ms, and
  // they pad the day to two columns. Without a zone abbreviation, epoch prints the offset, here
  // +0100. Ten hours east, 15:04 on Monday becomes 01:04 on Tuesday.
  const Case cases[] = {
      {"default", 0, "UTC", t, "2006-01-02T15:04:05Z"},
      {"iso8601", 0, "UTC", t, "2006-01-02T15:04:05Z"},
      {"rfc3339", 3600, "CET", t, "2006-01-02T16:04:05+01:00"},
      {"rfc3339", -(5 * 3600 + 30 * 60), "X", t, "2006-01-02T09:34:05-05:30"},
      {"rfc3339nano", 0, "UTC", t, "2006-01-02T15:04:05Z"},
      {"millis", 0, "UTC", t, "Jan  2 15:04:05.000"},
      {"millis", 0, "UTC", t + hours(24 * 10), "Jan 12 15:04:05.000"},
      {"nanos", 0, "UTC", t, "Jan  2 15:04:05.000000000"},
      {"epoch", 0, "UTC", t, "Mon Jan  2 15:04:05 UTC 2006"},
      {"epoch", 10 * 3600, "AEST", t, "Tue Jan  3 01:04:05 AEST 2006"},
      {"epoch", 3600, "", t, "Mon Jan  2 16:04:05 +0100 2006"},
      {"RFC3339", 0, "UTC", t, "2006-01-02T15:04:05Z"},
      {"MILLIS", 0, "UTC", t, "2006-01-02T15:04:05Z"},
      {"", 0, "UTC", t, "2006-01-02T15:04:05Z"},
      {"unix", 0, "UTC", t, "2006-01-02T15:04:05Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("keyword ") + c.keyword + " zone " + c.abbreviation);
    testing::Capture capture;
    capture.SetZone(FixedZone(c.offset, c.abbreviation));
    capture.SetTime(c.time);
    ASSERT_FALSE(logging::Setup("text", c.keyword, 0, true));
    Log().Info("m");
    EXPECT_THAT(capture.Output(), StartsWith(std::string(c.want) + " INF "));
  }
}

TEST(TextOutput, LineLayout) {
  testing::Capture capture;
  ASSERT_FALSE(logging::Setup("text", "rfc3339", 4, true));
  // Must stay directly above the call, as any line put between them, even a comment, makes the
  // expected number wrong.
  int line = __LINE__ + 1;
  WithName("a").WithName("b").V(3).WithValues("ctx", 1).Info(
      "hello\nworld", "k", "two words", "empty", "", "list", std::vector<std::string>{"x"});
  // The level is padded to three columns, hence the two spaces before -2. The newline in the
  // message is escaped so that one record stays one line, and the value with a space and the empty
  // value are quoted. The logger's name and verbosity come first, then its own pairs, then those
  // of the call.
  EXPECT_EQ(capture.Output(),
            fmt::format("2006-01-02T15:04:05Z  -2 {}:{} > hello\\nworld logger=a/b v=3 ctx=1 "
                        "k=\"two words\" empty=\"\" list=[\"x\"]\n",
                        kThisFile, line));
}

// The free Error only passes its Message on. The call site was taken when that Message was built
// from the literal at the caller, so both forms report a line in this test.
TEST(TextOutput, ErrorReportsItsCaller) {
  testing::Capture capture;
  ASSERT_FALSE(logging::Setup("text", "default", 2, true));
  int first = __LINE__ + 1;
  Error(velmora::Error("boom"), "failed to start", "name", "x");
  int second = __LINE__ + 1;
  WithName("setup").Error(velmora::Error("bad thing"), "failed");
  EXPECT_THAT(capture.Lines(),
              ElementsAre(fmt::format("2006-01-02T15:04:05Z ERR {}:{} > failed to start "
                                      "error=boom name=x",
                                      kThisFile, first),
                          fmt::format("2006-01-02T15:04:05Z ERR {}:{} > failed logger=setup "
                                      "error=\"bad thing\"",
                                      kThisFile, second)));
}

TEST(TextOutput, ColourUnlessSwitchedOff) {
  for (bool no_color : {false, true}) {
    SCOPED_TRACE(no_color);
    testing::Capture capture;
    ASSERT_FALSE(logging::Setup("text", "default", 0, no_color));
    Log().Info("m", "k", "v");
    if (no_color) {
      EXPECT_THAT(capture.Output(), Not(HasSubstr("\x1b[")));
    } else {
      EXPECT_THAT(capture.Output(), HasSubstr("\x1b[32mINF\x1b[0m"));
    }
  }
}

TEST(WriterAdapter, OneTrailingNewlineRemoved) {
  struct Case {
    std::string input;
    std::string message;
  };
  // Just one newline goes: "a\n\n" keeps its first, and "\n" becomes an empty message that is
  // still logged.
  const Case cases[] = {
      {"a\n\n", "a\n"}, {"", ""}, {"\n", ""}, {"plain", "plain"}, {"x\ny\n", "x\ny"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    testing::Capture capture;
    ASSERT_FALSE(logging::Setup("json", "", 2, false));
    WriterAdapter adapter(WithName("w").V(1));
    EXPECT_EQ(adapter.Write(c.input), c.input.size());
    auto j = nlohmann::json::parse(capture.Output());
    EXPECT_EQ(j.at("message"), c.message);
    EXPECT_EQ(j.at("v"), 1);
    EXPECT_EQ(j.at("logger"), "w");
    EXPECT_EQ(j.size(), 5u) << "no pairs";
  }
}

TEST(WriterAdapter, FilteredAtItsLoggersVerbosity) {
  testing::Capture capture;
  ASSERT_FALSE(logging::Setup("json", "", 2, false));
  WriterAdapter adapter(V(3));
  // The count covers all five bytes of "deep\n" even though V(3) is filtered out, so the caller
  // does not see a short write.
  EXPECT_EQ(adapter.Write("deep\n"), 5u);
  EXPECT_THAT(capture.Output(), IsEmpty());
}

TEST(StdLogger, PrefixesLocalDateAndTime) {
  testing::Capture capture;
  capture.SetZone(FixedZone(3600, "CET"));
  ASSERT_FALSE(logging::Setup("json", "", 0, false));
  StdLogger std_logger(WithName("prometheus-server"));
  std_logger.Print("http: TLS handshake error");
  std_logger.Print("ends in newline\n");
  std_logger.Printf("{} of {}", 1, 2);
  EXPECT_THAT(Messages(capture),
              ElementsAre("2006/01/02 16:04:05 http: TLS handshake error",
                          "2006/01/02 16:04:05 ends in newline", "2006/01/02 16:04:05 1 of 2"));
}

TEST(StdLogger, PanicLineNamesThePathAndWhatWasThrown) {
  testing::Capture capture;
  capture.SetZone(FixedZone(0, "UTC"));
  ASSERT_FALSE(logging::Setup("json", "", 0, false));
  StdLogger std_logger(WithName("profiling"));
  std_logger.PrintPanic("/debug/pprof/", std::make_exception_ptr(std::runtime_error("boom")));
  // An int is no std::exception, so there is no text to show and only the path is logged.
  std_logger.PrintPanic("/metrics", std::make_exception_ptr(42));
  EXPECT_THAT(Messages(capture),
              ElementsAre("2006/01/02 15:04:05 http: panic serving /debug/pprof/: boom",
                          "2006/01/02 15:04:05 http: panic serving /metrics"));
}

// Many threads logging to the real standard error (a file here) give whole lines.
TEST(Concurrency, WholeLinesOnStandardError) {
  testing::Capture capture;
  // Puts a default environment in place of the capture's, so that the sink created by Setup writes
  // to the real standard error. It must come after the Capture and before Setup.
  SetEnvironment(Environment{});
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  // Keeps a second descriptor for the original standard error, because dup2 below makes
  // STDERR_FILENO refer to the file.
  int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_GE(::dup2(::fileno(file), STDERR_FILENO), 0);

  ASSERT_FALSE(logging::Setup("json", "", 0, false));
  constexpr int kThreads = 8;
  constexpr int kPerThread = 300;
  // Makes each line over 500 bytes long, so that lines written in pieces are more likely to mix
  // and then fail to parse.
  const std::string padding(500, 'p');
  {
    // jthread joins in its destructor, so leaving this block waits for all eight threads; Flush
    // and the reads below need them finished.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &padding] {
        Logger logger = WithName("worker");
        for (int i = 0; i < kPerThread; ++i) {
          logger.Info("tick", "thread", t, "i", i, "padding", padding);
        }
      });
    }
  }
  // Has to run before standard error is switched back, or buffered lines would go to the original
  // one and be missing from the file.
  Flush();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);

  std::rewind(file);
  std::string all;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) {
    all.append(buf, n);
  }
  std::fclose(file);

  std::set<std::pair<int, int>> seen;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    // Each record must end in a newline; text left over without one means a cut line.
    ASSERT_NE(end, std::string::npos);
    auto j = nlohmann::json::parse(all.substr(start, end - start));
    seen.emplace(j.at("thread").get<int>(), j.at("i").get<int>());
    start = end + 1;
  }
  // 8 threads times 300 messages give 2400 distinct pairs, so a smaller set means that some were
  // lost.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kPerThread));
}

}  // namespace
}  // namespace velmora::pkg::logging
