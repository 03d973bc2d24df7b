/*
 * Checks the API by calling Api::Handle directly, with no HTTP server between. The fixture gives
 * each test a fresh Store and Api and creates the namespace demo. Do sends one request and returns
 * the status and parsed body; Watch opens a stream, and Events reads it until enough events have
 * come or it ends. Everything runs in a single thread, so the watch tests write first and read
 * afterwards, relying on the store to keep the changes for an open watch. The last tests also feed
 * YAML and JSON text to ParseObjects.
 */
#include "tools/local-apiserver/api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "tools/local-apiserver/seed.h"

namespace velmora::tools::local_apiserver {
namespace {

using nlohmann::json;

// Collection paths; a test appends "/name" for one object or "?" and parameters. Apart from the
// cluster-scoped kCRDs they lie in the namespace demo, which the fixture has to create first.
// kReports is served only after CreateReportCRD.
constexpr char kCM[] = "/api/v1/namespaces/demo/configmaps";
constexpr char kLeases[] = "/apis/coordination.k8s.io/v1/namespaces/demo/leases";
constexpr char kCRDs[] = "/apis/apiextensions.k8s.io/v1/customresourcedefinitions";
constexpr char kReports[] = "/apis/wgpolicyk8s.io/v1alpha2/namespaces/demo/policyreports";

struct Reply {
  int status;
  json body;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

json YamlCRD(const std::string& file);

class ApiTest : public ::testing::Test {
 protected:
  // history sets how much the Store keeps of past changes; ShortHistoryTest passes 3 to make a
  // version expire. The check is an EXPECT because gtest's ASSERT macros contain a return that a
  // constructor does not allow.
  explicit ApiTest(size_t history = 1000) : store_(history), api_(store_, Config()) {
    EXPECT_EQ(Do("POST", "/api/v1/namespaces", R"({"metadata":{"name":"demo"}})").status, 201);
  }

  // Small values keep the tests short: a third watch already exceeds the limit, and a bookmark is
  // due after 50 ms. Static, so that it can be called while the members are still being built.
  static ApiConfig Config() {
    ApiConfig config;
    config.git_version = [] { return std::string("v1.16.0"); };
    config.max_watches = 2;
    config.bookmark_interval = std::chrono::milliseconds(50);
    return config;
  }

