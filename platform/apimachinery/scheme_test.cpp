/*
 * Exercises group/version parsing, the JSON round trip of kinds, the generic object interface and
 * the scheme, using a small Widget kind defined here. The Widget types describe their JSON through
 * JSONFields overloads, which the marshalling and parsing calls rely on. The scheme test then
 * registers Widget and its list through a builder and creates objects by kind.
 */
#include "platform/apimachinery/scheme.h"

#include <gtest/gtest.h>

#include "platform/apimachinery/condition.h"
#include "platform/apimachinery/labels.h"

namespace velmora::platform::apimachinery {
namespace {

struct WidgetSpec {
  std::string size;
  std::optional<LabelSelector> selector;
  jsonform::Slice<std::string> parts;
  bool operator==(const WidgetSpec&) const = default;
};
// Always writes parts even when unset, as null, while Omit drops an empty size or selector. The
// round trip test depends on null and [] staying distinct for parts.
constexpr auto JSONFields(const WidgetSpec*) {
  using R = WidgetSpec;
  using jsonform::Always, jsonform::Omit;
  return std::tuple{Omit("size", &R::size), Omit("selector", &R::selector),
                    Always("parts", &R::parts)};
}

struct WidgetStatus {
  jsonform::Slice<Condition> conditions;
  bool operator==(const WidgetStatus&) const = default;
};
constexpr auto JSONFields(const WidgetStatus*) {
  return std::tuple{jsonform::Omit("conditions", &WidgetStatus::conditions)};
}

// Supplies both type metadata and object metadata, which the name, label and kind accessors in the
// tests work on.
struct Widget : ObjectBase<Widget> {
  TypeMeta type_meta;
  ObjectMeta metadata;
  WidgetSpec spec;
  WidgetStatus status;
  bool operator==(const Widget&) const = default;
};
// Inline puts apiVersion and kind at the top level instead of in a nested object. Omit does not
// drop a plain struct that is empty, so a fresh Widget still writes "status":{}.
constexpr auto JSONFields(const Widget*) {
  using R = Widget;
  using jsonform::Omit;
  return std::tuple{jsonform::Inline(&R::type_meta), Omit("metadata", &R::metadata),
                    Omit("spec", &R::spec), Omit("status", &R::status)};
}

using WidgetList = List<Widget>;

const GroupVersion kGV{"example.velmora.io", "v1"};

TEST(GroupVersionTest, Parse) {
  struct Case {
    const char* text;
    GroupVersion want;
  };
  // A text without a slash is a version in the unnamed core group, so "v1" has an empty group. A
  // trailing slash leaves the version empty, and a second slash is an error.
  for (const Case& c : {Case{"", {}}, Case{"/", {}}, Case{"v1", {"", "v1"}},
                        Case{"apps/v1", {"apps", "v1"}}, Case{"a/", {"a", ""}}}) {
    Result<GroupVersion> gv = ParseGroupVersion(c.text);
    ASSERT_TRUE(gv) << c.text;
    EXPECT_EQ(*gv, c.want) << c.text;
  }
  Result<GroupVersion> bad = ParseGroupVersion("a/b/c");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unexpected GroupVersion string: a/b/c");
  EXPECT_EQ((GroupVersion{"", "v1"}).String(), "v1");
  EXPECT_EQ(kGV.String(), "example.velmora.io/v1");
  EXPECT_EQ(kGV.WithKind("Widget").String(), "example.velmora.io/v1, Kind=Widget");
  EXPECT_EQ(FromAPIVersionAndKind("apps/v1", "Deployment"),
            (GroupVersionKind{"apps", "v1", "Deployment"}));
}

TEST(KindTest, FreshAndFullObjectsRoundTrip) {
  // A fresh object pins down what unset fields look like: a null creationTimestamp and null parts,
  // but no apiVersion or kind.
  EXPECT_EQ(*jsonform::Marshal(Widget{}),
            R"({"metadata":{"creationTimestamp":null},"spec":{"parts":null},"status":{}})");
  // The output must equal the input byte for byte, so the document lists its keys in the order the
  // fields are declared and keeps the empty parts and message.
  for (const char* doc : {
           R"({"apiVersion":"example.velmora.io/v1","kind":"Widget","metadata":{"name":"w",)"
           R"("namespace":"ns","creationTimestamp":"2024-01-02T03:04:05Z","labels":{"a":"b"}},)"
           R"("spec":{"size":"L","selector":{"matchLabels":{"x":"y"}},"parts":[]},)"
           R"("status":{"conditions":[{"type":"Ready","status":"True",)"
           R"("lastTransitionTime":"2024-01-02T03:04:05Z","reason":"Ok","message":""}]}})",
       }) {
    Result<Widget> w = jsonform::Parse<Widget>(doc);
    ASSERT_TRUE(w) << w.error().message();
    EXPECT_EQ(*w->MarshalObject(), doc);
  }
  // Items without their own apiVersion and kind must come back without them, and resourceVersion
  // belongs to the metadata of the list.
  const char* list_doc =
      R"({"apiVersion":"example.velmora.io/v1","kind":"WidgetList","metadata":{"resourceVersion":"9"},)"
      R"("items":[{"metadata":{"name":"a","creationTimestamp":null},"spec":{"parts":null},"status":{}}]})";
  Result<WidgetList> list = jsonform::Parse<WidgetList>(list_doc);
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(*jsonform::Marshal(*list), list_doc);
  EXPECT_EQ(*jsonform::Marshal(WidgetList{}), R"({"metadata":{},"items":null})");
}

TEST(KindTest, ObjectInterfaceAndAccessors) {
  Widget w;
  w.SetName("w");
  w.SetNamespace("ns");
  w.SetLabels({{"a", "b"}});
  w.SetGeneration(4);
  EXPECT_EQ(w.metadata.name, "w");
  EXPECT_EQ(w.GetNamespace(), "ns");
  EXPECT_EQ(w.GetGeneration(), 4);

  const Object& object = w;
  // Copying through the base interface must keep the concrete type and all values. Renaming the
  // copy then shows that it shares no name with the original.
  std::unique_ptr<Object> copy = object.DeepCopyObject();
  auto* widget = dynamic_cast<Widget*>(copy.get());
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(*widget, w);
  widget->SetName("other");
  EXPECT_EQ(w.GetName(), "w");

  // A false Error means success. Decoding replaces the whole object and does not merge into it, so
  // the name set earlier is gone.
  ASSERT_FALSE(widget->UnmarshalObject(R"({"kind":"Widget","spec":{"size":"S"}})"));
  EXPECT_EQ(widget->spec.size, "S");
  EXPECT_EQ(widget->GetName(), "");
  // A number where a string belongs must fail and leave the earlier contents untouched, so size is
  // still "S".
  EXPECT_TRUE(widget->UnmarshalObject(R"({"spec":{"size":1}})"));
  EXPECT_EQ(widget->spec.size, "S");
}

// Registers in one builder function, then checks order, lookup, creation and the two ways creation
// can fail.
TEST(SchemeTest, RegistrationAndCreation) {
  Scheme scheme;
  SchemeBuilder builder({[](Scheme& s) -> Error {
    s.AddKnownType<Widget>(kGV, "Widget");
    s.AddKnownType<WidgetList>(kGV, "WidgetList");
    AddToGroupVersion(s, kGV);
    return {};
  }});
  ASSERT_FALSE(builder.AddToScheme(scheme));
  // The order is that of registration: the two types first, then the common kinds.
  EXPECT_EQ(scheme.KnownKinds(kGV.group, kGV.version),
            (std::vector<std::string>{"Widget", "WidgetList", "WatchEvent", "ListOptions",
                                      "GetOptions", "DeleteOptions", "CreateOptions",
                                      "UpdateOptions", "PatchOptions"}));
  EXPECT_EQ(scheme.KnownKinds("", "v1"),
            (std::vector<std::string>{"Status", "APIVersions", "APIGroupList", "APIGroup",
                                      "APIResourceList"}));
  EXPECT_TRUE(scheme.IsUnversioned("Status"));
  // Status is registered under the core group's v1 only, so the Widget group does not recognize
  // it.
  EXPECT_FALSE(scheme.Recognizes(kGV.WithKind("Status")));

  Result<std::unique_ptr<Object>> made = scheme.New(kGV.WithKind("WidgetList"));
  ASSERT_TRUE(made) << made.error().message();
  // The list was created empty by its factory, so its kind and apiVersion can only come from
  // New().
  EXPECT_EQ((*made)->GetObjectKind(), kGV.WithKind("WidgetList"));
  EXPECT_EQ(
      *(*made)->MarshalObject(),
      R"({"apiVersion":"example.velmora.io/v1","kind":"WidgetList","metadata":{},"items":null})");

  EXPECT_EQ(scheme.New(kGV.WithKind("Gadget")).error().message(),
            R"(no kind "Gadget" is registered for version "example.velmora.io/v1")");
  // WatchEvent is registered but has no factory, so creation fails although the kind is
  // recognized.
  EXPECT_FALSE(scheme.New(kGV.WithKind("WatchEvent")));

  // Registration stops at the first error.
  int ran = 0;
  // The comma expression counts the call before returning its Error. The second function would
  // succeed, so a count of 1 proves it was not run.
  SchemeBuilder failing({[&](Scheme&) -> Error { return ++ran, Error("conflict"); },
                         [&](Scheme&) -> Error { return ++ran, Error(); }});
  EXPECT_EQ(failing.AddToScheme(scheme).message(), "conflict");
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace velmora::platform::apimachinery
