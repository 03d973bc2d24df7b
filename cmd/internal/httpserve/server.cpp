#include "cmd/internal/httpserve/server.h"

#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "cmd/internal/httpserve/request_head.h"

namespace velmora::cmd::internal::httpserve {
namespace {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

// A reply shorter than this goes out with its length; a longer one in chunks of about this size.
constexpr size_t kResponseBuffer = 32 * 1024;
// The most one connection's read takes per turn of the loop, so that one fast peer cannot starve
// the others.
constexpr size_t kReadChunk = 16 * 1024;
// After an answer that ends a connection whose peer may still be sending, the rest is read and
// dropped for this long, or up to this many bytes, so that the close does not reset the answer
// away before the peer read it.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr size_t kLingerBytes = 1 << 20;
// How long accepting pauses when the process is out of file descriptors.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// Workers are started on demand up to this many; further requests wait for one. Idle workers end
// after kWorkerIdle.
constexpr size_t kMaxWorkers = 1024;
constexpr auto kWorkerIdle = std::chrono::seconds(60);

struct SslDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// The socket BIO of the library writes with write(2), which raises SIGPIPE on a connection the
// peer has closed; this one sends with MSG_NOSIGNAL.
BIO_METHOD* NoSignalSocketMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "socket, no SIGPIPE");
    BIO_meth_set_write(m, [](BIO* bio, const char* data, int size) -> int {
      const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
      BIO_clear_retry_flags(bio);
      ssize_t sent;
      do {
        sent = ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
      } while (sent < 0 && errno == EINTR);
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        BIO_set_retry_write(bio);
      }
      return static_cast<int>(sent);
    });
    BIO_meth_set_read(m, [](BIO* bio, char* data, int size) -> int {
      const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
      BIO_clear_retry_flags(bio);
      ssize_t got;
      do {
        got = ::recv(fd, data, static_cast<size_t>(size), 0);
      } while (got < 0 && errno == EINTR);
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        BIO_set_retry_read(bio);
      }
      return static_cast<int>(got);
    });
    BIO_meth_set_ctrl(
        m, [](BIO*, int cmd, long, void*) -> long { return cmd == BIO_CTRL_FLUSH ? 1 : 0; });
    BIO_meth_set_create(m, [](BIO* bio) -> int {
      BIO_set_init(bio, 1);
      return 1;
    });
    return m;
  }();
  return method;
}

std::string HttpDate() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::array<char, 64> text{};
  const size_t n = std::strftime(text.data(), text.size(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(text.data(), n);
}

enum class Phase {
  kHandshake,  // TLS handshake under way
  kIdle,       // kept alive, waiting for the first byte of the next request
  kHead,       // reading a request head
  kLinger,     // answered and half closed; the peer's remaining bytes are dropped
};

struct Connection {
  int fd = -1;
  std::unique_ptr<SSL, SslDeleter> ssl;
  Phase phase = Phase::kHead;
  Deadline deadline;                 // of the phase
  Clock::time_point requestStart{};  // first byte of the current request
  std::string in;                    // read and not yet used
  uint32_t events = 0;               // registered with epoll; 0 when not registered
  size_t lingerLeft = kLingerBytes;  // kLinger: how much more is dropped before the close
  std::string peer;

  ~Connection() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
};

std::string PeerOf(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return "";
  }
  std::array<char, NI_MAXHOST> host{};
  std::array<char, NI_MAXSERV> serv{};
  if (getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host.data(), host.size(), serv.data(),
                  serv.size(), NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "";
  }
  if (addr.ss_family == AF_INET6) {
    return fmt::format("[{}]:{}", host.data(), serv.data());
  }
  return fmt::format("{}:{}", host.data(), serv.data());
}

std::string TlsErrorText() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) {
    return "connection closed";
  }
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return text.data();
}

// Waits until fd is ready for events or the deadline passes.
bool WaitFor(int fd, short events, const Deadline& deadline) {
  pollfd pfd{fd, events, 0};
  while (true) {
    int timeout_ms = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) {
        return false;
      }
      timeout_ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }
    const int ready = ::poll(&pfd, 1, timeout_ms);
    if (ready > 0) {
      return true;
    }
    if (ready < 0 && errno != EINTR) {
      return false;
    }
  }
}