  // Sends one request and parses the reply as JSON. An empty body would make the parse throw, and
  // a target that opens a watch fails the check below. The current accept_ goes along, so a test
  // that sets it affects its later calls too.
  Reply Do(const std::string& method, const std::string& target, const std::string& body = "",
           const std::string& content_type = "application/json") {
    ApiRequest req;
    req.method = method;
    size_t q = target.find('?');
    req.path = target.substr(0, q);
    if (q != std::string::npos) {
      std::string query = target.substr(q + 1);
      size_t start = 0;
      while (start < query.size()) {
        size_t amp = query.find('&', start);
        std::string pair = query.substr(start, amp == std::string::npos ? amp : amp - start);
        size_t eq = pair.find('=');
        // Split at the first "=" only, so "labelSelector=!early,letter!=e" gives the value
        // "!early,letter!=e". The text goes in as written, with no percent-decoding, which is why
        // a selector such as "letter in (a,e)" is given with plain spaces. A name without "=" gets
        // an empty value.
        req.params[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
        start = amp == std::string::npos ? query.size() : amp + 1;
      }
    }
    req.body = body;
    req.content_type = content_type;
    req.accept = accept_;
    ApiResponse resp = api_.Handle(req);
    EXPECT_FALSE(resp.watch) << target;
    return {resp.status, json::parse(resp.body)};
  }

  // Opens a watch and hands its stream to the test; a refused request gives null, and its status
  // is kept in last_watch_status_. The target has to carry a query made of name=value pairs. The
  // stream refers to store_, so it must be destroyed before the fixture is, as a local of the test
  // body is.
  std::unique_ptr<WatchStream> Watch(const std::string& target) {
    ApiRequest req;
    req.method = "GET";
    size_t q = target.find('?');
    req.path = target.substr(0, q);
    std::string query = target.substr(q + 1);
    size_t start = 0;
    while (start < query.size()) {
      size_t amp = query.find('&', start);
      std::string pair = query.substr(start, amp == std::string::npos ? amp : amp - start);
      size_t eq = pair.find('=');
      req.params[pair.substr(0, eq)] = pair.substr(eq + 1);
      start = amp == std::string::npos ? query.size() : amp + 1;
    }
    req.accept = accept_;
    ApiResponse resp = api_.Handle(req);
    last_watch_status_ = resp.status;
    return std::move(resp.watch);
  }

  // Reads events until `count` have arrived or the stream ends.
  static std::vector<json> Events(WatchStream& stream, size_t count) {
    // The result may hold more than count events, because a batch is parsed in full. A quiet
    // stream returns true with no text, so the loop goes on until an event comes or the watch
    // reaches its deadline; asking for too many events costs the whole timeout, 1800 s unless
    // timeoutSeconds is lower.
    std::vector<json> events;
    std::string buffer;
    bool more = true;
    while (events.size() < count && more) {
      more = stream.Next(buffer);
      size_t nl;
      while ((nl = buffer.find('\n')) != std::string::npos) {
        events.push_back(json::parse(buffer.substr(0, nl)));
        buffer.erase(0, nl + 1);
      }
    }
    return events;
  }

  // Registers the PolicyReport definition that makes kReports a served path. A failing ASSERT
  // leaves only this helper and not the test that called it, so the test itself goes on.
  void CreateReportCRD() {
    json crd = YamlCRD("crd-policyreports.yaml");
    ASSERT_EQ(Do("POST", kCRDs, crd.dump()).status, 201);
  }

  // store_ stands before api_ because Api keeps a reference to it: it is built first and destroyed
  // last.
  Store store_;
  Api api_;
  int last_watch_status_ = 0;
  std::string accept_;  // the Accept header of the requests
};

json YamlCRD(const std::string& file) {
  auto objects = ParseObjects(ReadFile(std::string(LOCAL_APISERVER_TESTDATA) + "/" + file));
  EXPECT_TRUE(objects && objects->size() == 1) << file;
  return objects ? objects->front() : json();
}

// The media type asked for decides between whole objects and metadata only. The form must suit the
// answer, list form for a list and object form for a single object or a watch event; an error
// stays a plain Status in either case.
TEST_F(ApiTest, MetadataFormsFollowTheAcceptHeader) {
  ASSERT_EQ(
      Do("POST", kCM, R"({"metadata":{"name":"one","labels":{"a":"b"}},"data":{"k":"v"}})").status,
      201);
  constexpr char kObject[] = "application/json;as=PartialObjectMetadata;g=meta.k8s.io;v=v1";
  constexpr char kList[] = "application/json;as=PartialObjectMetadataList;g=meta.k8s.io;v=v1";
  const std::string one = std::string(kCM) + "/one";
  struct Case {
    std::string accept;
    std::string target;
    int status;
    std::string kind;
  };
  const std::vector<Case> cases = {
      {kList, kCM, 200, "PartialObjectMetadataList"},
      {kObject, one, 200, "PartialObjectMetadata"},
      {std::string(kObject) + ", " + kList, kCM, 200, "PartialObjectMetadataList"},
      // A list asked for in object form only cannot be served; with JSON beside it, it is.
      {kObject, kCM, 406, "Status"},
      {std::string(kObject) + ", application/json", kCM, 200, "ConfigMapList"},
      {"application/json;as=Table;g=meta.k8s.io;v=v1", one, 406, "Status"},
      {"", one, 200, "ConfigMap"},
      {kObject, std::string(kCM) + "/absent", 404, "Status"},
  };
  for (const Case& c : cases) {
    accept_ = c.accept;
    Reply reply = Do("GET", c.target);
    EXPECT_EQ(reply.status, c.status) << c.accept << " " << c.target;
    EXPECT_EQ(reply.body["kind"], c.kind) << c.accept << " " << c.target;
    if (c.kind.starts_with("PartialObjectMetadata")) {
      EXPECT_EQ(reply.body["apiVersion"], "meta.k8s.io/v1");
      const json& object = c.kind == "PartialObjectMetadata" ? reply.body : reply.body["items"][0];
      EXPECT_EQ(object["metadata"]["labels"]["a"], "b") << reply.body;
      EXPECT_FALSE(object.contains("data")) << reply.body;
    }
  }

  // The path is that of a collection, yet the object form is accepted, since a watch sends single
  // objects. Version 0 makes it begin with the existing one, so an event arrives without another
  // write.
  accept_ = kObject;
  auto watch = Watch(std::string(kCM) + "?watch=true&resourceVersion=0");
  ASSERT_TRUE(watch);
  auto events = Events(*watch, 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["object"]["kind"], "PartialObjectMetadata");
  EXPECT_FALSE(events[0]["object"].contains("data"));
}

TEST_F(ApiTest, CreateFillsServerFieldsAndRejectsDuplicates) {
  Reply created = Do("POST", kCM, R"({"metadata":{"name":"x"},"data":{"a":"b"}})");
  ASSERT_EQ(created.status, 201) << created.body;
  const json& meta = created.body["metadata"];
  EXPECT_EQ(created.body["kind"], "ConfigMap");
  EXPECT_EQ(created.body["apiVersion"], "v1");
  EXPECT_EQ(meta["namespace"], "demo");
  // 36 is the length of a UUID in its usual text form, 32 hex digits and 4 hyphens.
  EXPECT_EQ(meta["uid"].get<std::string>().size(), 36u);
  EXPECT_TRUE(meta["resourceVersion"].is_string());
  EXPECT_EQ(meta["creationTimestamp"].get<std::string>().back(), 'Z');
  EXPECT_FALSE(meta.contains("generation"));

  Reply dup = Do("POST", kCM, R"({"metadata":{"name":"x"}})");
  EXPECT_EQ(dup.status, 409);
  EXPECT_EQ(dup.body["reason"], "AlreadyExists");
  EXPECT_EQ(dup.body["message"], "configmaps \"x\" already exists");
  EXPECT_EQ(dup.body["details"], json({{"name", "x"}, {"kind", "configmaps"}}));

  Reply generated = Do("POST", kCM, R"({"metadata":{"generateName":"gen-"}})");
  ASSERT_EQ(generated.status, 201);
  // "gen-" has 4 characters and the server adds 5, which makes 9.
  EXPECT_EQ(generated.body["metadata"]["name"].get<std::string>().size(), 9u);
}

TEST_F(ApiTest, StatusCodes) {
  struct Case {
    std::string method;
    std::string target;
    std::string body;
    std::string content_type;
    int status;
    std::string reason;
    std::string message;  // checked when not empty
  };
  // The lease has to exist, so that the PUT and PATCH rows on it reach the error they are about
  // and not a 404.
  ASSERT_EQ(Do("POST", kLeases, R"({"metadata":{"name":"l"},"spec":{}})").status, 201);
  // Each row is a request that must fail, so none is meant to change the store for the next. An
  // unserved resource, or a status that ConfigMaps lack, is 404, while a known path with the wrong
  // verb, such as DELETE on a namespace's status, is 405. A patch in an unsupported media type is
  // 415, one of the wrong shape 400, and a well-formed one whose test operation fails 422.
  const Case cases[] = {
      {"GET", std::string(kCM) + "/nope", "", "", 404, "NotFound", "configmaps \"nope\" not found"},
      {"DELETE", std::string(kLeases) + "/nope", "", "", 404, "NotFound",
       "leases.coordination.k8s.io \"nope\" not found"},
      {"POST", "/api/v1/namespaces/ghost/configmaps", R"({"metadata":{"name":"x"}})", "", 404,
       "NotFound", "namespaces \"ghost\" not found"},
      {"PUT", std::string(kLeases) + "/l", R"({"metadata":{"name":"l","resourceVersion":"1"}})", "",
       409, "Conflict",
       "Operation cannot be fulfilled on leases.coordination.k8s.io \"l\": the object has been "
       "modified; please apply your changes to the latest version and try again"},
      {"POST", kCM, R"({"metadata":{"name":"Bad_Name"}})", "", 422, "Invalid",
       "ConfigMap \"Bad_Name\" is invalid: metadata.name: Invalid value: \"Bad_Name\": a lowercase "
       "RFC 1123 subdomain must consist of lower case alphanumeric characters, '-' or '.', and "
       "must start and end with an alphanumeric character (e.g. 'example.com', regex used for "
       "validation is '[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*')"},
      {"POST", kCM, R"({"data":{}})", "", 422, "Invalid", ""},
      {"POST", "/api/v1/namespaces", R"({"metadata":{"name":"a.b"}})", "", 422, "Invalid", ""},
      {"POST", kCM, R"({"metadata":{"name":"x","namespace":"other"}})", "", 400, "BadRequest",
       "the namespace of the provided object does not match the namespace sent on the request"},
      {"POST", kCM, R"({"kind":"Secret","metadata":{"name":"x"}})", "", 400, "BadRequest", ""},
      {"POST", kCM, "{not json", "", 400, "BadRequest", ""},
      {"PUT", std::string(kLeases) + "/l", R"({"metadata":{"name":"other"}})", "", 400,
       "BadRequest", ""},
      {"POST", kCM + std::string("?dryRun=Some"), R"({"metadata":{"name":"x"}})", "", 400,
       "BadRequest", "dryRun: Unsupported value: \"Some\": supported values: \"All\""},
      {"POST", kCM + std::string("?fieldValidation=Loose"), R"({"metadata":{"name":"x"}})", "", 400,
       "BadRequest", ""},
      {"POST", kCM + std::string("?fieldValidation=Strict"),
       R"({"metadata":{"name":"x","colour":"red"},"dat":{}})", "", 400, "BadRequest",
       "ConfigMap in version \"v1\" cannot be handled as a ConfigMap: strict decoding error: "
       "unknown field \"dat\", unknown field \"metadata.colour\""},
      {"GET", std::string(kCM) + "/x/status", "", "", 404, "NotFound", ""},
      {"GET", "/api/v1/namespaces/demo/pods", "", "", 404, "NotFound",
       "the server could not find the requested resource"},
      {"GET", "/api/v1/configmaps/x", "", "", 404, "NotFound", ""},
      {"GET", "/apis/nothing.io/v1", "", "", 404, "NotFound", ""},
      {"PUT", kCM, "", "", 405, "MethodNotAllowed", ""},
      {"DELETE", "/api/v1/namespaces/demo/status", "", "", 405, "MethodNotAllowed", ""},
      {"POST", "/version", "", "", 405, "MethodNotAllowed", ""},
      {"PATCH", std::string(kLeases) + "/l", "{}", "application/yaml", 415, "UnsupportedMediaType",
       ""},
      {"PATCH", std::string(kLeases) + "/l", "{}", "application/apply-patch+yaml", 400,
       "BadRequest", "fieldManager is required for apply requests"},
      {"PATCH", std::string(kLeases) + "/l", R"({"op":"x"})", "application/json-patch+json", 400,
       "BadRequest", ""},
      {"PATCH", std::string(kLeases) + "/l", R"([{"op":"test","path":"/spec/x","value":1}])",
       "application/json-patch+json", 422, "Invalid", ""},
      {"GET", kCM + std::string("?labelSelector=a%20in"), "", "", 400, "BadRequest", ""},
      {"GET", kCM + std::string("?fieldSelector=spec.x=1"), "", "", 400, "BadRequest", ""},
      {"GET", kCM + std::string("?limit=x"), "", "", 400, "BadRequest", ""},
      {"GET", kCM + std::string("?limit=1&continue=zz"), "", "", 400, "BadRequest", ""},
  };
  for (const Case& c : cases) {
    Reply reply = Do(c.method, c.target, c.body,
                     c.content_type.empty() ? "application/json" : c.content_type);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target << ": " << reply.body;
    EXPECT_EQ(reply.body["kind"], "Status");
    EXPECT_EQ(reply.body["status"], "Failure");
    EXPECT_EQ(reply.body["code"], c.status);
    EXPECT_EQ(reply.body["reason"], c.reason) << c.target;
    if (!c.message.empty()) {
      EXPECT_EQ(reply.body["message"], c.message);
    }
  }
  Reply missing = Do("GET", std::string(kLeases) + "/nope");
  EXPECT_EQ(missing.body["details"],
            json({{"name", "nope"}, {"group", "coordination.k8s.io"}, {"kind", "leases"}}));
}

TEST_F(ApiTest, UpdatePatchAndDelete) {
  Reply lease = Do("POST", kLeases, R"({"metadata":{"name":"l"},"spec":{"holderIdentity":"a"}})");
  ASSERT_EQ(lease.status, 201);
  std::string rv = lease.body["metadata"]["resourceVersion"];

  // The copy keeps the resourceVersion of the creation, which makes the PUT conditional: it
  // succeeds while that version is current and gives 409 once the first write has replaced it.
  json next = lease.body;
  next["spec"]["holderIdentity"] = "b";
  Reply updated = Do("PUT", std::string(kLeases) + "/l", next.dump());
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_NE(updated.body["metadata"]["resourceVersion"], rv);
  EXPECT_EQ(updated.body["metadata"]["uid"], lease.body["metadata"]["uid"]);
  // The same write again, with the stale version, conflicts.
  EXPECT_EQ(Do("PUT", std::string(kLeases) + "/l", next.dump()).status, 409);
  // An update that changes nothing keeps the version.
  Reply same = Do("PUT", std::string(kLeases) + "/l", updated.body.dump());
  EXPECT_EQ(same.body["metadata"]["resourceVersion"], updated.body["metadata"]["resourceVersion"]);

  // In a merge patch null removes a field and other values are set, so {"holderIdentity":"b"}
  // becomes {"leaseDurationSeconds":12}.
  Reply merged = Do("PATCH", std::string(kLeases) + "/l",
                    R"({"spec":{"leaseDurationSeconds":12,"holderIdentity":null}})",
                    "application/merge-patch+json");
  ASSERT_EQ(merged.status, 200) << merged.body;
  EXPECT_EQ(merged.body["spec"], json({{"leaseDurationSeconds", 12}}));

  // replace needs an existing target in JSON Patch, so this step depends on the merge patch before
  // it having set leaseDurationSeconds.
  Reply patched = Do("PATCH", std::string(kLeases) + "/l",
                     R"([{"op":"replace","path":"/spec/leaseDurationSeconds","value":15}])",
                     "application/json-patch+json");
  ASSERT_EQ(patched.status, 200) << patched.body;
  EXPECT_EQ(patched.body["spec"]["leaseDurationSeconds"], 15);

  ASSERT_EQ(Do("POST", kCM, R"({"metadata":{"name":"c"},"data":{"a":"1","b":"2"}})").status, 201);
  // null deletes a key here as well, leaving only a. The $setElementOrder entry is a directive of
  // the strategic format, not data, and must not make the patch fail.
  Reply strategic =
      Do("PATCH", std::string(kCM) + "/c", R"({"$setElementOrder/x":[],"data":{"a":"3","b":null}})",
         "application/strategic-merge-patch+json");
  ASSERT_EQ(strategic.status, 200) << strategic.body;
  EXPECT_EQ(strategic.body["data"], json({{"a", "3"}}));
  // A stale version inside a patch is a precondition, as on the real server.
  EXPECT_EQ(Do("PATCH", std::string(kCM) + "/c", R"({"metadata":{"resourceVersion":"1"}})",
               "application/merge-patch+json")
                .status,
            409);

  // Deleting a ConfigMap answers with a Status that names it, not with the object;
  // NamespaceDeletionTakesItsObjects shows the other form.
  Reply deleted = Do("DELETE", std::string(kCM) + "/c");
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body["status"], "Success");
  EXPECT_EQ(deleted.body["details"]["name"], "c");
  EXPECT_EQ(deleted.body["details"]["kind"], "configmaps");
  EXPECT_EQ(Do("GET", std::string(kCM) + "/c").status, 404);
}

TEST_F(ApiTest, SecretStringDataLandsInData) {
  // stringData is input only: the server encodes it into data and drops it. "hello" is 5 bytes, so
  // the first 3 give "aGVs" and the last 2 give "bG8=".
  Reply secret = Do("POST", "/api/v1/namespaces/demo/secrets",
                    R"({"metadata":{"name":"s"},"stringData":{"k":"hello"}})");
  ASSERT_EQ(secret.status, 201);
  EXPECT_EQ(secret.body["data"]["k"], "aGVsbG8=");
  EXPECT_FALSE(secret.body.contains("stringData"));
  // Lengths 0 to 3 cover each ending of the encoder: empty input, then two, one and no padding
  // characters.
  EXPECT_EQ(EncodeBase64(""), "");
  EXPECT_EQ(EncodeBase64("a"), "YQ==");
  EXPECT_EQ(EncodeBase64("ab"), "YWI=");
  EXPECT_EQ(EncodeBase64("abc"), "YWJj");
}

TEST_F(ApiTest, ListSelectorsAndPages) {
  ASSERT_EQ(Do("POST", "/api/v1/namespaces", R"({"metadata":{"name":"other"}})").status, 201);
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    json cm = {{"metadata", {{"name", name}, {"labels", {{"letter", name}}}}}};
    if (std::string(name) < "c") {
      cm["metadata"]["labels"]["early"] = "yes";
    }
    ASSERT_EQ(Do("POST", kCM, cm.dump()).status, 201);
  }
  ASSERT_EQ(
      Do("POST", "/api/v1/namespaces/other/configmaps", R"({"metadata":{"name":"a"}})").status,
      201);

