#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.h"

namespace velmora {

// Deepest nesting of arrays and objects accepted in a JSON text from outside the process.
// Copying, comparing and writing a document recurse once per level, so the bound keeps a hostile
// document from overflowing the stack; no real object comes near it.
inline constexpr int kMaxJSONNesting = 1000;

// Parses a whole JSON text. Errors read "json: <reason>", a document nested deeper than
// kMaxJSONNesting "json: exceeded max depth of 1000".
Result<nlohmann::json> ParseJSON(std::string_view text);

// Whether ParseJSON reads the text as a JSON object, found without building the document: for a
// caller that would throw the object away.
bool IsJSONObject(std::string_view text);

// The same keeping the objects' key order, in time linear in the text's size (objects with many
// keys included). A repeated key keeps its first place and takes its last value. Unlike
// ParseJSON, a number beyond the double range is read (as an infinity, or 0 when it is too
// small) instead of refusing the document: its text is still there for a reader that keeps it.
Result<nlohmann::ordered_json> ParseOrderedJSON(std::string_view text);

// An order-keeping document that remembers the text each of its values was read from, so that a
// reader can keep a value's text as it came ("1e3", "1.10", "\u00e9") instead of the parsed
// value's own form. Movable; the values' text stays known as long as the root is not changed.
class SourcedJSON;
Result<SourcedJSON> ParseSourcedJSON(std::string_view text);

class SourcedJSON {
 public:
  const nlohmann::ordered_json& Root() const { return root_; }
  // The source text of the value (without surrounding white space), or none when the value is
  // not one of this document's.
  std::optional<std::string_view> SourceOf(const nlohmann::ordered_json& value) const;

  // Byte offsets into the text.
  struct Span {
    size_t begin = 0;
    size_t end = 0;
  };

 private:
  friend class JSONParser;
  friend Result<SourcedJSON> ParseSourcedJSON(std::string_view text);

  std::string text_;
  nlohmann::ordered_json root_;
  Span root_span_;
  // Every value below the root by its address inside the root's containers (which a move of the
  // document keeps), sorted by address once the text is read.
  std::vector<std::pair<const nlohmann::ordered_json*, Span>> spans_;
};

// Appends the compact form of a valid JSON text (one value, as SourceOf gives it): white space
// between tokens dropped, every number and string kept as written except that "<", ">", "&",
// U+2028 and U+2029 inside strings are escaped, as the canonical writer escapes them.
void AppendCompactJSON(std::string& out, std::string_view valid);
// The same for a text not known to be valid: a text that is not one JSON value fails with the
// reader's error and appends nothing.
Error AppendCheckedCompactJSON(std::string& out, std::string_view text);

}  // namespace velmora
