// The protobuf form of /openapi/v2: read back with the same message set, it says what the JSON
// form says; content negotiation and the ETag a client's cache relies on.
#include "tools/local-apiserver/openapi_proto.h"

#include <gtest/gtest.h>

#include "OpenAPIv2.pb.h"
#include "tools/local-apiserver/api.h"

namespace velmora::tools::local_apiserver {
namespace {

using nlohmann::json;

// The value of a (name, value) pair, null when there is none.
template <typename Named>
auto Find(const google::protobuf::RepeatedPtrField<Named>& entries, const std::string& name)
    -> decltype(&entries.Get(0).value()) {
  // The pointer leads into the message that holds `entries`, so it is valid only while that
  // message lives unchanged. With duplicate names the first entry wins.
  for (const Named& entry : entries) {
    if (entry.name() == name) {
      return &entry.value();
    }
  }
  return nullptr;
}

// Each test gets a fresh store and server, so a definition posted in one test can't show up in
// another. Requests go straight to Api::Handle, without a socket.
class OpenAPIV2ProtobufTest : public ::testing::Test {
 protected:
  OpenAPIV2ProtobufTest() : store_(100), api_(store_, Config()) {}

  static ApiConfig Config() {
    ApiConfig config;
    // A fixed version, so that the first test can compare info.version with "v1.32.0".
    config.git_version = [] { return std::string("v1.32.0"); };
    return config;
  }

  ApiResponse Get(const std::string& path, const std::string& accept,
                  const std::string& if_none_match = "") {
    ApiRequest req;
    req.method = "GET";
    req.path = path;
    req.accept = accept;
    // Empty stands for a request without the header: the last row of the cache test expects a full
    // answer for it.
    req.if_none_match = if_none_match;
    return api_.Handle(req);
  }

  ApiResponse Post(const std::string& path, const json& body) {
    ApiRequest req;
    req.method = "POST";
    req.path = path;
    req.body = body.dump();
    req.content_type = "application/json";
    req.accept = "application/json";
    return api_.Handle(req);
  }

  // The order matters: members are built in declaration order and destroyed in reverse, so the
  // store exists before api_ is given it and outlives it.
  Store store_;
  Api api_;
};

TEST_F(OpenAPIV2ProtobufTest, CarriesTheDefinitionsPathsAndExtensions) {
  // The definition has to pass PrepareCRD: its name is plural + "." + group
  // ("widgets.example.com") and exactly one version is the storage version. Its properties each
  // exercise another part of the translation: a format with a minimum, an enum, array items, a
  // map, and a keyword the v2 form lacks.
  const json crd = json::parse(R"({
    "apiVersion": "apiextensions.k8s.io/v1", "kind": "CustomResourceDefinition",
    "metadata": {"name": "widgets.example.com"},
    "spec": {"group": "example.com", "scope": "Namespaced",
      "names": {"plural": "widgets", "kind": "Widget"},
      "versions": [{"name": "v1", "served": true, "storage": true,
        "schema": {"openAPIV3Schema": {"type": "object", "properties": {
          "spec": {"type": "object", "description": "What the widget should be.",
            "required": ["size"],
            "properties": {
              "size": {"type": "integer", "minimum": 1, "format": "int64"},
              "colour": {"type": "string", "enum": ["red", "blue"]},
              "tags": {"type": "array", "items": {"type": "string"}},
              "labels": {"type": "object", "additionalProperties": {"type": "string"}},
              "either": {"oneOf": [{"type": "string"}]}}}}}}}]}})");
  // The definition has to be posted before either form is fetched, as the Widget schema checked
  // below comes from it.
  ASSERT_EQ(Post("/apis/apiextensions.k8s.io/v1/customresourcedefinitions", crd).status, 201);

  ApiResponse as_json = Get("/openapi/v2", "application/json");
  ASSERT_EQ(as_json.status, 200);
  // Only the protobuf form names its content type in the response; the JSON form leaves the field
  // empty.
  EXPECT_EQ(as_json.content_type, "");
  ApiResponse reply = Get("/openapi/v2", std::string(kOpenAPIV2ProtobufType));
  ASSERT_EQ(reply.status, 200);
  // A media type Go's parser takes: no "@".
  EXPECT_EQ(reply.content_type, "application/com.github.proto-openapi.spec.v2.v1.0+protobuf");
  openapi::v2::Document doc;
  // Fatal on failure, since the checks below would otherwise read a partly filled message.
  ASSERT_TRUE(doc.ParseFromString(reply.body));
  EXPECT_EQ(doc.swagger(), "2.0");
  EXPECT_EQ(doc.info().version(), "v1.32.0");