  // Returns "namespace/name" for each item in the order of the reply, so the comparisons below
  // check the order as well: by namespace, then by name.
  auto names = [&](const std::string& target) {
    Reply list = Do("GET", target);
    EXPECT_EQ(list.status, 200) << list.body;
    std::vector<std::string> out;
    for (const json& item : list.body["items"]) {
      EXPECT_FALSE(item.contains("kind"));  // as on the real server for built-in lists
      out.push_back(item["metadata"]["namespace"].get<std::string>() + "/" +
                    item["metadata"]["name"].get<std::string>());
    }
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names("/api/v1/configmaps"),
            V({"demo/a", "demo/b", "demo/c", "demo/d", "demo/e", "other/a"}));
  EXPECT_EQ(names(std::string(kCM) + "?labelSelector=early"), V({"demo/a", "demo/b"}));
  // !early matches objects without the label, which leaves c, d and e, and letter!=e then drops e;
  // the comma means "and".
  EXPECT_EQ(names(std::string(kCM) + "?labelSelector=!early,letter!=e"), V({"demo/c", "demo/d"}));
  EXPECT_EQ(names(std::string(kCM) + "?labelSelector=letter in (a,e)"), V({"demo/a", "demo/e"}));
  EXPECT_EQ(names(std::string(kCM) + "?labelSelector=letter notin (a,e),early=yes"), V({"demo/b"}));
  EXPECT_EQ(names("/api/v1/configmaps?fieldSelector=metadata.name=a"), V({"demo/a", "other/a"}));
  EXPECT_EQ(names("/api/v1/configmaps?fieldSelector=metadata.name=a,metadata.namespace!=demo"),
            V({"other/a"}));

