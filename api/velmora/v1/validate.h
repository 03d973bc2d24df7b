#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "api/velmora/v1/conditions.h"
#include "api/velmora/v1/context.h"
#include "api/velmora/v1/failure_action.h"
#include "api/velmora/v1/image_verification.h"
#include "api/velmora/v1/pod_security.h"
#include "platform/api/admissionregistration/fields.h"
#include "platform/api/admissionregistration/types.h"
#include "platform/base/result.h"
#include "platform/jsonform/jsonform.h"

namespace velmora::api::velmora::v1 {

namespace admissionregistration = platform::api::admissionregistration;

struct ForEachValidation;

// Nested foreach entries; the JSON form is the bare list (null when absent).
struct ForEachValidationWrapper {
  platform::jsonform::Slice<ForEachValidation> items;

  Result<std::string> MarshalJSON() const;
  // On failure the held list is kept.
  Error UnmarshalJSON(std::string_view text);

  bool operator==(const ForEachValidationWrapper&) const = default;
};

// A validation applied to each element of a list.
struct ForEachValidation {
  std::string list;
  std::optional<bool> element_scope;  // "elementScope"
  platform::jsonform::Slice<ContextEntry> context;
  std::optional<AnyAllConditions> any_all_conditions;          // "preconditions", object form only
  std::optional<platform::jsonform::RawJSON> raw_pattern;      // "pattern"
  std::optional<platform::jsonform::RawJSON> raw_any_pattern;  // "anyPattern"
  std::optional<Deny> deny;
  std::optional<ForEachValidationWrapper> for_each_validation;  // "foreach"

  // The nested entries, or an empty list.
  std::vector<ForEachValidation> GetForEachValidation() const;
  std::optional<nlohmann::json> GetPattern() const;
  void SetPattern(const std::optional<nlohmann::json>& v);
  std::optional<nlohmann::json> GetAnyPattern() const;
  void SetAnyPattern(const std::optional<nlohmann::json>& v);

  bool operator==(const ForEachValidation&) const = default;
};

// An object a manifest signature covers, as the manifest-signing library names it.
struct ManifestObjectReference {
  std::string group;
  std::string version;
  std::string kind;
  std::string name;
  std::string namespace_;  // "namespace"

  bool operator==(const ManifestObjectReference&) const = default;
};

// Fields of some objects left out of the manifest comparison.
struct ObjectFieldBinding {
  platform::jsonform::Slice<std::string> fields;
  platform::jsonform::Slice<ManifestObjectReference> objects;

  bool operator==(const ObjectFieldBinding&) const = default;
};

using IgnoreFieldList = platform::jsonform::Slice<ObjectFieldBinding>;

struct DryRunOption {
  bool enable = false;
  std::string namespace_;  // "namespace"

  bool operator==(const DryRunOption&) const = default;
};

// Signed-manifest verification.
struct Manifests {
  platform::jsonform::Slice<AttestorSet> attestors;
  std::string annotation_domain;  // "annotationDomain"
  IgnoreFieldList ignore_fields;  // "ignoreFields"
  DryRunOption dry_run_option;    // "dryRun", always written
  std::string repository;

  bool operator==(const Manifests&) const = default;
};

// Expression-language validations, optionally turned into a validating admission policy.
struct CEL {
  std::optional<bool> generate;
  platform::jsonform::Slice<admissionregistration::Validation> expressions;
  std::optional<admissionregistration::ParamKind> param_kind;  // "paramKind"
  std::optional<admissionregistration::ParamRef> param_ref;    // "paramRef"
  platform::jsonform::Slice<admissionregistration::AuditAnnotation> audit_annotations;
  platform::jsonform::Slice<admissionregistration::Variable> variables;

  bool GenerateVAP() const { return generate.value_or(false); }
  bool HasParam() const { return param_kind.has_value() && param_ref.has_value(); }
  // Both need the record present (ask HasParam first); an absent one gives an empty record.
  admissionregistration::ParamKind GetParamKind() const {
    return param_kind.value_or(admissionregistration::ParamKind{});
  }
  admissionregistration::ParamRef GetParamRef() const {
    return param_ref.value_or(admissionregistration::ParamRef{});
  }

  bool operator==(const CEL&) const = default;
};

// A rule's validate block.
struct Validation {
  std::optional<ValidationFailureAction> failure_action;  // "failureAction"
  platform::jsonform::Slice<ValidationFailureActionOverride> failure_action_overrides;
  std::optional<bool> allow_existing_violations;  // "allowExistingViolations"
  std::string message;
  std::optional<Manifests> manifests;
  platform::jsonform::Slice<ForEachValidation> for_each_validation;  // "foreach"
  std::optional<platform::jsonform::RawJSON> raw_pattern;            // "pattern"
  std::optional<platform::jsonform::RawJSON> raw_any_pattern;        // "anyPattern"
  std::optional<Deny> deny;
  std::optional<PodSecurity> pod_security;  // "podSecurity"
  std::optional<CEL> cel;
  std::optional<platform::jsonform::Any> assert_;  // "assert"

  std::optional<nlohmann::json> GetPattern() const;
  void SetPattern(const std::optional<nlohmann::json>& v);
  std::optional<nlohmann::json> GetAnyPattern() const;
  void SetAnyPattern(const std::optional<nlohmann::json>& v);
  // anyPattern as a list of generic values (every number a double); absent gives an empty list.
  // An anyPattern that is not a list is the reader's error.
  Result<std::vector<nlohmann::json>> DeserializeAnyPattern() const;

  bool operator==(const Validation&) const = default;
};

}  // namespace velmora::api::velmora::v1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::ForEachValidation)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::ManifestObjectReference)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::ObjectFieldBinding)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::DryRunOption)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::Manifests)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::CEL)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::Validation)

template <>
struct Codec<::velmora::api::velmora::v1::ForEachValidationWrapper> {
  using Type = ::velmora::api::velmora::v1::ForEachValidationWrapper;
  static bool Read(const nlohmann::json& v, Type& out, ReadFailure& f);
  static bool Read(const nlohmann::ordered_json& v, Type& out, ReadFailure& f);
  static Error Write(std::string& out, const Type& v);
  static bool IsEmpty(const Type&) { return false; }
};
}  // namespace velmora::platform::jsonform
