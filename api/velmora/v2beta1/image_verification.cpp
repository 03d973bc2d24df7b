/*
 * Lists the JSON keys of an image verification entry and passes its validation on to the check in
 * v1. Validate reports whatever that check returns, with no rules added here.
 */
#include "api/velmora/v2beta1/image_verification.h"

namespace velmora::api::velmora::v2beta1 {

using platform::jsonform::Always, platform::jsonform::Omit;

// The order here is the order of the keys in the output. The flags marked Always are written even
// when false, and an empty "validate" appears as {}.
constexpr auto JSONFields(const ImageVerification*) {
  using R = ImageVerification;
  return std::tuple{Omit("failureAction", &R::failure_action),
                    Omit("type", &R::type),
                    Omit("imageReferences", &R::image_references),
                    Omit("skipImageReferences", &R::skip_image_references),
                    Omit("attestors", &R::attestors),
                    Omit("attestations", &R::attestations),
                    Omit("repository", &R::repository),
                    Always("mutateDigest", &R::mutate_digest),
                    Always("verifyDigest", &R::verify_digest),
                    Always("validate", &R::validation),
                    Always("required", &R::required),
                    Omit("imageRegistryCredentials", &R::image_registry_credentials),
                    Always("useCache", &R::use_cache)};
}

v1::FieldErrorList ImageVerification::Validate(bool audit, const v1::FieldPath& path) const {
  // The type goes in as stored, not through GetType, so an unset type arrives empty rather than as
  // "Cosign".
  return v1::ValidateImageVerificationEntry(v1::FieldValue(*this), audit, mutate_digest,
                                            image_references, attestations, attestors, type,
                                            attestors, path);
}

}  // namespace velmora::api::velmora::v2beta1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2beta1::ImageVerification)
}  // namespace velmora::platform::jsonform
