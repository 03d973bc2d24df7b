#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/apimachinery/labels.h"
#include "platform/jsonform/jsonform.h"

namespace velmora::api::velmora::v1 {

// Whether a violated validate rule blocks the request ("Enforce", "enforce") or is only reported
// ("Audit", "audit").
using ValidationFailureAction = std::string;

// True exactly for "Enforce" and "enforce".
bool Enforce(std::string_view action);
// Not Enforce: the empty text and every other text count as audit.
bool Audit(std::string_view action);
// True exactly for "enforce", "audit", "Enforce" and "Audit".
bool IsValid(std::string_view action);

// A failure action for chosen namespaces (names as glob patterns, or a selector).
struct ValidationFailureActionOverride {
  ValidationFailureAction action;
  platform::jsonform::Slice<std::string> namespaces;
  std::optional<platform::apimachinery::LabelSelector> namespace_selector;  // "namespaceSelector"

  bool operator==(const ValidationFailureActionOverride&) const = default;
};

}  // namespace velmora::api::velmora::v1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::ValidationFailureActionOverride)
}  // namespace velmora::platform::jsonform
