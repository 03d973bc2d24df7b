/*
 * Maps the JSON-policy records to their JSON form and registers their kinds in a Scheme. The
 * JSONFields overloads return tuples of field descriptors, and the order of a tuple is the order
 * in which the keys are written. AddToScheme and Install both go through the one builder of
 * GetSchemeBuilder, which runs addKnownTypes on the scheme it is given.
 */
#include "velmora-json/pkg/apis/policy/v1alpha1/types.h"

namespace velmora::velmora_json::pkg::apis::policy::v1alpha1 {

// The parameter is never read; its type alone selects the overload. Always keeps a key whose value
// is empty, so an unset variable is written as null.
constexpr auto JSONFields(const ContextEntry*) {
  using platform::jsonform::Always;
  return std::tuple{Always("name", &ContextEntry::name),
                    Always("variable", &ContextEntry::variable)};
}

constexpr auto JSONFields(const Feedback*) {
  using platform::jsonform::Always;
  return std::tuple{Always("name", &Feedback::name), Always("value", &Feedback::value)};
}

constexpr auto JSONFields(const Match*) {
  using platform::jsonform::Omit;
  return std::tuple{Omit("any", &Match::any), Omit("all", &Match::all)};
}

// An empty message drops its key, while check is written even when it holds nothing.
constexpr auto JSONFields(const Assertion*) {
  using platform::jsonform::Always, platform::jsonform::Omit;
  return std::tuple{Omit("message", &Assertion::message), Always("check", &Assertion::check)};
}

constexpr auto JSONFields(const Assert*) {
  using platform::jsonform::Omit;
  return std::tuple{Omit("any", &Assert::any), Omit("all", &Assert::all)};
}

constexpr auto JSONFields(const ValidatingRule*) {
  using R = ValidatingRule;
  using platform::jsonform::Always, platform::jsonform::Omit;
  // A rule with only its name set to r is written as {"name":"r","assert":null}: the Omit keys
  // vanish, the unset assert_ does not.
  return std::tuple{Always("name", &R::name),           Omit("context", &R::context),
                    Omit("match", &R::match),           Omit("exclude", &R::exclude),
                    Omit("identifier", &R::identifier), Omit("feedback", &R::feedback),
                    Always("assert", &R::assert_)};
}

constexpr auto JSONFields(const ValidatingPolicySpec*) {
  return std::tuple{platform::jsonform::Always("rules", &ValidatingPolicySpec::rules)};
}

constexpr auto JSONFields(const ValidatingPolicy*) {
  using R = ValidatingPolicy;
  using platform::jsonform::Always;
  // Inline gives type_meta no key of its own, so apiVersion and kind stand beside metadata and
  // spec.
  return std::tuple{platform::jsonform::Inline(&R::type_meta), Always("metadata", &R::metadata),
                    Always("spec", &R::spec)};
}

namespace {

using platform::apimachinery::GroupVersion;
using platform::apimachinery::Scheme;

Error addKnownTypes(Scheme& scheme) {
  const GroupVersion gv{std::string(SchemeGroupVersion::kGroup),
                        std::string(SchemeGroupVersion::kVersion)};
  // The order of these calls shows in KnownKinds: the two policy kinds come before the common
  // ones.
  scheme.AddKnownType<ValidatingPolicy>(gv, "ValidatingPolicy");
  scheme.AddKnownType<ValidatingPolicyList>(gv, "ValidatingPolicyList");
  platform::apimachinery::AddToGroupVersion(scheme, gv);
  return {};
}

}  // namespace

const platform::apimachinery::SchemeBuilder& GetSchemeBuilder() {
  // Built on the first call and shared by later ones.
  static const platform::apimachinery::SchemeBuilder builder({addKnownTypes});
  return builder;
}

Error AddToScheme(Scheme& scheme) { return GetSchemeBuilder().AddToScheme(scheme); }
Error Install(Scheme& scheme) { return GetSchemeBuilder().AddToScheme(scheme); }

}  // namespace velmora::velmora_json::pkg::apis::policy::v1alpha1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DEFINE(::velmora::velmora_json::pkg::apis::policy::v1alpha1::ValidatingRule)
VELMORA_JSONFORM_DEFINE(::velmora::velmora_json::pkg::apis::policy::v1alpha1::ValidatingPolicy)
VELMORA_JSONFORM_DEFINE(::velmora::velmora_json::pkg::apis::policy::v1alpha1::ValidatingPolicyList)
}  // namespace velmora::platform::jsonform
