/*
 * Builds a two-certificate chain in memory: GenerateServingCert makes two keys, has MakeCert
 * create a self-signed authority, then a server certificate signed with the authority's key. Only
 * the authority's certificate is exported as PEM; its private key is freed on return, so nothing
 * more can be signed with it. The authority must be finished first, because the server certificate
 * copies its name and key identifier. OpenSSL failures are turned into an Error by OpenSSLError.
 */
#include "tools/local-apiserver/tls.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace velmora::tools::local_apiserver {

namespace {

// Reports the earliest queued error, then empties the queue so that leftovers do not show up in
// the message of a later, unrelated failure.
Error OpenSSLError(std::string_view what) {
  unsigned long code = ERR_get_error();
  char buf[256] = "unknown error";
  if (code != 0) {
    ERR_error_string_n(code, buf, sizeof buf);
  }
  ERR_clear_error();
  return Error::Format("{}: {}", what, buf);
}

bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context gives the extension code both certificates: "hash" is computed from the subject's
  // public key, and "keyid" is read from the issuer.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) {
    return false;
  }
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext stores a copy, so the extension is freed whether or not adding it succeeded.
  X509_EXTENSION_free(ext);
  return ok;
}

Result<std::unique_ptr<X509, X509Free>> MakeCert(EVP_PKEY* key, const char* common_name,
                                                 X509* issuer, EVP_PKEY* issuer_key, bool ca) {
  std::unique_ptr<X509, X509Free> cert(X509_new());
  if (!cert) {
    return Fail(OpenSSLError("creating a certificate"));
  }
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) {
    return Fail(OpenSSLError("drawing a serial number"));
  }
  serial[0] &= 0x7f;  // keeps the serial positive
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  bool ok = bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr;
  BN_free(bn);
  // Version numbers start at zero, so 2 means X.509 v3, which extensions require. Once ok is false
  // the chained steps below are skipped, leaving the first failure as the one reported.
  ok = ok && X509_set_version(cert.get(), 2) == 1 &&
       X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr &&
       X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600) != nullptr &&
       X509_set_pubkey(cert.get(), key) == 1;
  X509_NAME* name = X509_get_subject_name(cert.get());
  ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                        reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                                        0) == 1;
  // With no issuer the certificate signs itself. Its subject name has to be set by now, as it is
  // copied into the issuer field.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  ok = ok && X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1;
  if (ca) {
    // The key identifier needs the public key set above, and the server certificate's
    // "keyid:always" fails if the authority lacks one.
    ok = ok && AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
         AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
         AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    // Clients match the address they dial against the alternative names, so a further address or
    // host name has to be added there.
    ok = ok && AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
         AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature") &&
         AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
         AddExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") &&
         AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  // Signing comes last because the signature covers all the fields and extensions. X509_sign
  // returns the signature's length, or 0 on failure.
  ok = ok && X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0;
  if (!ok) {
    return Fail(OpenSSLError("building a certificate"));
  }
  return cert;
}

}  // namespace

Result<ServingCert> GenerateServingCert() {
  std::unique_ptr<EVP_PKEY, PkeyFree> ca_key(EVP_EC_gen("P-256"));
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_EC_gen("P-256"));
  if (!ca_key || !key) {
    return Fail(OpenSSLError("generating a key"));
  }
  auto ca = MakeCert(ca_key.get(), "local-apiserver-ca", nullptr, ca_key.get(), true);
  if (!ca) {
    return Fail(ca.error());
  }
  // The certificate carries the server's public key but is signed with the authority's private
  // key.
  auto cert = MakeCert(key.get(), "local-apiserver", ca->get(), ca_key.get(), false);
  if (!cert) {
    return Fail(cert.error());
  }
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || PEM_write_bio_X509(bio.get(), ca->get()) != 1) {
    return Fail(OpenSSLError("encoding the CA certificate"));
  }
  char* data = nullptr;
  // The data pointer belongs to the BIO, so the text is copied into ca_pem before the BIO is
  // freed.
  long len = BIO_get_mem_data(bio.get(), &data);
  ServingCert out;
  out.ca_pem.assign(data, static_cast<size_t>(len));
  out.cert = std::move(*cert);
  out.key = std::move(key);
  return out;
}

}  // namespace velmora::tools::local_apiserver
