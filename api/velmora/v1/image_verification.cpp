/*
 * Gives the image verification types their JSON form, checks them, and rewrites an entry from the
 * single-image form to the list form. The JSONFields tables tie JSON names to members, and the
 * macro lines at the end use them by type. Validation starts at the whole entry, which is
 * converted first, then goes down through attestations and attestor sets to single attestors. Each
 * level extends the field path and appends to one error list instead of stopping at the first
 * problem. A nested attestor set is held as raw JSON and parsed when its attestor is validated,
 * which makes the descent recursive.
 */
#include "api/velmora/v1/image_verification.h"

#include <fmt/core.h>

namespace velmora::api::velmora::v1 {

using platform::apimachinery::FieldInvalid;
using platform::jsonform::Always, platform::jsonform::Omit;

// The pointer parameter has no name and is not read: it lets overload resolution pick the table
// for a type. The tuple's order is the order of the fields in the written JSON, so moving an item
// changes the output text. Always writes a field even when it holds its default, while Omit leaves
// it out then.
constexpr auto JSONFields(const Rekor*) {
  using R = Rekor;
  return std::tuple{Always("url", &R::url), Omit("pubkey", &R::rekor_pub_key),
                    Omit("ignoreTlog", &R::ignore_tlog)};
}

constexpr auto JSONFields(const CTLog*) {
  using R = CTLog;
  return std::tuple{Omit("ignoreSCT", &R::ignore_sct), Omit("pubkey", &R::ct_log_pub_key),
                    Omit("tsaCertChain", &R::tsa_cert_chain)};
}

constexpr auto JSONFields(const SecretReference*) {
  using R = SecretReference;
  return std::tuple{Always("name", &R::name), Always("namespace", &R::namespace_)};
}

// Omit goes by presence for the optional members: an engaged but empty `keys` is still written as
// "keys":{}, while a disengaged one disappears.
constexpr auto JSONFields(const StaticKeyAttestor*) {
  using R = StaticKeyAttestor;
  return std::tuple{Omit("publicKeys", &R::public_keys),
                    Omit("signatureAlgorithm", &R::signature_algorithm),
                    Omit("kms", &R::kms),
                    Omit("secret", &R::secret),
                    Omit("rekor", &R::rekor),
                    Omit("ctlog", &R::ctlog)};
}

constexpr auto JSONFields(const CertificateAttestor*) {
  using R = CertificateAttestor;
  return std::tuple{Omit("cert", &R::certificate), Omit("certChain", &R::certificate_chain),
                    Omit("rekor", &R::rekor), Omit("ctlog", &R::ctlog)};
}

constexpr auto JSONFields(const KeylessAttestor*) {
  using R = KeylessAttestor;
  return std::tuple{
      Omit("rekor", &R::rekor),     Omit("ctlog", &R::ctlog),
      Omit("issuer", &R::issuer),   Omit("issuerRegExp", &R::issuer_reg_exp),
      Omit("subject", &R::subject), Omit("subjectRegExp", &R::subject_reg_exp),
      Omit("roots", &R::roots),     Omit("additionalExtensions", &R::additional_extensions)};
}

constexpr auto JSONFields(const Attestor*) {
  using R = Attestor;
  return std::tuple{Omit("keys", &R::keys),
                    Omit("certificates", &R::certificates),
                    Omit("keyless", &R::keyless),
                    Omit("attestor", &R::attestor),
                    Omit("annotations", &R::annotations),
                    Omit("repository", &R::repository),
                    Omit("signatureAlgorithm", &R::signature_algorithm)};
}

constexpr auto JSONFields(const AttestorSet*) {
  using R = AttestorSet;
  return std::tuple{Omit("count", &R::count), Omit("entries", &R::entries)};
}

// `attestors` is written even when unset, as null, whereas the `entries` of an AttestorSet vanish
// when empty.
constexpr auto JSONFields(const Attestation*) {
  using R = Attestation;
  return std::tuple{Omit("name", &R::name), Always("predicateType", &R::predicate_type),
                    Always("type", &R::type), Always("attestors", &R::attestors),
                    Omit("conditions", &R::conditions)};
}

constexpr auto JSONFields(const ValidateImageVerification*) {
  using R = ValidateImageVerification;
  return std::tuple{Omit("message", &R::message), Omit("deny", &R::deny)};
}

constexpr auto JSONFields(const ImageVerification*) {
  using R = ImageVerification;
  return std::tuple{Omit("failureAction", &R::failure_action),
                    Omit("type", &R::type),
                    Omit("image", &R::image),
                    Omit("imageReferences", &R::image_references),
                    Omit("skipImageReferences", &R::skip_image_references),
                    Omit("key", &R::key),
                    Omit("roots", &R::roots),
                    Omit("subject", &R::subject),
                    Omit("issuer", &R::issuer),
                    Omit("additionalExtensions", &R::additional_extensions),
                    Omit("attestors", &R::attestors),
                    Omit("attestations", &R::attestations),
                    Omit("annotations", &R::annotations),
                    Omit("repository", &R::repository),
                    Omit("cosignOCI11", &R::cosign_oci11),
                    Always("mutateDigest", &R::mutate_digest),
                    Always("verifyDigest", &R::verify_digest),
                    Always("validate", &R::validation),
                    Always("required", &R::required),
                    Omit("imageRegistryCredentials", &R::image_registry_credentials),
                    Always("useCache", &R::use_cache)};
}

const std::set<std::string, std::less<>>& SignatureAlgorithms() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. Convert makes key attestors without naming an algorithm, so the set has to go on
  // accepting an unset one.
  static const std::set<std::string, std::less<>> algorithms = {"", "sha224", "sha256", "sha384",
                                                                "sha512"};
  return algorithms;
}

