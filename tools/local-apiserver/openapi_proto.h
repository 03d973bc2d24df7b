#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::tools::local_apiserver {

// The media type clients send in Accept for the protobuf form of /openapi/v2. Its "@" is no
// token character, so a client that parses the answer's Content-Type (as every Go client does)
// refuses it there: the answer carries the form with "." instead, which is also accepted.
inline constexpr std::string_view kOpenAPIV2ProtobufType =
    "application/com.github.proto-openapi.spec.v2@v1.0+protobuf";
inline constexpr std::string_view kOpenAPIV2ProtobufContentType =
    "application/com.github.proto-openapi.spec.v2.v1.0+protobuf";

// The protobuf form (a serialised openapi.v2.Document) of an OpenAPI v2 document given in its
// JSON form. Keys the message set has no field for are dropped, as the v2 form has no place for
// them (oneOf, nullable, ...); "x-" keys become vendor extensions holding their value as YAML.
std::string OpenAPIV2Protobuf(const nlohmann::json& document);

// Whether an Accept header asks for the protobuf form of /openapi/v2 (true) or the JSON form
// (false); nullopt when it accepts neither. The first range it accepts wins; "q=0" refuses one.
std::optional<bool> OpenAPIV2WantsProtobuf(std::string_view accept);

// A strong entity tag (quoted) of a representation's bytes.
std::string EntityTag(std::string_view body);
// Whether an If-None-Match header names `etag` ("*" names every tag). The comparison is weak,
// as the header's is: "W/" tags match their strong form.
bool NoneMatch(std::string_view header, std::string_view etag);

}  // namespace velmora::tools::local_apiserver
