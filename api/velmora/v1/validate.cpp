/*
 * Maps the validation types to and from JSON and gives access to the patterns they keep in raw
 * form. The field tables drive the generated codecs at the end, while the list wrapper bypasses
 * them and sends both its own methods and its codec through one shared helper. Patterns stay raw
 * in the members and are converted at each get or set, so parsing a policy does not depend on
 * their shape; DeserializeAnyPattern is where a list is demanded.
 */
#include "api/velmora/v1/validate.h"

#include "api/velmora/v1/list_wrapper.h"

namespace velmora::api::velmora::v1 {

using platform::jsonform::Always, platform::jsonform::Omit;

// Some JSON names differ from the members: "preconditions" fills any_all_conditions, and the two
// pattern keys fill the raw members that the getters below convert. The "foreach" entry nests this
// same type through its wrapper, so loops can contain loops.
constexpr auto JSONFields(const ForEachValidation*) {
  using R = ForEachValidation;
  return std::tuple{Omit("list", &R::list),           Omit("elementScope", &R::element_scope),
                    Omit("context", &R::context),     Omit("preconditions", &R::any_all_conditions),
                    Omit("pattern", &R::raw_pattern), Omit("anyPattern", &R::raw_any_pattern),
                    Omit("deny", &R::deny),           Omit("foreach", &R::for_each_validation)};
}

// The member is namespace_ because namespace is a C++ keyword; the JSON key has no underscore.
constexpr auto JSONFields(const ManifestObjectReference*) {
  using R = ManifestObjectReference;
  return std::tuple{Omit("group", &R::group), Omit("version", &R::version), Omit("kind", &R::kind),
                    Omit("name", &R::name), Omit("namespace", &R::namespace_)};
}

constexpr auto JSONFields(const ObjectFieldBinding*) {
  using R = ObjectFieldBinding;
  return std::tuple{Omit("fields", &R::fields), Omit("objects", &R::objects)};
}

constexpr auto JSONFields(const DryRunOption*) {
  using R = DryRunOption;
  return std::tuple{Omit("enable", &R::enable), Omit("namespace", &R::namespace_)};
}

constexpr auto JSONFields(const Manifests*) {
  using R = Manifests;
  // dryRun is the one entry that is written even when it holds nothing, so switching it to Omit
  // would change the output of a default value.
  return std::tuple{Omit("attestors", &R::attestors),
                    Omit("annotationDomain", &R::annotation_domain),
                    Omit("ignoreFields", &R::ignore_fields), Always("dryRun", &R::dry_run_option),
                    Omit("repository", &R::repository)};
}

constexpr auto JSONFields(const CEL*) {
  using R = CEL;
  return std::tuple{Omit("generate", &R::generate),
                    Omit("expressions", &R::expressions),
                    Omit("paramKind", &R::param_kind),
                    Omit("paramRef", &R::param_ref),
                    Omit("auditAnnotations", &R::audit_annotations),
                    Omit("variables", &R::variables)};
}

// The raw pattern members mirror those of ForEachValidation, and the accessors for them below come
// in the same pairs.
constexpr auto JSONFields(const Validation*) {
  using R = Validation;
  return std::tuple{Omit("failureAction", &R::failure_action),
                    Omit("failureActionOverrides", &R::failure_action_overrides),
                    Omit("allowExistingViolations", &R::allow_existing_violations),
                    Omit("message", &R::message),
                    Omit("manifests", &R::manifests),
                    Omit("foreach", &R::for_each_validation),
                    Omit("pattern", &R::raw_pattern),
                    Omit("anyPattern", &R::raw_any_pattern),
                    Omit("deny", &R::deny),
                    Omit("podSecurity", &R::pod_security),
                    Omit("cel", &R::cel),
                    Omit("assert", &R::assert_)};
}

using WrapperCodec = internal::BareListCodec<ForEachValidationWrapper>;

// Uses the same helper as the codec specialization at the end, so a wrapper gives the same JSON
// whether it is marshalled by itself or as a field.
Result<std::string> ForEachValidationWrapper::MarshalJSON() const {
  return WrapperCodec::Marshal(*this);
}
Error ForEachValidationWrapper::UnmarshalJSON(std::string_view text) {
  return WrapperCodec::Unmarshal(*this, text);
}

// Returns a separate vector, so adding or removing entries in it leaves the member unchanged. A
// missing block and an empty one look the same to the caller.
std::vector<ForEachValidation> ForEachValidation::GetForEachValidation() const {
  if (!for_each_validation) {
    return {};
  }
  return for_each_validation->items.items();
}

// Converts afresh on each call. Editing the returned value has no effect on the stored pattern
// until it is passed to SetPattern, and a caller that needs it repeatedly should keep the result.
std::optional<nlohmann::json> ForEachValidation::GetPattern() const {
  return platform::jsonform::FromJSON(raw_pattern);
}
// Replaces the stored pattern as a whole; nothing is merged, and raw_any_pattern is left as it
// was.
void ForEachValidation::SetPattern(const std::optional<nlohmann::json>& v) {
  raw_pattern = platform::jsonform::ToJSON(v);
}
std::optional<nlohmann::json> ForEachValidation::GetAnyPattern() const {
  return platform::jsonform::FromJSON(raw_any_pattern);
}
void ForEachValidation::SetAnyPattern(const std::optional<nlohmann::json>& v) {
  raw_any_pattern = platform::jsonform::ToJSON(v);
}

// Same contract as the accessors of ForEachValidation, but on this type's own members: a pattern
// set here does not reach the nested loops.
std::optional<nlohmann::json> Validation::GetPattern() const {
  return platform::jsonform::FromJSON(raw_pattern);
}
void Validation::SetPattern(const std::optional<nlohmann::json>& v) {
  raw_pattern = platform::jsonform::ToJSON(v);
}
std::optional<nlohmann::json> Validation::GetAnyPattern() const {
  return platform::jsonform::FromJSON(raw_any_pattern);
}
void Validation::SetAnyPattern(const std::optional<nlohmann::json>& v) {
  raw_any_pattern = platform::jsonform::ToJSON(v);
}

// Has three outcomes: no pattern gives an empty list and success, a value that is not a list gives
// an error, and a list gives its converted entries. An empty list and an absent one are therefore
// indistinguishable.
Result<std::vector<nlohmann::json>> Validation::DeserializeAnyPattern() const {
  std::optional<nlohmann::json> value = GetAnyPattern();
  // Must precede the is_array test, which dereferences the optional.
  if (!value) {
    return std::vector<nlohmann::json>{};
  }
  // Each entry as a value holder reads it: every number a double.
  if (!value->is_array()) {
    return Fail(Error("json: expected a list"));
  }
  std::vector<nlohmann::json> out;
  out.reserve(value->size());
  for (const nlohmann::json& item : *value) {
    // Changes the number type, not the structure: an entry 1 comes out as 1.0. Compare the results
    // with doubles, and do not expect large integers to keep all their digits.
    out.push_back(platform::jsonform::ToGeneric(item, platform::jsonform::Numbers::kDoubles));
  }
  return out;
}

}  // namespace velmora::api::velmora::v1