FieldErrorList StaticKeyAttestor::Validate(const FieldPath& path) const {
  FieldErrorList errs;
  // One source is enough, and several together are accepted. `secret` counts by being present; its
  // name and namespace are not looked at.
  if (public_keys.empty() && kms.empty() && !secret) {
    errs.push_back(
        FieldInvalid(path, FieldValue(*this), "A public key, kms key or secret is required"));
  }
  // The algorithm matters just for inline public keys: "sha1" beside `publicKeys` is an error, but
  // beside `kms` alone it passes. The lookup is exact, so "SHA256" is rejected too.
  if (!public_keys.empty() && !SignatureAlgorithms().contains(signature_algorithm)) {
    errs.push_back(FieldInvalid(path, FieldValue(*this), "Invalid signature algorithm provided"));
  }
  return errs;
}

FieldErrorList CertificateAttestor::Validate(const FieldPath& path) const {
  FieldErrorList errs;
  if (certificate.empty() && certificate_chain.empty()) {
    errs.push_back(FieldInvalid(path, FieldValue(*this), "cert or certChain required"));
  }
  return errs;
}

FieldErrorList KeylessAttestor::Validate(const FieldPath& path) const {
  FieldErrorList errs;
  // This check and the next exclude each other, since one needs `rekor` absent and the other needs
  // it present. An empty `keyless` gets the first error; a `rekor` with an empty url gets the
  // second, even when `roots` is set.
  if (!rekor && roots.empty()) {
    errs.push_back(FieldInvalid(path, FieldValue(*this), "Either Rekor URL or roots are required"));
  }
  if (rekor && rekor->url.empty()) {
    errs.push_back(FieldInvalid(path, FieldValue(*this), "An URL is required"));
  }
  return errs;
}

Result<AttestorSet> AttestorSetUnmarshal(const std::optional<platform::jsonform::RawJSON>& raw) {
  const std::string text = raw ? raw->text : std::string();
  Result<AttestorSet> set = platform::jsonform::Parse<AttestorSet>(text);
  if (!set) {
    // The raw text goes into the message so that the user can find the bad value: for 5 it reads
    // "failed to unmarshal attestor set 5: " followed by the parser's cause.
    return Fail(Wrap(set.error(), fmt::format("failed to unmarshal attestor set {}", text)));
  }
  return set;
}

