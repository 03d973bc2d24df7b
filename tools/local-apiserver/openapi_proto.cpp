/*
 * Converts an OpenAPI v2 JSON document into its protobuf message through reflection, and handles
 * the HTTP headers that go with serving it. Fill and SetField call each other down the tree: Fill
 * decides which fields of a message a JSON value belongs to, and SetField stores it, recursing for
 * messages and ending in SetScalar for plain values. Input that has no matching field is dropped
 * rather than reported. The header functions share SplitOff, which consumes a view piece by piece
 * without copying.
 */
#include "tools/local-apiserver/openapi_proto.h"

#include <fmt/core.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>

#include "OpenAPIv2.pb.h"

namespace velmora::tools::local_apiserver {

using nlohmann::json;
namespace pb = google::protobuf;

namespace {

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// Splits off the trimmed text up to the next `sep` (or the end).
std::string_view SplitOff(std::string_view& text, char sep) {
  // find returns npos when `sep` is absent, and min turns that into the end. From "a, b" this
  // returns "a" and leaves " b". Non-empty text always gets shorter, so the callers' loops end.
  // The results point into the caller's buffer.
  size_t end = std::min(text.find(sep), text.size());
  std::string_view part = text.substr(0, end);
  text.remove_prefix(std::min(end + 1, text.size()));
  return TrimBlanks(part);
}

// The message set follows the JSON form closely: field "operation_id" holds "operationId",
// "_ref" holds "$ref". Maps are repeated (name, value) pairs, "x-" keys go to
// "vendor_extension", arbitrary values to Any (as YAML text, which JSON text is), and the
// places where JSON Schema allows several shapes are oneofs picked by the value.

std::string FieldName(std::string_view key) {
  // "$ref" needs its own case because '$' cannot appear in a protobuf field name. Otherwise each
  // capital becomes an underscore and its lower case: "uniqueItems" gives "unique_items".
  if (key == "$ref") {
    return "_ref";
  }
  std::string out;
  for (char c : key) {
    if (c >= 'A' && c <= 'Z') {
      out.push_back('_');
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string In(const json& value) {
  return value.is_object() ? value.value("in", std::string()) : std::string();
}

bool HasRef(const json& value) { return value.is_object() && value.contains("$ref"); }

// For each message that is a oneof over shapes: the field that takes this value ("" for none).
using Chooser = std::function<std::string(const json&)>;
// Keyed by full message name. Fill hands the same JSON value on to the chosen field, since these
// wrapper messages have no level of their own in the JSON. A body parameter passes through two:
// ParametersItem picks "parameter", then Parameter picks "body_parameter".
const std::map<std::string, Chooser, std::less<>>& Choosers() {
  // Allocated once and deliberately not freed, so no destructor runs at exit while another thread
  // may still be using the map.
  static const auto* choosers = new std::map<std::string, Chooser, std::less<>>{
      {"openapi.v2.ParametersItem",
       [](const json& v) { return HasRef(v) ? "json_reference" : "parameter"; }},
      {"openapi.v2.Parameter",
       [](const json& v) { return In(v) == "body" ? "body_parameter" : "non_body_parameter"; }},
      {"openapi.v2.NonBodyParameter",
       [](const json& v) -> std::string {
         static const std::map<std::string, std::string, std::less<>> by_in = {
             {"header", "header_parameter_sub_schema"},
             {"formData", "form_data_parameter_sub_schema"},
             {"query", "query_parameter_sub_schema"},
             {"path", "path_parameter_sub_schema"}};
         auto it = by_in.find(In(v));
         // An unknown or missing "in" gives an empty name, which matches no field, so Fill leaves
         // the message empty.
         return it == by_in.end() ? "" : it->second;
       }},
      {"openapi.v2.ResponseValue",
       [](const json& v) { return HasRef(v) ? "json_reference" : "response"; }},
      {"openapi.v2.SchemaItem",
       [](const json& v) {
         // The default is a json value rather than a string because "type" may be a list, and
         // asking for a string would then throw.
         return v.is_object() && v.value("type", json()) == "file" ? "file_schema" : "schema";
       }},
      {"openapi.v2.AdditionalPropertiesItem",
       [](const json& v) { return v.is_boolean() ? "boolean" : "schema"; }},
  };
  return *choosers;
}

void Fill(const json& value, pb::Message& msg);

// Sets a singular scalar, or appends to a repeated one; values of another JSON type are dropped.
void SetScalar(const json& value, pb::Message& msg, const pb::FieldDescriptor* field) {
  const pb::Reflection* r = msg.GetReflection();
  const bool rep = field->is_repeated();
  switch (field->cpp_type()) {
    case pb::FieldDescriptor::CPPTYPE_STRING:
      if (value.is_string()) {
        rep ? r->AddString(&msg, field, value.get<std::string>())
            : r->SetString(&msg, field, value.get<std::string>());
      }
      break;
    case pb::FieldDescriptor::CPPTYPE_BOOL:
      if (value.is_boolean()) {
        rep ? r->AddBool(&msg, field, value.get<bool>())
            : r->SetBool(&msg, field, value.get<bool>());
      }
      break;
    case pb::FieldDescriptor::CPPTYPE_DOUBLE:
      // Any number fits a double, so an integer such as 5 is accepted here, while the int64 case
      // takes integers alone and drops 1.5.
      if (value.is_number()) {
        rep ? r->AddDouble(&msg, field, value.get<double>())
            : r->SetDouble(&msg, field, value.get<double>());
      }
      break;
    case pb::FieldDescriptor::CPPTYPE_INT64:
      if (value.is_number_integer()) {
        rep ? r->AddInt64(&msg, field, value.get<int64_t>())
            : r->SetInt64(&msg, field, value.get<int64_t>());
      }
      break;
    // Field types without a case, such as enums and 32-bit integers, are left unset.
    default:
      break;
  }
}

void SetField(const json& value, pb::Message& msg, const pb::FieldDescriptor* field) {
  const pb::Reflection* r = msg.GetReflection();
  const bool is_message = field->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE;
  if (!field->is_repeated()) {
    // MutableMessage marks the field as present even if Fill then finds nothing to store in it.
    is_message ? Fill(value, *r->MutableMessage(&msg, field)) : SetScalar(value, msg, field);
    return;
  }
  // A repeated field takes a list; TypeItem and ItemsItem also take a single value.
  const json& items = value.is_array() ? value : json::array({value});
  for (const json& item : items) {
    is_message ? Fill(item, *r->AddMessage(&msg, field)) : SetScalar(item, msg, field);
  }
}

// Appends a (name, value) pair to a repeated Named... field.
void AddNamed(const std::string& name, const json& value, pb::Message& msg,
              const pb::FieldDescriptor* field) {
  // The pair message must have both a "name" and a "value" field, because the lookups below are
  // used without a null check. Each call appends, so duplicate names are not merged.
  pb::Message* pair = msg.GetReflection()->AddMessage(&msg, field);
  const pb::Descriptor* d = pair->GetDescriptor();
  pair->GetReflection()->SetString(pair, d->FindFieldByName("name"), name);
  SetField(value, *pair, d->FindFieldByName("value"));
}

// The order of the cases matters: Any takes the value whole, then come the oneof wrappers, then
// messages that merely wrap a list, and last the objects matched key by key. The first three must
// precede the object test, since they also accept strings, booleans or arrays.
void Fill(const json& value, pb::Message& msg) {
  const pb::Descriptor* d = msg.GetDescriptor();
  if (d == openapi::v2::Any::descriptor()) {
    static_cast<openapi::v2::Any&>(msg).set_yaml(
        value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
    return;
  }
  if (auto chooser = Choosers().find(d->full_name()); chooser != Choosers().end()) {
    if (const pb::FieldDescriptor* field = d->FindFieldByName(chooser->second(value))) {
      SetField(value, msg, field);
    }
    return;
  }
  // "additional_properties" is excluded because a message with that single repeated field is a
  // map, whose entries need names and are handled below.
  if (d->field_count() == 1 && d->field(0)->is_repeated() &&
      d->field(0)->name() != "additional_properties") {
    SetField(value, msg, d->field(0));  // TypeItem, ItemsItem, StringArray
    return;
  }
  if (!value.is_object()) {
    return;
  }
  // The field that holds the entries of a map-shaped message.
  const pb::FieldDescriptor* entries = nullptr;
  for (const char* name : {"additional_properties", "path", "response_code"}) {
    const pb::FieldDescriptor* field = d->FindFieldByName(name);
    // The repeated and "Named" tests tell a map from an ordinary field of the same name: a Schema
    // has a singular additional_properties, which must be filled as a normal field.
    if (entries == nullptr && field != nullptr && field->is_repeated() &&
        field->message_type() != nullptr && field->message_type()->name().starts_with("Named")) {
      entries = field;
    }
  }
  const pb::FieldDescriptor* extensions = d->FindFieldByName("vendor_extension");
  // Extensions are tested first so that "x-" keys do not become map entries. In a message without
  // vendor_extension, such as a map of properties, a key like "x-id" is an ordinary entry. Keys
  // that match no field are skipped.
  for (const auto& [key, item] : value.items()) {
    if (extensions != nullptr && key.starts_with("x-")) {
      AddNamed(key, item, msg, extensions);
    } else if (entries != nullptr) {
      AddNamed(key, item, msg, entries);
    } else if (const pb::FieldDescriptor* field = d->FindFieldByName(FieldName(key))) {
      SetField(item, msg, field);
    }
  }
}

}  // namespace

std::string OpenAPIV2Protobuf(const json& document) {
  openapi::v2::Document doc;
  Fill(document, doc);
  return doc.SerializeAsString();
}

// Returns true for protobuf, false for JSON and nullopt when no listed range can be served. Ranges
// are tried in header order and the first usable one decides; q matters just for ruling a range
// out. A blank header means JSON, while "application/json;q=0" alone gives nullopt.
std::optional<bool> OpenAPIV2WantsProtobuf(std::string_view accept) {
  if (TrimBlanks(accept).empty()) {
    return false;
  }
  while (!accept.empty()) {
    std::string_view range = SplitOff(accept, ',');
    std::string_view type = SplitOff(range, ';');
    bool refused = false;
    while (!range.empty()) {
      std::string_view param = SplitOff(range, ';');
      // SplitOff takes the parameter's name and leaves its value in `param`.
      if (SplitOff(param, '=') == "q") {
        double q = 1;
        auto [ptr, ec] = std::from_chars(param.data(), param.data() + param.size(), q);
        // The value must parse to its last character, so "q=0.0" refuses the range while a
        // malformed "q=0x" is ignored.
        refused = ec == std::errc() && ptr == param.data() + param.size() && q <= 0;
      }
    }
    if (refused) {
      continue;
    }
    if (type == kOpenAPIV2ProtobufType || type == kOpenAPIV2ProtobufContentType) {
      return true;
    }
    if (type == "application/json" || type == "application/*" || type == "*/*") {
      return false;
    }
  }
  return std::nullopt;
}

// Hashes the body with SHA-256, so equal bytes give equal tags. The 32 bytes become 64 hex digits,
// and the quotes are part of the result, as the ETag syntax requires.
std::string EntityTag(std::string_view body) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(body.data(), body.size(), digest, &size, EVP_sha256(), nullptr);
  std::string out = "\"";
  for (unsigned int i = 0; i < size; ++i) {
    out += fmt::format("{:02X}", digest[i]);
  }
  return out + "\"";
}

// Returns true when the header does list the tag, or "*". `etag` must include its quotes, as
// EntityTag returns it. Dropping "W/" gives the weak comparison that HTTP prescribes for
// If-None-Match. Splitting at commas works because the tags made here hold nothing but hex digits
// between the quotes.
bool NoneMatch(std::string_view header, std::string_view etag) {
  while (!header.empty()) {
    std::string_view tag = SplitOff(header, ',');
    if (tag.starts_with("W/")) {
      tag.remove_prefix(2);
    }
    if (tag == "*" || tag == etag) {
      return true;
    }
  }
  return false;
}

}  // namespace velmora::tools::local_apiserver
