/*
 * These tests drive a flag set through its public calls and check the parsed values, the leftover
 * arguments, the exact error text and the usage text. The table tests build a new fixture for each
 * row, parse one command line and read the result back as text or from the bound variables.
 * Further tests cover direct setting and visiting, a value shared by two sets, exit codes and the
 * process-wide set. The last one exercises the number helpers on their own.
 */
#include "platform/flag/flag.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

namespace velmora::platform::flag {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// One flag of every kind on a set that returns its errors.
struct Fixture {
  // Each registration binds a flag to the address of a member, so a Fixture must stay where it was
  // built. Registering also stores the default in the variable: i starts as 0 and holds 7 once the
  // constructor is done.
  explicit Fixture(ErrorHandling handling = ErrorHandling::kContinueOnError)
      : set("test", handling) {
    set.SetOutput(&out);
    set.BoolVar(&b, "b", false, "a bool");
    set.BoolVar(&on, "on", true, "a bool that defaults to true");
    set.IntVar(&i, "i", 7, "an int");
    set.Int64Var(&i64, "i64", 0, "an int64");
    set.UintVar(&u, "u", 0, "a uint");
    set.Float64Var(&f, "f", 0.9, "a float");
    set.StringVar(&s, "s", "def", "a string");
    set.DurationVar(&d, "d", 15min, "a duration");
  }
  // Declared before set, so it is destroyed after it: the set holds a pointer to this stream.
  std::ostringstream out;
  FlagSet set;
  bool b = false;
  bool on = false;
  int i = 0;
  int64_t i64 = 0;
  uint64_t u = 0;
  double f = 0;
  std::string s;
  Duration d{};
};

// The result is compared as text, so one table can cover flags of different types. The arguments
// do not include a program name.
struct ParseCase {
  std::vector<std::string> args;
  std::string flag;               // flag whose text is checked
  std::string want;               // its text after parsing
  std::vector<std::string> rest;  // arguments left over
};

TEST(FlagSetParse, AcceptsTheCommonSyntax) {
  // Integer prefixes choose the base: 0x1F is 16 + 15 = 31, the leading zero of 017 makes it
  // octal, 8 + 7 = 15, and 0b101 is 4 + 1 = 5. Only the first "=" splits name from value, which is
  // why "-s=x=y" gives "x=y". The two 64-bit rows are the lowest int64 and the highest uint64.
  const ParseCase cases[] = {
      {{"-b"}, "b", "true", {}},
      {{"--b"}, "b", "true", {}},
      {{"-b=false"}, "b", "false", {}},
      {{"--on=false"}, "on", "false", {}},
      {{"-on=0"}, "on", "false", {}},
      {{"-b=T"}, "b", "true", {}},
      {{"-b", "false"}, "b", "true", {"false"}},  // a bool never takes the next argument
      {{"-i=5"}, "i", "5", {}},
      {{"-i", "5"}, "i", "5", {}},
      {{"--i", "-3"}, "i", "-3", {}},
      {{"-i=0x1F"}, "i", "31", {}},
      {{"-i=017"}, "i", "15", {}},
      {{"-i=0b101"}, "i", "5", {}},
      {{"-i=1_000"}, "i", "1000", {}},
      {{"-i64=-9223372036854775808"}, "i64", "-9223372036854775808", {}},
      {{"-u=18446744073709551615"}, "u", "18446744073709551615", {}},
      {{"-s=x=y"}, "s", "x=y", {}},
      {{"-s="}, "s", "", {}},
      {{"-s", ""}, "s", "", {}},
      {{"-s", "-b"},
       "s",
       "-b",
       {}},  // the next argument is the value even when it looks like a flag
      {{"-f=1e3"}, "f", "1000", {}},
      {{"-f", "0.25"}, "f", "0.25", {}},
      {{"-f=1e6"}, "f", "1e+06", {}},
      {{"-d=2s"}, "d", "2s", {}},
      {{"--d", "360h"}, "d", "360h0m0s", {}},
      {{"-d=0"}, "d", "0s", {}},
      {{"a", "-b"}, "b", "false", {"a", "-b"}},  // the first non-flag ends parsing
      {{"-b", "--", "-i=1"}, "i", "7", {"-i=1"}},
      {{"-", "-b"}, "b", "false", {"-", "-b"}},
      {{}, "s", "def", {}},
  };
  // A new fixture per row keeps a value set by one row from leaking into the next.
  for (const auto& c : cases) {
    Fixture fx;
    Error err = fx.set.Parse(c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(fx.set.Lookup(c.flag)->value->String(), c.want);
    EXPECT_THAT(fx.set.Args(), ElementsAreArray(c.rest));
    EXPECT_TRUE(fx.set.Parsed());
    // A successful parse prints nothing.
    EXPECT_EQ(fx.out.str(), "");
  }
}

TEST(FlagSetParse, RejectsMalformedCommandLinesAndKeepsTheValue) {
  // Messages name the flag with one dash and without its value, however it was typed: "--x=1" is
  // reported as "-x". "08" is a parse error because the leading zero selects octal, where 8 is no
  // digit. 99999999999 is well formed but above 2147483647, the top of a 32-bit int, so it is a
  // range error instead.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--x=1"}, "flag provided but not defined: -x"},
      {{"---b"}, "bad flag syntax: ---b"},
      {{"-=b"}, "bad flag syntax: -=b"},
      {{"-i"}, "flag needs an argument: -i"},
      {{"-i=abc"}, "invalid value \"abc\" for flag -i: parse error"},
      {{"-i=99999999999"}, "invalid value \"99999999999\" for flag -i: value out of range"},
      {{"-i=1__0"}, "invalid value \"1__0\" for flag -i: parse error"},
      {{"-i=08"}, "invalid value \"08\" for flag -i: parse error"},
      {{"-u=-1"}, "invalid value \"-1\" for flag -u: parse error"},
      {{"-f=x"}, "invalid value \"x\" for flag -f: parse error"},
      {{"-f=1e400"}, "invalid value \"1e400\" for flag -f: value out of range"},
      {{"-d=5"}, "invalid value \"5\" for flag -d: parse error"},
      {{"-b=maybe"}, "invalid boolean value \"maybe\" for -b: parse error"},
      {{"-b=yes"}, "invalid boolean value \"yes\" for -b: parse error"},
  };
  for (const auto& [args, want] : cases) {
    Fixture fx;
    SCOPED_TRACE(::testing::PrintToString(args));
    Error err = fx.set.Parse(args);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), want);
    EXPECT_FALSE(IsErrHelp(err));
    // The error line, then the usage text.
    EXPECT_THAT(fx.out.str(), StartsWith(want + "\nUsage of test:\n  -b\ta bool\n"));
    // The registered defaults survive a failed parse; 7 comes from the registration, not from the
    // member's initialiser of 0.
    EXPECT_EQ(fx.i, 7);
    EXPECT_FALSE(fx.b);
    EXPECT_EQ(fx.f, 0.9);
  }
}