FieldErrorList Attestor::Validate(const FieldPath& path) const {
  FieldErrorList errs;
  // Adding up the four presence flags catches both mistakes with one test: none set gives 0, and
  // `keys` with `keyless` gives 2. There is no return after the error, so the parts that are
  // present still report their own problems.
  const int present =
      static_cast<int>(keys.has_value()) + static_cast<int>(certificates.has_value()) +
      static_cast<int>(keyless.has_value()) + static_cast<int>(attestor.has_value());
  if (present != 1) {
    errs.push_back(FieldInvalid(path, FieldValue(*this),
                                "keys, certificates, keyless, or a nested attestor is required"));
  }
  if (keys) {
    Append(errs, keys->Validate(path.Child("keys")));
  }
  if (certificates) {
    Append(errs, certificates->Validate(path.Child("certificates")));
  }
  if (keyless) {
    Append(errs, keyless->Validate(path.Child("keyless")));
  }
  if (attestor) {
    // The nested set is parsed here, not when the outer document is read, so a malformed one
    // becomes a field error at "attestor" with the raw value. A good one is validated like any
    // other set and may hold further nested sets.
    Result<AttestorSet> nested = AttestorSetUnmarshal(attestor);
    if (!nested) {
      errs.push_back(
          FieldInvalid(path.Child("attestor"), FieldValue(*attestor), nested.error().message()));
    } else {
      Append(errs, nested->Validate(path.Child("attestor")));
    }
  }
  return errs;
}

// The result is not capped at the number of entries: a count of 5 over 3 entries returns 5.
// Validate is what rejects such a set.
size_t AttestorSet::RequiredCount() const {
  // A negative count taken literally would let a verifier pass with fewer signatures than the
  // set lists (none at all): it counts as absent, like 0.
  if (count && *count > 0) {
    // The test above has ruled out negatives, which this cast would turn into huge numbers.
    return static_cast<size_t>(*count);
  }
  return entries.size();
}

FieldErrorList AttestorSet::Validate(const FieldPath& path) const {
  FieldErrorList errs;
  // Uses the same "above 0" rule as RequiredCount, so -1 passes here because it means all entries.
  // With a count of 1 and no entries, both this error and the next are reported.
  if (count && *count > 0 && static_cast<size_t>(*count) > entries.size()) {
    errs.push_back(FieldInvalid(path, FieldValue(*this), "Count cannot exceed length of entries"));
  }
  if (entries.empty()) {
    errs.push_back(FieldInvalid(path, FieldValue(*this), "An entry is required"));
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    Append(errs, entries[i].Validate(path.Child("entries").Index(i)));
  }
  return errs;
}

// Looks at the attestor sets alone: an attestation without any yields no error, and the name,
// types and conditions are not checked here.
FieldErrorList Attestation::Validate(const FieldPath& path) const {
  FieldErrorList errs;
  for (size_t i = 0; i < attestors.size(); ++i) {
    Append(errs, attestors[i].Validate(path.Child("attestors").Index(i)));
  }
  return errs;
}

std::string ImageVerification::GetType() const { return type.empty() ? "Cosign" : type; }