  // Six ConfigMaps exist, five in demo and one in other. A page of 4 leaves 2, and the count is
  // given because no selector is set. The second page starts with demo/e and, being the last,
  // carries no token.
  Reply first = Do("GET", "/api/v1/configmaps?limit=4");
  EXPECT_EQ(first.body["kind"], "ConfigMapList");
  EXPECT_EQ(first.body["items"].size(), 4u);
  EXPECT_EQ(first.body["metadata"]["remainingItemCount"], 2);
  std::string token = first.body["metadata"]["continue"];
  Reply second = Do("GET", "/api/v1/configmaps?limit=4&continue=" + token);
  ASSERT_EQ(second.status, 200);
  EXPECT_EQ(second.body["items"].size(), 2u);
  EXPECT_EQ(second.body["items"][0]["metadata"]["name"], "e");
  EXPECT_FALSE(second.body["metadata"].contains("continue"));
  EXPECT_TRUE(second.body["metadata"]["resourceVersion"].is_string());
}

TEST_F(ApiTest, CustomResourcesFollowTheirDefinition) {
  // The paths under wgpolicyk8s.io exist only between the creation and the deletion of the
  // definition. The test walks through that life: status filled in by the server, discovery,
  // writes, lists and removal.
  CreateReportCRD();
  Reply crd = Do("GET", std::string(kCRDs) + "/policyreports.wgpolicyk8s.io");
  ASSERT_EQ(crd.status, 200);
  EXPECT_EQ(crd.body["metadata"]["generation"], 1);
  bool established = false;
  for (const json& cond : crd.body["status"]["conditions"]) {
    established |= cond["type"] == "Established" && cond["status"] == "True";
  }
  EXPECT_TRUE(established);
  EXPECT_EQ(crd.body["status"]["acceptedNames"]["kind"], "PolicyReport");

  Reply group = Do("GET", "/apis/wgpolicyk8s.io/v1alpha2");
  ASSERT_EQ(group.status, 200);
  EXPECT_EQ(group.body["resources"][0]["name"], "policyreports");
  EXPECT_EQ(group.body["resources"][0]["namespaced"], true);
  EXPECT_EQ(Do("GET", "/apis/wgpolicyk8s.io").body["preferredVersion"]["version"], "v1alpha2");

  Reply report = Do("POST", kReports,
                    R"({"apiVersion":"wgpolicyk8s.io/v1alpha2","kind":"PolicyReport",
                        "metadata":{"name":"r","labels":{"app.kubernetes.io/managed-by":"velmora"}},
                        "results":[]})");
  ASSERT_EQ(report.status, 201) << report.body;
  EXPECT_EQ(report.body["metadata"]["generation"], 1);
  // generation counts changes to the content and not to labels: new results take it from 1 to 2, a
  // new label leaves it at 2. Each PUT starts from the latest reply, since an older
  // resourceVersion would conflict.
  json changed = report.body;
  changed["results"] = json::array({{{"policy", "p"}}});
  Reply updated = Do("PUT", std::string(kReports) + "/r", changed.dump());
  EXPECT_EQ(updated.body["metadata"]["generation"], 2);
  changed = updated.body;
  changed["metadata"]["labels"]["x"] = "y";
  EXPECT_EQ(Do("PUT", std::string(kReports) + "/r", changed.dump()).body["metadata"]["generation"],
            2);

