#pragma once

#include <functional>
#include <vector>

#include "pkg/tls/openssl.h"
#include "platform/base/result.h"

namespace velmora::pkg::tls {

// A serving key with its certificate first and any chain certificates after it.
struct ServingKeyPair {
  PrivateKey key;
  std::vector<Certificate> chain;
};

// Asked once per handshake, so a renewed pair is served from the next handshake on. An error
// fails that handshake.
using ServingKeyPairSource = std::function<Result<ServingKeyPair>()>;

// Makes the server context take its certificate from the source; the context owns the source.
Error UseServingKeyPairSource(SSL_CTX* ctx, ServingKeyPairSource source);

}  // namespace velmora::pkg::tls
