#pragma once

#include <optional>
#include <type_traits>

namespace velmora::api::velmora::v1 {

// The queries a rule of either version answers from its blocks (members `mutation`,
// `validation`, `generation` and `verify_images` of D). A block counts when it is present and
// differs from the same block with every field unset.
template <class D>
struct RuleQueries {
  bool HasMutate() const { return NonEmpty(Self().mutation); }
  bool HasMutateStandard() const { return HasMutate() && Self().mutation->targets.is_nil(); }
  bool HasMutateExisting() const {
    return Self().mutation.has_value() && !Self().mutation->targets.is_nil();
  }
  bool HasValidate() const { return NonEmpty(Self().validation); }
  bool HasGenerate() const { return NonEmpty(Self().generation); }
  bool HasVerifyImages() const {
    for (const auto& entry : Self().verify_images) {
      if (!(entry == std::remove_cvref_t<decltype(entry)>{})) {
        return true;
      }
    }
    return false;
  }
  // Only the verifyDigest and required switches of each entry count.
  bool HasVerifyImageChecks() const {
    for (const auto& entry : Self().verify_images) {
      if (entry.verify_digest || entry.required) {
        return true;
      }
    }
    return false;
  }
  bool HasVerifyManifests() const {
    const auto& v = Self().validation;
    return v && v->manifests && !v->manifests->attestors.empty();
  }
  bool HasValidatePodSecurity() const {
    const auto& v = Self().validation;
    return v && NonEmpty(v->pod_security);
  }
  bool HasValidateCEL() const {
    const auto& v = Self().validation;
    return v && NonEmpty(v->cel);
  }

  bool operator==(const RuleQueries&) const = default;

 private:
  template <class T>
  static bool NonEmpty(const std::optional<T>& block) {
    return block.has_value() && !(*block == T{});
  }
  const D& Self() const { return static_cast<const D&>(*this); }
};

}  // namespace velmora::api::velmora::v1
