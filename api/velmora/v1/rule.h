#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/velmora/v1/conditions.h"
#include "api/velmora/v1/context.h"
#include "api/velmora/v1/generate.h"
#include "api/velmora/v1/image_verification.h"
#include "api/velmora/v1/match.h"
#include "api/velmora/v1/mutate.h"
#include "api/velmora/v1/rule_queries.h"
#include "api/velmora/v1/validate.h"
#include "api/velmora/v1/validation.h"
#include "platform/api/admissionregistration/fields.h"
#include "platform/api/admissionregistration/types.h"
#include "platform/jsonform/jsonform.h"

namespace velmora::api::velmora::v1 {

// Where resources of one kind hold image references.
struct ImageExtractorConfig {
  std::string path;  // always written
  std::string value;
  std::string name;
  std::string key;
  std::string jmes_path;  // "jmesPath"

  bool operator==(const ImageExtractorConfig&) const = default;
};

// Kind name to its extractors.
using ImageExtractorConfigs =
    platform::jsonform::Map<platform::jsonform::Slice<ImageExtractorConfig>>;

// One rule of a rule-based policy: what it matches and excludes, what it loads and checks first,
// and one action block.
struct Rule : RuleQueries<Rule> {
  std::string name;  // always written
  platform::jsonform::Slice<ContextEntry> context;
  platform::jsonform::Map<std::string> report_properties;   // "reportProperties"
  MatchResources match_resources;                           // "match", always written
  std::optional<MatchResources> exclude_resources;          // "exclude"
  ImageExtractorConfigs image_extractors;                   // "imageExtractors"
  std::optional<ConditionsWrapper> raw_any_all_conditions;  // "preconditions"
  platform::jsonform::Slice<admissionregistration::MatchCondition> cel_preconditions;
  std::optional<Mutation> mutation;                            // "mutate"
  std::optional<Validation> validation;                        // "validate"
  std::optional<Generation> generation;                        // "generate"
  platform::jsonform::Slice<ImageVerification> verify_images;  // "verifyImages"
  std::optional<bool> skip_background_requests;                // "skipBackgroundRequests"

  // Some verifyImages entry has a non-empty validate sub-block (and HasVerifyImages holds).
  bool HasValidateImageVerification() const;
  bool IsPodSecurity() const { return validation && validation->pod_security.has_value(); }
  bool HasValidateAssert() const;
  // The validate block's allowExistingViolations; true when it or the block is absent.
  bool HasValidateAllowExistingViolations() const;
  // (synchronize, orphan downstream) of a non-empty generate block; (false, false) otherwise.
  std::pair<bool, bool> GetSyncAndOrphanDownstream() const;
  // The held preconditions, or nothing; setting nothing removes them.
  std::optional<Conditions> GetAnyAllConditions() const;
  void SetAnyAllConditions(std::optional<Conditions> conditions);

  // Rule type, match/exclude conflict, match, exclude, mutate target namespaces, pod security
  // control names and the generate block, findings in that order.
  Findings Validate(const FieldPath& path, bool namespaced, std::string_view policy_namespace,
                    const ClusterResources& cluster_resources) const;
  FieldErrorList ValidateRuleType(const FieldPath& path) const;
  FieldErrorList ValidateMatchExcludeConflict(const FieldPath& path) const;
  FieldErrorList ValidateMutationRuleTargetNamespace(const FieldPath& path, bool namespaced,
                                                     std::string_view policy_namespace) const;
  FieldErrorList ValidatePSaControlNames(const FieldPath& path) const;
  Findings ValidateGenerate(const FieldPath& path, bool namespaced,
                            std::string_view policy_namespace,
                            const ClusterResources& cluster_resources) const;

  bool operator==(const Rule&) const = default;
};

// The rule-type check and the generate check, shared by the rule of every version (R has the
// members and queries of Rule).
template <class R>
FieldErrorList ValidateRuleTypeOf(const R& rule, const FieldPath& path);
template <class R>
Findings ValidateGenerateOf(const R& rule, const FieldPath& path, bool namespaced,
                            std::string_view policy_namespace,
                            const ClusterResources& cluster_resources);

}  // namespace velmora::api::velmora::v1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::ImageExtractorConfig)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::Rule)
}  // namespace velmora::platform::jsonform