TEST(FlagSetParse, HelpPrintsUsageOnly) {
  for (std::string arg : {"-h", "-help", "--help", "--h"}) {
    Fixture fx;
    // The trailing "-b" must stay unread: parsing stops at the help flag, so b is still false
    // afterwards.
    Error err = fx.set.Parse({arg, "-b"});
    EXPECT_TRUE(IsErrHelp(err)) << arg;
    EXPECT_THAT(fx.out.str(), StartsWith("Usage of test:\n")) << arg;
    EXPECT_FALSE(fx.b);
  }
}

TEST(FlagSetParse, AFlagNamedHelpIsAnOrdinaryFlag) {
  // Help is built in only while no flag has that name. Once "h" is registered, "-h" sets it and
  // Parse reports no error.
  FlagSet set("x", ErrorHandling::kContinueOnError);
  bool h = false;
  set.BoolVar(&h, "h", false, "mine");
  EXPECT_FALSE(set.Parse({"-h"}));
  EXPECT_TRUE(h);
}

TEST(FlagSetUsage, PrintsEveryFlagInNameOrder) {
  FlagSet set("prog", ErrorHandling::kContinueOnError);
  std::ostringstream out;
  set.SetOutput(&out);
  bool b1 = false, b2 = false;
  int n = 0;
  int64_t big = 0;
  double q = 0;
  std::string s1, s2;
  Duration d{};
  // Registered first but printed last, since the output is sorted by name. A bool with a
  // one-letter name has its text on the same line after a tab; longer names and flags that take a
  // value put it on the next line.
  set.BoolVar(&b1, "x", false, "one letter");
  // A line break inside the text is followed by the same indent as the first line. The default is
  // shown because it is true; false, 0 and "" are left out, as for "x", "size" and "path".
  set.BoolVar(&b2, "enabled", true, "Two\nlines.");
  set.IntVar(&n, "port", 9443, "A port.");
  set.Int64Var(&big, "size", 0, "A size.");
  // The backquoted word replaces the type name after the flag, and the quotes are dropped from the
  // text.
  set.Float64Var(&q, "qps", 100, "The `rate` per second.");
  set.StringVar(&s1, "format", "text", "A format.");
  set.StringVar(&s2, "path", "", "A path.");
  set.DurationVar(&d, "period", 15min, "A period.");
  // A function flag has no type to name, so it is shown as "value", and no default is printed.
  set.Func("fn", "A function.", [](std::string_view) { return Error(); });
  set.Usage();
  EXPECT_EQ(out.str(),
            "Usage of prog:\n"
            "  -enabled\n"
            "    \tTwo\n"
            "    \tlines. (default true)\n"
            "  -fn value\n"
            "    \tA function.\n"
            "  -format string\n"
            "    \tA format. (default \"text\")\n"
            "  -path string\n"
            "    \tA path.\n"
            "  -period duration\n"
            "    \tA period. (default 15m0s)\n"
            "  -port int\n"
            "    \tA port. (default 9443)\n"
            "  -qps rate\n"
            "    \tThe rate per second. (default 100)\n"
            "  -size int\n"
            "    \tA size.\n"
            "  -x\tone letter\n");
}