// One non-blocking read: bytes (> 0), 0 at the end of the stream, -1 on failure, or nullopt when
// the read would block; wantWrite tells that TLS needs the socket writable first.
std::optional<ssize_t> ReadOnce(Connection& c, char* buf, size_t size, bool& wantWrite) {
  wantWrite = false;
  if (c.ssl) {
    ERR_clear_error();
    const int n = SSL_read(c.ssl.get(), buf, static_cast<int>(size));
    if (n > 0) {
      return n;
    }
    switch (SSL_get_error(c.ssl.get(), n)) {
      case SSL_ERROR_WANT_READ:
        return std::nullopt;
      case SSL_ERROR_WANT_WRITE:
        wantWrite = true;
        return std::nullopt;
      case SSL_ERROR_ZERO_RETURN:
        return 0;
      default:
        ERR_clear_error();
        return -1;
    }
  }
  ssize_t n;
  do {
    n = ::recv(c.fd, buf, size, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    return std::nullopt;
  }
  return n;
}

// Sends all of data, waiting for the socket up to the deadline. False on failure or time-out.
bool SendAll(Connection& c, std::string_view data, const Deadline& deadline) {
  while (!data.empty()) {
    short wait = POLLOUT;
    if (c.ssl) {
      ERR_clear_error();
      const int n = SSL_write(c.ssl.get(), data.data(),
                              static_cast<int>(std::min<size_t>(data.size(), 1 << 20)));
      if (n > 0) {
        data.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      const int err = SSL_get_error(c.ssl.get(), n);
      if (err == SSL_ERROR_WANT_READ) {
        wait = POLLIN;
      } else if (err != SSL_ERROR_WANT_WRITE) {
        ERR_clear_error();
        return false;
      }
    } else {
      const ssize_t n = ::send(c.fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n > 0) {
        data.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return false;
      }
    }
    if (!WaitFor(c.fd, wait, deadline)) {
      return false;
    }
  }
  return true;
}

// Reads up to size bytes, the connection's buffered bytes first, waiting up to the deadline.
// 0 at the end of the stream, -1 on failure or time-out.
ssize_t ReadSome(Connection& c, char* buf, size_t size, const Deadline& deadline) {
  if (!c.in.empty()) {
    const size_t n = std::min(size, c.in.size());
    std::memcpy(buf, c.in.data(), n);
    c.in.erase(0, n);
    return static_cast<ssize_t>(n);
  }
  while (true) {
    bool want_write = false;
    const auto n = ReadOnce(c, buf, size, want_write);
    if (n) {
      return *n;
    }
    if (!WaitFor(c.fd, want_write ? POLLOUT : POLLIN, deadline)) {
      return -1;
    }
  }
}

class Writer final : public ResponseWriter {
 public:
  Writer(Connection& c, bool headOnly, bool http10, bool keepAlive, Deadline deadline)
      : c_(c), head_only_(headOnly), http10_(http10), keep_alive_(keepAlive), deadline_(deadline) {}

  void SetStatus(int status) override {
    if (!sent_head_) {
      status_ = status;
    }
  }
  void SetHeader(std::string name, std::string value) override {
    if (!sent_head_) {
      headers_.emplace_back(std::move(name), std::move(value));
    }
  }
  bool Write(std::string_view data) override {
    if (failed_) {
      return false;
    }
    if (head_only_) {
      written_ += data.size();
      return true;
    }
    buffer_.append(data);
    if (buffer_.size() < kResponseBuffer) {
      return true;
    }
    if (!sent_head_) {
      // Too long to send with a length: HTTP/1.1 peers get chunks, HTTP/1.0 peers the body up to
      // the end of the connection.
      chunked_ = !http10_;
      keep_alive_ = keep_alive_ && chunked_;
      if (!SendHead(std::nullopt)) {
        return false;
      }
    }
    return Flush();
  }

  // Ends the answer; false when the connection failed.
  bool Finish() {
    if (failed_) {
      return false;
    }
    if (!sent_head_) {
      return SendHead(head_only_ ? written_ : buffer_.size()) && Flush();
    }
    if (!Flush()) {
      return false;
    }
    if (chunked_ && !SendAll(c_, "0\r\n\r\n", deadline_)) {
      failed_ = true;
    }
    return !failed_;
  }

  void ForceClose() { keep_alive_ = false; }
  bool KeepAlive() const { return keep_alive_; }
  bool SentAnything() const { return sent_head_; }

 private:
  bool SendHead(std::optional<size_t> length) {
    sent_head_ = true;
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", status_, StatusText(status_));
    bool has_type = false;
    for (const auto& [name, value] : headers_) {
      has_type = has_type || Lower(name) == "content-type";
      head += fmt::format("{}: {}\r\n", name, value);
    }
    if (!has_type) {
      head += "Content-Type: text/plain; charset=utf-8\r\n";
    }
    head += fmt::format("Date: {}\r\n", HttpDate());
    if (length) {
      head += fmt::format("Content-Length: {}\r\n", *length);
    } else if (chunked_) {
      head += "Transfer-Encoding: chunked\r\n";
    }
    if (!keep_alive_) {
      head += "Connection: close\r\n";
    } else if (http10_) {
      head += "Connection: keep-alive\r\n";
    }
    head += "\r\n";
    if (!SendAll(c_, head, deadline_)) {
      failed_ = true;
    }
    return !failed_;
  }

  bool Flush() {
    if (buffer_.empty() || head_only_) {
      return true;
    }
    bool ok = true;
    if (chunked_) {
      ok = SendAll(c_, fmt::format("{:x}\r\n", buffer_.size()), deadline_) &&
           SendAll(c_, buffer_, deadline_) && SendAll(c_, "\r\n", deadline_);
    } else {
      ok = SendAll(c_, buffer_, deadline_);
    }
    buffer_.clear();
    failed_ = !ok;
    return ok;
  }

  Connection& c_;
  const bool head_only_;
  const bool http10_;
  bool keep_alive_;
  const Deadline deadline_;
  int status_ = 200;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string buffer_;
  size_t written_ = 0;  // body bytes of a HEAD answer, which are counted, not sent
  bool sent_head_ = false;
  bool chunked_ = false;
  bool failed_ = false;
};

Deadline After(std::chrono::milliseconds d, Clock::time_point from = Clock::now()) {
  if (d.count() <= 0) {
    return std::nullopt;
  }
  return from + d;
}

class EventServer final : public Server {
 public:
  EventServer(int listener, int port, Handler handler, ServerOptions options)
      : listener_(listener),
        port_(port),
        handler_(std::move(handler)),
        options_(std::move(options)) {
    header_timeout_ =
        options_.readHeaderTimeout.count() > 0 ? options_.readHeaderTimeout : options_.readTimeout;
    idle_timeout_ = options_.idleTimeout.count() > 0 ? options_.idleTimeout : options_.readTimeout;
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }

  ~EventServer() override {
    Stop();
    std::unique_lock lock(mu_);
    workers_done_.wait(lock, [this] { return workers_ == 0 && !serving_; });
    ::close(listener_);
    ::close(epoll_);
    ::close(wake_);
  }

  int Port() const override { return port_; }

  Error Serve() override {
    {
      std::lock_guard lock(mu_);
      if (stopping_ || serving_) {
        return {};
      }
      serving_ = true;
    }
    Error err = Loop();
    conns_.clear();
    std::unique_lock lock(mu_);
    stopping_ = true;
    for (int fd : busy_) {
      ::shutdown(fd, SHUT_RDWR);
    }
    work_ready_.notify_all();
    workers_done_.wait(lock, [this] { return workers_ == 0; });
    returned_.clear();
    jobs_.clear();
    serving_ = false;
    workers_done_.notify_all();
    return err;
  }

  void Stop() override {
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (int fd : busy_) {
      ::shutdown(fd, SHUT_RDWR);
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    work_ready_.notify_all();
  }

 private:
  struct Job {
    std::unique_ptr<Connection> conn;
    Head head;
  };

  bool Stopping() {
    std::lock_guard lock(mu_);
    return stopping_;
  }

  void Log(std::string_view line) const {
    if (options_.errorLog) {
      options_.errorLog(line);
    }
  }

  // Registers the interest of c with epoll (events 0 removes it).
  void Watch(Connection& c, uint32_t events) {
    if (c.events == events) {
      return;
    }
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = c.fd;
    if (events == 0) {
      epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
    } else if (c.events == 0) {
      epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &ev);
    } else {
      epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &ev);
    }
    c.events = events;
  }

  void Close(int fd) {
    auto it = conns_.find(fd);
    if (it != conns_.end()) {
      Watch(*it->second, 0);
      conns_.erase(it);
    }
  }

  Error Loop() {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listener_;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &ev);
    ev.data.fd = wake_;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
    // While accepting is paused, when it resumes.
    Clock::time_point accept_resume = Clock::time_point::min();
    std::array<epoll_event, 256> events{};
    while (!Stopping()) {
      const bool paused = accept_resume != Clock::time_point::min();
      Deadline next;
      if (paused) {
        next = accept_resume;
      }
      for (const auto& [fd, c] : conns_) {
        if (c->deadline && (!next || *c->deadline < *next)) {
          next = c->deadline;
        }
      }
      int timeout_ms = -1;
      if (next) {
        timeout_ms = static_cast<int>(std::clamp<long long>(
            std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count(), 0,
            1 << 30));
      }
      const int n = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), timeout_ms);
      if (n < 0 && errno != EINTR) {
        return Error::Format("epoll: {}", std::strerror(errno));
      }
      for (int i = 0; i < n; ++i) {
        const int fd = events[static_cast<size_t>(i)].data.fd;
        if (fd == listener_) {
          if (Error err = Accept(accept_resume)) {
            return err;
          }
        } else if (fd == wake_) {
          uint64_t count = 0;
          [[maybe_unused]] const ssize_t r = ::read(wake_, &count, sizeof count);
          TakeReturned();
        } else if (auto it = conns_.find(fd); it != conns_.end()) {
          Advance(*it->second);
        }
      }
      const auto now = Clock::now();
      if (paused && accept_resume <= now) {
        accept_resume = Clock::time_point::min();
        epoll_event resume{};
        resume.events = EPOLLIN;
        resume.data.fd = listener_;
        epoll_ctl(epoll_, EPOLL_CTL_MOD, listener_, &resume);
      }
      std::vector<int> expired;
      for (const auto& [fd, c] : conns_) {
        if (c->deadline && *c->deadline <= now) {
          expired.push_back(fd);
        }
      }
      // A peer that did not finish its handshake, its head or its next request in time is
      // closed without an answer.
      for (int fd : expired) {
        Close(fd);
      }
    }
    return {};
  }

  // Accepts every waiting connection; out of descriptors, sets `resume` and pauses accepting.
  Error Accept(Clock::time_point& resume) {
    while (true) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          return {};
        }
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) {
          continue;
        }
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors or memory: wait a moment instead of spinning on the ready
          // listener; the connections that end meanwhile make room.
          Log(fmt::format("http: Accept error: {}; retrying in {}ms", std::strerror(errno),
                          kAcceptPause.count()));
          resume = Clock::now() + kAcceptPause;
          epoll_event stop{};
          stop.data.fd = listener_;
          epoll_ctl(epoll_, EPOLL_CTL_MOD, listener_, &stop);
          return {};
        }
        return Error::Format("accept: {}", std::strerror(errno));
      }
      auto c = std::make_unique<Connection>();
      c->fd = fd;
      c->peer = PeerOf(fd);
      c->requestStart = Clock::now();
      c->deadline = After(header_timeout_);
      if (options_.tls) {
        c->ssl.reset(SSL_new(options_.tls.get()));
        BIO* bio = c->ssl ? BIO_new(NoSignalSocketMethod()) : nullptr;
        if (bio == nullptr) {
          continue;  // out of memory: the connection is dropped
        }
        BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
        SSL_set_bio(c->ssl.get(), bio, bio);
        SSL_set_accept_state(c->ssl.get());
        c->phase = Phase::kHandshake;
      }
      Connection& ref = *c;
      conns_[fd] = std::move(c);
      Watch(ref, EPOLLIN);
      Advance(ref);
    }
  }

  // Moves a connection on as far as its bytes allow.
  void Advance(Connection& c) {
    if (c.phase == Phase::kLinger) {
      Drop(c);
      return;
    }
    if (c.phase == Phase::kHandshake) {
      ERR_clear_error();
      const int r = SSL_do_handshake(c.ssl.get());
      if (r != 1) {
        const int err = SSL_get_error(c.ssl.get(), r);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
          Watch(c, err == SSL_ERROR_WANT_READ ? EPOLLIN : EPOLLOUT);
          return;
        }
        Log(fmt::format("http: TLS handshake error from {}: {}", c.peer, TlsErrorText()));
        Close(c.fd);
        return;
      }
      c.phase = Phase::kHead;
      c.requestStart = Clock::now();
      c.deadline = After(header_timeout_, c.requestStart);
    }
    std::array<char, kReadChunk> buf{};
    while (true) {
      if (ScanAndDispatch(c)) {
        return;  // handed over, refused or closed
      }
      bool want_write = false;
      // Never more than one byte past the longest head allowed: that is enough to tell it is
      // too long.
      const size_t room =
          options_.maxHeaderBytes + 1 - std::min(c.in.size(), options_.maxHeaderBytes);
      const auto n = ReadOnce(c, buf.data(), std::min(buf.size(), room), want_write);
      if (!n) {
        Watch(c, want_write ? EPOLLOUT : EPOLLIN);
        return;
      }
      if (*n <= 0) {
        Close(c.fd);
        return;
      }
      if (c.phase == Phase::kIdle) {
        c.phase = Phase::kHead;
        c.requestStart = Clock::now();
        c.deadline = After(header_timeout_, c.requestStart);
      }
      c.in.append(buf.data(), static_cast<size_t>(*n));
    }
  }

  // True when the connection left the loop's reading: its head went to a worker, or it was
  // refused, or closed.
  bool ScanAndDispatch(Connection& c) {
    if (c.in.empty()) {
      return false;
    }
    HeadScan scan = ScanHead(c.in, options_);
    if (scan.refusal) {
      Refuse(c, *scan.refusal);
      return true;
    }
    if (!scan.head) {
      return false;
    }
    c.in.erase(0, scan.head->size);
    Watch(c, 0);
    auto node = conns_.extract(c.fd);
    Dispatch(Job{std::move(node.mapped()), std::move(*scan.head)});
    return true;
  }

  // Answers a head that cannot be served and closes the connection.
  void Refuse(Connection& c, const Refusal& refusal) {
    const std::string answer = fmt::format(
        "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
        "Content-Length: {}\r\n\r\n{}",
        refusal.status, StatusText(refusal.status), refusal.text.size(), refusal.text);
    // A short answer fits the socket's buffer; a peer that does not take it loses it.
    SendAll(c, answer, Clock::now());
    c.in.clear();
    c.in.shrink_to_fit();
    StartLinger(c);
  }

  // Half-closes the connection and drops what the peer still sends, for a short while.
  void StartLinger(Connection& c) {
    if (c.ssl) {
      SSL_shutdown(c.ssl.get());
    }
    ::shutdown(c.fd, SHUT_WR);
    c.phase = Phase::kLinger;
    c.deadline = Clock::now() + kLingerTime;
    Watch(c, EPOLLIN);
  }

  void Drop(Connection& c) {
    std::array<char, kReadChunk> buf{};
    for (int turns = 0; turns < 4; ++turns) {
      const ssize_t n = ::recv(c.fd, buf.data(), buf.size(), 0);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return;
      }
      if (n <= 0 || static_cast<size_t>(n) >= c.lingerLeft) {
        Close(c.fd);
        return;
      }
      c.lingerLeft -= static_cast<size_t>(n);
    }
  }

  // Connections handed back by workers: kept alive, or to linger before closing.
  void TakeReturned() {
    std::vector<std::pair<std::unique_ptr<Connection>, bool>> back;
    {
      std::lock_guard lock(mu_);
      back.swap(returned_);
    }
    for (auto& [c, linger] : back) {
      Connection& ref = *c;
      const int fd = c->fd;
      conns_[fd] = std::move(c);
      if (linger) {
        StartLinger(ref);
        continue;
      }
      ref.phase = Phase::kIdle;
      ref.deadline = After(idle_timeout_);
      Watch(ref, EPOLLIN);
      if (!ref.in.empty()) {
        // A pipelined request: its first bytes are already here.
        ref.phase = Phase::kHead;
        ref.requestStart = Clock::now();
        ref.deadline = After(header_timeout_, ref.requestStart);
      }
      Advance(ref);  // TLS may hold decrypted bytes that epoll does not report
    }
  }

  void Dispatch(Job job) {
    std::lock_guard lock(mu_);
    busy_.insert(job.conn->fd);
    jobs_.push_back(std::move(job));
    if (idle_workers_ > 0 || workers_ >= kMaxWorkers) {
      work_ready_.notify_one();
      return;
    }
    ++workers_;
    std::thread([this] { WorkerLoop(); }).detach();
  }

  void WorkerLoop() {
    std::unique_lock lock(mu_);
    while (true) {
      ++idle_workers_;
      const bool got =
          work_ready_.wait_for(lock, kWorkerIdle, [this] { return stopping_ || !jobs_.empty(); });
      --idle_workers_;
      if (!got || stopping_ || jobs_.empty()) {
        break;
      }
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      const int fd = job.conn->fd;
      const bool keep = Exchange(*job.conn, job.head);
      lock.lock();
      busy_.erase(fd);
      if (stopping_) {
        continue;  // the connection closes with the job
      }
      returned_.emplace_back(std::move(job.conn), !keep);
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    }
    --workers_;
    workers_done_.notify_all();
  }

  // Serves one request; true when the connection can take the next one.
  bool Exchange(Connection& c, const Head& head) {
    const auto head_end = Clock::now();
    const Deadline write_deadline = After(options_.writeTimeout, head_end);
    const Deadline read_deadline = After(options_.readTimeout, c.requestStart);
    const Request& req = head.request;
    const bool body_too_long = head.chunked || head.contentLength > options_.maxDrainedBody;
    Writer w(c, req.method == "HEAD", head.http10, head.keepAlive && !body_too_long,
             write_deadline);
    if (req.method != "GET" && req.method != "HEAD") {
      w.SetStatus(405);
      w.SetHeader("Allow", "GET, HEAD");
      w.Write("405 method not allowed\n");
    } else {
      try {
        handler_(req, w);
      } catch (...) {
        if (options_.panicLog) {
          options_.panicLog(req, std::current_exception());
        }
        if (w.SentAnything()) {
          return false;
        }
        Writer failure(c, false, head.http10, false, write_deadline);
        failure.SetStatus(500);
        failure.Write("500 internal server error\n");
        failure.Finish();
        return false;
      }
    }
    if (!w.Finish() || !w.KeepAlive()) {
      return false;
    }
    // The body nobody reads is dropped so that the next request starts where it should.
    std::array<char, kReadChunk> buf{};
    for (uint64_t left = head.contentLength; left > 0;) {
      const ssize_t n =
          ReadSome(c, buf.data(), std::min<uint64_t>(left, buf.size()), read_deadline);
      if (n <= 0) {
        return false;
      }
      left -= static_cast<uint64_t>(n);
    }
    return true;
  }

  const int listener_;
  const int port_;
  const Handler handler_;
  const ServerOptions options_;
  std::chrono::milliseconds header_timeout_;
  std::chrono::milliseconds idle_timeout_;
  int epoll_ = -1;
  int wake_ = -1;
  // Used by the loop's task only.
  std::map<int, std::unique_ptr<Connection>> conns_;

  std::mutex mu_;
  std::condition_variable work_ready_;    // guarded by mu_
  std::condition_variable workers_done_;  // guarded by mu_
  bool stopping_ = false;                 // guarded by mu_
  bool serving_ = false;                  // guarded by mu_
  std::deque<Job> jobs_;                  // guarded by mu_
  std::set<int> busy_;                    // guarded by mu_: sockets of connections at a worker
  size_t workers_ = 0;                    // guarded by mu_
  size_t idle_workers_ = 0;               // guarded by mu_
  // Connections handed back by workers; true: linger and close.
  std::vector<std::pair<std::unique_ptr<Connection>, bool>> returned_;  // guarded by mu_
};

// A listening socket on host:port; -1 when it cannot be bound.
int ListenOn(const std::string& host, int port, bool dualStack) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) {
    return -1;
  }
  int fd = -1;
  for (addrinfo* ai = found; ai != nullptr && fd < 0; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      continue;
    }
    const int yes = 1;
    const int no = 0;
    // Address reuse for a quick restart; never a second listener on a port in use.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (ai->ai_family == AF_INET6 && dualStack) {
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    }
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  return fd;
}

int BoundPort(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return -1;
  }
  if (addr.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  }
  return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

}  // namespace

Result<std::unique_ptr<Server>> NewServer(const std::string& host, int port, Handler handler,
                                          ServerOptions options) {
  int fd = -1;
  if (host.empty()) {
    fd = ListenOn("::", port, true);
    if (fd < 0) {
      fd = ListenOn("0.0.0.0", port, false);
    }
  } else {
    fd = ListenOn(host, port, false);
  }
  if (fd < 0) {
    return Fail(Error("the address is invalid or already in use"));
  }
  const int bound = BoundPort(fd);
  return std::unique_ptr<Server>(
      std::make_unique<EventServer>(fd, bound, std::move(handler), std::move(options)));
}

}  // namespace velmora::cmd::internal::httpserve
