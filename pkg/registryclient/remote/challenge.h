#pragma once

#include <map>
#include <string>
#include <string_view>

namespace velmora::pkg::registryclient::remote {

// A WWW-Authenticate value: its scheme in lower case and its parameters (names in lower case).
// Only the first challenge of the value is read.
struct ParsedChallenge {
  std::string scheme;
  std::map<std::string, std::string> params;
};
ParsedChallenge ParseChallenge(std::string_view header);

// Percent-encoding of a query or form value.
std::string QueryEscape(std::string_view value);

}  // namespace velmora::pkg::registryclient::remote
