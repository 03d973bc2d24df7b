#include "tools/local-apiserver/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace velmora::tools::local_apiserver {

namespace {

using Clock = std::chrono::steady_clock;

// A slice of every wait, so that a stopping server is noticed.
constexpr std::chrono::milliseconds kSlice{50};

class Connection;
thread_local Connection* current = nullptr;

// One accepted socket, non-blocking, optionally with TLS over it.
class Connection final : public httplib::Stream {
 public:
  Connection(int fd, SSL* ssl, std::chrono::seconds io_timeout)
      : fd_(fd), ssl_(ssl), io_timeout_(io_timeout) {}

  // Every read of the request that starts now ends by `deadline`.
  void StartRequest(Clock::time_point deadline) { deadline_ = deadline; }
  void RequestClose() { close_ = true; }
  bool close_requested() const { return close_; }

  // Waits up to `timeout` for the first byte of a request; false when none comes or `stopping`.
  bool WaitForRequest(std::chrono::seconds timeout, const std::function<bool()>& stopping) const {
    Clock::time_point until = Clock::now() + timeout;
    while (!stopping()) {
      if (ssl_ != nullptr && SSL_pending(ssl_) > 0) {
        return true;
      }
      Clock::time_point now = Clock::now();
      if (now >= until) {
        return false;
      }
      short revents = Poll(POLLIN, std::min(until, now + kSlice));
      if ((revents & (POLLHUP | POLLERR)) != 0) {
        return false;
      }
      if ((revents & POLLIN) != 0) {
        return true;
      }
    }
    return false;
  }

  // TLS handshake, within the deadline of a request read.
  bool Handshake(Clock::time_point deadline) {
    while (true) {
      int n = SSL_accept(ssl_);
      if (n == 1) {
        return true;
      }
      if (!WaitForSSL(SSL_get_error(ssl_, n), deadline)) {
        return false;
      }
    }
  }

  bool is_readable() const override {
    return (ssl_ != nullptr && SSL_pending(ssl_) > 0) || (Poll(POLLIN, ReadUntil()) & POLLIN) != 0;
  }

