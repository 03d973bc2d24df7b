#include "platform/base/json_reader.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace velmora {
namespace {

template <class Json>
Result<Json> Parse(std::string_view text) {
  // The parser itself keeps its own stack; the callback stops it before the document it builds
  // gets deeper than the bound. The depth of a start event counts the containers around the one
  // it opens.
  auto guard = [](int depth, typename Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= kMaxJSONNesting) {
      throw std::length_error("nesting too deep");
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), guard);
  } catch (const std::length_error&) {
    return Fail(Error::Format("json: exceeded max depth of {}", kMaxJSONNesting));
  } catch (const typename Json::exception& e) {
    std::string_view what = e.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (auto end = what.find("] "); !what.empty() && what[0] == '[' && end != what.npos) {
      what.remove_prefix(end + 2);
    }
    return Fail(Error::Format("json: {}", what));
  }
}

}  // namespace

Result<nlohmann::json> ParseJSON(std::string_view text) { return Parse<nlohmann::json>(text); }

Result<nlohmann::ordered_json> ParseOrderedJSON(std::string_view text) {
  return Parse<nlohmann::ordered_json>(text);
}

}  // namespace velmora
