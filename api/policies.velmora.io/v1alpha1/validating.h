/*
 * Data records that the policy kinds embed as their spec and status; apart from a few accessors
 * they hold no behaviour. The two policy specs are the roots: the smaller records hang off them as
 * optionals, slices or plain members, and the matching status carries conditions and autogen
 * results. A quoted trailing comment gives a field's JSON name where it differs from the member
 * name. Optionals keep "not given" apart from a default value, while plain strings and bools do
 * not. Equality is memberwise throughout, so it reaches down into the nested records.
 */
#pragma once

// Specs and statuses of the validating and image-validating families, with the records only the
// image-validating family uses.

#include <optional>
#include <string>
#include <vector>

#include "api/policies.velmora.io/v1alpha1/common.h"
#include "platform/jsonform/jsonform.h"

namespace velmora::api::policies_velmora_io::v1alpha1 {

// Absence and emptiness differ at both levels: a spec without this record is unequal to one that
// holds it with both members unset.
struct ValidatingPolicyAutogenConfiguration {
  std::optional<PodControllersGenerationConfiguration> pod_controllers;  // "podControllers"
  std::optional<VapGenerationConfiguration>
      validating_admission_policy;  // "validatingAdmissionPolicy"

  // Defaulted, so a field added later takes part in the comparison by itself. The new field's type
  // needs its own equality, or this operator becomes deleted.
  bool operator==(const ValidatingPolicyAutogenConfiguration&) const = default;
};

// The v1beta1 base templates read match_constraints, match_conditions, variables, failure_policy
// and webhook_configuration by name and call BackgroundEnabled(). Renaming one of them breaks
// those templates, not just this record.
struct ValidatingPolicySpec {
  std::optional<admissionregistration::MatchResources> match_constraints;  // "matchConstraints"
  Slice<admissionregistration::Validation> validations;
  // Left unset, this is reported as "Fail" by AdmissionBase::GetFailurePolicy, unless its caller
  // forces "Ignore".
  std::optional<admissionregistration::FailurePolicyType> failure_policy;  // "failurePolicy"
  Slice<admissionregistration::AuditAnnotation> audit_annotations;         // "auditAnnotations"
  Slice<admissionregistration::MatchCondition> match_conditions;           // "matchConditions"
  Slice<admissionregistration::Variable> variables;
  std::optional<ValidatingPolicyAutogenConfiguration> autogen_configuration;  // "autogen"
  // Holds just what was written and may be empty. Code that needs the effective actions should
  // call ValidationActions(), which supplies the default without changing this field.
  Slice<admissionregistration::ValidationAction> validation_action;           // "validationActions"
  // There are two levels of absence here: the record may be missing, or present without a
  // time-out. GetTimeoutSeconds answers both with an empty optional.
  std::optional<WebhookConfiguration> webhook_configuration;        // "webhookConfiguration"
  // A policy without this record still counts as enabled for background work; setting
  // background.enabled to false inside it turns that off.
  std::optional<EvaluationConfiguration> evaluation_configuration;  // "evaluation"

  bool AdmissionEnabled() const;
  bool BackgroundEnabled() const;
  std::string EvaluationMode() const;
  bool GenerateValidatingAdmissionPolicyEnabled() const;
  // The actions, or a new list holding "Deny" when none are given.
  std::vector<admissionregistration::ValidationAction> ValidationActions() const;

  bool operator==(const ValidatingPolicySpec&) const = default;
};

using ValidatingPolicyAutogen = PolicyAutogen<ValidatingPolicySpec>;
using ValidatingPolicyAutogenStatus = PolicyAutogenStatus<ValidatingPolicySpec>;

// The members start out empty or false, so a new policy has a usable status before anything has
// been recorded in it.
struct ValidatingPolicyStatus {
  ConditionStatus condition_status;  // "conditionStatus"
  ValidatingPolicyAutogenStatus autogen;
  bool generated = false;

  // Hands out the member itself, so changes made through the reference land in this status. The
  // reference must not outlive the record.
  ConditionStatus& GetConditionStatus() { return condition_status; }
  const ConditionStatus& GetConditionStatus() const { return condition_status; }

  bool operator==(const ValidatingPolicyStatus&) const = default;
};

// ---- image-validating family

struct ValidationConfiguration {
  // Each of these switches has three states: unset, false and true. A plain bool would merge the
  // first two, and a reader could no longer tell an explicit false from silence.
  std::optional<bool> mutate_digest;  // "mutateDigest"
  std::optional<bool> verify_digest;  // "verifyDigest"
  std::optional<bool> required;

