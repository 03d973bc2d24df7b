/*
 * Keeps two Kubernetes secrets usable: one holds a self-signed authority, the other the serving
 * pair it signs. RenewCA and RenewTLS follow one path: decode the stored secrets, return early
 * while the certificates are good enough, refuse secrets without the managed-by label, delete
 * labelled ones of another type, and otherwise issue and write. RenewCA goes on to RenewTLS when
 * the stored pair no longer verifies against the authority it has just written. RenewTLS needs an
 * authority to exist, so RenewCA has to run first.
 */
#include "pkg/tls/renewer.h"

#include <fmt/format.h>
#include <openssl/x509v3.h>

#include <optional>

#include "pkg/clients/views.h"
#include "platform/kube/errors.h"

namespace velmora::pkg::tls {
namespace {

using clients::Secret;

constexpr std::string_view kNotManaged =
    "tls is not valid but certificates are not managed by velmora, we can't renew them";

// "<context> (<err>)" with err as the cause.
Error Wrapped(std::string_view context, const Error& err) {
  // The cause stays attached, so IsNotFound and HasReason still recognise a failure after several
  // layers of context. The text nests the same way, as in "failed to read CA (failed to decode PEM
  // block)".
  return WrapText(err, fmt::format("{} ({})", context, err));
}

// An empty key or an empty certificate list means the entry was absent or yielded nothing. A
// default-constructed value, with no secret either, stands for a secret that does not exist.
struct DecodedSecret {
  std::optional<Secret> secret;
  PrivateKey key;
  std::vector<Certificate> certs;
};

// Why an authority cannot sign serving certificates, or "" when it can. A pair that fails this
// would be renewed on every check and still never verify, so it is caught before any write.
std::string AuthorityDefect(const DecodedSecret& ca) {
  // No certificate at all is not reported as a defect: RenewCA then goes on to issue one, and
  // RenewTLS tests for the empty list itself before it calls this.
  if (ca.certs.empty()) {
    return {};
  }
  // The last certificate is the one RenewTLS hands to generateTLS as issuer, so it is the one that
  // must be a CA and match the key.
  const Certificate& cert = ca.certs.back();
  if (X509_check_ca(cert.get()) == 0) {
    return "the certificate is not a certificate authority";
  }
  // A missing key passes here. RenewTLS then gets its error from generateTLS instead.
  if (ca.key && X509_check_private_key(cert.get(), ca.key.get()) != 1) {
    return "the private key does not match the certificate";
  }
  return {};
}

std::string CannotSign(std::string_view ns, std::string_view name, std::string_view defect) {
  return fmt::format("CA secret {}/{} cannot sign serving certificates: {}", ns, name, defect);
}

// Both the label and its exact value are required; a secret labelled for another owner counts as
// foreign and is neither overwritten nor deleted.
bool Managed(const Secret& secret) {
  auto label = secret.metadata.labels.find(std::string(kManagedByLabel));
  return label != secret.metadata.labels.end() && label->second == kManagedByValue;
}

class certRenewer final : public CertRenewer {
 public:
  certRenewer(std::shared_ptr<client> client, Duration certRenewalInterval,
              Duration caValidityDuration, Duration tlsValidityDuration, Duration renewBefore,
              std::string server, std::string commonName, std::vector<std::string> dnsNames,
              std::string namespace_, std::string caSecret, std::string pairSecret,
              KeyAlgorithm keyAlgorithm, WallClock now)
      : client_(std::move(client)),
        certRenewalInterval_(certRenewalInterval),
        caValidityDuration_(caValidityDuration),
        tlsValidityDuration_(tlsValidityDuration),
        renewBefore_(renewBefore),
        server_(std::move(server)),
        commonName_(std::move(commonName)),
        dnsNames_(std::move(dnsNames)),
        namespace_(std::move(namespace_)),
        caSecret_(std::move(caSecret)),
        pairSecret_(std::move(pairSecret)),
        keyAlgorithm_(keyAlgorithm.empty() ? std::string(kRSA) : std::move(keyAlgorithm)),
        now_(now ? std::move(now) : [] { return std::chrono::system_clock::now(); }) {}