  Reply list = Do("GET",
                  "/apis/wgpolicyk8s.io/v1alpha2/policyreports?labelSelector=app.kubernetes.io/"
                  "managed-by=velmora");
  EXPECT_EQ(list.body["kind"], "PolicyReportList");
  ASSERT_EQ(list.body["items"].size(), 1u);
  EXPECT_EQ(list.body["items"][0]["kind"], "PolicyReport");
  // Strategic merge is not supported for custom resources, so even an empty patch is refused with
  // 415.
  EXPECT_EQ(
      Do("PATCH", std::string(kReports) + "/r", "{}", "application/strategic-merge-patch+json")
          .status,
      415);

  Reply deleted = Do("DELETE", std::string(kCRDs) + "/policyreports.wgpolicyk8s.io");
  EXPECT_EQ(deleted.status, 200);
  // The version and the group vanish together with the resource, because discovery is derived from
  // what the store serves at that moment.
  EXPECT_EQ(Do("GET", kReports).status, 404);
  EXPECT_EQ(Do("GET", "/apis/wgpolicyk8s.io/v1alpha2").status, 404);
  EXPECT_EQ(Do("GET", "/apis/wgpolicyk8s.io").status, 404);
  // Its objects went with it.
  CreateReportCRD();
  EXPECT_EQ(Do("GET", kReports).body["items"].size(), 0u);
}

TEST_F(ApiTest, DefinitionsAreChecked) {
  json crd = YamlCRD("crd-policyreports.yaml");
  // A definition must be named plural.group, here "policyreports.wgpolicyk8s.io"; the causes tell
  // the client which field is wrong.
  crd["metadata"]["name"] = "reports.wgpolicyk8s.io";
  Reply wrong_name = Do("POST", kCRDs, crd.dump());
  EXPECT_EQ(wrong_name.status, 422);
  EXPECT_EQ(wrong_name.body["details"]["causes"][0]["field"], "metadata.name");

  crd = YamlCRD("crd-policyreports.yaml");
  crd["spec"]["versions"][0]["storage"] = false;
  EXPECT_EQ(Do("POST", kCRDs, crd.dump()).status, 422);

  // The name fits the plural.group rule, but group and plural are those of the built-in leases;
  // the definition is refused even though its version, v9, is not served yet.
  json builtin = {{"metadata", {{"name", "leases.coordination.k8s.io"}}},
                  {"spec",
                   {{"group", "coordination.k8s.io"},
                    {"scope", "Namespaced"},
                    {"names", {{"plural", "leases"}, {"kind", "Lease"}}},
                    {"versions", {{{"name", "v9"}, {"served", true}, {"storage", true}}}}}}};
  EXPECT_EQ(Do("POST", kCRDs, builtin.dump()).status, 422);
}

TEST_F(ApiTest, NamespaceDeletionTakesItsObjects) {
  ASSERT_EQ(Do("POST", kCM, R"({"metadata":{"name":"x"}})").status, 201);
  Reply ns = Do("GET", "/api/v1/namespaces/demo");
  EXPECT_EQ(ns.body["status"]["phase"], "Active");
  EXPECT_EQ(ns.body["metadata"]["labels"]["kubernetes.io/metadata.name"], "demo");
  Reply deleted = Do("DELETE", "/api/v1/namespaces/demo");
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body["kind"], "Namespace");
  // Listed across namespaces, so that an object left behind in the deleted one would still show.
  EXPECT_EQ(Do("GET", "/api/v1/configmaps").body["items"].size(), 0u);
}

