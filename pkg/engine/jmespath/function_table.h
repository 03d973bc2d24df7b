#pragma once

#include <memory>
#include <string>
#include <vector>

#include "jmespath/functions.h"
#include "pkg/config/configuration.h"

namespace velmora::pkg::engine::jmespath {

// A library function: the registry's entry plus what listings show. Only the embedded entry is
// registered; Note and ReturnType never take part in a call.
struct FunctionEntry : velmora::jmespath::FunctionEntry {
  std::string Note;
  std::vector<velmora::jmespath::JpType> ReturnType;
};

// The 51 library functions in table order, built anew on every call. The image_normalize handler
// keeps the configuration and reads its current values at each call.
std::vector<FunctionEntry> GetFunctions(std::shared_ptr<const config::Configuration> configuration);

// The template variant of the table: entries 1 to 46 (up to time_truncate), whose time_parse
// reads every layout as a layout, also one that is an integer.
std::vector<FunctionEntry> GetVariantFunctions();

// The handler of image_normalize over the configuration.
velmora::jmespath::JpFunction jpImageNormalize(
    std::shared_ptr<const config::Configuration> configuration);

}  // namespace velmora::pkg::engine::jmespath
