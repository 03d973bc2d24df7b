/*
 * Builds the metrics server and the profiling server on the same base: split the address, fill a
 * ServerOptions, wrap the source of replies in a Handler, and hand all of it to NewServer.
 * Failures on that path come back as a Result with a "listen tcp" or "tls:" text, and a server
 * that is returned handles nothing until its Serve is called. TLS, when asked for, is set up
 * before NewServer and travels in the options. StartProfiling is the one caller here that also
 * runs its server, on a detached thread.
 */
#include "cmd/internal/httpserve/httpserve.h"

#include <fmt/format.h>
#include <openssl/ssl.h>

#include <thread>

#include "cmd/internal/httpserve/server.h"
#include "pkg/profiling/profiling.h"
#include "pkg/tls/keys.h"
#include "pkg/tls/server_context.h"
#include "platform/base/exit.h"

namespace velmora::cmd::internal::httpserve {
namespace {

// The suites TLS 1.2 may negotiate, in the order the server prefers them.
constexpr const char* kCipherSuites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// The metrics server's limits; the profiling server has the read-header limit only.
constexpr std::chrono::seconds kReadTimeout{30};
constexpr std::chrono::seconds kWriteTimeout{30};
constexpr std::chrono::seconds kReadHeaderTimeout{30};
constexpr std::chrono::minutes kIdleTimeout{5};

constexpr std::string_view kNotFound = "404 page not found\n";

// The certificate and key of one handshake from the PEM texts of the source.
pkg::tls::ServingKeyPairSource ServingPairs(pkg::metrics::TlsProvider provider) {
  // The provider moves into the closure and is called again on each call, so changed texts are
  // picked up without a new SSL_CTX. Every failure is returned as an error value for the caller to
  // act on.
  return [provider = std::move(provider)]() -> Result<pkg::tls::ServingKeyPair> {
    auto texts = provider();
    if (!texts) {
      return Fail(texts.error());
    }
    auto chain = pkg::tls::pemToCertificates(texts->cert);
    // The parser reports unusable input as an empty list, so that case is turned into an error
    // here; otherwise a pair with no certificate would be returned.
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

// True only when all three steps succeed. The last one returns an error that tests true on
// failure, hence the negation, and `&&` keeps the provider from being consumed when an earlier
// step has failed.
bool SetUpTLS(SSL_CTX& ctx, pkg::metrics::TlsProvider provider) {
  // Server preference is what gives the order of kCipherSuites its effect; without it the client's
  // order would decide. The cipher list governs TLS 1.2 only, as OpenSSL configures the TLS 1.3
  // suites separately.
  SSL_CTX_set_options(
      &ctx, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  return SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION) == 1 &&
         SSL_CTX_set_cipher_list(&ctx, kCipherSuites) == 1 &&
         !pkg::tls::UseServingKeyPairSource(&ctx, ServingPairs(std::move(provider)));
}

// The error log and the handler-failure log of a server, both lines of a StdLogger.
void LogTo(ServerOptions& options, const pkg::logging::Logger& log) {
  // Both callbacks share this one logger, which lives until the last of them is destroyed and so
  // outlasts this call.
  auto errors = std::make_shared<pkg::logging::StdLogger>(log);
  options.errorLog = [errors](std::string_view line) { errors->Print(line); };
  options.panicLog = [errors](const Request& req, std::exception_ptr thrown) {
    errors->PrintPanic(req.path, std::move(thrown));
  };
}

void NotFound(ResponseWriter& w) {
  w.SetStatus(404);
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.Write(kNotFound);
}

}  // namespace

Result<std::unique_ptr<MetricsServer>> ListenMetrics(
    std::string_view address, std::shared_ptr<const pkg::metrics::Router> router,
    pkg::metrics::TlsProvider tls, const pkg::logging::Logger& errorLog) {
  auto parts = splitMetricsAddress(address);
  if (!parts) {
    return Fail(Wrap(parts.error(), "listen tcp"));
  }
  ServerOptions options;
  options.readTimeout = kReadTimeout;
  options.writeTimeout = kWriteTimeout;
  options.readHeaderTimeout = kReadHeaderTimeout;
  options.idleTimeout = kIdleTimeout;
  LogTo(options, errorLog);
  if (tls) {
    // SSL_CTX_free as the deleter releases the context on the failure return too, and it accepts
    // the null of a failed SSL_CTX_new.
    std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    if (!ctx || !SetUpTLS(*ctx, std::move(tls))) {
      return Fail(Error("tls: the server context cannot be set up"));
    }
    options.tls = std::move(ctx);
  }
  // The captured shared_ptr keeps the router alive as long as the handler. A null router is
  // allowed and makes every path a 404.
  Handler handler = [router](const Request& req, ResponseWriter& w) {
    std::optional<pkg::metrics::HttpReply> reply;
    if (router) {
      reply = router->Serve(req.path);
    }
    if (!reply) {
      NotFound(w);
      return;
    }
    w.SetStatus(reply->status);
    w.SetHeader("Content-Type", reply->content_type);
    // A reply with a stream ignores its body. The result of each Write goes back to the producer,
    // so it can stop early once writing fails.
    if (reply->stream) {
      reply->stream([&w](std::string_view piece) { return w.Write(piece); });
    } else {
      w.Write(reply->body);
    }
  };
  auto server = NewServer(parts->first, parts->second, std::move(handler), std::move(options));
  if (!server) {
    return Fail(Wrap(server.error(), fmt::format("listen tcp {}", address)));
  }
  // The result here holds a Server while the return type holds a MetricsServer, so the pointer is
  // moved out and converted; ListenProfiling has matching types and returns its result as it is.
  return std::move(*server);
}

Result<std::unique_ptr<Server>> ListenProfiling(std::string_view address,
                                                const pkg::logging::Logger& errorLog) {
  auto parts = splitMetricsAddress(address);
  if (!parts) {
    return Fail(Wrap(parts.error(), "listen tcp"));
  }
  ServerOptions options;
  options.readHeaderTimeout = kReadHeaderTimeout;
  LogTo(options, errorLog);
  Handler handler = [](const Request& req, ResponseWriter& w) {
    auto reply = pkg::profiling::Handle(req.path, req.query);
    if (!reply) {
      NotFound(w);
      return;
    }
    w.SetStatus(reply->status);
    w.SetHeader("Content-Type", reply->contentType);
    if (!reply->disposition.empty()) {
      w.SetHeader("Content-Disposition", reply->disposition);
    }
    w.Write(reply->body);
  };
  auto server = NewServer(parts->first, parts->second, std::move(handler), std::move(options));
  if (!server) {
    return Fail(Wrap(server.error(), fmt::format("listen tcp {}", address)));
  }
  return server;
}

void StartProfiling(const pkg::logging::Logger& logger, std::string_view address) {
  logger.V(2).Info(pkg::profiling::StartMessage());
  // The detached thread outlives this call, so it owns a copy of the logger and of the address; a
  // captured string_view could dangle.
  std::thread([logger, address = std::string(address)] {
    auto server = ListenProfiling(address, logger);
    // A failed bind and a failed Serve end up in the same error. A Serve that returns without one
    // gets a substitute text, so the log line still names a cause before the process exits.
    Error err = server ? (*server)->Serve() : server.error();
    if (!err) {
      err = Error("the server stopped");
    }
    logger.Error(err, "failed to enable profiling");
    ExitProcess(1);
  }).detach();
}

void Install() { installHttpServers({&ListenMetrics, &StartProfiling}); }

}  // namespace velmora::cmd::internal::httpserve