  const openapi::v2::Schema* cm =
      Find(doc.definitions().additional_properties(), "core.v1.ConfigMap");
  // The pointer is used on the next line, so a missing entry has to end the test here instead of
  // crashing it. The other lookups follow the same pattern.
  ASSERT_NE(cm, nullptr);
  const openapi::v2::Schema* data = Find(cm->properties().additional_properties(), "data");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->type().value(0), "object");
  // additionalProperties may be a schema or a boolean. The case is checked first because reading a
  // oneof member that isn't set gives an empty default message, not an error.
  ASSERT_EQ(data->additional_properties().oneof_case(),
            openapi::v2::AdditionalPropertiesItem::kSchema);
  EXPECT_EQ(data->additional_properties().schema().type().value(0), "string");
  const openapi::v2::Schema* meta = Find(cm->properties().additional_properties(), "metadata");
  ASSERT_NE(meta, nullptr);
  // `_ref` is the message field for the JSON key "$ref".
  EXPECT_EQ(meta->_ref(), "#/definitions/meta.v1.ObjectMeta");
  const openapi::v2::Any* gvk = Find(cm->vendor_extension(), "x-kubernetes-group-version-kind");
  ASSERT_NE(gvk, nullptr);
  // JSON is also valid YAML, and the test relies on the extension being written that way:
  // json::parse would throw on block-style YAML. Comparing parsed values leaves spacing and key
  // order out of it.
  json parsed_gvk = json::parse(gvk->yaml());
  EXPECT_EQ(
      parsed_gvk,
      json::parse(
          as_json.body)["definitions"]["core.v1.ConfigMap"]["x-kubernetes-group-version-kind"]);

  // Patch strategies live in vendor extensions too.
  const openapi::v2::Schema* object_meta =
      Find(doc.definitions().additional_properties(), "meta.v1.ObjectMeta");
  ASSERT_NE(object_meta, nullptr);
  const openapi::v2::Schema* owners =
      Find(object_meta->properties().additional_properties(), "ownerReferences");
  ASSERT_NE(owners, nullptr);
  const openapi::v2::Any* key = Find(owners->vendor_extension(), "x-kubernetes-patch-merge-key");
  ASSERT_NE(key, nullptr);
  // The scalar must keep its quotes in the YAML text, as a bare uid is not JSON.
  EXPECT_EQ(json::parse(key->yaml()), "uid");

  const openapi::v2::Schema* widget =
      Find(doc.definitions().additional_properties(), "example.com.v1.Widget");
  ASSERT_NE(widget, nullptr);
  const openapi::v2::Schema* spec = Find(widget->properties().additional_properties(), "spec");
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(spec->description(), "What the widget should be.");
  // The size is asserted before the element is read, because an index past the end of a repeated
  // field is not allowed.
  ASSERT_EQ(spec->required_size(), 1);
  EXPECT_EQ(spec->required(0), "size");
  const auto& props = spec->properties().additional_properties();
  const openapi::v2::Schema* size = Find(props, "size");
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->type().value(0), "integer");
  EXPECT_EQ(size->format(), "int64");
  EXPECT_EQ(size->minimum(), 1);
  const openapi::v2::Schema* colour = Find(props, "colour");
  ASSERT_NE(colour, nullptr);
  // The field is `enum_` in C++ since `enum` is a keyword, hence the doubled underscore in its
  // size accessor. Index 1 being "blue" shows that the order of the values is kept.
  ASSERT_EQ(colour->enum__size(), 2);
  EXPECT_EQ(json::parse(colour->enum_(1).yaml()), "blue");
  const openapi::v2::Schema* tags = Find(props, "tags");
  ASSERT_NE(tags, nullptr);
  // The message holds a list of item schemas, so the single JSON "items" object becomes a list of
  // one.
  ASSERT_EQ(tags->items().schema_size(), 1);
  EXPECT_EQ(tags->items().schema(0).type().value(0), "string");
  const openapi::v2::Schema* labels = Find(props, "labels");
  ASSERT_NE(labels, nullptr);
  EXPECT_EQ(labels->additional_properties().schema().type().value(0), "string");
  // The v2 form has no oneOf: the property stays, without it.
  EXPECT_NE(Find(props, "either"), nullptr);

  const openapi::v2::PathItem* item =
      Find(doc.paths().path(), "/api/v1/namespaces/{namespace}/configmaps/{name}");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->patch().operation_id(), "patchConfigMapNamespaced");
  bool strategic = false;
  // Searched rather than indexed, so the order of the patch media types is left open.
  for (const std::string& type : item->patch().consumes()) {
    strategic |= type == "application/strategic-merge-patch+json";
  }
  EXPECT_TRUE(strategic);
  std::vector<std::string> query;
  bool body = false;
  for (const openapi::v2::ParametersItem& p : item->patch().parameters()) {
    // An entry that held a reference instead of a parameter would read here as an empty Parameter,
    // which has no body parameter and then fails the query parameter assertion below.
    const openapi::v2::Parameter& param = p.parameter();
    if (param.has_body_parameter()) {
      body = true;
      EXPECT_EQ(param.body_parameter().name(), "body");
    } else {
      ASSERT_TRUE(param.non_body_parameter().has_query_parameter_sub_schema());
      query.push_back(param.non_body_parameter().query_parameter_sub_schema().name());
    }
  }
  EXPECT_TRUE(body);
  // The order counts here: the names are collected as they appear in the document, without
  // sorting.
  EXPECT_EQ(query,
            (std::vector<std::string>{"dryRun", "fieldManager", "fieldValidation", "force"}));
  // The two path parameters sit on the path item, shared by its methods. That is why the loop over
  // the patch parameters can insist on body and query ones alone.
  ASSERT_EQ(item->parameters_size(), 2);
  EXPECT_EQ(item->parameters(1).parameter().non_body_parameter().path_parameter_sub_schema().name(),
            "name");
  const openapi::v2::ResponseValue* ok = Find(item->get().responses().response_code(), "200");
  ASSERT_NE(ok, nullptr);
  // The first schema() is a wrapper that can hold a schema or a file schema; the second takes the
  // schema out of it.
  EXPECT_EQ(ok->response().schema().schema()._ref(), "#/definitions/core.v1.ConfigMap");
}

