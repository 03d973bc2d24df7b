#pragma once

#include <vector>

#include "platform/base/context.h"
#include "velmora-json/pkg/engine/template/caller.h"

namespace re2 {
class RE2;
}

// The query functions of the JSON-policy templates: the community edition's defaults, four
// template functions and the template variant of the function library.
namespace velmora::velmora_json::pkg::engine::template_ {

// A new list of 91 entries: the 41 defaults, at, concat, json_parse and wildcard, then the 46
// variant entries. The context is not used.
std::vector<FunctionEntry> GetFunctions(const Context& ctx);

// The caller over that list (86 names: the variant's items, replace, split, sum and trim win),
// built once and read-only afterwards.
const FunctionCaller& TemplateFunctionCaller();

// "{{(.*?)}}": a template variable, its expression as group 1.
const re2::RE2& VariablePattern();

// The template functions' handlers.
Result<velmora::jmespath::Value> jpfAt(std::span<const velmora::jmespath::Value> args,
                                       const velmora::jmespath::ExpRefContext*);
Result<velmora::jmespath::Value> jpfConcat(std::span<const velmora::jmespath::Value> args,
                                           const velmora::jmespath::ExpRefContext*);
Result<velmora::jmespath::Value> jpfJsonParse(std::span<const velmora::jmespath::Value> args,
                                              const velmora::jmespath::ExpRefContext*);
Result<velmora::jmespath::Value> jpfWildcard(std::span<const velmora::jmespath::Value> args,
                                             const velmora::jmespath::ExpRefContext*);

}  // namespace velmora::velmora_json::pkg::engine::template_
