#pragma once

#include <string_view>

#include "pkg/tls/keys.h"
#include "platform/base/result.h"

namespace velmora::cmd::internal {

// The key algorithm of the metrics certificates named by the flag, in any letter case; the
// empty text is RSA. Anything else fails with "unsupported key algorithm: <flag> (supported: RSA,
// ECDSA, Ed25519)".
Result<pkg::tls::KeyAlgorithm> metricsKeyAlgorithm(std::string_view flag);

}  // namespace velmora::cmd::internal
