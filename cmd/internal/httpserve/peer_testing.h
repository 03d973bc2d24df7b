#pragma once

// Test peers of the frame's HTTP servers: well-behaved clients with a time limit, and the idle,
// slow and hostile ones the servers must survive.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/tls/certs.h"
#include "pkg/tls/keys.h"

namespace velmora::cmd::internal::httpserve::testing {

using Clock = std::chrono::steady_clock;

// A connected TCP socket to 127.0.0.1:port, or -1.
inline int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) {
      ::close(fd);
    }
    return -1;
  }
  return fd;
}

inline bool SendText(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads until the peer closes, the connection fails, or `patience` passes without a byte.
inline std::string ReadToEnd(int fd, std::chrono::milliseconds patience) {
  std::string out;
  pollfd pfd{fd, POLLIN, 0};
  char buf[16384];
  while (::poll(&pfd, 1, static_cast<int>(patience.count())) > 0) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// The body of a whole response, chunks joined when it came in chunks.
inline std::string BodyOf(const std::string& response) {
  const size_t end = response.find("\r\n\r\n");
  if (end == std::string::npos) {
    return "";
  }
  std::string body = response.substr(end + 4);
  const std::string head = response.substr(0, end);
  if (head.find("Transfer-Encoding: chunked") == std::string::npos) {
    return body;
  }
  std::string joined;
  size_t at = 0;
  while (at < body.size()) {
    const size_t line_end = body.find("\r\n", at);
    if (line_end == std::string::npos) {
      break;
    }
    const size_t size = std::stoul(body.substr(at, line_end - at), nullptr, 16);
    if (size == 0) {
      break;
    }
    joined += body.substr(line_end + 2, size);
    at = line_end + 2 + size + 2;
  }
  return joined;
}

inline std::shared_ptr<SSL_CTX> ClientContext() {
  return std::shared_ptr<SSL_CTX>(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
}

// One request over a fresh connection, plain or TLS, given up after `patience`; the whole
// response, or empty when none came.
inline std::string Fetch(int port, std::string_view request, bool tls,
                         std::chrono::milliseconds patience = std::chrono::seconds(10)) {
  const int fd = Connect(port);
  if (fd < 0) {
    return "";
  }
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(patience.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((patience.count() % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  std::string out;
  if (!tls) {
    if (SendText(fd, request)) {
      out = ReadToEnd(fd, patience);
    }
  } else {
    auto ctx = ClientContext();
    SSL* ssl = SSL_new(ctx.get());
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) == 1 &&
        SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0) {
      char buf[16384];
      int n = 0;
      while ((n = SSL_read(ssl, buf, sizeof buf)) > 0) {
        out.append(buf, static_cast<size_t>(n));
      }
    }
    SSL_free(ssl);
  }
  ::close(fd);
  return out;
}

inline std::string Get(std::string_view path, std::string_view extra = "") {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: test\r\n" + std::string(extra) +
         "Connection: close\r\n\r\n";
}

// Raises the soft limit of open files to the hard one, so that a test can hold a few hundred
// connections at both ends. False when even that is below `needed`.
inline bool EnoughFiles(rlim_t needed) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < needed) {
    limit.rlim_cur = std::min(limit.rlim_max, needed);
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur >= needed;
}

// The peak resident size of the process so far, in KiB.
inline long PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) {
      return std::stol(line.substr(6));
    }
  }
  return 0;
}

// Sends `data` over and over until `limit` bytes are sent or the peer stops taking them (a send
// that fails or waits 2 seconds); returns the bytes sent.
inline size_t Flood(int fd, std::string_view data, size_t limit) {
  timeval tv{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  size_t sent = 0;
  while (sent < limit && SendText(fd, data)) {
    sent += data.size();
  }
  return sent;
}

// A certificate and key in PEM for 127.0.0.1.
struct PemPair {
  std::string cert;
  std::string key;
};

inline PemPair ServingPair() {
  using namespace std::chrono_literals;
  auto ca = pkg::tls::generateCA({}, 1h, "ECDSA").value();
  auto leaf =
      pkg::tls::generateTLS("127.0.0.1", ca.cert, ca.key, 1h, "test", {"test"}, "ECDSA").value();
  return {pkg::tls::certificateToPem({leaf.cert}), pkg::tls::privateKeyToPem(leaf.key).value()};
}

}  // namespace velmora::cmd::internal::httpserve::testing