  bool operator==(const ValidationConfiguration&) const = default;
};

// Both strings can be filled or empty at once; the record does not enforce a choice between them.
struct MatchImageReference {
  std::string glob;
  std::string expression;

  bool operator==(const MatchImageReference&) const = default;
};

// Names a registry credential provider; the records do not restrict the names.
using CredentialsProvidersType = std::string;

// Here the switch is a plain bool, so leaving it out and writing false give equal records.
struct Credentials {
  bool allow_insecure_registry = false;  // "allowInsecureRegistry"
  Slice<CredentialsProvidersType> providers;
  Slice<std::string> secrets;

  bool operator==(const Credentials&) const = default;
};

struct ImageExtractor {
  std::string name;
  std::string expression;

  bool operator==(const ImageExtractor&) const = default;
};

// The members are plain strings, so a key that omits one compares equal to a key that gives it as
// empty text.
struct Key {
  std::string data;
  std::string kms;
  std::string hash_algorithm;  // "hashAlgorithm"
  std::string expression;

  bool operator==(const Key&) const = default;
};

struct Identity {
  std::string issuer;
  std::string subject;
  std::string issuer_reg_exp;   // "issuerRegExp"
  std::string subject_reg_exp;  // "subjectRegExp"

  bool operator==(const Identity&) const = default;
};

struct Keyless {
  Slice<Identity> identities;
  std::string roots;

  bool operator==(const Keyless&) const = default;
};

// Carries a literal and an expression side by side with no tag saying which applies, so a reader
// has to look at both. Certificate and Notary wrap it in an optional to express that the whole
// value is absent.
struct StringOrExpression {
  std::string value;
  std::string expression;

  bool operator==(const StringOrExpression&) const = default;
};

struct Certificate {
  std::optional<StringOrExpression> cert;
  std::optional<StringOrExpression> cert_chain;  // "certChain"

  bool operator==(const Certificate&) const = default;
};

// The cluster's reference to an object by name in the same namespace.
struct LocalObjectReference {
  std::string name;

  bool operator==(const LocalObjectReference&) const = default;
};

struct Source {
  std::string repository;
  // The JSON name drops the first word of the member name and begins with a capital, unlike its
  // neighbours. Existing documents depend on that exact spelling.
  Slice<LocalObjectReference> signature_pull_secrets;  // "PullSecrets"
  std::string tag_prefix;                              // "tagPrefix"

  bool operator==(const Source&) const = default;
};

// Both insecure flags start false, so a record that leaves them out does not ask for either
// exemption.
struct CTLog {
  std::string url;
  std::string rekor_pub_key;          // "rekorPubKey"
  std::string ct_log_pub_key;         // "ctLogPubKey"
  std::string tsa_cert_chain;         // "tsaCertChain"
  bool insecure_ignore_tlog = false;  // "insecureIgnoreTlog"
  bool insecure_ignore_sct = false;   // "insecureIgnoreSCT"

  bool operator==(const CTLog&) const = default;
};

struct TUFRoot {
  std::string path;
  std::string data;

  bool operator==(const TUFRoot&) const = default;
};

struct TUF {
  TUFRoot root;
  std::string mirror;

  bool operator==(const TUF&) const = default;
};

// The optional members are independent of each other. Setting key does not clear keyless or
// certificate, so code that expects one of them must check for the others itself.
struct Cosign {
  std::optional<Key> key;
  std::optional<Keyless> keyless;
  std::optional<Certificate> certificate;
  std::optional<Source> source;
  std::optional<CTLog> ctlog;
  std::optional<TUF> tuf;
  Map<std::string> annotations;

  bool operator==(const Cosign&) const = default;
};

struct Notary {
  std::optional<StringOrExpression> certs;
  std::optional<StringOrExpression> tsa_certs;  // "tsaCerts"

  bool operator==(const Notary&) const = default;
};

// The name serves as the key, and the kind is read from which optional is filled. Since cosign and
// notary are tested separately, an attestor can answer true to both questions or to neither.
struct Attestor {
  std::string name;
  std::optional<Cosign> cosign;
  std::optional<Notary> notary;