TEST_F(ApiTest, VersionAndDiscovery) {
  Reply version = Do("GET", "/version");
  EXPECT_EQ(version.body["gitVersion"], "v1.16.0");
  EXPECT_EQ(version.body["major"], "1");
  EXPECT_EQ(version.body["minor"], "16");
  EXPECT_EQ(Do("GET", "/api").body["versions"], json({"v1"}));
  Reply core = Do("GET", "/api/v1");
  EXPECT_EQ(core.body["kind"], "APIResourceList");
  // Four kinds, and the status subresource of namespaces.
  ASSERT_EQ(core.body["resources"].size(), 5u);
  EXPECT_EQ(core.body["resources"][1]["name"], "namespaces/status");
  EXPECT_EQ(core.body["resources"][1]["verbs"], json({"get", "patch", "update"}));
  Reply groups = Do("GET", "/apis");
  ASSERT_EQ(groups.body["groups"].size(), 2u);
  EXPECT_EQ(groups.body["groups"][0]["name"], "coordination.k8s.io");
  EXPECT_EQ(groups.body["groups"][1]["preferredVersion"]["groupVersion"],
            "apiextensions.k8s.io/v1");
}

TEST_F(ApiTest, WatchStreamsChanges) {
  // The version is read before the writes and the watch is opened from it, so all three changes
  // are delivered although nobody reads the stream until they are done. Versions are strings in
  // JSON and are compared as numbers at the end, because "10" sorts before "9" as text.
  std::string rv = Do("GET", kCM).body["metadata"]["resourceVersion"];
  auto watch = Watch(std::string(kCM) + "?watch=true&resourceVersion=" + rv);
  ASSERT_TRUE(watch);
  ASSERT_EQ(Do("POST", kCM, R"({"metadata":{"name":"w","labels":{"a":"1"}}})").status, 201);
  ASSERT_EQ(
      Do("PATCH", std::string(kCM) + "/w", R"({"data":{"k":"v"}})", "application/merge-patch+json")
          .status,
      200);
  ASSERT_EQ(Do("DELETE", std::string(kCM) + "/w").status, 200);
  auto events = Events(*watch, 3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["type"], "ADDED");
  EXPECT_EQ(events[1]["type"], "MODIFIED");
  EXPECT_EQ(events[1]["object"]["data"]["k"], "v");
  EXPECT_EQ(events[2]["type"], "DELETED");
  EXPECT_EQ(events[2]["object"]["kind"], "ConfigMap");
  // The deletion has its own version, newer than the last change.
  EXPECT_GT(std::stoull(events[2]["object"]["metadata"]["resourceVersion"].get<std::string>()),
            std::stoull(events[1]["object"]["metadata"]["resourceVersion"].get<std::string>()));
}

