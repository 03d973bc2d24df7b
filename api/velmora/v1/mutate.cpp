/*
 * Gives mutate blocks their JSON form and their access to the strategic merge patch. Mutation and
 * ForEachMutation are mapped by field tables, while the wrapper around nested foreach entries is
 * read and written as a bare list through BareListCodec. The Codec specialisation and the
 * wrapper's own JSON methods both go through that helper, so the two routes share one format.
 */
#include "api/velmora/v1/mutate.h"

#include "api/velmora/v1/list_wrapper.h"

namespace velmora::api::velmora::v1 {

using platform::jsonform::Omit;

// Some keys differ from their members: `preconditions` fills any_all_conditions and
// `patchStrategicMerge` fills raw_patch_strategic_merge. The nested `foreach` is an optional
// wrapper here, but a plain list in Mutation.
constexpr auto JSONFields(const ForEachMutation*) {
  using R = ForEachMutation;
  return std::tuple{Omit("list", &R::list),
                    Omit("order", &R::order),
                    Omit("context", &R::context),
                    Omit("preconditions", &R::any_all_conditions),
                    Omit("patchStrategicMerge", &R::raw_patch_strategic_merge),
                    Omit("patchesJson6902", &R::patches_json6902),
                    Omit("foreach", &R::for_each_mutation)};
}

constexpr auto JSONFields(const Mutation*) {
  using R = Mutation;
  return std::tuple{
      Omit("mutateExistingOnPolicyUpdate", &R::mutate_existing_on_policy_update),
      Omit("targets", &R::targets), Omit("patchStrategicMerge", &R::raw_patch_strategic_merge),
      Omit("patchesJson6902", &R::patches_json6902), Omit("foreach", &R::for_each_mutation)};
}

using MutationWrapperCodec = internal::BareListCodec<ForEachMutationWrapper>;

Result<std::string> ForEachMutationWrapper::MarshalJSON() const {
  return MutationWrapperCodec::Marshal(*this);
}
// The text `null` succeeds and leaves an empty list, since decoding is skipped and a fresh wrapper
// is assigned.
Error ForEachMutationWrapper::UnmarshalJSON(std::string_view text) {
  return MutationWrapperCodec::Unmarshal(*this, text);
}

std::vector<ForEachMutation> ForEachMutation::GetForEachMutation() const {
  if (!for_each_mutation) {
    return {};
  }
  // The first `items` is the wrapper's field, the second the accessor of the Slice. The result is
  // a copy, so changing it leaves this entry untouched.
  return for_each_mutation->items.items();
}

std::optional<nlohmann::json> ForEachMutation::GetPatchStrategicMerge() const {
  if (!raw_patch_strategic_merge) {
    return std::nullopt;
  }
  return raw_patch_strategic_merge->value;
}

// Only an empty optional removes the holder; an optional that holds a JSON null is stored as a
// value. The argument is taken by value so that it can be moved into place.
void ForEachMutation::SetPatchStrategicMerge(std::optional<nlohmann::json> v) {
  if (!v) {
    raw_patch_strategic_merge.reset();
    return;
  }
  raw_patch_strategic_merge = platform::jsonform::Any{std::move(*v)};
}

// Mutation keeps its patch as RawJSON, not as Any, so both accessors convert through the jsonform
// helpers instead of reaching for a value member.
std::optional<nlohmann::json> Mutation::GetPatchStrategicMerge() const {
  return platform::jsonform::FromJSON(raw_patch_strategic_merge);
}
void Mutation::SetPatchStrategicMerge(const std::optional<nlohmann::json>& v) {
  raw_patch_strategic_merge = platform::jsonform::ToJSON(v);
}

}  // namespace velmora::api::velmora::v1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::ForEachMutation)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::Mutation)

bool Codec<::velmora::api::velmora::v1::ForEachMutationWrapper>::Read(const nlohmann::json& v,
                                                                      Type& out, ReadFailure& f) {
  // The wrapper has no field table because its form is not an object. This overload and the
  // ordered_json one run the same template, and defining them here keeps list_wrapper.h out of
  // mutate.h.
  return ::velmora::api::velmora::v1::MutationWrapperCodec::Read(v, out, f);
}
bool Codec<::velmora::api::velmora::v1::ForEachMutationWrapper>::Read(
    const nlohmann::ordered_json& v, Type& out, ReadFailure& f) {
  return ::velmora::api::velmora::v1::MutationWrapperCodec::Read(v, out, f);
}
Error Codec<::velmora::api::velmora::v1::ForEachMutationWrapper>::Write(std::string& out,
                                                                        const Type& v) {
  return ::velmora::api::velmora::v1::MutationWrapperCodec::Write(out, v);
}
}  // namespace velmora::platform::jsonform
