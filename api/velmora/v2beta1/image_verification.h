#pragma once

#include <optional>
#include <string>

#include "api/velmora/v1/image_verification.h"
#include "platform/jsonform/jsonform.h"

namespace velmora::api::velmora::v2beta1 {

// An image verification entry of this version: the list form only.
struct ImageVerification {
  std::optional<v1::ValidationFailureAction> failure_action;  // "failureAction"
  v1::ImageVerificationType type;
  platform::jsonform::Slice<std::string> image_references;       // "imageReferences"
  platform::jsonform::Slice<std::string> skip_image_references;  // "skipImageReferences"
  platform::jsonform::Slice<v1::AttestorSet> attestors;
  platform::jsonform::Slice<v1::Attestation> attestations;
  std::string repository;
  bool mutate_digest = false;                // "mutateDigest", always written
  bool verify_digest = false;                // "verifyDigest", always written
  v1::ValidateImageVerification validation;  // "validate", always written
  bool required = false;                     // always written
  std::optional<v1::ImageRegistryCredentials> image_registry_credentials;
  bool use_cache = false;  // "useCache", always written

  std::string GetType() const { return type.empty() ? "Cosign" : type; }
  v1::FieldErrorList Validate(bool audit, const v1::FieldPath& path) const;

  bool operator==(const ImageVerification&) const = default;
};

}  // namespace velmora::api::velmora::v2beta1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2beta1::ImageVerification)
}  // namespace velmora::platform::jsonform