TEST_F(ApiTest, WatchFromZeroListsFirstAndFollowsTheSelection) {
  ASSERT_EQ(Do("POST", kCM, R"({"metadata":{"name":"in","labels":{"pick":"yes"}}})").status, 201);
  ASSERT_EQ(Do("POST", kCM, R"({"metadata":{"name":"out"}})").status, 201);
  // Version 0 begins with the objects that exist, filtered by the selector, so only "in" is
  // reported. watch=1 is accepted like watch=true.
  auto watch = Watch(std::string(kCM) + "?watch=1&resourceVersion=0&labelSelector=pick=yes");
  ASSERT_TRUE(watch);
  auto initial = Events(*watch, 1);
  ASSERT_EQ(initial.size(), 1u);
  EXPECT_EQ(initial[0]["type"], "ADDED");
  EXPECT_EQ(initial[0]["object"]["metadata"]["name"], "in");
  // Objects moving out of and into the selection look deleted and added.
  ASSERT_EQ(Do("PATCH", std::string(kCM) + "/in", R"({"metadata":{"labels":{"pick":"no"}}})",
               "application/merge-patch+json")
                .status,
            200);
  ASSERT_EQ(Do("PATCH", std::string(kCM) + "/out", R"({"metadata":{"labels":{"pick":"yes"}}})",
               "application/merge-patch+json")
                .status,
            200);
  auto moved = Events(*watch, 2);
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[0]["type"], "DELETED");
  EXPECT_EQ(moved[0]["object"]["metadata"]["name"], "in");
  EXPECT_EQ(moved[1]["type"], "ADDED");
  EXPECT_EQ(moved[1]["object"]["metadata"]["name"], "out");
}