TEST(FlagSet, SetLookupVisitAndSharedValues) {
  Fixture fx;
  EXPECT_EQ(fx.set.Lookup("nope"), nullptr);
  EXPECT_EQ(fx.set.Set("nope", "1").message(), "no such flag -nope");
  // Set returns the bare cause; the "invalid value ... for flag" wording seen above belongs to
  // Parse.
  EXPECT_EQ(fx.set.Set("i", "x").message(), "parse error");
  EXPECT_FALSE(fx.set.Set("i", "2"));
  EXPECT_EQ(fx.i, 2);
  // The default text is fixed at registration and does not follow later changes.
  EXPECT_EQ(fx.set.Lookup("i")->def_value, "7");
  ASSERT_FALSE(fx.set.Parse({"-s=v"}));
  std::vector<std::string> set_names, all_names;
  fx.set.Visit([&](const Flag& f) { set_names.push_back(f.name); });
  fx.set.VisitAll([&](const Flag& f) { all_names.push_back(f.name); });
  // Visit covers only flags that were given a value, whether through Set ("i") or Parse ("s");
  // VisitAll covers all of them.
  EXPECT_THAT(set_names, ElementsAreArray({"i", "s"}));
  EXPECT_THAT(all_names, ElementsAreArray({"b", "d", "f", "i", "i64", "on", "s", "u"}));

  // A value registered on two sets: parsing either writes the same setting.
  FlagSet other("other", ErrorHandling::kContinueOnError);
  // Both sets refer to the same value, which writes to fx.b, so fx must outlive any use of the
  // other set.
  other.Var(fx.set.Lookup("b")->value, "b", "shared");
  ASSERT_FALSE(other.Parse({"-b"}));
  EXPECT_TRUE(fx.b);
  EXPECT_EQ(fx.set.Lookup("b")->value->String(), "true");
}

