#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/velmora/v1/rule.h"
#include "api/velmora/v2beta1/conditions.h"
#include "api/velmora/v2beta1/image_verification.h"
#include "api/velmora/v2beta1/match.h"
#include "api/velmora/v2beta1/validate.h"
#include "platform/jsonform/jsonform.h"

namespace velmora::api::velmora::v2beta1 {

using v1::Findings;

// A rule of this version: no reportProperties, any/all preconditions only, match blocks with
// any and all only.
struct Rule : v1::RuleQueries<Rule> {
  std::string name;  // always written
  platform::jsonform::Slice<v1::ContextEntry> context;
  MatchResources match_resources;                          // "match", always written
  std::optional<MatchResources> exclude_resources;         // "exclude"
  v1::ImageExtractorConfigs image_extractors;              // "imageExtractors"
  std::optional<AnyAllConditions> raw_any_all_conditions;  // "preconditions"
  platform::jsonform::Slice<v1::admissionregistration::MatchCondition> cel_preconditions;
  std::optional<v1::Mutation> mutation;                        // "mutate"
  std::optional<Validation> validation;                        // "validate"
  std::optional<v1::Generation> generation;                    // "generate"
  platform::jsonform::Slice<ImageVerification> verify_images;  // "verifyImages"
  std::optional<bool> skip_background_requests;                // "skipBackgroundRequests"

  // Rule type, match/exclude conflict, match, exclude and the generate block.
  Findings Validate(const FieldPath& path, bool namespaced, std::string_view policy_namespace,
                    const ClusterResources& cluster_resources) const;
  FieldErrorList ValidateRuleType(const FieldPath& path) const;
  FieldErrorList ValidateMatchExcludeConflict(const FieldPath& path) const;
  Findings ValidateGenerate(const FieldPath& path, bool namespaced,
                            std::string_view policy_namespace,
                            const ClusterResources& cluster_resources) const;

  bool operator==(const Rule&) const = default;
};

}  // namespace velmora::api::velmora::v2beta1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2beta1::Rule)
}  // namespace velmora::platform::jsonform
