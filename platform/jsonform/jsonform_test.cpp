/*
 * Pins the exact text that annotated structs are read from and written to. Most tests send a
 * document through Parse into a Sample and back through Write, then compare bytes, so key order,
 * escaping and number form all count. Absent, null and empty are told apart on the way in, and the
 * field table decides which of them shows on the way out. The last two tests call the Any and
 * RawJSON conversions directly, without a surrounding struct.
 */
#include "platform/jsonform/jsonform.h"

#include <gtest/gtest.h>

#include <string>

#include "pkg/logging/logging.h"
#include "pkg/logging/testing.h"

namespace velmora::platform::jsonform {
namespace {

using nlohmann::json;

struct Kind {
  std::string api_version;
  std::string kind;
  bool operator==(const Kind&) const = default;
};
// The unnamed pointer only selects the overload by type. Both keys are Omit, so an empty Kind adds
// nothing to the object it is inlined in.
constexpr auto JSONFields(const Kind*) {
  return std::tuple{Omit("apiVersion", &Kind::api_version), Omit("kind", &Kind::kind)};
}

struct Sub {
  std::string name;
  Slice<int32_t> ports;
  bool operator==(const Sub&) const = default;
};
constexpr auto JSONFields(const Sub*) {
  return std::tuple{Always("name", &Sub::name), Omit("ports", &Sub::ports)};
}

// One field of every mode and presence type.
struct Sample {
  Kind type;
  std::string name;
  int64_t count = 0;
  // Optional, so that an explicit false is kept and written, while an absent value leaves no key.
  std::optional<bool> ready;
  Slice<std::string> tags;
  Slice<std::string> extra;
  Map<std::string> labels;
  std::optional<Sub> sub;
  Sub spec;
  std::optional<Any> value;
  std::optional<RawJSON> raw;
  double ratio = 0;
  nlohmann::json free;
  std::vector<Sub> subs;
  bool operator==(const Sample&) const = default;
};
constexpr auto JSONFields(const Sample*) {
  using S = Sample;
  // Keys are written in the order of this tuple, which the expected texts rely on. Inline lifts
  // apiVersion and kind to the top level instead of nesting them. Omit does not drop a plain
  // struct: a default Sample still writes "spec":{"name":""}.
  return std::tuple{Inline(&S::type),           Always("name", &S::name), Omit("count", &S::count),
                    Omit("ready", &S::ready),   Always("tags", &S::tags), Omit("extra", &S::extra),
                    Omit("labels", &S::labels), Omit("sub", &S::sub),     Omit("spec", &S::spec),
                    Omit("value", &S::value),   Omit("raw", &S::raw),     Omit("ratio", &S::ratio),
                    Omit("free", &S::free),     Omit("subs", &S::subs)};
}

std::string Write(const Sample& s) {
  Result<std::string> text = Marshal(s);
  // The streamed message is evaluated only when the check fails, so error() is not asked of a
  // successful result.
  EXPECT_TRUE(text) << text.error().message();
  return text.value_or("");
}

TEST(JSONFormTest, RoundTripsKeepTheText) {
  // Each document is already in the writer's own form: no spaces, keys in table order, default
  // Omit fields left out. Keys inside "value" and "free" are sorted, but "raw" has z before a and
  // 1.0 with its fraction, since that field keeps its text.
  for (const char* doc : {
           R"({"name":"","tags":null,"spec":{"name":""}})",
           R"({"apiVersion":"v1","kind":"K","name":"n","tags":[],"spec":{"name":"s"}})",
           R"({"name":"n","count":-3,"ready":false,"tags":["a","b"],"extra":["x"],)"
           R"("labels":{"a":"1","b":"2"},"sub":{"name":"x","ports":[1,2]},"spec":{"name":""},)"
           R"("value":{"a":[1,2.5,"\u003c"],"b":null},"raw":{"z":1,"a":1.0},"ratio":0.25,)"
           R"("free":{"m":[1.5,true],"n":-5},"subs":[{"name":"a"},{"name":""}]})",
           R"({"name":"n","tags":null,"spec":{"name":"","ports":[8080]}})",
           R"({"name":"a\u0026b","tags":[""],"spec":{"name":"\u2028"},"raw":[true,null,"x"]})",
       }) {
    Result<Sample> s = Parse<Sample>(doc);
    ASSERT_TRUE(s) << doc << ": " << s.error().message();
    EXPECT_EQ(Write(*s), doc);
    // A copy is deep and equal; the read form of the written text is equal too.
    Sample copy = *s;
    // If the copy shared its storage, this push would change both objects and they would still
    // compare equal.
    copy.spec.ports.push_back(1);
    EXPECT_NE(copy, *s);
    EXPECT_EQ(*Parse<Sample>(Write(*s)), *s);
  }
}

// A raw field keeps the text of its value as it came, in compact form: numbers as written (also
// beyond the double range, which does not refuse the document) and strings with their escapes;
// only the characters the writer always escapes are escaped.
TEST(JSONFormTest, RawFieldsKeepTheirText) {
  struct Case {
    std::string raw;
    std::string want;  // empty: raw itself
  };
  const Case cases[] = {
      {"1e3"},
      {"1.10"},
      {"100000000000000000000"},
      {"-0"},
      {"1E400"},
      {"-1e-400"},
      {R"("\u00e9")"},
      {R"("é\/\n")"},
      {R"({"b":[1.0,2E+2,{"x":"\u0041"}],"a":-0.0})"},
      {" [ 1 , \"a b\" ,\t{ } ]\n", R"([1,"a b",{}])"},
      {"\"<&>\xE2\x80\xA8\"", R"("\u003c\u0026\u003e\u2028")"},
      {R"({"k":1,"k":2})", R"({"k":1,"k":2})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    const std::string want = c.want.empty() ? c.raw : c.want;
    // The case text is spliced in unquoted, so its outer blanks land between the colon and the
    // closing brace and must be gone from the stored text.
    const std::string doc = R"({"name":"","raw":)" + c.raw + "}";
    Result<Sample> s = Parse<Sample>(doc);
    ASSERT_TRUE(s) << s.error().message();
    ASSERT_TRUE(s->raw);
    EXPECT_EQ(s->raw->text, want);
    EXPECT_EQ(Write(*s), R"({"name":"","tags":null,"spec":{"name":""},"raw":)" + want + "}");
    // The text stays through a second reading and a copy.
    EXPECT_EQ(Parse<Sample>(Write(*s))->raw->text, want);
  }
  // A number beyond the double range has no value in memory: typed fields refuse it.
  for (const char* doc : {R"({"ratio":1E400})", R"({"free":[1E400]})", R"({"value":{"a":-1e999}})"}) {
    Result<Sample> s = Parse<Sample>(doc);
    ASSERT_FALSE(s) << doc;
    EXPECT_NE(s.error().message().find("number out of range"), std::string::npos)
        << s.error().message();
  }
}

TEST(JSONFormTest, PresenceSurvivesReading) {
  Sample nil = *Parse<Sample>(R"({"name":"n"})");
  Sample empty = *Parse<Sample>(R"({"name":"n","extra":[],"labels":{},"value":null})");
  EXPECT_TRUE(nil.extra.is_nil());
  EXPECT_FALSE(empty.extra.is_nil());
  EXPECT_TRUE(empty.extra.empty());
  EXPECT_FALSE(empty.labels.is_nil());
  // Neither object has any elements in extra or labels; they differ only in the presence flags.
  EXPECT_NE(nil, empty);
  // null makes an optional holder absent, as it does a list or map.
  EXPECT_FALSE(empty.value.has_value());
  Sample nulls = *Parse<Sample>(R"({"name":null,"extra":null,"labels":null,"ready":null})");
  // For each kind of holder null means the default: an empty name, a nil list and map, no ready
  // value.
  EXPECT_EQ(nulls, Sample{});
  // The later of two equal keys wins; unknown keys are dropped; keys are case-sensitive.
  Sample dup = *Parse<Sample>(R"({"name":"a","Name":"b","other":1,"name":"c"})");
  EXPECT_EQ(dup.name, "c");
}

TEST(JSONFormTest, WriterRules) {
  Sample s;
  s.name = "<a&b>";
  s.tags = Slice<std::string>{
      "a\xff"
      "b",
      "\xe2\x80\xa9"};
  // Given out of order: byte order puts B before a, because upper-case letters have the smaller
  // codes.
  s.labels = Map<std::string>{{"b", "2"}, {"a", "1"}, {"B", "0"}};
  // The expected text fixes where exponents begin: 1e20 is written out in full digits, 1e21 as
  // 1e+21, and 1.5e-7 keeps its exponent.
  s.value = Any{json::parse(R"({"z":42,"y":42.5,"x":1e21,"w":1e20,"v":1.5e-7})")};
  s.ratio = 42.0;
  EXPECT_EQ(Write(s), R"({"name":"\u003ca\u0026b\u003e","tags":["a\ufffdb","\u2029"],)"
                      R"("labels":{"B":"0","a":"1","b":"2"},"spec":{"name":""},)"
                      R"("value":{"v":1.5e-7,"w":100000000000000000000,"x":1e+21,"y":42.5,"z":42},)"
                      R"("ratio":42})");

  // An absent always-written list is null, a present empty one [].
  Sample lists;
  EXPECT_EQ(Write(lists), R"({"name":"","tags":null,"spec":{"name":""}})");
  lists.tags = Slice<std::string>::Empty();
  // Present but empty, yet extra is an Omit field, so no key is written and its presence does not
  // survive a round trip.
  lists.extra = Slice<std::string>::Empty();
  EXPECT_EQ(Write(lists), R"({"name":"","tags":[],"spec":{"name":""}})");

  Sample nan;
  // JSON has no form for NaN, so the whole write fails.
  nan.ratio = std::nan("");
  EXPECT_FALSE(Marshal(nan));
}

TEST(JSONFormTest, ReadErrorsNameTheField) {
  struct Case {
    const char* doc;
    const char* error;
  };
  // Paths join members and map keys with dots and give list positions in brackets, counted from 0.
  // The inlined kind is named without its holder "type". 4294967296 is 2^32, too large for the
  // int32_t elements of ports.
  for (const Case& c : {
           Case{R"([])", "json: expected an object"},
           Case{R"({"name":1})", R"(json: field "name": expected a string)"},
           Case{R"({"count":"1"})", R"(json: field "count": expected an integer)"},
           Case{R"({"count":1.5})", R"(json: field "count": expected an integer)"},
           Case{R"({"spec":{"ports":[1,"x"]}})",
                R"(json: field "spec.ports[1]": expected an integer)"},
           Case{R"({"spec":{"ports":[4294967296]}})",
                R"(json: field "spec.ports[0]": integer out of range)"},
           Case{R"({"labels":{"k":true}})", R"(json: field "labels.k": expected a string)"},
           Case{R"({"subs":[{"name":[]}]})", R"(json: field "subs[0].name": expected a string)"},
           Case{R"({"ready":"yes"})", R"(json: field "ready": expected a boolean)"},
           Case{R"({"kind":7})", R"(json: field "kind": expected a string)"},
       }) {
    Result<Sample> s = Parse<Sample>(c.doc);
    ASSERT_FALSE(s) << c.doc;
    EXPECT_EQ(s.error().message(), c.error);
  }
  EXPECT_FALSE(Parse<Sample>("{"));
  // The brackets balance, but 20000 levels could exhaust the stack of a reader that recursed
  // without a limit; an error result is expected.
  EXPECT_FALSE(Parse<Sample>(std::string(20000, '[') + std::string(20000, ']')));
}

TEST(JSONFormTest, RawTextIsCheckedAndEscapedWhenWritten) {
  Sample s;
  // Set directly, so the text never went through Parse; Marshal drops the blanks and escapes <,
  // but keeps b before a and the zero of 1.50.
  s.raw = RawJSON{R"( {"b": "<", "a": 1.50} )"};
  EXPECT_EQ(Write(s),
            R"({"name":"","tags":null,"spec":{"name":""},"raw":{"b":"\u003c","a":1.50}})");
  s.raw = RawJSON{};  // present but empty: null
  EXPECT_EQ(Write(s), R"({"name":"","tags":null,"spec":{"name":""},"raw":null})");
  s.raw = RawJSON{"{nope"};
  EXPECT_FALSE(Marshal(s));
}

// The value holder: held value written as itself, numbers read as doubles.
TEST(AnyTest, HolderEdgeCases) {
  Any a;
  // UnmarshalJSON returns an error that tests true on failure, so false means the text was read.
  ASSERT_FALSE(a.UnmarshalJSON("42"));
  EXPECT_TRUE(a.value.is_number_float());
  EXPECT_EQ(*a.MarshalJSON(), "42");

  ASSERT_FALSE(a.UnmarshalJSON("null"));
  EXPECT_TRUE(a.value.is_null());
  EXPECT_EQ(*a.MarshalJSON(), "null");

  ASSERT_FALSE(a.UnmarshalJSON(R"({"b":1,"a":"x<y"})"));
  EXPECT_EQ(*a.MarshalJSON(), R"({"a":"x\u003cy","b":1})");

  EXPECT_TRUE(a.UnmarshalJSON("{not json"));
  // A failed read leaves the earlier value in place.
  EXPECT_EQ(*a.MarshalJSON(), R"({"a":"x\u003cy","b":1})");

  // A copy holds an equal value of its own.
  Any copy = a;
  copy.value["c"] = 2;
  EXPECT_FALSE(a.value.contains("c"));

  // 1 and 1.0 are the same value; a placed integer keeps its own form.
  EXPECT_EQ(Any{json(1)}, Any{json(1.0)});
  // This is 2^53 + 1, which a double cannot hold; going through one would change the last digit.
  EXPECT_EQ(*Any{json(int64_t{9007199254740993})}.MarshalJSON(), "9007199254740993");

  std::vector<Any> list = {Any{json(1.0)}, Any{json("a")}, Any{json::object({{"k", nullptr}})}};
  EXPECT_EQ(*Marshal(list), R"([1,"a",{"k":null}])");
}

TEST(RawConversionTest, FromJSONAndToJSON) {
  // These conversions return no error, only an absent value or empty text, so the captured log is
  // what tells a failure from a plain null.
  pkg::logging::testing::Capture capture;
  ASSERT_FALSE(pkg::logging::Setup("json", "", 0, true));

  EXPECT_FALSE(FromJSON(ToJSON(std::nullopt)).has_value());
  std::optional<RawJSON> five = ToJSON(json(5));
  ASSERT_TRUE(five);
  EXPECT_EQ(five->text, "5");
  std::optional<json> back = FromJSON(five);
  ASSERT_TRUE(back);
  // Unlike Any, which reads 42 as a double, FromJSON keeps integers as integers.
  EXPECT_TRUE(back->is_number_integer());
  EXPECT_EQ(*back, 5);
  EXPECT_TRUE(FromJSON(RawJSON{"5.0"})->is_number_float());
  // 2^64 - 1 is beyond int64_t and becomes a double, while -2^63 on the next line just fits and
  // stays an integer.
  EXPECT_TRUE(FromJSON(RawJSON{"18446744073709551615"})->is_number_float());
  EXPECT_TRUE(FromJSON(RawJSON{"-9223372036854775808"})->is_number_integer());
  EXPECT_FALSE(FromJSON(RawJSON{"null"}));
  EXPECT_FALSE(FromJSON(RawJSON{""}));

  // A JSON null becomes a present RawJSON with empty text, not the word null, and nothing is
  // logged up to here.
  std::optional<RawJSON> null_raw = ToJSON(json(nullptr));
  ASSERT_TRUE(null_raw);
  EXPECT_EQ(null_raw->text, "");
  EXPECT_EQ(capture.Output(), "");

  EXPECT_FALSE(FromJSON(RawJSON{"{bad"}));
  EXPECT_FALSE(FromJSON(RawJSON{"[1E400]"}));
  // The result looks the same as for null; only the log line marks it as a failure.
  std::optional<RawJSON> nan = ToJSON(json(std::nan("")));
  ASSERT_TRUE(nan);
  EXPECT_EQ(nan->text, "");
  std::vector<std::string> lines = capture.Lines();
  // One line for each of the three failures, in call order: two from FromJSON, then one from
  // ToJSON.
  ASSERT_EQ(lines.size(), 3u) << capture.Output();
  EXPECT_NE(lines[0].find("failed to convert JSON to interface"), std::string::npos);
  EXPECT_NE(lines[1].find("failed to convert JSON to interface"), std::string::npos);
  EXPECT_NE(lines[2].find("failed to convert interface to JSON"), std::string::npos);
}

}  // namespace
}  // namespace velmora::platform::jsonform
