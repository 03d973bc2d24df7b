#include "cmd/internal/httpserve/httpserve.h"

// The Debian build of the library is compiled with these; the header must agree with it.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <fmt/format.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <atomic>
#include <charconv>

#include "pkg/profiling/profiling.h"
#include "pkg/tls/keys.h"
#include "pkg/tls/server_context.h"

namespace velmora::cmd::internal::httpserve {
namespace {

// The suites TLS 1.2 may negotiate, in the order the server prefers them.
constexpr const char* kCipherSuites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

constexpr time_t kReadTimeoutSeconds = 30;
constexpr time_t kWriteTimeoutSeconds = 30;
constexpr time_t kIdleTimeoutSeconds = 5 * 60;

// The certificate and key of one handshake from the PEM texts of the source.
pkg::tls::ServingKeyPairSource ServingPairs(pkg::metrics::TlsProvider provider) {
  return [provider = std::move(provider)]() -> Result<pkg::tls::ServingKeyPair> {
    auto texts = provider();
    if (!texts) {
      return Fail(texts.error());
    }
    auto chain = pkg::tls::pemToCertificates(texts->cert);
    if (chain.empty()) {
      return Fail(Error("tls: failed to find any PEM data in certificate input"));
    }
    auto key = pkg::tls::pemToPrivateKey(texts->key);
    if (!key) {
      return Fail(key.error());
    }
    return pkg::tls::ServingKeyPair{std::move(*key), std::move(chain)};
  };
}

bool SetUpTLS(SSL_CTX& ctx, pkg::metrics::TlsProvider provider) {
  SSL_CTX_set_options(
      &ctx, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  return SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION) == 1 &&
         SSL_CTX_set_cipher_list(&ctx, kCipherSuites) == 1 &&
         !pkg::tls::UseServingKeyPairSource(&ctx, ServingPairs(std::move(provider)));
}

class Server final : public MetricsServer {
 public:
  Server(std::unique_ptr<httplib::Server> server, int port)
      : server_(std::move(server)), port_(port) {}

  int Port() const override { return port_; }

  Error Serve() override {
    const bool ok = server_->listen_after_bind();
    if (stopped_) {
      return {};
    }
    return ok ? Error("the server stopped") : Error("accepting connections failed");
  }

  void Stop() override {
    stopped_ = true;
    server_->stop();
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  const int port_;
  std::atomic<bool> stopped_{false};
};

// Binds the host and port; an empty host is every address, IPv6 and IPv4 where the system has
// IPv6, IPv4 only where it has not.
Result<int> Bind(httplib::Server& server, const std::string& host, int port) {
  std::vector<std::string> hosts{host};
  if (host.empty()) {
    hosts = {"::", "0.0.0.0"};
  }
  for (const std::string& h : hosts) {
    if (port == 0) {
      const int bound = server.bind_to_any_port(h);
      if (bound > 0) {
        return bound;
      }
    } else if (server.bind_to_port(h, port)) {
      return port;
    }
  }
  return Fail(Error("the address is invalid or already in use"));
}

}  // namespace

Result<std::unique_ptr<MetricsServer>> ListenMetrics(
    std::string_view address, std::shared_ptr<const pkg::metrics::Router> router,
    pkg::metrics::TlsProvider tls, const pkg::logging::Logger& errorLog) {
  auto parts = splitMetricsAddress(address);
  if (!parts) {
    return Fail(Wrap(parts.error(), "listen tcp"));
  }
  std::unique_ptr<httplib::Server> server;
  if (tls) {
    server = std::make_unique<httplib::SSLServer>(
        [provider = std::move(tls)](SSL_CTX& ctx) { return SetUpTLS(ctx, provider); });
    if (!server->is_valid()) {
      return Fail(Error("tls: the server context cannot be set up"));
    }
  } else {
    server = std::make_unique<httplib::Server>();
  }
  // Address reuse for a quick restart, but never a second listener on a port in use (the
  // library's default would allow one); IPv6 sockets also take IPv4.
  server->set_socket_options([](socket_t sock) {
    const int yes = 1;
    const int no = 0;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
  });
  server->set_read_timeout(kReadTimeoutSeconds, 0);
  server->set_write_timeout(kWriteTimeoutSeconds, 0);
  server->set_keep_alive_timeout(kIdleTimeoutSeconds);
  auto errors = std::make_shared<pkg::logging::StdLogger>(errorLog);
  server->set_exception_handler(
      [errors](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
        errors->PrintPanic(req.path, std::move(ep));
        res.status = 500;
      });
  server->Get(".*", [router](const httplib::Request& req, httplib::Response& res) {
    std::optional<pkg::metrics::HttpReply> reply;
    if (router) {
      reply = router->Serve(req.path);
    }
    if (!reply) {
      res.status = 404;
      res.set_content("404 page not found\n", "text/plain; charset=utf-8");
      return;
    }
    res.status = reply->status;
    res.set_content(reply->body, reply->content_type);
  });
  auto port = Bind(*server, parts->first, parts->second);
  if (!port) {
    return Fail(Wrap(port.error(), fmt::format("listen tcp {}", address)));
  }
  return std::unique_ptr<MetricsServer>(std::make_unique<Server>(std::move(server), *port));
}

void Install() { installHttpServers({&ListenMetrics, &pkg::profiling::Start}); }

}  // namespace velmora::cmd::internal::httpserve
