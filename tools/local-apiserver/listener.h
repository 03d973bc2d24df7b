#pragma once

// The Debian build of the library is compiled with these; the header must agree with it.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>
#include <openssl/ssl.h>

#include <chrono>

#include "platform/base/result.h"
#include "tools/local-apiserver/tls.h"

namespace velmora::tools::local_apiserver {

// cpp-httplib parses and routes; this server owns each connection's socket (and TLS session) so
// that a client cannot hold a worker at will: reading one request, head and body, has a
// deadline, and a peer that went away is seen while a response is still streaming.
class Listener final : public httplib::Server {
 public:
  // Without a certificate the listener speaks plain HTTP.
  static Result<std::unique_ptr<Listener>> Make(const ServingCert* cert,
                                                std::chrono::milliseconds request_read_timeout);
  ~Listener() override;

  bool is_valid() const override { return true; }

  // Called from a handler: the connection it runs on closes once the answer is written, as part
  // of the request body was left unread.
  static void CloseAfterThisRequest();

 private:
  Listener(SSL_CTX* ctx, std::chrono::milliseconds request_read_timeout);
  bool process_and_close_socket(socket_t sock) override;

  SSL_CTX* const ctx_;  // owned; null over plain HTTP
  const std::chrono::milliseconds request_read_timeout_;
};

}  // namespace velmora::tools::local_apiserver
