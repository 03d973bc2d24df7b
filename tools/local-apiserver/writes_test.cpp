// Server-side apply, dry runs, the status subresource, deletecollection, strategic merge patch,
// field validation and the OpenAPI documents, in-process.
#include <gtest/gtest.h>

#include "tools/local-apiserver/api.h"

namespace velmora::tools::local_apiserver {
namespace {

using nlohmann::json;

constexpr char kCM[] = "/api/v1/namespaces/demo/configmaps";
constexpr char kWidgets[] = "/apis/example.com/v1/namespaces/demo/widgets";

// The body is already parsed, so a test can index straight into it. Warnings travel beside the
// body because the API returns them outside the JSON.
struct Reply {
  int status;
  json body;
  std::vector<std::string> warnings;
};

// GoogleTest builds a new fixture for each TEST_F, so every test starts from its own store holding
// the demo namespace, and no test depends on objects left by another. Requests go straight to
// Api::Handle without a socket.
class WritesTest : public ::testing::Test {
 protected:
  // The demo namespace is made through the API itself, so its creation takes the same path as the
  // writes under test. The check is an EXPECT because ASSERT macros return from the enclosing
  // function, which a constructor does not allow.
  WritesTest() : store_(1000), api_(store_, Config()) {
    EXPECT_EQ(Do("POST", "/api/v1/namespaces", R"({"metadata":{"name":"demo"}})").status, 201);
  }

  // git_version is a callable rather than a string, so it has to be set to something that can be
  // called. The other settings keep their defaults.
  static ApiConfig Config() {
    ApiConfig config;
    config.git_version = [] { return std::string("v1.32.0"); };
    return config;
  }