  // Returns a reference to avoid a copy; it follows later changes to name and ends with the
  // record.
  const std::string& GetKey() const { return name; }
  bool IsCosign() const { return cosign.has_value(); }
  bool IsNotary() const { return notary.has_value(); }

  bool operator==(const Attestor&) const = default;
};

struct InToto {
  std::string type;

  bool operator==(const InToto&) const = default;
};

struct Referrer {
  std::string type;

  bool operator==(const Referrer&) const = default;
};

// Keyed and classified like Attestor: each question looks at its own optional, so neither answer
// implies anything about the other.
struct Attestation {
  std::string name;
  std::optional<InToto> in_toto;  // "intoto"
  std::optional<Referrer> referrer;

  const std::string& GetKey() const { return name; }
  bool IsInToto() const { return in_toto.has_value(); }
  bool IsReferrer() const { return referrer.has_value(); }

  bool operator==(const Attestation&) const = default;
};

// A separate type from the validating family's, because it offers no setting for generating a
// validating admission policy.
struct ImageValidatingPolicyAutogenConfiguration {
  std::optional<PodControllersGenerationConfiguration> pod_controllers;  // "podControllers"

  bool operator==(const ImageValidatingPolicyAutogenConfiguration&) const = default;
};

// Members shared with ValidatingPolicySpec keep the same names, which lets one AdmissionBase
// template serve both families.
struct ImageValidatingPolicySpec {
  std::optional<admissionregistration::MatchResources> match_constraints;  // "matchConstraints"
  std::optional<admissionregistration::FailurePolicyType> failure_policy;  // "failurePolicy"
  Slice<admissionregistration::AuditAnnotation> audit_annotations;         // "auditAnnotations"
  Slice<admissionregistration::ValidationAction> validation_action;        // "validationActions"
  Slice<admissionregistration::MatchCondition> match_conditions;           // "matchConditions"
  Slice<admissionregistration::Variable> variables;
  // Held by value, unlike the optional records around it, so an omitted object and an empty one
  // are indistinguishable; the detail is in its three optional switches.
  ValidationConfiguration validation_configurations;  // "validationConfigurations"
  Slice<MatchImageReference> match_image_references;  // "matchImageReferences"
  std::optional<Credentials> credentials;
  Slice<ImageExtractor> image_extractors;  // "images"
  Slice<Attestor> attestors;
  Slice<Attestation> attestations;
  Slice<admissionregistration::Validation> validations;
  std::optional<WebhookConfiguration> webhook_configuration;        // "webhookConfiguration"
  std::optional<EvaluationConfiguration> evaluation_configuration;  // "evaluation"
  std::optional<ImageValidatingPolicyAutogenConfiguration> autogen_configuration;  // "autogen"

  bool AdmissionEnabled() const;
  bool BackgroundEnabled() const;
  std::string EvaluationMode() const;
  std::vector<admissionregistration::ValidationAction> ValidationActions() const;

  bool operator==(const ImageValidatingPolicySpec&) const = default;
};

using ImageValidatingPolicyAutogen = PolicyAutogen<ImageValidatingPolicySpec>;
using ImageValidatingPolicyAutogenStatus = PolicyAutogenStatus<ImageValidatingPolicySpec>;

// Has neither the generated flag nor the condition accessors of ValidatingPolicyStatus, so
// condition_status is reached directly.
struct ImageValidatingPolicyStatus {
  ConditionStatus condition_status;  // "conditionStatus"
  ImageValidatingPolicyAutogenStatus autogen;

  bool operator==(const ImageValidatingPolicyStatus&) const = default;
};

}  // namespace velmora::api::policies_velmora_io::v1alpha1

namespace velmora::platform::jsonform {
// These lines sit in the jsonform namespace, so the types are named in full from the global scope.
// The root records are listed; the records nested in them are not.
VELMORA_JSONFORM_DECLARE(::velmora::api::policies_velmora_io::v1alpha1::ValidatingPolicySpec)
VELMORA_JSONFORM_DECLARE(::velmora::api::policies_velmora_io::v1alpha1::ValidatingPolicyStatus)
VELMORA_JSONFORM_DECLARE(::velmora::api::policies_velmora_io::v1alpha1::ImageValidatingPolicySpec)
VELMORA_JSONFORM_DECLARE(::velmora::api::policies_velmora_io::v1alpha1::ImageValidatingPolicyStatus)
}  // namespace velmora::platform::jsonform
