#pragma once

#include <string>
#include <string_view>

#include "pkg/clients/typed.h"
#include "platform/base/context.h"
#include "platform/base/result.h"

namespace velmora::pkg::utils::tls {

// Client credentials for a gRPC collector: TLS trusting only these authorities.
struct TransportCredentials {
  std::string root_certs_pem;
};

// Reads the Secret `name` of the engine's namespace (one API request with ctx) and trusts the
// PEM certificates under its data key "ca.pem". A failed read is "error fetching certificate
// from secret"; a missing key or one without a usable certificate is "credentials: failed to
// append certificates".
Result<TransportCredentials> FetchCert(const Context& ctx, std::string_view name,
                                       const clients::KubeClientset& client);

}  // namespace velmora::pkg::utils::tls
