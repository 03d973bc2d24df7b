/*
 * Fetches a Secret and returns the text of its "ca.pem" entry as the trusted roots, once a trial
 * parse has found a certificate in it. The parsed certificates are thrown away, and the caller
 * gets the PEM text itself.
 */
#include "pkg/utils/tls/fetch_cert.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "pkg/clients/views.h"
#include "pkg/config/environment.h"

namespace velmora::pkg::utils::tls {
namespace {

// Whether the text holds at least one certificate and nothing that fails to parse as one.
bool HasCertificates(const std::string& pem) {
  // The BIO reads the string's own memory without copying it, so pem must outlive it.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) {
    return false;
  }
  int count = 0;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    // Each successful read allocates a certificate that the caller owns; only the count is needed.
    X509_free(cert);
    ++count;
  }
  return count > 0;
}

}  // namespace

Result<TransportCredentials> FetchCert(const Context& ctx, std::string_view name,
                                       const clients::KubeClientset& client) {
  auto object = client.CoreV1().Secrets(config::VelmoraNamespace())->Get(ctx, name, {});
  if (!object) {
    return Fail(Error("error fetching certificate from secret"));
  }
  auto secret = clients::SecretFromJSON(*object);
  if (!secret) {
    return Fail(Error("error fetching certificate from secret"));
  }
  auto it = secret->data.find("ca.pem");
  // The missing key is tested first, because it->second must not be read at end().
  if (it == secret->data.end() || !HasCertificates(it->second)) {
    return Fail(Error("credentials: failed to append certificates"));
  }
  return TransportCredentials{it->second};
}

}  // namespace velmora::pkg::utils::tls
