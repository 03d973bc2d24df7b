/*
 * Maps record members to JSON keys through constexpr JSONFields overloads, each returning a tuple
 * of keys paired with member pointers. The pointer parameter is unnamed and only selects the
 * overload, so no record has to exist. The overloads sit in the namespace of the records, where
 * argument-dependent lookup can find them. Omit marks a key that may be left out, Always one that
 * is written regardless, and Inline a member without a key of its own. The lists only name keys:
 * defaults come from the getters and checks from the Validate methods.
 */
#pragma once

// JSON forms of the records of the group. Include only from sources that read or write them.

#include "api/policies.velmora.io/v1alpha1/exception.h"
#include "api/policies.velmora.io/v1alpha1/mutating.h"
#include "api/policies.velmora.io/v1alpha1/validating.h"
#include "platform/api/admissionregistration/fields.h"
#include "platform/jsonform/jsonform.h"

namespace velmora::api::policies_velmora_io::v1alpha1 {

namespace fields {
using platform::jsonform::Always;
using platform::jsonform::Inline;
using platform::jsonform::Omit;
}  // namespace fields

// ---- common records

template <class Tag>
constexpr auto JSONFields(const Switch<Tag>*) {
  // One template serves all the switch aliases, because the tag only keeps their types apart; a
  // new switch alias needs no overload of its own. The member is an optional bool, so an unset
  // switch stays distinct from an explicit false, which SwitchValue relies on.
  return std::tuple{fields::Omit("enabled", &Switch<Tag>::enabled)};
}

constexpr auto JSONFields(const EvaluationConfiguration*) {
  using R = EvaluationConfiguration;
  using fields::Omit;
  // Used by the validating and image-validating families. The mutating and generating families
  // have evaluation records and lists of their own, so a key added here does not reach them.
  return std::tuple{Omit("mode", &R::mode), Omit("admission", &R::admission),
                    Omit("background", &R::background)};
}

constexpr auto JSONFields(const WebhookConfiguration*) {
  return std::tuple{fields::Omit("timeoutSeconds", &WebhookConfiguration::timeout_seconds)};
}

constexpr auto JSONFields(const PodControllersGenerationConfiguration*) {
  return std::tuple{
      fields::Omit("controllers", &PodControllersGenerationConfiguration::controllers)};
}

constexpr auto JSONFields(const ConditionStatus*) {
  using R = ConditionStatus;
  using fields::Always, fields::Omit;
  // The message is Always, so a status without one still shows the key, while an unset ready may
  // be left out and is read as not ready by IsReady.
  return std::tuple{Omit("ready", &R::ready), Omit("conditions", &R::conditions),
                    Always("message", &R::message)};
}

constexpr auto JSONFields(const Target*) {
  using R = Target;
  using fields::Always, fields::Omit;
  // Only the group may be left out: the core Kubernetes API group has an empty name, so a target
  // for pods has no group to write, while one for deployments has "apps".
  return std::tuple{Omit("group", &R::group), Always("version", &R::version),
                    Always("resource", &R::resource), Always("kind", &R::kind)};
}

template <class Spec>
constexpr auto JSONFields(const PolicyAutogen<Spec>*) {
  using R = PolicyAutogen<Spec>;
  // Spec needs a field list of its own, since it is written as a nested record. Both keys are
  // Always, so an entry keeps its spec key even when the optional holds nothing.
  return std::tuple{fields::Always("targets", &R::targets), fields::Always("spec", &R::spec)};
}

template <class Spec>
constexpr auto JSONFields(const PolicyAutogenStatus<Spec>*) {
  return std::tuple{fields::Omit("configs", &PolicyAutogenStatus<Spec>::configs)};
}

// ---- validating family

constexpr auto JSONFields(const ValidatingPolicyAutogenConfiguration*) {
  using R = ValidatingPolicyAutogenConfiguration;
  using fields::Omit;
  // The second key holds a switch record and not a bare boolean, so turning it on takes
  // {"validatingAdmissionPolicy": {"enabled": true}}.
  return std::tuple{Omit("podControllers", &R::pod_controllers),
                    Omit("validatingAdmissionPolicy", &R::validating_admission_policy)};
}

constexpr auto JSONFields(const ValidatingPolicySpec*) {
  using R = ValidatingPolicySpec;
  using fields::Omit;
  // Several keys differ from their members: autogen_configuration is "autogen",
  // evaluation_configuration is "evaluation" and validation_action is the plural
  // "validationActions". Renaming a member is harmless to stored policies, but changing a string
  // here changes the format they are read with.
  return std::tuple{Omit("matchConstraints", &R::match_constraints),
                    Omit("validations", &R::validations),
                    Omit("failurePolicy", &R::failure_policy),
                    Omit("auditAnnotations", &R::audit_annotations),
                    Omit("matchConditions", &R::match_conditions),
                    Omit("variables", &R::variables),
                    Omit("autogen", &R::autogen_configuration),
                    Omit("validationActions", &R::validation_action),
                    Omit("webhookConfiguration", &R::webhook_configuration),
                    Omit("evaluation", &R::evaluation_configuration)};
}

constexpr auto JSONFields(const ValidatingPolicyStatus*) {
  using R = ValidatingPolicyStatus;
  using fields::Always;
  // All three keys are Always, so a status that nothing has filled in yet still shows its full
  // shape.
  return std::tuple{Always("conditionStatus", &R::condition_status), Always("autogen", &R::autogen),
                    Always("generated", &R::generated)};
}

// ---- image-validating family

constexpr auto JSONFields(const ValidationConfiguration*) {
  using R = ValidationConfiguration;
  using fields::Omit;
  return std::tuple{Omit("mutateDigest", &R::mutate_digest),
                    Omit("verifyDigest", &R::verify_digest), Omit("required", &R::required)};
}

constexpr auto JSONFields(const MatchImageReference*) {
  using R = MatchImageReference;
  using fields::Omit;
  return std::tuple{Omit("glob", &R::glob), Omit("expression", &R::expression)};
}

constexpr auto JSONFields(const Credentials*) {
  using R = Credentials;
  using fields::Omit;
  return std::tuple{Omit("allowInsecureRegistry", &R::allow_insecure_registry),
                    Omit("providers", &R::providers), Omit("secrets", &R::secrets)};
}

constexpr auto JSONFields(const ImageExtractor*) {
  using R = ImageExtractor;
  using fields::Always;
  // Both keys are Always, so an extractor with an empty name or expression shows the gap instead
  // of hiding it.
  return std::tuple{Always("name", &R::name), Always("expression", &R::expression)};
}

constexpr auto JSONFields(const Key*) {
  using R = Key;
  using fields::Omit;
  return std::tuple{Omit("data", &R::data), Omit("kms", &R::kms),
                    Omit("hashAlgorithm", &R::hash_algorithm), Omit("expression", &R::expression)};
}

constexpr auto JSONFields(const Identity*) {
  using R = Identity;
  using fields::Omit;
  return std::tuple{Omit("issuer", &R::issuer), Omit("subject", &R::subject),
                    Omit("issuerRegExp", &R::issuer_reg_exp),
                    Omit("subjectRegExp", &R::subject_reg_exp)};
}

constexpr auto JSONFields(const Keyless*) {
  using R = Keyless;
  // The identities key is written even when the list has no entries, whereas roots may be left
  // out.
  return std::tuple{fields::Always("identities", &R::identities), fields::Omit("roots", &R::roots)};
}

constexpr auto JSONFields(const StringOrExpression*) {
  using R = StringOrExpression;
  using fields::Omit;
  return std::tuple{Omit("value", &R::value), Omit("expression", &R::expression)};
}

constexpr auto JSONFields(const Certificate*) {
  using R = Certificate;
  using fields::Omit;
  return std::tuple{Omit("cert", &R::cert), Omit("certChain", &R::cert_chain)};
}

constexpr auto JSONFields(const LocalObjectReference*) {
  return std::tuple{fields::Omit("name", &LocalObjectReference::name)};
}

constexpr auto JSONFields(const Source*) {
  using R = Source;
  using fields::Omit;
  return std::tuple{Omit("repository", &R::repository),
                    Omit("PullSecrets", &R::signature_pull_secrets),
                    Omit("tagPrefix", &R::tag_prefix)};
}

constexpr auto JSONFields(const CTLog*) {
  using R = CTLog;
  using fields::Omit;
  // The spelling of these keys does not follow one rule: "insecureIgnoreTlog" stands beside
  // "insecureIgnoreSCT" in capitals. They are part of the format, so copy them exactly and do not
  // derive them from the member names.
  return std::tuple{Omit("url", &R::url),
                    Omit("rekorPubKey", &R::rekor_pub_key),
                    Omit("ctLogPubKey", &R::ct_log_pub_key),
                    Omit("tsaCertChain", &R::tsa_cert_chain),
                    Omit("insecureIgnoreTlog", &R::insecure_ignore_tlog),
                    Omit("insecureIgnoreSCT", &R::insecure_ignore_sct)};
}

constexpr auto JSONFields(const TUFRoot*) {
  using R = TUFRoot;
  using fields::Omit;
  return std::tuple{Omit("path", &R::path), Omit("data", &R::data)};
}

constexpr auto JSONFields(const TUF*) {
  using R = TUF;
  // A missing mirror may be dropped, but the root key stays in the output.
  return std::tuple{fields::Always("root", &R::root), fields::Omit("mirror", &R::mirror)};
}

constexpr auto JSONFields(const Cosign*) {
  using R = Cosign;
  using fields::Omit;
  // None of these keys is forced, so this list does not require a key, keyless or certificate
  // entry to be chosen; a record with none of them can still be written.
  return std::tuple{Omit("key", &R::key),
                    Omit("keyless", &R::keyless),
                    Omit("certificate", &R::certificate),
                    Omit("source", &R::source),
                    Omit("ctlog", &R::ctlog),
                    Omit("tuf", &R::tuf),
                    Omit("annotations", &R::annotations)};
}

constexpr auto JSONFields(const Notary*) {
  using R = Notary;
  using fields::Omit;
  return std::tuple{Omit("certs", &R::certs), Omit("tsaCerts", &R::tsa_certs)};
}

constexpr auto JSONFields(const Attestor*) {
  using R = Attestor;
  using fields::Always, fields::Omit;
  // An attestor named a whose cosign key has data k takes the form {"name": "a", "cosign": {"key":
  // {"data": "k"}}}; the unused notary part is left out.
  return std::tuple{Always("name", &R::name), Omit("cosign", &R::cosign),
                    Omit("notary", &R::notary)};
}

constexpr auto JSONFields(const InToto*) {
  return std::tuple{fields::Always("type", &InToto::type)};
}

constexpr auto JSONFields(const Referrer*) {
  return std::tuple{fields::Always("type", &Referrer::type)};
}

constexpr auto JSONFields(const Attestation*) {
  using R = Attestation;
  using fields::Always, fields::Omit;
  // The key is "intoto" in lower case, although the member is in_toto.
  return std::tuple{Always("name", &R::name), Omit("intoto", &R::in_toto),
                    Omit("referrer", &R::referrer)};
}

constexpr auto JSONFields(const ImageValidatingPolicyAutogenConfiguration*) {
  // Has no switch for a generated admission policy, unlike the autogen records of the validating
  // and mutating families.
  return std::tuple{
      fields::Omit("podControllers", &ImageValidatingPolicyAutogenConfiguration::pod_controllers)};
}

constexpr auto JSONFields(const ImageValidatingPolicySpec*) {
  using R = ImageValidatingPolicySpec;
  using fields::Always, fields::Omit;
  // Shares many keys with ValidatingPolicySpec but not their marks: matchConstraints,
  // failurePolicy and validations are Always here and Omit there. Merging the two lists would
  // change how empty fields are written. The image_extractors member is stored under "images", a
  // key that PolicyExceptionSpec uses for a list of strings.
  return std::tuple{Always("matchConstraints", &R::match_constraints),
                    Always("failurePolicy", &R::failure_policy),
                    Omit("auditAnnotations", &R::audit_annotations),
                    Omit("validationActions", &R::validation_action),
                    Omit("matchConditions", &R::match_conditions),
                    Omit("variables", &R::variables),
                    Always("validationConfigurations", &R::validation_configurations),
                    Always("matchImageReferences", &R::match_image_references),
                    Omit("credentials", &R::credentials),
                    Omit("images", &R::image_extractors),
                    Always("attestors", &R::attestors),
                    Always("attestations", &R::attestations),
                    Always("validations", &R::validations),
                    Omit("webhookConfiguration", &R::webhook_configuration),
                    Omit("evaluation", &R::evaluation_configuration),
                    Omit("autogen", &R::autogen_configuration)};
}

constexpr auto JSONFields(const ImageValidatingPolicyStatus*) {
  using R = ImageValidatingPolicyStatus;
  using fields::Always;
  // There is no generated key here, unlike in the validating and mutating statuses.
  return std::tuple{Always("conditionStatus", &R::condition_status),
                    Always("autogen", &R::autogen)};
}

// ---- mutating family

constexpr auto JSONFields(const MutatingPolicyAutogenConfiguration*) {
  using R = MutatingPolicyAutogenConfiguration;
  using fields::Omit;
  return std::tuple{Omit("podControllers", &R::pod_controllers),
                    Omit("mutatingAdmissionPolicy", &R::mutating_admission_policy)};
}

constexpr auto JSONFields(const TargetMatchConstraints*) {
  using R = TargetMatchConstraints;
  // Inline puts the keys of the match resources on the same level as expression, with no object
  // around them. A key named "expression" among the match resources would therefore collide with
  // the one here.
  return std::tuple{fields::Omit("expression", &R::expression),
                    fields::Inline(&R::match_resources)};
}

constexpr auto JSONFields(const MutatingPolicyEvaluationConfiguration*) {
  using R = MutatingPolicyEvaluationConfiguration;
  using fields::Omit;
  // Repeats the three keys of EvaluationConfiguration and adds mutateExisting. The records are
  // separate types, so a change to the shared keys has to be made in both lists.
  return std::tuple{Omit("mode", &R::mode), Omit("admission", &R::admission),
                    Omit("background", &R::background),
                    Omit("mutateExisting", &R::mutate_existing)};
}

constexpr auto JSONFields(const MutatingPolicySpec*) {
  using R = MutatingPolicySpec;
  using fields::Omit;
  // An empty reinvocationPolicy may be left out without losing meaning, because
  // GetReinvocationPolicy reads empty as the never policy.
  return std::tuple{Omit("matchConstraints", &R::match_constraints),
                    Omit("failurePolicy", &R::failure_policy),
                    Omit("matchConditions", &R::match_conditions),
                    Omit("variables", &R::variables),
                    Omit("autogen", &R::autogen_configuration),
                    Omit("targetMatchConstraints", &R::target_match_constraints),
                    Omit("mutations", &R::mutations),
                    Omit("webhookConfiguration", &R::webhook_configuration),
                    Omit("evaluation", &R::evaluation_configuration),
                    Omit("reinvocationPolicy", &R::reinvocation_policy)};
}

constexpr auto JSONFields(const MutatingPolicyStatus*) {
  using R = MutatingPolicyStatus;
  using fields::Always;
  return std::tuple{Always("conditionStatus", &R::condition_status), Always("autogen", &R::autogen),
                    Always("generated", &R::generated)};
}

// ---- generating family

constexpr auto JSONFields(const Generation*) {
  return std::tuple{fields::Omit("expression", &Generation::expression)};
}

constexpr auto JSONFields(const GeneratingPolicyEvaluationConfiguration*) {
  using R = GeneratingPolicyEvaluationConfiguration;
  using fields::Omit;
  // Has neither mode nor background, which is why GeneratingPolicySpec offers no getter for them.
  return std::tuple{Omit("admission", &R::admission),
                    Omit("generateExisting", &R::generate_existing),
                    Omit("synchronize", &R::synchronize),
                    Omit("orphanDownstreamOnPolicyDelete", &R::orphan_downstream_on_policy_delete)};
}

constexpr auto JSONFields(const GeneratingPolicySpec*) {
  using R = GeneratingPolicySpec;
  using fields::Always, fields::Omit;
  // The generation member is stored under "generate", the one key of this spec that is written
  // even when empty.
  return std::tuple{Omit("matchConstraints", &R::match_constraints),
                    Omit("matchConditions", &R::match_conditions),
                    Omit("variables", &R::variables),
                    Omit("evaluation", &R::evaluation_configuration),
                    Omit("webhookConfiguration", &R::webhook_configuration),
                    Always("generate", &R::generation)};
}

constexpr auto JSONFields(const GeneratingPolicyStatus*) {
  return std::tuple{fields::Always("conditionStatus", &GeneratingPolicyStatus::condition_status)};
}

// ---- deleting family

constexpr auto JSONFields(const DeletingPolicySpec*) {
  using R = DeletingPolicySpec;
  using fields::Always, fields::Omit;
  // The conditions are stored under "conditions", not "matchConditions" as in the other families.
  // The schedule is Always, so a policy without one shows an empty value.
  return std::tuple{Omit("matchConstraints", &R::match_constraints),
                    Omit("conditions", &R::conditions), Omit("variables", &R::variables),
                    Always("schedule", &R::schedule),
                    Omit("deletionPropagationPolicy", &R::deletion_propagation_policy)};
}

constexpr auto JSONFields(const DeletingPolicyStatus*) {
  using R = DeletingPolicyStatus;
  using fields::Always;
  // Always keeps the lastExecutionTime key in place even when no execution has been recorded.
  return std::tuple{Always("conditionStatus", &R::condition_status),
                    Always("lastExecutionTime", &R::last_execution_time)};
}

// ---- exceptions

constexpr auto JSONFields(const PolicyRef*) {
  using R = PolicyRef;
  using fields::Always;
  // Both keys are Always, so an empty name or kind, which Validate reports, stays visible in the
  // written reference.
  return std::tuple{Always("name", &R::name), Always("kind", &R::kind)};
}

constexpr auto JSONFields(const PolicyExceptionSpec*) {
  using R = PolicyExceptionSpec;
  using fields::Always, fields::Omit;
  // Only policyRefs is written regardless, and it is also the only list that Validate requires to
  // have entries; the others may be left out.
  return std::tuple{Always("policyRefs", &R::policy_refs),
                    Omit("matchConditions", &R::match_conditions), Omit("images", &R::images),
                    Omit("allowedValues", &R::allowed_values),
                    Omit("reportResult", &R::report_result)};
}

}  // namespace velmora::api::policies_velmora_io::v1alpha1