  Error RenewCA(const Context& ctx) override {
    Result<DecodedSecret> ca = decodeSecret(ctx, caSecret_);
    // Only "not found" may continue as an empty authority. Any other read error, an undecodable
    // key included, stops here, so that a stored key is not replaced because it could not be read.
    if (!ca && !IsNotFound(ca.error())) {
      return Wrapped("failed to read CA", ca.error());
    }
    DecodedSecret current = ca ? std::move(*ca) : DecodedSecret{};
    const TimePoint now = now_();
    const std::string defect = AuthorityDefect(current);
    if (defect.empty()) {
      for (const Certificate& cert : current.certs) {
        // One certificate that lasts long enough is sufficient. With a span of 15 days, a
        // certificate with 15 days or more left is kept and one with 14 days left is not; equality
        // counts as kept. This return comes before the label check, so a good foreign authority is
        // accepted as it is, and the serving pair is not looked at.
        if (!(cert.NotAfter() < now + renewBefore_)) {
          return {};
        }
      }
    }
    if (current.secret) {
      if (!Managed(*current.secret)) {
        if (!defect.empty()) {
          return Error(
              fmt::format("{} ({})", kNotManaged, CannotSign(namespace_, caSecret_, defect)));
        }
        return Error(std::string(kNotManaged));
      }
      // Kubernetes does not let the type of an existing secret change, so an update could not
      // repair it. The call ends after the delete, and the next RenewCA finds nothing and issues a
      // new authority. The label check above must come first, or foreign secrets would be deleted.
      if (current.secret->type != kSecretTypeTLS) {
        return client_->Delete(ctx, caSecret_, {});
      }
    }
    // Passing the stored key lets the new certificate keep it, so pairs signed before the renewal
    // can still verify. The key is empty when there was no secret or no key entry.
    Result<KeyAndCertificate> issued =
        generateCA(current.key, caValidityDuration_, keyAlgorithm_, now);
    if (!issued) {
      return Wrapped("failed to generate CA", issued.error());
    }
    if (Error err = writeSecret(ctx, caSecret_, issued->key, {issued->cert})) {
      return Wrapped("failed to write CA", err);
    }
    // Reads both secrets back after the write. When the pair does not exist yet, this returns a
    // not-found error although the authority has already been stored; RenewTLS then creates the
    // pair.
    Result<bool> valid = ValidateCert(ctx);
    if (!valid) {
      return Wrapped("failed to validate certs", valid.error());
    }
    if (*valid) {
      return {};
    }
    if (Error err = RenewTLS(ctx)) {
      return Wrapped("failed to renew TLS certificate", err);
    }
    return {};
  }

  Error RenewTLS(const Context& ctx) override {
    Result<DecodedSecret> ca = decodeSecret(ctx, caSecret_);
    if (!ca) {
      return Wrapped("failed to read CA", ca.error());
    }
    Result<DecodedTLS> pair = decodeTLSSecret(ctx);
    if (!pair && !IsNotFound(pair.error())) {
      return Wrapped("failed to read TLS", pair.error());
    }
    DecodedTLS current = pair ? std::move(*pair) : DecodedTLS{};
    const TimePoint now = now_();
    if (current.cert) {
      Result<bool> valid = ValidateCert(ctx);
      if (!valid) {
        return WrapText(valid.error(), fmt::format("failed to validate cert: {}", valid.error()));
      }
      // Verifying is not enough: the pair must also outlast the renew-before span. RenewCA's own
      // check after a write leaves that span out, so it can keep a pair that this call would
      // replace.
      if (*valid && !(current.cert->NotAfter() < now + renewBefore_)) {
        return {};
      }
    }
    if (current.secret) {
      // Reached only when the pair needs replacing, so a foreign pair that is still good causes no
      // error.
      if (!Managed(*current.secret)) {
        return Error(std::string(kNotManaged));
      }
      if (current.secret->type != kSecretTypeTLS) {
        return client_->Delete(ctx, pairSecret_, {});
      }
    }
    if (ca->certs.empty()) {
      return Wrapped("failed to generate TLS", Error("CA secret holds no certificate"));
    }
    if (std::string defect = AuthorityDefect(*ca); !defect.empty()) {
      return Wrapped("failed to generate TLS", Error(CannotSign(namespace_, caSecret_, defect)));
    }
    // The stored pair's key is not passed on, unlike in RenewCA; each renewal of the pair brings a
    // new key.
    Result<KeyAndCertificate> issued =
        generateTLS(server_, ca->certs.back(), ca->key, tlsValidityDuration_, commonName_,
                    dnsNames_, keyAlgorithm_, now);
    if (!issued) {
      return Wrapped("failed to generate TLS", issued.error());
    }
    if (Error err = writeSecret(ctx, pairSecret_, issued->key, {issued->cert})) {
      return Wrapped("failed to write TLS", err);
    }
    return {};
  }

 private:
  struct DecodedTLS {
    std::optional<Secret> secret;
    PrivateKey key;
    std::optional<Certificate> cert;
  };

  Result<Secret> getSecret(const Context& ctx, std::string_view name) const {
    Result<nlohmann::json> object = client_->Get(ctx, name, {});
    if (!object) {
      return Fail(object.error());
    }
    return clients::SecretFromJSON(*object);
  }