  // Turns a request target into an ApiRequest, sends it and parses the answer. Nothing is
  // percent-decoded, so tests write selectors literally, spaces included, as in "labelSelector=app
  // in (x,y)". A key given twice keeps its last value.
  Reply Do(const std::string& method, const std::string& target, const std::string& body = "",
           const std::string& content_type = "application/json",
           const std::string& accept = "application/json") {
    // Without a '?', find returns npos and substr yields the whole target. The initialisers follow
    // the member order of ApiRequest; params starts empty and is filled below.
    ApiRequest req{method,      target.substr(0, target.find('?')), {}, body, content_type, accept,
                   "tester/1.0"};
    if (size_t q = target.find('?'); q != std::string::npos) {
      std::string query = target.substr(q + 1);
      for (size_t start = 0; start < query.size();) {
        // The min with the query's size ends the last pair, where find returns npos. For "a=1&b",
        // amp is 3 and the pair is "a=1"; then start is 4, amp is 5 and the pair is "b"; start
        // becomes 6 and the loop ends.
        size_t amp = std::min(query.find('&', start), query.size());
        std::string pair = query.substr(start, amp - start);
        // Splitting at the first '=' keeps later ones in the value: "labelSelector=app=x" gives
        // the key labelSelector and the value "app=x". A pair with no '=' becomes a key with an
        // empty value.
        size_t eq = pair.find('=');
        req.params[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
        start = amp + 1;
      }
    }
    ApiResponse resp = api_.Handle(req);
    // Parsing throws on a body that is not JSON, which fails the test, so every request sent
    // through here must be answered in JSON, errors included.
    return {resp.status, json::parse(resp.body), resp.warnings};
  }

  // The content type is what makes a PATCH a server-side apply. The field manager and force go in
  // the target's query.
  Reply Apply(const std::string& target, const std::string& yaml) {
    return Do("PATCH", target, yaml, "application/apply-patch+yaml");
  }

  // Defines Widget with a status subresource and two different schemas: spec declares just an
  // integer size, so another field there is unknown, while status preserves whatever it is given.
  // The status and validation tests rely on that difference.
  void CreateWidgetCRD() {
    json crd = {
        {"apiVersion", "apiextensions.k8s.io/v1"},
        {"kind", "CustomResourceDefinition"},
        {"metadata", {{"name", "widgets.example.com"}}},
        {"spec",
         {{"group", "example.com"},
          {"scope", "Namespaced"},
          {"names", {{"plural", "widgets"}, {"kind", "Widget"}}},
          {"versions",
           {{{"name", "v1"},
             {"served", true},
             {"storage", true},
             {"subresources", {{"status", json::object()}}},
             {"schema",
              {{"openAPIV3Schema",
                {{"type", "object"},
                 {"properties",
                  {{"spec",
                    {{"type", "object"}, {"properties", {{"size", {{"type", "integer"}}}}}}},
                   {"status",
                    {{"type", "object"},
                     {"x-kubernetes-preserve-unknown-fields", true}}}}}}}}}}}}}}};
    // A failed ASSERT returns from this helper, not from the calling test, which then goes on
    // without the definition.
    ASSERT_EQ(
        Do("POST", "/apis/apiextensions.k8s.io/v1/customresourcedefinitions", crd.dump()).status,
        201);
  }

  // Reads the resourceVersion of a list, for comparing the state before and after a request or as
  // a starting point for a watch. If the answer has no version, the conversion from null to string
  // throws.
  std::string ListVersion(const std::string& target) {
    return Do("GET", target).body["metadata"]["resourceVersion"];
  }

  // Members are initialised in declaration order and api_ is constructed from store_, so store_
  // has to stay first. It is then also destroyed last.
  Store store_;
  Api api_;
};

// Renders managedFields as "manager/operation" in stored order, so a comparison checks the order
// of the entries as well. An object without managedFields gives an empty list, but metadata itself
// must be present, since indexing a const json by a missing key is not allowed.
std::vector<std::string> Managers(const json& object) {
  std::vector<std::string> out;
  for (const json& entry : object["metadata"].value("managedFields", json::array())) {
    out.push_back(entry["manager"].get<std::string>() + "/" +
                  entry["operation"].get<std::string>());
  }
  return out;
}

// Follows the ownership of single data fields as two appliers and one updater work on the same
// ConfigMap.
TEST_F(WritesTest, ServerSideApply) {
  const std::string cm = std::string(kCM) + "/settings";
  // The argument is appended under "data:", so its lines must carry their own two-space indent and
  // end in a newline.
  auto doc = [](const std::string& data) {
    return "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: settings\ndata:\n" + data;
  };
  struct Step {
    std::string name;
    std::string manager;
    std::string yaml;
    bool force;
    int status;
    json data;            // the data after the step
    std::string message;  // part of the failure's message
  };
  // The steps build on each other and cannot be reordered. "a" first owns x and y, then gives up
  // x, which disappears. "b" fails to change y, then co-owns it by applying the same value, and
  // takes it over by force with '3'. When "a" finally applies w alone, y survives because "b" owns
  // it.
  const Step steps[] = {
      {"creates", "a", doc("  x: '1'\n  y: '1'\n"), false, 201, {{"x", "1"}, {"y", "1"}}, ""},
      {"drops what it no longer applies", "a", doc("  y: '1'\n"), false, 200, {{"y", "1"}}, ""},
      {"conflicts on another's field",
       "b",
       doc("  y: '2'\n"),
       false,
       409,
       {{"y", "1"}},
       "Apply failed with 1 conflict: conflict with \"a\": .data.y"},
      {"shares a field with the same value",
       "b",
       doc("  y: '1'\n  z: '1'\n"),
       false,
       200,
       {{"y", "1"}, {"z", "1"}},
       ""},
      {"forces a change",
       "b",
       doc("  y: '3'\n  z: '1'\n"),
       true,
       200,
       {{"y", "3"}, {"z", "1"}},
       ""},
      {"keeps what another owns",
       "a",
       doc("  w: '1'\n"),
       false,
       200,
       {{"w", "1"}, {"y", "3"}, {"z", "1"}},
       ""},
  };
  // The stored data is read back after every step, failed ones too, so the 409 step also proves
  // that a refused apply leaves y at '1'.
  for (const Step& step : steps) {
    Reply reply =
        Apply(cm + "?fieldManager=" + step.manager + (step.force ? "&force=true" : ""), step.yaml);
    EXPECT_EQ(reply.status, step.status) << step.name << ": " << reply.body;
    if (!step.message.empty()) {
      EXPECT_EQ(reply.body["reason"], "Conflict");
      EXPECT_NE(reply.body["message"].get<std::string>().find(step.message), std::string::npos)
          << reply.body;
    }
    EXPECT_EQ(Do("GET", cm).body["data"], step.data) << step.name;
  }
  // "a" lost its last field to the forced apply, and came back after "b".
  EXPECT_EQ(Managers(Do("GET", cm).body), (std::vector<std::string>{"b/Apply", "a/Apply"}));

  // An update by another manager takes the fields it changes; applying them again conflicts.
  ASSERT_EQ(
      Do("PATCH", cm + "?fieldManager=c", R"({"data":{"z":"9"}})", "application/merge-patch+json")
          .status,
      200);
  // The merge patch changes z from '1' to '9', so z passes from "b" to "c" under an Update entry.
  // "b" keeps its entry because it still owns y.
  EXPECT_EQ(Managers(Do("GET", cm).body),
            (std::vector<std::string>{"b/Apply", "a/Apply", "c/Update"}));
  // "b" sends its earlier document again without force. Its y still matches the stored '3', but z
  // would go from '9' back to '1' against "c", so .data.z is the field reported.
  Reply conflict = Apply(cm + "?fieldManager=b", doc("  y: '3'\n  z: '1'\n"));
  EXPECT_EQ(conflict.status, 409);
  EXPECT_EQ(conflict.body["details"]["causes"][0]["field"], ".data.z");
  // An update that changes nothing leaves the entries as they were.
  json before = Do("GET", cm).body;
  // The body is the object exactly as read, and the whole answer is compared, so neither
  // resourceVersion nor managedFields may move and "d" must not gain an entry.
  EXPECT_EQ(Do("PUT", cm + "?fieldManager=d", before.dump()).body, before);
}

TEST_F(WritesTest, DryRunChangesNothing) {
  // The label app=x is there so that the deletecollection case below really selects this object.
  ASSERT_EQ(Do("POST", kCM, R"({"metadata":{"name":"kept","labels":{"app":"x"}}})").status, 201);
  const std::string kept = std::string(kCM) + "/kept";
  struct Case {
    std::string method;
    std::string target;
    std::string body;
    std::string content_type;
    int status;
  };
  // Covers each write verb and each patch type. Creating and applying to an absent name answer
  // 201, as the real write would. Deleting the namespace is included because without the dry run
  // it would take the kept object with it.
  const Case cases[] = {
      {"POST", kCM, R"({"metadata":{"name":"new"}})", "application/json", 201},
      {"PUT", kept, R"({"metadata":{"name":"kept"},"data":{"a":"b"}})", "application/json", 200},
      {"PATCH", kept, R"({"data":{"a":"b"}})", "application/merge-patch+json", 200},
      {"PATCH", kept, R"({"data":{"a":"b"}})", "application/strategic-merge-patch+json", 200},
      {"PATCH", kept, R"([{"op":"add","path":"/data","value":{"a":"b"}}])",
       "application/json-patch+json", 200},
      {"PATCH", kept + "?fieldManager=m", "apiVersion: v1\nkind: ConfigMap\ndata:\n  a: b\n",
       "application/apply-patch+yaml", 200},
      {"PATCH", std::string(kCM) + "/absent?fieldManager=m",
       "apiVersion: v1\nkind: ConfigMap\ndata:\n  a: b\n", "application/apply-patch+yaml", 201},
      {"DELETE", kept, "", "application/json", 200},
      {"DELETE", kCM + std::string("?labelSelector=app=x"), "", "application/json", 200},
      {"DELETE", "/api/v1/namespaces/demo", "", "application/json", 200},
  };
  // Both values are taken once, before the loop, so every case is measured against the same
  // starting state.
  const json before = Do("GET", kept).body;
  const std::string version = ListVersion(kCM);
  for (const Case& c : cases) {
    // A target that already has a query needs '&': "/absent?fieldManager=m" becomes
    // "/absent?fieldManager=m&dryRun=All". A second '?' would end up inside the previous value.
    std::string target =
        c.target + (c.target.find('?') == std::string::npos ? "?" : "&") + "dryRun=All";
    Reply reply = Do(c.method, target, c.body, c.content_type);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target << ": " << reply.body;
    EXPECT_EQ(Do("GET", kept).body, before) << c.method << " " << c.target;
    // The list version catches writes to other objects, such as a created "new" or "absent", which
    // comparing the kept object alone would miss.
    EXPECT_EQ(ListVersion(kCM), version) << c.method << " " << c.target;
  }
  // What a dry run answers is what the write would have stored.
  Reply created = Do("POST", std::string(kCM) + "?dryRun=All", R"({"metadata":{"name":"n"}})");
  // The uid is filled in as for a real create, but there is no resourceVersion because nothing was
  // stored.
  EXPECT_FALSE(created.body["metadata"]["uid"].get<std::string>().empty());
  EXPECT_FALSE(created.body["metadata"].contains("resourceVersion"));
  EXPECT_EQ(Do("GET", std::string(kCM) + "/n").status, 404);
  // Delete options in the body, as kubectl sends them.
  EXPECT_EQ(Do("DELETE", kept, R"({"kind":"DeleteOptions","dryRun":["All"]})").status, 200);
  EXPECT_EQ(Do("GET", kept).status, 200);
}

// Checks from both sides that main writes leave status alone and status writes leave spec alone,
// for updates, merge patches and apply.
TEST_F(WritesTest, StatusSubresource) {
  CreateWidgetCRD();
  const std::string widget = std::string(kWidgets) + "/w";
  ASSERT_EQ(Do("POST", kWidgets,
               R"({"metadata":{"name":"w"},"spec":{"size":1},"status":{"phase":"Made"}})")
                .status,
            201);
  // spec, status and generation are what the object must hold after the step.
  struct Step {
    std::string name;
    std::string method;
    std::string target;
    std::string body;
    std::string content_type;
    json spec;
    json status;
    int generation;
  };
  // Each step starts from the state the previous one left. Generation follows spec changes: it
  // goes from 1 to 2 when size becomes 2 and from 2 to 3 when size becomes 3, while the status
  // writes leave it where it was. The first step is a plain read that shows what the POST stored.
  const Step steps[] = {
      {"create ignores status", "GET", widget, "", "", {{"size", 1}}, nullptr, 1},
      {"status write ignores the rest",
       "PUT",
       widget + "/status",
       R"({"metadata":{"name":"w"},"spec":{"size":5},"status":{"phase":"Ready"}})",
       "application/json",
       {{"size", 1}},
       {{"phase", "Ready"}},
       1},
      {"main write ignores status",
       "PUT",
       widget,
       R"({"metadata":{"name":"w"},"spec":{"size":2},"status":{"phase":"Lost"}})",
       "application/json",
       {{"size", 2}},
       {{"phase", "Ready"}},
       2},
      {"status patch",
       "PATCH",
       widget + "/status",
       R"({"status":{"count":3},"spec":{"size":9}})",
       "application/merge-patch+json",
       {{"size", 2}},
       {{"phase", "Ready"}, {"count", 3}},
       2},
      {"main patch",
       "PATCH",
       widget,
       R"({"status":{"count":4},"spec":{"size":3}})",
       "application/merge-patch+json",
       {{"size", 3}},
       {{"phase", "Ready"}, {"count", 3}},
       3},
      // The writes before own the phase: taking it is a forced apply.
      {"status apply",
       "PATCH",
       widget + "/status?fieldManager=ctl&force=true",
       "apiVersion: example.com/v1\nkind: Widget\nmetadata:\n  name: w\nstatus:\n  phase: Done\n",
       "application/apply-patch+yaml",
       {{"size", 3}},
       {{"phase", "Done"}, {"count", 3}},
       3},
  };
  for (const Step& step : steps) {
    Reply reply = Do(step.method, step.target, step.body, step.content_type);
    EXPECT_EQ(reply.status, 200) << step.name << ": " << reply.body;
    json got = Do("GET", widget + "/status").body;
    EXPECT_EQ(got["spec"], step.spec) << step.name;
    // A missing status reads as null here, which is what the nullptr of the first step expects.
    EXPECT_EQ(got.value("status", json()), step.status) << step.name;
    EXPECT_EQ(got["metadata"]["generation"], step.generation) << step.name;
  }
  // A stale resourceVersion fails on the status too.
  EXPECT_EQ(Do("PUT", widget + "/status",
               R"({"metadata":{"name":"w","resourceVersion":"1"},"status":{}})")
                .status,
            409);
  // Built-in kinds with a status: namespaces.
  EXPECT_EQ(Do("PATCH", "/api/v1/namespaces/demo/status",
               R"({"status":{"conditions":[{"type":"A","status":"True"}]}})",
               "application/strategic-merge-patch+json")
                .status,
            200);
  // Read back through the main resource, which shows that the status write landed in the same
  // stored object.
  EXPECT_EQ(Do("GET", "/api/v1/namespaces/demo").body["status"]["conditions"][0]["type"], "A");
  // ConfigMaps have no status subresource, so the path is not found.
  EXPECT_EQ(Do("GET", std::string(kCM) + "/x/status").status, 404);
}

TEST_F(WritesTest, DeleteCollectionWithSelectors) {
  for (const char* cm :
       {R"({"metadata":{"name":"a","labels":{"app":"x"}}})",
        R"({"metadata":{"name":"b","labels":{"app":"x","tier":"db"}}})",
        R"({"metadata":{"name":"c","labels":{"app":"y"}}})", R"({"metadata":{"name":"d"}})"}) {
    ASSERT_EQ(Do("POST", kCM, cm).status, 201);
  }
  ASSERT_EQ(Do("POST", "/api/v1/namespaces", R"({"metadata":{"name":"other"}})").status, 201);
  // This ConfigMap shares both name and label with one in demo. Deleting by app=x in demo must
  // leave it alone, so it must not show up among the deleted names.
  ASSERT_EQ(Do("POST", "/api/v1/namespaces/other/configmaps",
               R"({"metadata":{"name":"a","labels":{"app":"x"}}})")
                .status,
            201);
  struct Step {
    std::string target;
    std::vector<std::string> deleted;
  };
  // Deletions add up from step to step. The first selector needs both labels, so it takes "b" and
  // leaves "a" for the set selector later on. The last step finds the namespace by a label that
  // this test did not set itself.
  const Step steps[] = {
      {std::string(kCM) + "?labelSelector=app=x,tier=db", {"b"}},
      {std::string(kCM) + "?fieldSelector=metadata.name=d", {"d"}},
      {std::string(kCM) + "?labelSelector=app in (x,y)", {"a", "c"}},
      {"/api/v1/namespaces?labelSelector=kubernetes.io/metadata.name=other", {"other"}},
  };
  for (const Step& step : steps) {
    Reply reply = Do("DELETE", step.target);
    ASSERT_EQ(reply.status, 200) << step.target << ": " << reply.body;
    // The names are compared as a vector, so the order of the returned items counts too.
    std::vector<std::string> names;
    for (const json& item : reply.body["items"]) {
      names.push_back(item["metadata"]["name"]);
    }
    EXPECT_EQ(names, step.deleted) << step.target;
  }
  // Listed across all namespaces: the ConfigMap in "other" has gone along with its namespace.
  EXPECT_EQ(Do("GET", "/api/v1/configmaps").body["items"].size(), 0u);
  // "a in" lacks its set of values. A selector that cannot be parsed must be refused rather than
  // treated as matching everything.
  EXPECT_EQ(Do("DELETE", std::string(kCM) + "?labelSelector=a in").status, 400);
}

TEST_F(WritesTest, NamespaceTerminatesBeforeItGoes) {
  ASSERT_EQ(Do("POST", kCM, R"({"metadata":{"name":"x"}})").status, 201);
  // Taken before the delete, so that a watch from this version replays each event the delete
  // causes.
  uint64_t from = std::stoull(ListVersion("/api/v1/namespaces"));
  Reply deleted = Do("DELETE", "/api/v1/namespaces/demo");
  ASSERT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body["status"]["phase"], "Terminating");
  EXPECT_TRUE(deleted.body["metadata"].contains("deletionTimestamp"));
  Store::WatchBatch batch = store_.StartWatch({"/namespaces", "", {}, {}}, from);
  // Fatal on purpose: the lines below index both events and would read past the end of a shorter
  // batch.
  ASSERT_EQ(batch.events.size(), 2u);
  EXPECT_EQ(batch.events[0].type, "MODIFIED");
  EXPECT_EQ(batch.events[0].object["status"]["phase"], "Terminating");
  EXPECT_EQ(batch.events[1].type, "DELETED");
  // The ConfigMap inside the namespace must be gone once the namespace is.
  EXPECT_EQ(Do("GET", "/api/v1/configmaps").body["items"].size(), 0u);
}

TEST_F(WritesTest, StrategicMergePatch) {
  // Gives the namespace the conditions A and B, which the keyed list cases below merge into and
  // delete from.
  ASSERT_EQ(
      Do("PATCH", "/api/v1/namespaces/demo/status",
         R"({"status":{"conditions":[{"type":"A","status":"True"},{"type":"B","status":"True"}]}})",
         "application/strategic-merge-patch+json")
          .status,
      200);
  ASSERT_EQ(
      Do("POST", kCM,
         R"({"metadata":{"name":"c","finalizers":["f1"],"labels":{"k":"v"}},"data":{"a":"1"}})")
          .status,
      201);
  struct Case {
    std::string name;
    std::string target;
    std::string patch;
    std::string pointer;
    // A braced json value becomes an object when each element is a pair led by a string, and an
    // array otherwise. So {{"a", "1"}, {"b", "2"}} is an object, and {"f1", "f2"} is an array.
    json want;
  };
  const std::string cm = std::string(kCM) + "/c";
  // The cases share their objects and run in order. The data goes from a, to a and b, to b, to z
  // alone. The finalizers go from f1 to f1, f2, with the repeated f1 not added twice, and then to
  // f2. The conditions A, B become A, B, C with B changed in place, and then B, C.
  const Case cases[] = {
      {"maps merge", cm, R"({"data":{"b":"2"}})", "/data", {{"a", "1"}, {"b", "2"}}},
      {"null deletes", cm, R"({"data":{"a":null}})", "/data", {{"b", "2"}}},
      {"a merge list of values is a set",
       cm,
       R"({"metadata":{"finalizers":["f2","f1"]}})",
       "/metadata/finalizers",
       {"f1", "f2"}},
      {"deleteFromPrimitiveList",
       cm,
       R"({"metadata":{"$deleteFromPrimitiveList/finalizers":["f1"]}})",
       "/metadata/finalizers",
       {"f2"}},
      {"$patch: replace", cm, R"({"data":{"$patch":"replace","z":"9"}})", "/data", {{"z", "9"}}},
      {"lists merge by key",
       "/api/v1/namespaces/demo/status",
       R"({"status":{"conditions":[{"type":"B","status":"False"},{"type":"C","status":"True"}]}})",
       "/status/conditions",
       {{{"type", "A"}, {"status", "True"}},
        {{"type", "B"}, {"status", "False"}},
        {{"type", "C"}, {"status", "True"}}}},
      {"$patch: delete in a keyed list",
       "/api/v1/namespaces/demo/status",
       R"({"status":{"conditions":[{"type":"A","$patch":"delete"}]}})",
       "/status/conditions",
       {{{"type", "B"}, {"status", "False"}}, {{"type", "C"}, {"status", "True"}}}},
      {"other lists are replaced",
       "/api/v1/namespaces/demo",
       R"({"spec":{"finalizers":["mine"]}})",
       "/spec/finalizers",
       {"mine"}},
  };
  for (const Case& c : cases) {
    Reply reply = Do("PATCH", c.target, c.patch, "application/strategic-merge-patch+json");
    ASSERT_EQ(reply.status, 200) << c.name << ": " << reply.body;
    // The pointer picks the part of the answer to compare; at() throws if the path does not exist.
    EXPECT_EQ(reply.body.at(json::json_pointer(c.pointer)), c.want) << c.name;
  }
  // Conditions merge by type, so an element without one cannot be matched to an existing entry,
  // and the patch is refused.
  EXPECT_EQ(Do("PATCH", "/api/v1/namespaces/demo/status",
               R"({"status":{"conditions":[{"status":"True"}]}})",
               "application/strategic-merge-patch+json")
                .status,
            400);
}

TEST_F(WritesTest, FieldValidation) {
  // ConfigMap declares data but not extra, so exactly one field is unknown.
  const std::string body = R"({"metadata":{"name":"v"},"data":{},"extra":1})";
  struct Case {
    std::string validation;
    int status;
    std::vector<std::string> warnings;
  };
  // An empty value behaves like Warn. Strict reports the field through the failure itself, so its
  // warnings stay empty, while Ignore accepts the object in silence.
  const Case cases[] = {
      {"Strict", 400, {}},
      {"Ignore", 201, {}},
      {"Warn", 201, {"unknown field \"extra\""}},
      {"", 201, {"unknown field \"extra\""}},
  };
  for (const Case& c : cases) {
    // Frees the name for the next create, which would otherwise meet the object the previous case
    // stored. On the first pass there is nothing to delete, so the reply is not checked.
    Do("DELETE", std::string(kCM) + "/v");
    Reply reply = Do("POST", std::string(kCM) + "?fieldValidation=" + c.validation, body);
    EXPECT_EQ(reply.status, c.status) << c.validation << ": " << reply.body;
    EXPECT_EQ(reply.warnings, c.warnings) << c.validation;
  }
  CreateWidgetCRD();
  // The refused create stores nothing, which leaves the name "w" free for the accepted one below.
  Reply strict = Do("POST", std::string(kWidgets) + "?fieldValidation=Strict",
                    R"({"metadata":{"name":"w"},"spec":{"size":1,"colour":"red"}})");
  EXPECT_EQ(strict.status, 400);
  // A nested unknown field is named by its full path, spec.colour.
  EXPECT_EQ(strict.body["message"],
            "Widget in version \"v1\" cannot be handled as a Widget: strict decoding error: "
            "unknown field \"spec.colour\"");
  // What the schema keeps open stays open.
  EXPECT_EQ(Do("POST", std::string(kWidgets) + "?fieldValidation=Strict",
               R"({"metadata":{"name":"w"},"status":{"anything":{"goes":1}}})")
                .status,
            201);
}

TEST_F(WritesTest, OpenAPIDocuments) {
  CreateWidgetCRD();
  // The index maps each group version to the URL of its own document. The core group is listed
  // under api/, the named groups under apis/.
  Reply index = Do("GET", "/openapi/v3");
  ASSERT_EQ(index.status, 200);
  for (const char* gv : {"api/v1", "apis/coordination.k8s.io/v1", "apis/example.com/v1"}) {
    ASSERT_TRUE(index.body["paths"].contains(gv)) << gv;
  }
  // The hash in the URL depends on the content, so just the part before it is compared.
  std::string url = index.body["paths"]["apis/example.com/v1"]["serverRelativeURL"];
  EXPECT_TRUE(url.starts_with("/openapi/v3/apis/example.com/v1?hash=")) << url;

  // The document is also served when the request carries no hash.
  Reply core = Do("GET", "/openapi/v3/api/v1");
  ASSERT_EQ(core.status, 200);
  const json& patch =
      core.body["paths"]["/api/v1/namespaces/{namespace}/configmaps/{name}"]["patch"];
  EXPECT_EQ(patch["x-kubernetes-group-version-kind"],
            json({{"group", ""}, {"version", "v1"}, {"kind", "ConfigMap"}}));
  // Compares the complete parameter list in order, so a parameter added to patch has to be added
  // here too.
  std::vector<std::string> params;
  for (const json& p : patch["parameters"]) {
    params.push_back(p["name"]);
  }
  EXPECT_EQ(params,
            (std::vector<std::string>{"dryRun", "fieldManager", "fieldValidation", "force"}));
  EXPECT_TRUE(patch["requestBody"]["content"].contains("application/strategic-merge-patch+json"));
  EXPECT_TRUE(core.body["paths"].contains("/api/v1/namespaces/{name}/status"));

  Reply widgets = Do("GET", "/openapi/v3/apis/example.com/v1");
  // The custom resource's published schema comes from its definition, so size keeps its integer
  // type.
  const json& schema = widgets.body["components"]["schemas"]["example.com.v1.Widget"];
  EXPECT_EQ(schema["properties"]["spec"]["properties"]["size"]["type"], "integer");
  // Strategic merge patch is offered for the built-in ConfigMap above but not for custom
  // resources.
  EXPECT_FALSE(widgets
                   .body["paths"]["/apis/example.com/v1/namespaces/{namespace}/widgets/{name}"]
                        ["patch"]["requestBody"]["content"]
                   .contains("application/strategic-merge-patch+json"));
  // Another definition, another hash.
  ASSERT_EQ(
      Do("DELETE", "/apis/apiextensions.k8s.io/v1/customresourcedefinitions/widgets.example.com")
          .status,
      200);
  // Removing the definition takes its group version out of the index, and the document itself is
  // then not found.
  EXPECT_FALSE(Do("GET", "/openapi/v3").body["paths"].contains("apis/example.com/v1"));
  EXPECT_EQ(Do("GET", "/openapi/v3/apis/example.com/v1").status, 404);

  Reply v2 = Do("GET", "/openapi/v2");
  ASSERT_EQ(v2.status, 200);
  EXPECT_EQ(v2.body["swagger"], "2.0");
  EXPECT_EQ(v2.body["definitions"]["core.v1.ConfigMap"]["properties"]["metadata"]["$ref"],
            "#/definitions/meta.v1.ObjectMeta");
  // The empty body and content type are spelled out just to reach the accept argument. The
  // document is not available as YAML, and the 406 answer still has a JSON body, which Do needs.
  EXPECT_EQ(Do("GET", "/openapi/v2", "", "", "application/yaml").status, 406);
}

}  // namespace
}  // namespace velmora::tools::local_apiserver
