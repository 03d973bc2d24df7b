/*
 * Builds the tables that tie each library function name to its argument types, handler and listing
 * text. One builder makes the 46 shared entries and takes the time_parse handler as a parameter,
 * the single point where the two tables differ within that range. The service's table then appends
 * five more, one of which is bound to the engine configuration; the template variant stops at the
 * shared part. An entry added to the shared builder therefore appears in both tables, and one
 * added after it only in the service's.
 */
#include "pkg/engine/jmespath/function_table.h"

#include <string_view>
#include <utility>

#include "pkg/engine/jmespath/handlers.h"
#include "pkg/utils/image/image.h"

namespace velmora::pkg::engine::jmespath {
namespace {

namespace jp = velmora::jmespath;

// A list of specs, unlike the constants below, which each describe one position: empty means that
// the function takes no arguments.
const std::vector<jp::ArgSpec> kNone;
const jp::ArgSpec kString{{"string"}};
const jp::ArgSpec kNumber{{"number"}};
// The types inside one spec are alternatives for the same position, so this accepts either a
// string or a number there.
const jp::ArgSpec kStringOrNumber{{"string", "number"}};
// Leaves the type test wholly to the handler, for functions whose valid argument types depend on
// each other.
const jp::ArgSpec kAny{{"any"}};
const jp::ArgSpec kObject{{"object"}};
const jp::ArgSpec kArray{{"array"}};
const jp::ArgSpec kObjectOrArray{{"object", "array"}};

// Assembles one row. The order of the arguments is the order of the call's positions, and the
// length of the list is the number of arguments. Everything is taken by value and moved on, so the
// shared spec constants are copied into each row and never consumed.
FunctionEntry Entry(std::string name, std::vector<jp::ArgSpec> arguments, jp::JpFunction handler,
                    std::string returns, std::string note) {
  FunctionEntry e;
  e.Name = std::move(name);
  e.Arguments = std::move(arguments);
  e.Handler = std::move(handler);
  e.Note = std::move(note);
  // The single type name becomes a list of one; "array[string]" is likewise one element.
  e.ReturnType = {std::move(returns)};
  return e;
}

}  // namespace

// Returns a closure that owns a share of the configuration, so the object lives as long as any
// copy of the handler. The pointer must not be null, since it is dereferenced without a test on
// calls that pass the argument check.
jp::JpFunction jpImageNormalize(std::shared_ptr<const config::Configuration> configuration) {
  return
      [configuration = std::move(configuration)](Args args, const ExpRefContext*) -> HandlerResult {
        // Position 0 is the first argument. The function name is passed along for the error, which
        // is why a failure here is returned unchanged.
        auto reference = validateArg("image_normalize", args, 0, ArgKind::kString);
        if (!reference) {
          return Fail(reference.error());
        }
        // The configuration is dereferenced inside the call, not when the closure is made, so two
        // calls with the same reference can differ if its values change in between.
        auto info = utils::image::GetImageInfo(reference->as_string(), *configuration);
        if (!info) {
          // The reader's message does not come with the JMESPath function name, so it is wrapped
          // in the common error form, unlike the argument error above.
          return Fail(formatError(kErrTextForm, "image_normalize", info.error().message()));
        }
        return jp::Value(info->String());
      };
}

namespace {

// Entries 1 to 46, shared by the service's table and the template variant, which reads
// time_parse's first argument always as a layout.
std::vector<FunctionEntry> CommonFunctions(jp::JpFunction time_parse) {
  std::vector<FunctionEntry> t;
  // Room for the 46 entries added here and the five that GetFunctions appends, so the larger table
  // grows without moving its rows. The number is only a capacity: the variant returns 46 entries
  // with five places unused.
  t.reserve(51);
  t.push_back(Entry("compare", {kString, kString}, jpfCompare, "number",
                    "compares two strings lexicographically"));
  t.push_back(Entry("equal_fold", {kString, kString}, jpfEqualFold, "bool",
                    "allows comparing two strings for equivalency where the only differences are "
                    "letter cases"));
  // The number in fourth place limits how many instances are replaced; replace_all has no such
  // position.
  t.push_back(Entry("replace", {kString, kString, kString, kNumber}, jpfReplace, "string",
                    "replaces a specified number of instances of the source string with the "
                    "replacement string in a parent "));
  t.push_back(
      Entry("replace_all", {kString, kString, kString}, jpfReplaceAll, "string",
            "replace all instances of one string with another in an overall parent string"));
  t.push_back(Entry("to_upper", {kString}, jpfToUpper, "string",
                    "takes in a string and outputs the same string with all upper-case letters"));
  t.push_back(Entry("to_lower", {kString}, jpfToLower, "string",
                    "takes in a string and outputs the same string with all lower-case letters"));
  t.push_back(Entry("trim", {kString, kString}, jpfTrim, "string",
                    "trims both ends of the source string by characters appearing in the second "
                    "string"));
  t.push_back(Entry("trim_prefix", {kString, kString}, jpfTrimPrefix, "string",
                    "trims the second string prefix from the first string if the first string "
                    "starts with the prefix"));
  t.push_back(Entry("split", {kString, kString}, jpfSplit, "array[string]",
                    "splits the first string when the second string is found and converts it into "
                    "an array "));
  // The first position takes strings only. The other two also admit numbers, so a numeric field of
  // a resource can be passed without to_string.
  t.push_back(Entry("regex_replace_all", {kString, kStringOrNumber, kStringOrNumber},
                    jpRegexReplaceAll, "string", "converts all parameters to string"));
  t.push_back(Entry("regex_replace_all_literal", {kString, kStringOrNumber, kStringOrNumber},
                    jpRegexReplaceAllLiteral, "string", "converts all parameters to string"));
  t.push_back(Entry("regex_match", {kString, kStringOrNumber}, jpRegexMatch, "bool",
                    "first string is the regular exression which is compared with second input "
                    "which can be a number or string"));
  t.push_back(Entry("pattern_match", {kString, kStringOrNumber}, jpPatternMatch, "bool",
                    "'*' matches zero or more alphanumeric characters, '?' matches a single "
                    "alphanumeric character"));
  // Both positions demand an object. In JMESPath single quotes make a raw string, so '{"app":
  // "web"}' would be refused by type, whereas the same text in backticks is parsed as JSON and
  // yields an object.
  t.push_back(Entry("label_match", {kObject, kObject}, jpLabelMatch, "bool",
                    "matches a label selector against a set of labels; write object arguments as "
                    "literals in backticks, e.g. label_match(`{\"app\": \"web\"}`, "
                    "request.object.spec.template.metadata.labels)"));
  t.push_back(Entry("to_boolean", {kString}, jpToBoolean, "bool",
                    "It returns true or false for any string, such as 'True', 'TruE', 'False', "
                    "'FAlse', 'faLSE', etc."));
  // JSON has no type for quantities or durations, so they arrive as strings beside plain numbers.
  // The table cannot say which pairs fit together, so both positions are open and the handler has
  // to sort out the combination.
  t.push_back(Entry("add", {kAny, kAny}, jpAdd, "any",
                    "does arithmetic addition of two specified values of numbers, quantities, and "
                    "durations"));
  // The name is also that of a standard JMESPath function, which adds numbers only. Registering
  // this row replaces it; under another name the standard one would answer to sum again, without
  // quantities and durations. The elements are not typed here because they may be strings.
  t.push_back(Entry("sum", {kArray}, jpSum, "any",
                    "does arithmetic addition of specified array of values of numbers, quantities, "
                    "and durations"));
  t.push_back(Entry("subtract", {kAny, kAny}, jpSubtract, "any",
                    "does arithmetic subtraction of two specified values of numbers, quantities, "
                    "and durations"));
  t.push_back(Entry("multiply", {kAny, kAny}, jpMultiply, "any",
                    "does arithmetic multiplication of two specified values of numbers, "
                    "quantities, and durations"));
  t.push_back(Entry("divide", {kAny, kAny}, jpDivide, "any", "divisor must be non zero"));
  t.push_back(Entry("modulo", {kAny, kAny}, jpModulo, "any",
                    "divisor must be non-zero, arguments must be integers"));
  // Numbers only, in contrast to the other arithmetic rows: quantities and durations are refused
  // before the handler runs.
  t.push_back(Entry("round", {kNumber, kNumber}, jpRound, "number",
                    "does roundoff to upto the given decimal places"));
  t.push_back(
      Entry("base64_decode", {kString}, jpBase64Decode, "string", "decodes a base 64 string"));
  t.push_back(Entry("base64_encode", {kString}, jpBase64Encode, "string",
                    "encodes a regular, plaintext and unencoded string to base64"));
  t.push_back(Entry("time_since", {kString, kString, kString}, jpTimeSince, "string",
                    "calculate the difference between a start and end period of time where the "
                    "end may either be a static definition or the then-current time"));
  t.push_back(
      Entry("time_now", kNone, jpTimeNow, "string", "returns current time in RFC 3339 format"));
  t.push_back(Entry("time_now_utc", kNone, jpTimeNowUtc, "string",
                    "returns current UTC time in RFC 3339 format"));
  t.push_back(Entry("path_canonicalize", {kString}, jpPathCanonicalize, "string",
                    "normalizes or canonicalizes a given path by removing excess slashes"));
  // Written '9' instead of `9`, the length would be a string and fail the number spec. The table
  // does not ask for a whole number, so 1.9 gets through and the handler keeps one character.
  t.push_back(Entry("truncate", {kString, kNumber}, jpTruncate, "string",
                    "shortens a string to at most the given number of characters; write the "
                    "length as a literal in backticks, e.g. "
                    "\"{{ truncate(request.object.metadata.name, `9`) }}\""));
  t.push_back(Entry("semver_compare", {kString, kString}, jpSemverCompare, "bool",
                    "compares two strings which comply with the semantic versioning schema and "
                    "outputs a boolean response as to the position of the second relative to the "
                    "first"));
  t.push_back(Entry("parse_json", {kString}, jpParseJson, "any",
                    "decodes a JSON text into a value of the matching type; to_string does the "
                    "opposite"));
  t.push_back(Entry("parse_yaml", {kString}, jpParseYAML, "any",
                    "decodes a valid YAML encoded string to the appropriate type provided it can "
                    "be represented as JSON"));
  // The two specs allow four pairings, but only object with string and array with number make
  // sense. The handler refuses the other two itself and blames argument 2.
  t.push_back(Entry("lookup", {kObjectOrArray, kStringOrNumber}, jpLookup, "any",
                    "returns the value corresponding to the given key/index in the given "
                    "object/array"));
  t.push_back(Entry("items", {kObjectOrArray, kString, kString}, jpItems, "array",
                    "converts a map or array to an array of objects where each key:value is an "
                    "item in the array"));
  // The element types are left open, since keys need not be strings: [1, true] gives the keys "1"
  // and "true". A null key is refused by the handler.
  t.push_back(Entry("object_from_lists", {kArray, kArray}, jpObjectFromLists, "object",
                    "converts a pair of lists containing keys and values to an object"));
  t.push_back(
      Entry("random", {kString}, jpRandom, "string", "Generates a random sequence of characters"));
  t.push_back(Entry("x509_decode", {kString}, jpX509Decode, "object",
                    "decodes a PEM-encoded X.509 certificate or certificate request into an "
                    "object; combine it with base64_decode for a base64-encoded certificate"));
  t.push_back(Entry("time_to_cron", {kString}, jpTimeToCron, "string",
                    "converts a time (RFC 3339) to a cron expression (string)."));
  t.push_back(Entry("time_add", {kString, kString}, jpTimeAdd, "string",
                    "adds duration (second string) to a time value (first string)"));
  // The only row that depends on the caller's choice. The parameter is moved away here, so it must
  // not be used again further down.
  t.push_back(Entry("time_parse", {kString, kString}, std::move(time_parse), "string",
                    "changes a time value of a given layout to RFC 3339"));
  t.push_back(Entry("time_utc", {kString}, jpTimeUtc, "string",
                    "calcutes time in UTC from a given time in RFC 3339 format"));
  t.push_back(Entry("time_diff", {kString, kString}, jpTimeDiff, "string",
                    "calculate the difference between a start and end date in RFC3339 format"));
  t.push_back(Entry("time_before", {kString, kString}, jpTimeBefore, "bool",
                    "checks if a time is before another time, both in RFC3339 format"));
  t.push_back(Entry("time_after", {kString, kString}, jpTimeAfter, "bool",
                    "checks if a time is after another time, both in RFC3339 format"));
  t.push_back(Entry("time_between", {kString, kString, kString}, jpTimeBetween, "bool",
                    "checks if a time is between a start and end time, all in RFC3339 format"));
  t.push_back(Entry("time_truncate", {kString, kString}, jpTimeTruncate, "string",
                    "returns the result of rounding time down to a multiple of duration"));
  return t;
}

}  // namespace

// The configuration serves image_normalize alone; the other rows are the same for every caller.
std::vector<FunctionEntry> GetFunctions(
    std::shared_ptr<const config::Configuration> configuration) {
  std::vector<FunctionEntry> t = CommonFunctions(jpTimeParse);
  // The pointer is moved into the handler and is empty afterwards. A further row that needs the
  // configuration must take its copy before this statement.
  t.push_back(Entry("image_normalize", {kString}, jpImageNormalize(std::move(configuration)),
                    "string", "normalizes an image reference"));
  t.push_back(Entry("is_external_url", {kString}, jpIsExternalURL, "bool",
                    "determine if a URL points to an external network address"));
  t.push_back(Entry("sha256", {kString}, jpSha256, "string",
                    "generate unique resources name if length exceeds the limit"));
  t.push_back(Entry("sha1", {kString}, jpSha1, "string", "generate a SHA-1 hash"));
  t.push_back(Entry("md5", {kString}, jpMd5, "string", "generates an MD5 hash"));
  return t;
}

// Needs no configuration, because image_normalize lies beyond the shared entries. The names
// appended in GetFunctions, the digests among them, are absent from this table.
std::vector<FunctionEntry> GetVariantFunctions() { return CommonFunctions(jpTimeParseLayout); }

}  // namespace velmora::pkg::engine::jmespath