  Result<DecodedSecret> decodeSecret(const Context& ctx, std::string_view name) const {
    Result<Secret> secret = getSecret(ctx, name);
    if (!secret) {
      return Fail(secret.error());
    }
    DecodedSecret out;
    const auto& data = secret->data;
    auto key = data.find(std::string(kTLSPrivateKeyKey));
    auto certs = data.find(std::string(kTLSCertKey));
    // An empty "tls.crt" is treated like an absent one, so either leads to the fallback entry. If
    // that is absent too, the certificate list stays empty without an error.
    if (certs == data.end() || certs->second.empty()) {
      certs = data.find(std::string(kRootCAKey));
    }
    if (key != data.end()) {
      Result<PrivateKey> parsed = pemToPrivateKey(key->second);
      if (!parsed) {
        return Fail(parsed.error());
      }
      out.key = std::move(*parsed);
    }
    if (certs != data.end()) {
      out.certs = pemToCertificates(certs->second);
    }
    out.secret = std::move(*secret);
    return out;
  }

  // A pair secret holding several certificates comes back without a certificate, so that it is
  // renewed like any other pair that does not verify, and only when it carries the label.
  Result<DecodedTLS> decodeTLSSecret(const Context& ctx) const {
    Result<DecodedSecret> decoded = decodeSecret(ctx, pairSecret_);
    if (!decoded) {
      return Fail(decoded.error());
    }
    DecodedTLS out{std::move(decoded->secret), std::move(decoded->key), std::nullopt};
    if (decoded->certs.size() == 1) {
      out.cert = std::move(decoded->certs.front());
    }
    return out;
  }

  // Reads both secrets afresh rather than taking decoded values, so it judges what is stored now.
  // Read errors pass through unwrapped, which lets callers still see a not-found pair.
  Result<bool> ValidateCert(const Context& ctx) const {
    Result<DecodedSecret> ca = decodeSecret(ctx, caSecret_);
    if (!ca) {
      return Fail(ca.error());
    }
    Result<DecodedTLS> pair = decodeTLSSecret(ctx);
    if (!pair) {
      return Fail(pair.error());
    }
    return validateCert(now_(), pair->cert ? &*pair->cert : nullptr, ca->certs);
  }

  Error writeSecret(const Context& ctx, std::string_view name, const PrivateKey& key,
                    const std::vector<Certificate>& certs) const {
    Result<Secret> existing = getSecret(ctx, name);
    if (!existing && !IsNotFound(existing.error())) {
      return Wrapped("failed to get CA secret", existing.error());
    }
    Secret secret;
    if (existing) {
      // Starting from the stored secret carries over its labels, annotations and resource version.
      // The version comes from this read, so a write by someone else after it makes the update
      // fail with a conflict instead of being lost.
      secret = std::move(*existing);
    } else {
      secret.metadata.name = std::string(name);
      secret.metadata.namespace_ = namespace_;
      secret.metadata.labels = {{std::string(kManagedByLabel), std::string(kManagedByValue)}};
    }
    secret.type = std::string(kSecretTypeTLS);
    Result<std::string> pem = privateKeyToPem(key);
    if (!pem) {
      return Wrapped("failed to encode private key", pem.error());
    }
    // Replaces the whole data map, so other entries, such as the fallback certificate, disappear
    // with the first write.
    secret.data = {{std::string(kTLSCertKey), certificateToPem(certs)},
                   {std::string(kTLSPrivateKeyKey), std::move(*pem)}};
    const nlohmann::json object = clients::ToJSON(secret);
    // A resource version is present only on a secret that came from the server, so it decides
    // between update and create.
    if (!secret.metadata.resource_version.empty()) {
      Result<nlohmann::json> updated = client_->Update(ctx, object, {});
      return updated ? Error() : Wrapped("failed to update secret", updated.error());
    }
    Result<nlohmann::json> created = client_->Create(ctx, object, {});
    return created ? Error() : Wrapped("failed to create secret", created.error());
  }

  const std::shared_ptr<client> client_;
  // Read by the certificate controller's schedule, not by the renewal itself.
  [[maybe_unused]] const Duration certRenewalInterval_;
  const Duration caValidityDuration_;
  const Duration tlsValidityDuration_;
  const Duration renewBefore_;
  const std::string server_;
  const std::string commonName_;
  const std::vector<std::string> dnsNames_;
  const std::string namespace_;
  const std::string caSecret_;
  const std::string pairSecret_;
  const KeyAlgorithm keyAlgorithm_;
  const WallClock now_;
};

}  // namespace

std::shared_ptr<CertRenewer> NewCertRenewer(
    std::shared_ptr<client> client, Duration certRenewalInterval, Duration caValidityDuration,
    Duration tlsValidityDuration, Duration renewBefore, std::string server, std::string commonName,
    std::vector<std::string> dnsNames, std::string namespace_, std::string caSecret,
    std::string pairSecret, KeyAlgorithm keyAlgorithm, WallClock now) {
  return std::make_shared<certRenewer>(
      std::move(client), certRenewalInterval, caValidityDuration, tlsValidityDuration, renewBefore,
      std::move(server), std::move(commonName), std::move(dnsNames), std::move(namespace_),
      std::move(caSecret), std::move(pairSecret), std::move(keyAlgorithm), std::move(now));
}

}  // namespace velmora::pkg::tls
