#pragma once

#include <httplib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pkg/tls/certs.h"

namespace velmora::pkg::registryclient::testing {

// One authority per test process, trusted through $SSL_CERT_FILE, which is set before any
// registry transport is made.
struct PKI {
  tls::KeyAndCertificate ca;
  std::filesystem::path dir;
  std::filesystem::path ca_file;
};
const PKI& TestPKI();

// A serving pair for 127.0.0.1, localhost and the names, signed by the test authority (or by a
// stranger).
tls::KeyAndCertificate ServingPair(bool trusted = true, std::vector<std::string> names = {});
// Writes the pair as PEM files into the test directory; returns (certificate, key) paths.
std::pair<std::filesystem::path, std::filesystem::path> WritePair(
    const tls::KeyAndCertificate& pair, const std::string& stem);

// An HTTPS (or plain HTTP) server on an ephemeral loopback port, serving until destroyed.
class LoopbackServer {
 public:
  explicit LoopbackServer(bool https, bool trusted = true, std::vector<std::string> names = {});
  ~LoopbackServer();
  httplib::Server& server() { return *server_; }
  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  void Start();

 private:
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
};

// An HTTP proxy on loopback that tunnels CONNECT requests, and forwards plain HTTP requests, for
// the mapped "host:port" names to loopback ports and refuses every other destination, so clients
// keep their real host names (and TLS name checks) while nothing leaves the machine. The servers
// behind it close each connection after one request (as LoopbackServer does).
class ConnectProxy {
 public:
  explicit ConnectProxy(std::map<std::string, int> routes);
  ~ConnectProxy();
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Destinations asked for that are not mapped.
  std::vector<std::string> Refused();

 private:
  void Serve(int client);

  const std::map<std::string, int> routes_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> tunnels_;  // guarded by mu_
  std::vector<std::string> refused_;  // guarded by mu_
};

}  // namespace velmora::pkg::registryclient::testing
