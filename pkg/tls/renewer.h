#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/tls/certs.h"
#include "pkg/tls/keys.h"
#include "platform/base/context.h"
#include "platform/base/duration.h"
#include "platform/base/error.h"
#include "platform/kube/resource_client.h"

namespace velmora::pkg::tls {

// The TLS secret format: both the authority secret and the key-pair secret.
inline constexpr std::string_view kSecretTypeTLS = "kubernetes.io/tls";
inline constexpr std::string_view kTLSCertKey = "tls.crt";
inline constexpr std::string_view kTLSPrivateKeyKey = "tls.key";
// Read only, when "tls.crt" is absent or empty; never written.
inline constexpr std::string_view kRootCAKey = "rootCA.crt";
inline constexpr std::string_view kManagedByLabel = "cert.velmora.io/managed-by";
inline constexpr std::string_view kManagedByValue = "velmora";

// Keeps the self-signed authority and the serving key pair in their secrets renewed.
class CertRenewer {
 public:
  virtual ~CertRenewer() = default;
  // Issues or renews the authority when it is missing or expires within the renew-before span,
  // then renews the serving pair when it no longer verifies against it.
  virtual Error RenewCA(const Context& ctx) = 0;
  // Issues or renews the serving pair when it is missing, does not verify against the authority
  // or expires within the renew-before span.
  virtual Error RenewTLS(const Context& ctx) = 0;
};

// The secrets of one namespace (a clientset's Secrets(namespace) accessor).
using client = platform::kube::ResourceClient;

// Certificate windows are measured on this clock; tests pass a fake one.
using WallClock = std::function<TimePoint()>;

// An empty key algorithm becomes "RSA"; an empty clock is the system clock. The renewer keeps no
// state beyond its settings: every operation reads the secrets afresh.
std::shared_ptr<CertRenewer> NewCertRenewer(
    std::shared_ptr<client> client, Duration certRenewalInterval, Duration caValidityDuration,
    Duration tlsValidityDuration, Duration renewBefore, std::string server, std::string commonName,
    std::vector<std::string> dnsNames, std::string namespace_, std::string caSecret,
    std::string pairSecret, KeyAlgorithm keyAlgorithm, WallClock now = {});

}  // namespace velmora::pkg::tls
