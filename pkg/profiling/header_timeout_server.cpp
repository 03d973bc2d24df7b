#include "pkg/profiling/header_timeout_server.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace velmora::pkg::profiling {
namespace {

using Clock = std::chrono::steady_clock;

// One connection's byte stream. While a deadline is set, waiting for bytes to read ends at it;
// otherwise reads, and always writes, wait as long as the peer takes.
class ConnectionStream final : public httplib::Stream {
 public:
  explicit ConnectionStream(socket_t sock) : sock_(sock) {}

  void SetDeadline(std::optional<Clock::time_point> deadline) { deadline_ = deadline; }

  bool is_readable() const override { return offset_ < size_ || Wait(POLLIN, deadline_); }
  bool is_writable() const override { return Wait(POLLOUT, std::nullopt); }

  ssize_t read(char* ptr, size_t size) override {
    if (offset_ < size_) {
      const size_t n = std::min(size, size_ - offset_);
      std::memcpy(ptr, buffer_.data() + offset_, n);
      offset_ += n;
      return static_cast<ssize_t>(n);
    }
    if (!Wait(POLLIN, deadline_)) {
      return -1;
    }
    if (size >= buffer_.size()) {
      return Receive(ptr, size);
    }
    const ssize_t got = Receive(buffer_.data(), buffer_.size());
    if (got <= 0) {
      return got;
    }
    size_ = static_cast<size_t>(got);
    offset_ = 0;
    return read(ptr, size);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!Wait(POLLOUT, std::nullopt)) {
      return -1;
    }
    ssize_t sent;
    do {
      sent = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    Address(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    Address(::getsockname, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  ssize_t Receive(char* ptr, size_t size) {
    ssize_t got;
    do {
      got = ::recv(sock_, ptr, size, 0);
    } while (got < 0 && errno == EINTR);
    return got;
  }

  // True when the socket is ready for events before the deadline (an error or a hang-up counts
  // as ready: the read or write that follows reports it).
  bool Wait(short events, std::optional<Clock::time_point> deadline) const {
    pollfd pfd{sock_, events, 0};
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

  template <class Fn>
  void Address(Fn name_of, std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (name_of(sock_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    std::array<char, NI_MAXHOST> host{};
    std::array<char, NI_MAXSERV> serv{};
    if (getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host.data(), host.size(), serv.data(),
                    serv.size(), NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
      ip = host.data();
      port = std::atoi(serv.data());
    }
  }

  socket_t sock_;
  std::optional<Clock::time_point> deadline_;
  std::array<char, 4096> buffer_{};
  size_t offset_ = 0;
  size_t size_ = 0;
};

}  // namespace

ReadHeaderTimeoutServer::ReadHeaderTimeoutServer(std::chrono::milliseconds readHeaderTimeout)
    : read_header_timeout_(readHeaderTimeout) {}

bool ReadHeaderTimeoutServer::process_and_close_socket(socket_t sock) {
  // One stream for the whole connection, so that bytes of a pipelined next request that were
  // read along with this one are kept.
  ConnectionStream stream(sock);
  bool ok = false;
  for (size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
    stream.SetDeadline(Clock::now() + read_header_timeout_);
    bool closed = false;
    // The server calls this once the head has been read, before the body.
    ok = process_request(stream, left == 1, closed,
                         [&stream](httplib::Request&) { stream.SetDeadline(std::nullopt); });
    if (!ok || closed) {
      break;
    }
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace velmora::pkg::profiling
