#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "api/velmora/v1/conditions.h"
#include "api/velmora/v1/context.h"
#include "api/velmora/v1/failure_action.h"
#include "api/velmora/v1/validation.h"
#include "platform/base/result.h"
#include "platform/jsonform/jsonform.h"

namespace velmora::api::velmora::v1 {

// The signature algorithm names a static-key attestor may give: "", "sha224", "sha256",
// "sha384", "sha512" (case counts).
const std::set<std::string, std::less<>>& SignatureAlgorithms();

// The transparency log.
struct Rekor {
  std::string url;            // always written
  std::string rekor_pub_key;  // "pubkey"
  bool ignore_tlog = false;   // "ignoreTlog"

  bool operator==(const Rekor&) const = default;
};

// The certificate transparency log.
struct CTLog {
  bool ignore_sct = false;     // "ignoreSCT"
  std::string ct_log_pub_key;  // "pubkey"
  std::string tsa_cert_chain;  // "tsaCertChain"

  bool operator==(const CTLog&) const = default;
};

struct SecretReference {
  std::string name;        // always written
  std::string namespace_;  // "namespace", always written

  bool operator==(const SecretReference&) const = default;
};

struct StaticKeyAttestor {
  std::string public_keys;          // "publicKeys"
  std::string signature_algorithm;  // "signatureAlgorithm"
  std::string kms;
  std::optional<SecretReference> secret;
  std::optional<Rekor> rekor;
  std::optional<CTLog> ctlog;

  FieldErrorList Validate(const FieldPath& path) const;

  bool operator==(const StaticKeyAttestor&) const = default;
};

struct CertificateAttestor {
  std::string certificate;        // "cert"
  std::string certificate_chain;  // "certChain"
  std::optional<Rekor> rekor;
  std::optional<CTLog> ctlog;

  FieldErrorList Validate(const FieldPath& path) const;

  bool operator==(const CertificateAttestor&) const = default;
};

struct KeylessAttestor {
  std::optional<Rekor> rekor;
  std::optional<CTLog> ctlog;
  std::string issuer;
  std::string issuer_reg_exp;  // "issuerRegExp"
  std::string subject;
  std::string subject_reg_exp;  // "subjectRegExp"
  std::string roots;
  platform::jsonform::Map<std::string> additional_extensions;  // "additionalExtensions"

  FieldErrorList Validate(const FieldPath& path) const;

  bool operator==(const KeylessAttestor&) const = default;
};

// One attestor: static keys, certificates, keyless, or a nested attestor set (as raw JSON).
struct Attestor {
  std::optional<StaticKeyAttestor> keys;
  std::optional<CertificateAttestor> certificates;
  std::optional<KeylessAttestor> keyless;
  std::optional<platform::jsonform::RawJSON> attestor;
  platform::jsonform::Map<std::string> annotations;
  std::string repository;
  std::string signature_algorithm;  // "signatureAlgorithm"

  FieldErrorList Validate(const FieldPath& path) const;

  bool operator==(const Attestor&) const = default;
};

// Attestors of which `count` (all when absent, 0 or below) must verify.
struct AttestorSet {
  std::optional<int32_t> count;
  platform::jsonform::Slice<Attestor> entries;

  size_t RequiredCount() const;
  FieldErrorList Validate(const FieldPath& path) const;

  bool operator==(const AttestorSet&) const = default;
};

// The nested attestor set of an attestor; "failed to unmarshal attestor set <text>: <cause>".
Result<AttestorSet> AttestorSetUnmarshal(const std::optional<platform::jsonform::RawJSON>& raw);

struct Attestation {
  std::string name;
  std::string predicate_type;                        // "predicateType", always written
  std::string type;                                  // always written
  platform::jsonform::Slice<AttestorSet> attestors;  // always written
  platform::jsonform::Slice<AnyAllConditions> conditions;

  FieldErrorList Validate(const FieldPath& path) const;

  bool operator==(const Attestation&) const = default;
};

// A message and deny conditions checked against an image's verified data.
struct ValidateImageVerification {
  std::string message;
  std::optional<Deny> deny;

  bool operator==(const ValidateImageVerification&) const = default;
};

// "Cosign" (also when empty) or "Notary".
using ImageVerificationType = std::string;

// One entry of a rule's verifyImages, in the single-image or the list form.
struct ImageVerification {
  std::optional<ValidationFailureAction> failure_action;  // "failureAction"
  ImageVerificationType type;
  std::string image;
  platform::jsonform::Slice<std::string> image_references;       // "imageReferences"
  platform::jsonform::Slice<std::string> skip_image_references;  // "skipImageReferences"
  std::string key;
  std::string roots;
  std::string subject;
  std::string issuer;
  platform::jsonform::Map<std::string> additional_extensions;  // "additionalExtensions"
  platform::jsonform::Slice<AttestorSet> attestors;
  platform::jsonform::Slice<Attestation> attestations;
  platform::jsonform::Map<std::string> annotations;
  std::string repository;
  bool cosign_oci11 = false;             // "cosignOCI11"
  bool mutate_digest = false;            // "mutateDigest", always written
  bool verify_digest = false;            // "verifyDigest", always written
  ValidateImageVerification validation;  // "validate", always written
  bool required = false;                 // always written
  std::optional<ImageRegistryCredentials> image_registry_credentials;
  bool use_cache = false;  // "useCache", always written

  // `type`, or "Cosign" when empty.
  std::string GetType() const;
  // The entry in the list form; the entry itself when it has no image, key or issuer.
  ImageVerification Convert() const;
  // `audit`: the failure action that applies is Audit.
  FieldErrorList Validate(bool audit, const FieldPath& path) const;

  bool operator==(const ImageVerification&) const = default;
};

// The checks an entry of either version shares, on the entry in its list form: `entry` is the
// offending value, `own_attestors` the entry's attestors before any conversion.
FieldErrorList ValidateImageVerificationEntry(
    const nlohmann::json& entry, bool audit, bool mutate_digest,
    const platform::jsonform::Slice<std::string>& image_references,
    const platform::jsonform::Slice<Attestation>& attestations,
    const platform::jsonform::Slice<AttestorSet>& attestors, std::string_view type,
    const platform::jsonform::Slice<AttestorSet>& own_attestors, const FieldPath& path);

}  // namespace velmora::api::velmora::v1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::Rekor)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::CTLog)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::SecretReference)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::StaticKeyAttestor)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::CertificateAttestor)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::KeylessAttestor)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::Attestor)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::AttestorSet)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::Attestation)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::ValidateImageVerification)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::ImageVerification)
}  // namespace velmora::platform::jsonform