TEST(FlagSet, ExitPolicyEndsTheProcess) {
  // The statement runs in a child process, and the pattern is matched against its stderr. The null
  // output sends messages there; with the fixture's own stream they would end with the child and
  // the match would fail.
  EXPECT_EXIT(
      {
        Fixture fx(ErrorHandling::kExitOnError);
        fx.set.SetOutput(nullptr);
        fx.set.Parse({"-nope"});
      },
      ::testing::ExitedWithCode(2), "flag provided but not defined: -nope\nUsage of test:");
  // Asking for help is not a failure: the exit code is 0 and no error line comes before the usage
  // text.
  EXPECT_EXIT(
      {
        Fixture fx(ErrorHandling::kExitOnError);
        fx.set.SetOutput(nullptr);
        fx.set.Parse({"-help"});
      },
      ::testing::ExitedWithCode(0), "Usage of test:");
}

TEST(FlagSet, ProcessWideSetTakesTheProgramName) {
  const char* argv[] = {"/bin/prog", "-level=3", "rest"};
  SetProcessArgs(3, argv);
  // Starts from a set without flags, so registrations made elsewhere in the process cannot
  // interfere.
  ResetCommandLine();
  int level = 0;
  CommandLine().IntVar(&level, "level", 1, "a level");
  CommandLine().SetOutput(nullptr);
  EXPECT_EQ(CommandLine().name(), "/bin/prog");
  EXPECT_FALSE(ParseCommandLine());
  EXPECT_EQ(level, 3);
  EXPECT_THAT(CommandLine().Args(), ElementsAreArray({"rest"}));
  // The process-wide set outlives this test but points at the local variable level, so the flag
  // has to be dropped before returning.
  ResetCommandLine();
  EXPECT_EQ(CommandLine().Lookup("level"), nullptr);
}

TEST(Numbers, ParseAndFormat) {
  // Each value must survive formatting and parsing exactly. The rows bracket the switch to
  // exponent form: 123456 and 0.0001 stay plain, 1234567 and 0.00001 do not.
  const std::pair<double, std::string> floats[] = {
      {100, "100"},
      {0.9, "0.9"},
      {1e6, "1e+06"},
      {123456, "123456"},
      {1234567, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {-2.5, "-2.5"},
      {0, "0"},
      {1000, "1000"},
      {3.4028234663852886e+38, "3.4028234663852886e+38"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const auto& [v, text] : floats) {
    EXPECT_EQ(FormatFloat(v), text);
    auto back = ParseFloat(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, v) << text;
  }
  // NaN is unequal to itself, so it cannot go through the equality check of the table.
  EXPECT_EQ(FormatFloat(std::nan("")), "NaN");
  EXPECT_TRUE(std::isnan(*ParseFloat("NaN")));
  EXPECT_EQ(*ParseFloat("+Infinity"), std::numeric_limits<double>::infinity());
  // A hexadecimal float has a binary exponent: 1 times 2 to the 4th is 16.
  EXPECT_EQ(*ParseFloat("0x1p4"), 16);
  EXPECT_EQ(*ParseFloat(".5"), 0.5);
  for (std::string bad : {"", "+", "1e", "1..2", "abc", "_1", "1_", "0x", "in f", "1 "}) {
    EXPECT_FALSE(ParseFloat(bad)) << bad;
  }
  EXPECT_EQ(*ParseInt("-0x10"), -16);
  EXPECT_EQ(*ParseInt("0o17"), 15);
  EXPECT_EQ(*ParseInt("0"), 0);
  // One above the highest int64, and on the next line one above the highest uint64.
  EXPECT_EQ(ParseInt("9223372036854775808").error().message(), "value out of range");
  EXPECT_EQ(ParseUint("18446744073709551616").error().message(), "value out of range");
  // Digits must suit the base ("0b2" does not), a prefix or sign needs digits after it, and
  // neither spaces nor a second sign are accepted.
  for (std::string bad : {"", "-", "0x", "1a", "0b2", "+-1", " 1"}) {
    EXPECT_FALSE(ParseInt(bad)) << bad;
  }
}

}  // namespace
}  // namespace velmora::platform::flag
