/*
 * Loads the authorities a collector client trusts from a Secret, keeps them as parsed certificates
 * and writes them back to PEM on request.
 */
#include "pkg/utils/tls/tls.h"

#include "pkg/clients/typed.h"
#include "pkg/clients/views.h"
#include "pkg/config/environment.h"
#include "pkg/logging/logging.h"
#include "pkg/tls/keys.h"

namespace velmora::pkg::utils::tls {

std::string TransportCredentials::RootsPEM() const { return pkg::tls::certificateToPem(roots); }

Result<TransportCredentials> FetchCert(const Context& ctx, std::string_view secretName,
                                       const clients::KubeClientset& client) {
  const std::string& ns = config::VelmoraNamespace();
  Result<nlohmann::json> object = client.CoreV1().Secrets(ns)->Get(ctx, secretName, {});
  // Decoding runs only if the request gave an object; otherwise the request's error is carried
  // over. One check below then covers both kinds of failure, and the log line has the detail of
  // whichever occurred.
  Result<clients::Secret> secret =
      object ? clients::SecretFromJSON(*object) : Result<clients::Secret>(Fail(object.error()));
  if (!secret) {
    // The returned error carries no cause; keep it where it can be found.
    logging::WithName("tls").V(4).Info("reading the collector's CA secret failed", "name",
                                       secretName, "namespace", ns, "error",
                                       secret.error().message());
    return Fail(Error("error fetching certificate from secret"));
  }
  TransportCredentials out;
  if (auto pem = secret->data.find("ca.pem"); pem != secret->data.end()) {
    out.roots = pkg::tls::pemToCertificates(pem->second);
  }
  // An absent key leaves roots as it was constructed, and text without a certificate adds none, so
  // both cases end here with the same error.
  if (out.roots.empty()) {
    return Fail(Error("credentials: failed to append certificates"));
  }
  return out;
}

}  // namespace velmora::pkg::utils::tls