namespace velmora::platform::jsonform {
// The field tables have deduced return types, so they must be defined before any code that calls
// them; keep these lines below them. The wrapper is not listed because its codec is written by
// hand underneath.
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::ForEachValidation)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::ManifestObjectReference)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::ObjectFieldBinding)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::DryRunOption)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::Manifests)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::CEL)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::Validation)

bool Codec<::velmora::api::velmora::v1::ForEachValidationWrapper>::Read(const nlohmann::json& v,
                                                                        Type& out, ReadFailure& f) {
  // This overload takes nlohmann::json, which sorts object keys, and the next takes ordered_json,
  // which keeps their input order. Both forward to the same helper, so a change in reading rules
  // belongs there and not in one of the two.
  return ::velmora::api::velmora::v1::WrapperCodec::Read(v, out, f);
}
bool Codec<::velmora::api::velmora::v1::ForEachValidationWrapper>::Read(
    const nlohmann::ordered_json& v, Type& out, ReadFailure& f) {
  return ::velmora::api::velmora::v1::WrapperCodec::Read(v, out, f);
}
Error Codec<::velmora::api::velmora::v1::ForEachValidationWrapper>::Write(std::string& out,
                                                                          const Type& v) {
  return ::velmora::api::velmora::v1::WrapperCodec::Write(out, v);
}
}  // namespace velmora::platform::jsonform
