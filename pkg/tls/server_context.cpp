/*
 * Lets a server context obtain its certificate from a callable at handshake time.
 * UseServingKeyPairSource keeps the callable in an ex-data slot of the context and registers
 * LoadCertificate, which finds it through the connection's context and installs the returned pair
 * on that connection alone. FreeSource deletes the callable when OpenSSL frees the context.
 */
#include "pkg/tls/server_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace velmora::pkg::tls {
namespace {

void FreeSource(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<ServingKeyPairSource*>(ptr);
}

int SourceIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeSource);
  return index;
}

int LoadCertificate(SSL* ssl, void*) {
  const auto* source = static_cast<const ServingKeyPairSource*>(
      SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), SourceIndex()));
  if (source == nullptr) {
    return 0;
  }
  Result<ServingKeyPair> pair = (*source)();
  if (!pair || !pair->key || pair->chain.empty()) {
    return 0;
  }
  if (SSL_use_certificate(ssl, pair->chain.front().get()) != 1 ||
      SSL_use_PrivateKey(ssl, pair->key.get()) != 1 || SSL_check_private_key(ssl) != 1 ||
      SSL_clear_chain_certs(ssl) != 1) {
    // The error queue belongs to the thread and SSL_get_error consults it, so entries left here
    // could be blamed on a later call.
    ERR_clear_error();
    return 0;
  }
  // Index 0 is the leaf installed above. add1 takes its own reference, so pair may be destroyed on
  // return.
  for (size_t i = 1; i < pair->chain.size(); ++i) {
    if (SSL_add1_chain_cert(ssl, pair->chain[i].get()) != 1) {
      ERR_clear_error();
      return 0;
    }
  }
  return 1;
}

}  // namespace

Error UseServingKeyPairSource(SSL_CTX* ctx, ServingKeyPairSource source) {
  const int index = SourceIndex();
  if (index < 0) {
    return OpenSSLError("tls: reserving the context slot");
  }
  auto* owned = new ServingKeyPairSource(std::move(source));
  delete static_cast<ServingKeyPairSource*>(SSL_CTX_get_ex_data(ctx, index));
  if (SSL_CTX_set_ex_data(ctx, index, owned) != 1) {
    delete owned;
    return OpenSSLError("tls: storing the key pair source");
  }
  SSL_CTX_set_cert_cb(ctx, LoadCertificate, nullptr);
  return {};
}

}  // namespace velmora::pkg::tls