TEST_F(ApiTest, WatchBookmarksTimeoutAndLimit) {
  // There are no ConfigMaps, so the first thing to arrive is a bookmark after 50 ms of quiet, well
  // before the 1 s timeout.
  auto watch = Watch(std::string(kCM) + "?watch=true&allowWatchBookmarks=true&timeoutSeconds=1");
  ASSERT_TRUE(watch);
  auto events = Events(*watch, 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["type"], "BOOKMARK");
  EXPECT_EQ(events[0]["object"]["kind"], "ConfigMap");
  EXPECT_TRUE(events[0]["object"]["metadata"]["resourceVersion"].is_string());

  auto second = Watch(std::string(kCM) + "?watch=true&timeoutSeconds=1");
  ASSERT_TRUE(second);
  // watch and second hold the two slots that Config allows, so a third request gets no stream but
  // a 429.
  EXPECT_FALSE(Watch(std::string(kCM) + "?watch=true"));
  EXPECT_EQ(last_watch_status_, 429);
  // The stream without bookmarks ends at its timeout with nothing to say.
  auto start = std::chrono::steady_clock::now();
  // With no events, Events returns only when the stream ends. The deadline was set when the watch
  // was opened, slightly before start, so the wait may measure a little under 1 s; 900 ms leaves
  // room for that.
  EXPECT_TRUE(Events(*second, 1).empty());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  // An ended stream still counts until it is destroyed, so without the reset the next watch would
  // be refused as well.
  second.reset();
  EXPECT_TRUE(Watch(std::string(kCM) + "?watch=true&timeoutSeconds=1"));
}

TEST_F(ApiTest, WatchEndsWhenTheDefinitionGoes) {
  CreateReportCRD();
  auto watch = Watch(std::string(kReports) + "?watch=true");
  ASSERT_TRUE(watch);
  ASSERT_EQ(Do("POST", kReports, R"({"metadata":{"name":"r"}})").status, 201);
  ASSERT_EQ(Do("DELETE", std::string(kCRDs) + "/policyreports.wgpolicyk8s.io").status, 200);
  // Ten are asked for so that the loop stops only at the end of the stream. Two arrive: the
  // creation, and the deletion of the report that went with its definition.
  auto events = Events(*watch, 10);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["type"], "ADDED");
  EXPECT_EQ(events[1]["type"], "DELETED");
}

class ShortHistoryTest : public ApiTest {
 protected:
  ShortHistoryTest() : ApiTest(3) {}
};

TEST_F(ShortHistoryTest, TooOldVersionGivesExpired) {
  // The four creations push the first of them out of a history of 3, so a watch from rv cannot be
  // continued without a gap.
  std::string rv = Do("GET", kCM).body["metadata"]["resourceVersion"];
  for (const char* name : {"a", "b", "c", "d"}) {
    ASSERT_EQ(Do("POST", kCM, json{{"metadata", {{"name", name}}}}.dump()).status, 201);
  }
  auto watch = Watch(std::string(kCM) + "?watch=true&resourceVersion=" + rv);
  // The request itself is accepted; the expiry comes as the first and only event, an ERROR whose
  // Status has code 410, and ends the stream although five events were asked for.
  ASSERT_TRUE(watch);
  auto events = Events(*watch, 5);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["type"], "ERROR");
  EXPECT_EQ(events[0]["object"]["code"], 410);
  EXPECT_EQ(events[0]["object"]["reason"], "Expired");
  EXPECT_TRUE(events[0]["object"]["message"].get<std::string>().starts_with(
      "too old resource version: " + rv))
      << events[0];
  // A recent enough version still works.
  std::string now = Do("GET", kCM).body["metadata"]["resourceVersion"];
  auto fresh = Watch(std::string(kCM) +
                     "?watch=true&resourceVersion=" + std::to_string(std::stoull(now) - 1));
  ASSERT_TRUE(fresh);
  auto last = Events(*fresh, 1);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0]["object"]["metadata"]["name"], "d");
}

// A document whose kind is not a string is one object, not a list, whatever the body's form.
TEST(ParseObjectsTest, KindThatIsNotTextIsNoList) {
  // The kinds are a number, an empty node with an anchor, null and an array, in YAML and in JSON.
  // Each text must come out as a single object with its kind kept, not be unpacked through items.
  for (std::string text : {"kind: 5\nitems: []\n", "kind: &a\nitems: [1]\n",
                           R"({"kind": null, "items": []})", R"([{"kind": ["List"]}])"}) {
    auto objects = ParseObjects(text);
    ASSERT_TRUE(objects) << text << ": " << objects.error().message();
    ASSERT_EQ(objects->size(), 1u) << text;
    EXPECT_TRUE(objects->front().contains("kind")) << text;
  }
}

// The YAML library would report empty documents at a top-level "," for ever.
TEST(ParseObjectsTest, TopLevelCommaIsAnErrorNotAnEndlessStream) {
  // The comma stands after a quoted scalar, alone, after a document marker, after a flow sequence
  // and in a second document; the last shows that a good first document does not save the body.
  for (std::string text : {"\"\",", "'a' ,", ",", "--- ,", "[a], ", "kind: x\n---\n\"b\","}) {
    auto objects = ParseObjects(text);
    ASSERT_FALSE(objects) << text;
    EXPECT_THAT(objects.error().message(), ::testing::HasSubstr("invalid YAML")) << text;
  }
}

TEST_F(ApiTest, YamlBodyWithKindThatIsNotTextIsRefused) {
  Reply r = Do("POST", kCM, "kind: 5\nmetadata:\n  name: x\n", "application/yaml");
  // Division by 100 accepts any 4xx: what matters is that the request is refused and does not end
  // as a server error.
  EXPECT_EQ(r.status / 100, 4) << r.body;
}

}  // namespace
}  // namespace velmora::tools::local_apiserver
