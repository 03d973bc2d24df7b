/*
 * Requires a rule to have exactly one action block and hands a generate block to its own
 * validation. Both templates go through the rule's Has queries, which treat a block with every
 * field unset as absent, so an empty block neither counts as an operation nor gets validated.
 */
#pragma once

// Definitions of the rule checks every rule version shares; included by the rule sources only.

#include <fmt/core.h>

#include "api/velmora/v1/rule.h"

namespace velmora::api::velmora::v1 {

template <class R>
FieldErrorList ValidateRuleTypeOf(const R& rule, const FieldPath& path) {
  using platform::apimachinery::FieldInvalid;
  FieldErrorList errs;
  // Each query adds 0 or 1: an empty mutate block beside a filled validate block gives 0 + 1 = 1
  // and passes.
  const int blocks = static_cast<int>(rule.HasMutate()) + static_cast<int>(rule.HasValidate()) +
                     static_cast<int>(rule.HasGenerate()) +
                     static_cast<int>(rule.HasVerifyImages());
  if (blocks == 0) {
    errs.push_back(FieldInvalid(path, FieldValue(rule),
                                fmt::format("No operation defined in the rule '{}'.(supported "
                                            "operations: mutate,validate,generate,verifyImages)",
                                            rule.name)));
  } else if (blocks > 1) {
    errs.push_back(
        FieldInvalid(path, FieldValue(rule),
                     fmt::format("Multiple operations defined in the rule '{}', only one operation "
                                 "(mutate,validate,generate,verifyImages) is allowed per rule",
                                 rule.name)));
  }
  // Presence decides here, not content: an empty but present map is refused on a validate rule, in
  // addition to an error about the block count.
  if (!rule.image_extractors.is_nil() && !rule.HasVerifyImages()) {
    errs.push_back(FieldInvalid(path.Child("imageExtractors"), FieldValue(rule),
                                fmt::format("Invalid rule spec for rule '{}', imageExtractors can "
                                            "only be defined for verifyImages rule",
                                            rule.name)));
  }
  return errs;
}

template <class R>
Findings ValidateGenerateOf(const R& rule, const FieldPath& path, bool namespaced,
                            std::string_view policy_namespace,
                            const ClusterResources& cluster_resources) {
  // HasGenerate implies that the optional holds a value, which the dereference below needs.
  if (!rule.HasGenerate()) {
    return {};
  }
  return rule.generation->Validate(path, namespaced, policy_namespace, cluster_resources);
}

}  // namespace velmora::api::velmora::v1