ImageVerification ImageVerification::Convert() const {
  // Annotations, roots or a subject alone do not trigger a conversion. Without this exit, a
  // list-form entry that has annotations would gain an extra attestor below.
  if (image.empty() && key.empty() && issuer.empty()) {
    return *this;
  }
  // The edits go to a copy, while the code below keeps reading the original members, some of which
  // are cleared in the copy.
  ImageVerification c = *this;
  // `key`, `annotations` and `additional_extensions` stay in the result. As `key` is still set,
  // converting the result again would add its attestor a second time, so convert an entry once.
  c.image.clear();
  c.roots.clear();
  c.subject.clear();
  c.issuer.clear();
  if (!image.empty()) {
    c.image_references.push_back(image);
  }
  // False when `image` is the sole trigger and there are no annotations: the entry then gains an
  // image reference and no attestor.
  if (!annotations.empty() || !key.empty() || !issuer.empty()) {
    Attestor a;
    a.annotations = annotations;
    // `key` wins over `issuer`: with both set, just the static key attestor is built.
    if (!key.empty()) {
      a.keys = StaticKeyAttestor{.public_keys = key};
    } else if (!issuer.empty()) {
      a.keyless = KeylessAttestor{.issuer = issuer, .subject = subject, .roots = roots};
    }
    AttestorSet set;
    set.entries.push_back(std::move(a));
    // With attestations, the new set joins each of them and the entry's own `attestors` stay as
    // they were; otherwise it is appended to those. The loop copies the set because every
    // attestation needs its own, while the other branch can move it.
    if (!attestations.empty()) {
      for (Attestation& attestation : c.attestations) {
        attestation.attestors.push_back(set);
      }
    } else {
      c.attestors.push_back(std::move(set));
    }
  }
  return c;
}

FieldErrorList ValidateImageVerificationEntry(
    const nlohmann::json& entry, bool audit, bool mutate_digest,
    const platform::jsonform::Slice<std::string>& image_references,
    const platform::jsonform::Slice<Attestation>& attestations,
    const platform::jsonform::Slice<AttestorSet>& attestors, std::string_view type,
    const platform::jsonform::Slice<AttestorSet>& own_attestors, const FieldPath& path) {
  FieldErrorList errs;
  if (audit && mutate_digest) {
    errs.push_back(FieldInvalid(path.Child("mutateDigest"), true,
                                "mutateDigest must be set to false for \u2018Audit\u2019 failure "
                                "action"));
  }
  // Runs on the converted list, so a lone `image` satisfies it.
  if (image_references.empty()) {
    errs.push_back(FieldInvalid(path, entry, "An image reference is required"));
  }
  for (size_t i = 0; i < attestations.size(); ++i) {
    Append(errs, attestations[i].Validate(path.Child("attestations").Index(i)));
  }
  for (size_t j = 0; j < attestors.size(); ++j) {
    Append(errs, attestors[j].Validate(path.Child("attestors").Index(j)));
  }
  // Reads the attestors as the entry gave them, so one that Convert built from `key` or `issuer`
  // adds no error here. Each offending attestor adds its own error with the same path and value,
  // so two with `keys` give two equal errors.
  if (type == "Notary") {
    for (const AttestorSet& set : own_attestors) {
      for (const Attestor& a : set.entries) {
        if (a.keyless) {
          errs.push_back(FieldInvalid(path.Child("attestors"), entry,
                                      "Keyless field is not allowed for type notary"));
        }
        if (a.keys) {
          errs.push_back(FieldInvalid(path.Child("attestors"), entry,
                                      "Keys field is not allowed for type notary"));
        }
      }
    }
  }
  return errs;
}

// Checks run on the converted copy, but the reported value is the entry as given, so messages show
// what the user wrote. Convert appends its set at the end, which keeps the indexes in the error
// paths right for the attestors already there.
FieldErrorList ImageVerification::Validate(bool audit, const FieldPath& path) const {
  const ImageVerification c = Convert();
  return ValidateImageVerificationEntry(FieldValue(*this), audit, mutate_digest, c.image_references,
                                        c.attestations, c.attestors, type, attestors, path);
}

}  // namespace velmora::api::velmora::v1

namespace velmora::platform::jsonform {
// These lines pair one for one with the VELMORA_JSONFORM_DECLARE lines in the header; a new type
// with a JSONFields table needs a line in both places.
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::Rekor)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::CTLog)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::SecretReference)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::StaticKeyAttestor)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::CertificateAttestor)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::KeylessAttestor)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::Attestor)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::AttestorSet)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::Attestation)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::ValidateImageVerification)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::ImageVerification)
}  // namespace velmora::platform::jsonform