  // False as soon as the peer has closed or shut down its side: a stream to it is pointless.
  bool is_writable() const override {
    short revents = Poll(POLLOUT | POLLRDHUP, Clock::now() + io_timeout_);
    return (revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0 && (revents & POLLOUT) != 0;
  }

  // A read that fails or times out leaves the stream out of step: the connection closes after the
  // answer to this request.
  ssize_t read(char* ptr, size_t size) override {
    ssize_t n = Receive(ptr, size);
    if (n < 0) {
      close_ = true;
    }
    return n;
  }

  ssize_t write(const char* ptr, size_t size) override {
    Clock::time_point until = Clock::now() + io_timeout_;
    while (true) {
      if (ssl_ != nullptr) {
        int n = SSL_write(ssl_, ptr, static_cast<int>(std::min<size_t>(size, INT32_MAX)));
        if (n > 0) {
          return n;
        }
        if (!WaitForSSL(SSL_get_error(ssl_, n), until)) {
          return -1;
        }
        continue;
      }
      ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
      if (n >= 0) {
        return n;
      }
      if (errno == EINTR) {
        continue;
      }
      if ((errno != EAGAIN && errno != EWOULDBLOCK) || (Poll(POLLOUT, until) & POLLOUT) == 0) {
        return -1;
      }
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    Address(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    Address(::getsockname, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  ssize_t Receive(char* ptr, size_t size) {
    while (true) {
      if (Clock::now() >= deadline_) {
        return -1;
      }
      if (ssl_ != nullptr) {
        int n = SSL_read(ssl_, ptr, static_cast<int>(std::min<size_t>(size, INT32_MAX)));
        if (n > 0) {
          return n;
        }
        int err = SSL_get_error(ssl_, n);
        if (err == SSL_ERROR_ZERO_RETURN) {
          return 0;
        }
        if (!WaitForSSL(err, ReadUntil())) {
          return -1;
        }
        continue;
      }
      ssize_t n = ::recv(fd_, ptr, size, 0);
      if (n >= 0) {
        return n;
      }
      if (errno == EINTR) {
        continue;
      }
      if ((errno != EAGAIN && errno != EWOULDBLOCK) || (Poll(POLLIN, ReadUntil()) & POLLIN) == 0) {
        return -1;
      }
    }
  }

  Clock::time_point ReadUntil() const { return std::min(deadline_, Clock::now() + io_timeout_); }

  // Polls for `events` until `until`; returns the events seen (0 on timeout).
  short Poll(short events, Clock::time_point until) const {
    while (true) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
      pollfd pfd{fd_, events, 0};
      int n = ::poll(&pfd, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      return n > 0 ? pfd.revents : 0;
    }
  }

  // After an SSL call failed with `err`: waits for what it needs; false when it cannot go on.
  bool WaitForSSL(int err, Clock::time_point until) const {
    short events = 0;
    if (err == SSL_ERROR_WANT_READ) {
      events = POLLIN;
    } else if (err == SSL_ERROR_WANT_WRITE) {
      events = POLLOUT;
    } else {
      return false;
    }
    return (Poll(events, until) & events) != 0;
  }

  using AddressFn = int (*)(int, sockaddr*, socklen_t*);
  void Address(AddressFn get, std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (get(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.ss_family != AF_INET) {
      return;
    }
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(in->sin_port);
  }

  const int fd_;
  SSL* const ssl_;
  const std::chrono::seconds io_timeout_;
  Clock::time_point deadline_ = Clock::time_point::max();
  bool close_ = false;
};

}  // namespace

Result<std::unique_ptr<Listener>> Listener::Make(const ServingCert* cert,
                                                 std::chrono::milliseconds request_read_timeout) {
  SSL_CTX* ctx = nullptr;
  if (cert != nullptr) {
    ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_use_certificate(ctx, cert->cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, cert->key.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
      SSL_CTX_free(ctx);
      return Fail(Error("the TLS context could not be set up"));
    }
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE);
  }
  return std::unique_ptr<Listener>(new Listener(ctx, request_read_timeout));
}

Listener::Listener(SSL_CTX* ctx, std::chrono::milliseconds request_read_timeout)
    : ctx_(ctx), request_read_timeout_(request_read_timeout) {}

Listener::~Listener() { SSL_CTX_free(ctx_); }

void Listener::CloseAfterThisRequest() {
  if (current != nullptr) {
    current->RequestClose();
  }
}

bool Listener::process_and_close_socket(socket_t sock) {
  // A peer that has gone away must not end the process: a write to it fails with EPIPE instead,
  // and the signal it raised on this thread is taken back below.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);

  SSL* ssl = nullptr;
  std::chrono::seconds io_timeout(std::max<time_t>(read_timeout_sec_, 1));
  bool ret = false;
  if (ctx_ != nullptr) {
    ssl = SSL_new(ctx_);
  }
  Connection conn(sock, ssl, io_timeout);
  auto stopping = [this] { return svr_sock_ == INVALID_SOCKET; };
  bool ready = ctx_ == nullptr || (ssl != nullptr && SSL_set_fd(ssl, sock) == 1 &&
                                   conn.Handshake(Clock::now() + request_read_timeout_));
  current = &conn;
  for (size_t left = keep_alive_max_count_; ready && left > 0 && !stopping(); --left) {
    if (!conn.WaitForRequest(std::chrono::seconds(keep_alive_timeout_sec_), stopping)) {
      break;
    }
    conn.StartRequest(Clock::now() + request_read_timeout_);
    bool closed = false;
    ret = process_request(conn, left == 1, closed, [ssl](httplib::Request& req) { req.ssl = ssl; });
    if (!ret || closed || conn.close_requested()) {
      break;
    }
  }
  current = nullptr;
  if (ssl != nullptr) {
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  timespec now{0, 0};
  while (sigtimedwait(&pipe_signal, nullptr, &now) == SIGPIPE) {
  }
  return ret;
}

}  // namespace velmora::tools::local_apiserver
