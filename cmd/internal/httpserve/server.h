#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/internal/metrics_server.h"
#include "platform/base/result.h"

namespace velmora::cmd::internal::httpserve {

// A request whose head has been read whole. The body is never read into memory: the endpoints
// served here answer GET and HEAD only.
struct Request {
  std::string method;
  std::string target;                                        // as sent: path and query
  std::string path;                                          // the target up to "?"
  std::string query;                                         // after "?", without it
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
};

// The answer to one request. The status and the headers go out with the first byte of the body
// (or at the end of the handler); a short body is sent with its length, a long one in chunks as
// it is written, so that a reply of any size needs only a bounded buffer.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // Both only have an effect before the first byte of the body has been sent.
  virtual void SetStatus(int status) = 0;
  virtual void SetHeader(std::string name, std::string value) = 0;
  // False once the connection has failed or its write time-out has passed; the handler may then
  // stop producing the rest.
  virtual bool Write(std::string_view data) = 0;
};

using Handler = std::function<void(const Request&, ResponseWriter&)>;

// A zero duration is no limit.
struct ServerOptions {
  // From the first byte of a request to the end of its head (the TLS handshake included for the
  // first request of a connection).
  std::chrono::milliseconds readHeaderTimeout{0};
  // From the first byte of a request to the end of its body.
  std::chrono::milliseconds readTimeout{0};
  // From the end of a request's head to the end of its response.
  std::chrono::milliseconds writeTimeout{0};
  // How long a kept-alive connection may wait for its next request; zero takes readTimeout.
  std::chrono::milliseconds idleTimeout{0};
  // A head (request line and header lines) longer than this, or with more header lines, is
  // answered with 431 and the connection is closed.
  size_t maxHeaderBytes = 64 * 1024;
  size_t maxHeaderLines = 256;
  // A request body up to this size is read and discarded after the answer, so that the connection
  // can serve the next request; with a longer or chunked body the connection is closed instead.
  size_t maxDrainedBody = 256 * 1024;
  // With a context every connection speaks TLS.
  std::shared_ptr<SSL_CTX> tls;
  // Lines of the server's error log ("http: ...").
  std::function<void(std::string_view)> errorLog;
  // Called when a handler throws; the request is then answered with 500 (when nothing was sent
  // yet) and its connection closed.
  std::function<void(const Request&, std::exception_ptr)> panicLog;
};

// An HTTP/1.1 server built so that no number of idle or slow peers can keep a request from being
// answered. One task waits on every connection at once: it accepts, completes TLS handshakes and
// reads request heads under the time-outs, and only hands a complete head to a worker, which runs
// the handler and writes the answer. A connection that sends nothing therefore costs a socket and
// a little memory, never a worker; workers are started as requests need them.
// Its interface is the frame's (Port, Serve until Stop, Stop from any task, which closes the
// listener and every connection), so the metrics endpoint hands it out as it is.
using Server = MetricsServer;

// Binds host:port ("" is every address, IPv6 and IPv4 where the system has IPv6; port 0 picks a
// free port). The error reads "the address is invalid or already in use" or names the failure.
Result<std::unique_ptr<Server>> NewServer(const std::string& host, int port, Handler handler,
                                          ServerOptions options);

}  // namespace velmora::cmd::internal::httpserve
