#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pkg/tls/openssl.h"
#include "platform/base/context.h"
#include "platform/base/result.h"

namespace velmora::pkg::clients {
class KubeClientset;
}

namespace velmora::pkg::utils::tls {

// TLS settings of a gRPC client that trusts exactly these authorities; every other setting
// keeps its default (the server name comes from the dial target).
struct TransportCredentials {
  std::vector<pkg::tls::Certificate> roots;

  // The authorities as PEM text, the form gRPC's SSL credentials take.
  std::string RootsPEM() const;
};

// The authorities in the entry "ca.pem" of the secret, read from the engine's namespace. Any
// read failure is "error fetching certificate from secret"; no certificate in the entry is
// "credentials: failed to append certificates".
Result<TransportCredentials> FetchCert(const Context& ctx, std::string_view secretName,
                                       const clients::KubeClientset& client);

}  // namespace velmora::pkg::utils::tls
