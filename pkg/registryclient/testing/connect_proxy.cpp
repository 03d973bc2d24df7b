/*
 * Runs the loopback proxy with one accepting thread and one thread per client. Each client thread
 * reads a request head, looks its destination up in the routes, connects to the mapped port and
 * then copies bytes until an end closes. Destinations it cannot connect are recorded and answered
 * with 403.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "pkg/registryclient/testing/testing.h"

namespace velmora::pkg::registryclient::testing {
namespace {

int ListenLoopback(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still zero, so the kernel picks a free one and getsockname reads it back.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

int ConnectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n <= 0) {
      return;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// Copies bytes both ways until either side closes.
void Pump(int a, int b) {
  char buf[16384];
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  // Ten seconds without traffic in either direction also end the tunnel.
  while (poll(fds, 2, 10000) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) {
          return;
        }
        WriteAll(fds[1 - i].fd, std::string_view(buf, static_cast<size_t>(n)));
      }
    }
  }
}

}  // namespace

ConnectProxy::ConnectProxy(std::map<std::string, int> routes) : routes_(std::move(routes)) {
  listener_ = ListenLoopback(port_);
  acceptor_ = std::thread([this] {
    while (true) {
      const int client = accept(listener_, nullptr, nullptr);
      if (client < 0) {
        return;
      }
      std::lock_guard lock(mu_);
      tunnels_.emplace_back([this, client] { Serve(client); });
    }
  });
}

ConnectProxy::~ConnectProxy() {
  // shutdown wakes the acceptor out of accept, whose negative result ends its loop; close alone
  // need not wake it.
  shutdown(listener_, SHUT_RDWR);
  close(listener_);
  acceptor_.join();
  std::lock_guard lock(mu_);
  for (std::thread& t : tunnels_) {
    t.join();
  }
}

std::vector<std::string> ConnectProxy::Refused() {
  std::lock_guard lock(mu_);
  return refused_;
}

void ConnectProxy::Serve(int client) {
  std::string head;
  char c;
  // Reading byte by byte stops exactly at the blank line, so a body or TLS bytes that follow stay
  // in the socket for Pump.
  while (!head.ends_with("\r\n\r\n") && head.size() < 8192 && read(client, &c, 1) == 1) {
    head += c;
  }
  std::string destination;
  std::string forward;  // a plain HTTP request, in the form the server expects
  if (head.starts_with("CONNECT ")) {
    destination = head.substr(8, head.find(' ', 8) - 8);
  } else if (const size_t at = head.find(" http://"); at != std::string::npos) {
    // Skips the space and the scheme, eight characters. For a GET of /v2/ on host reg.example, at
    // is 3, host 11 and path 22: the destination becomes "reg.example:80" and the server receives
    // "GET /v2/ HTTP/1.1".
    const size_t host = at + 8;
    const size_t path = head.find_first_of("/ ", host);
    destination = head.substr(host, path - host);
    if (destination.find(':') == std::string::npos) {
      destination += ":80";
    }
    forward = head.substr(0, at + 1);
    // A URL without a path ends at the space, but a request line needs at least "/".
    if (head[path] != '/') {
      forward += '/';
    }
    forward.append(head, path);
  }
  auto route = routes_.find(destination);
  const int upstream = route != routes_.end() ? ConnectLoopback(route->second) : -1;
  if (upstream < 0) {
    {
      std::lock_guard lock(mu_);
      refused_.push_back(destination.empty() ? head.substr(0, head.find('\r')) : destination);
    }
    WriteAll(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    close(client);
    return;
  }
  // Once connected, only CONNECT gets a reply from the proxy itself; a forwarded request is
  // answered by the server through Pump.
  if (forward.empty()) {
    WriteAll(client, "HTTP/1.1 200 Connection established\r\n\r\n");
  } else {
    WriteAll(upstream, forward);
  }
  Pump(client, upstream);
  close(upstream);
  close(client);
}

}  // namespace velmora::pkg::registryclient::testing
