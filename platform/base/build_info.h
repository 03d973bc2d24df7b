#pragma once

#include <string_view>

namespace velmora {

// Stamped at build time from the checkout; "---" when unknown. They live in one generated source
// file, so a new commit recompiles that file only.
std::string_view BuildVersion();
std::string_view BuildHash();
std::string_view BuildTime();

}  // namespace velmora