TEST_F(OpenAPIV2ProtobufTest, NegotiatesTheForm) {
  struct Case {
    std::string accept;
    std::optional<bool> protobuf;
  };
  const std::string proto(kOpenAPIV2ProtobufType);
  // Order decides, not weight: in "application/json;q=0.9, " + proto the JSON range comes first
  // and wins despite its lower q. A q of 0 removes a range, so proto + ";q=0, application/json"
  // falls through to JSON, and with nothing after it no form is left.
  const Case cases[] = {
      {"", false},
      {"application/json", false},
      {"*/*", false},
      {"application/json, */*", false},
      {proto, true},
      {proto + ", application/json", true},
      {"application/com.github.proto-openapi.spec.v2.v1.0+protobuf", true},
      {"application/json;q=0.9, " + proto, false},
      {proto + ";q=0, application/json", false},
      {proto + "; q=0", std::nullopt},
      {"application/yaml", std::nullopt},
      {"application/com.github.proto-openapi.spec.v3@v1.0+protobuf", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OpenAPIV2WantsProtobuf(c.accept), c.protobuf) << c.accept;
    ApiResponse reply = Get("/openapi/v2", c.accept);
    // This tests whether the optional holds a value, not the value itself: false (JSON) still
    // expects 200, and only nullopt expects 406.
    EXPECT_EQ(reply.status, c.protobuf ? 200 : 406) << c.accept;
  }
}

TEST_F(OpenAPIV2ProtobufTest, AnswersNotModifiedToTheCurrentTag) {
  const std::string proto(kOpenAPIV2ProtobufType);
  ApiResponse first = Get("/openapi/v2", proto);
  ASSERT_EQ(first.status, 200);
  // Returns a copy, which matters because it is also called on a temporary response. The name is
  // compared case-sensitively, and an absent header gives an empty string.
  auto header = [](const ApiResponse& r, const std::string& name) {
    for (const auto& [key, value] : r.headers) {
      if (key == name) {
        return value;
      }
    }
    return std::string();
  };
  const std::string etag = header(first, "ETag");
  // More than two characters means there is something between the quotes; a bare pair of quotes
  // would be refused.
  ASSERT_TRUE(etag.size() > 2 && etag.front() == '"' && etag.back() == '"') << etag;
  EXPECT_EQ(header(first, "Vary"), "Accept");
  // Each form has its own tag.
  const std::string json_etag = header(Get("/openapi/v2", "application/json"), "ETag");
  // With a shared tag, a client holding the JSON form could be told that it is current when it
  // asks for protobuf.
  EXPECT_NE(json_etag, etag);

  struct Case {
    std::string if_none_match;
    int status;
  };
  // `etag` includes its quotes, so the second row sends W/"..." and the third a list whose second
  // member matches. The tag of the JSON form must not match a protobuf request.
  const Case cases[] = {
      {etag, 304}, {"W/" + etag, 304}, {"\"other\", " + etag, 304},
      {"*", 304},  {"\"other\"", 200}, {json_etag, 200},
      {"", 200},
  };
  for (const Case& c : cases) {
    ApiResponse reply = Get("/openapi/v2", proto, c.if_none_match);
    EXPECT_EQ(reply.status, c.status) << c.if_none_match;
    EXPECT_EQ(reply.body.empty(), c.status == 304) << c.if_none_match;
    // The tag is sent with a 304 as well as with a 200, and is the same each time while the
    // document is unchanged.
    EXPECT_EQ(header(reply, "ETag"), etag) << c.if_none_match;
  }

  // A new definition changes the document and so its tag.
  json crd = {{"apiVersion", "apiextensions.k8s.io/v1"},
              {"kind", "CustomResourceDefinition"},
              {"metadata", {{"name", "gadgets.example.com"}}},
              {"spec",
               {{"group", "example.com"},
                {"scope", "Cluster"},
                {"names", {{"plural", "gadgets"}, {"kind", "Gadget"}}},
                {"versions", {{{"name", "v1"}, {"served", true}, {"storage", true}}}}}}};
  ASSERT_EQ(Post("/apis/apiextensions.k8s.io/v1/customresourcedefinitions", crd).status, 201);
  // Sends the tag from before the new definition: a 200 shows that the tag follows the document
  // and isn't kept from the first answer.
  ApiResponse changed = Get("/openapi/v2", proto, etag);
  EXPECT_EQ(changed.status, 200);
  EXPECT_NE(header(changed, "ETag"), etag);
}

}  // namespace
}  // namespace velmora::tools::local_apiserver
